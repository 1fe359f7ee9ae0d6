/*
 * Drives TNimbFileFilters through three tables, for extensions, sizes and locations, and through
 * single tests for the entry index, the server rule and the ini form. Each table row sets up a new
 * filter, asks one question and compares the answer; size and location rows also compare the
 * reason left in the link. The filters are built without a settings lock, and one test alone gives
 * its filter server rules.
 */
#include "engine/file_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ansi.h"

namespace {

using mv::StartURLs;

// The link starts with a reason of its own, so a test can tell a check that left the reason alone
// from one that wrote it. Size is in bytes.
PNimbLink linkTo(const std::u16string& url, int64_t size = 0) {
  PNimbLink link = TNimbLink::Create(url);
  link->SetLinkText(url);
  link->Size = size;
  link->SetReason(u"earlier reason");
  return link;
}

// Fills the list entry by entry, because SetFileExtensionsText would check every extension and the
// tests need unchecked ones too. Order is kept, as some cases depend on which entry comes first.
void setExtensions(TNimbFileFilters& filter, std::vector<std::pair<std::string, bool>> entries) {
  TCheckStrings list;
  for (auto& [value, checked] : entries) {
    TCheckString* s = list.Add();
    s->Value = value;
    s->Checked = checked;
  }
  filter.SetFileExtensions(list);
}

// One row: the list entries with their check marks, the usage and Download settings, then the URL
// and Force passed to AcceptsExtension, and the answer expected.
struct ExtensionCase {
  const char* name;
  std::vector<std::pair<std::string, bool>> entries;
  TFileFiltersExtension usage;
  bool download;
  std::u16string url;
  bool force;
  bool accepts;
};

// GoogleTest finds this overload by the argument's type and shows the row's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class AcceptsExtensionTable : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(AcceptsExtensionTable, Decides) {
  const ExtensionCase& c = GetParam();
  TNimbFileFilters filter;
  setExtensions(filter, c.entries);
  filter.SetFileExtensionsUsage(c.usage);
  filter.SetDownload(c.download);
  EXPECT_EQ(filter.AcceptsExtension(c.url, c.force), c.accepts);
}

const std::u16string kZip = u"http://www.site.com/files/a.zip";
// Ends in a slash, so it has no file name and no extension; not even "*" may accept it.
const std::u16string kDir = u"http://www.site.com/files/";

// The rows pair up around one changed condition. An unchecked zip is accepted under ffeAll,
// refused under ffeSelected, and accepted again with Force or when a checked "*" follows it. With
// Download off the answer is no even for a checked entry with Force.
INSTANTIATE_TEST_SUITE_P(
    Filters, AcceptsExtensionTable,
    ::testing::Values(
        ExtensionCase{"listed", {{"rar", true}, {"zip", true}}, ffeAll, true, kZip, false, true},
        ExtensionCase{"notListed", {{"rar", true}}, ffeAll, true, kZip, false, false},
        ExtensionCase{"upperCaseURL", {{"zip", true}}, ffeAll, true,
                      u"http://www.site.com/A.ZIP", false, true},
        ExtensionCase{"upperCaseEntry", {{"ZIP", true}}, ffeAll, true, kZip, false, true},
        ExtensionCase{"starAnyExtension", {{"*", true}}, ffeAll, true,
                      u"http://www.site.com/x.zzz?q=1", false, true},
        ExtensionCase{"starNoExtension", {{"*", true}}, ffeAll, true, kDir, false, false},
        ExtensionCase{"starNoFileName", {{"*", true}}, ffeAll, true, u"http://www.site.com", false,
                      false},
        ExtensionCase{"allCountsUnchecked", {{"zip", false}}, ffeAll, true, kZip, false, true},
        ExtensionCase{"selectedSkipsUnchecked", {{"zip", false}}, ffeSelected, true, kZip, false,
                      false},
        ExtensionCase{"selectedLaterCheckedStar", {{"zip", false}, {"*", true}}, ffeSelected,
                      true, kZip, false, true},
        ExtensionCase{"selectedUncheckedStar", {{"zip", false}, {"*", false}}, ffeSelected, true,
                      kZip, false, false},
        ExtensionCase{"forceCountsUnchecked", {{"zip", false}}, ffeSelected, true, kZip, true,
                      true},
        ExtensionCase{"notDownloaded", {{"zip", true}, {"*", true}}, ffeAll, false, kZip, false,
                      false},
        ExtensionCase{"notDownloadedForced", {{"zip", true}}, ffeAll, false, kZip, true, false}),
    [](const ::testing::TestParamInfo<ExtensionCase>& info) {
      // GoogleTest allows only letters, digits and underscores in these names and wants them
      // unique within the suite, so a new row needs a name of that form.
      return std::string(info.param.name);
    });

// The list holds zip twice, unchecked at 1 and checked at 2. AcceptsLink passes over the first
// under ffeSelected and accepts through the second, while IndexOfExtension stops at the first and
// answers 1.
TEST(FileFilters, AcceptsLinkByItsURLAndIndexOfExtensionIgnoresCheckedAndCase) {
  TNimbFileFilters filter;
  setExtensions(filter, {{"htm", true}, {"ZIP", false}, {"zip", true}});
  filter.SetFileExtensionsUsage(ffeSelected);
  EXPECT_TRUE(filter.AcceptsLink(*linkTo(u"http://www.site.com/a.zip")));
  EXPECT_FALSE(filter.AcceptsLink(*linkTo(u"http://www.site.com/a.gif")));
  EXPECT_EQ(filter.IndexOfExtension("zip"), 1);
  EXPECT_EQ(filter.IndexOfExtension("HTM"), 0);
  EXPECT_EQ(filter.IndexOfExtension("gif"), -1);
}

// One row: min and max are in kilobytes, size is the link's size in bytes.
struct SizeCase {
  const char* name;
  TFileFiltersSize usage;
  TNimbFileSize min, max;
  int64_t size;
  TNimbLinkValidation answer;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class CheckSizeTable : public ::testing::TestWithParam<SizeCase> {};

// Besides the answer this pins down the reason: a refusal writes the size text, an acceptance
// leaves the link's earlier reason in place.
TEST_P(CheckSizeTable, Judges) {
  const SizeCase& c = GetParam();
  TNimbFileFilters filter;
  filter.SetFileSizeUsage(c.usage);
  filter.SetFileMinSize(c.min);
  filter.SetFileMaxSize(c.max);
  PNimbLink link = linkTo(kZip, c.size);
  EXPECT_EQ(filter.CheckSize(*link), c.answer);
  EXPECT_EQ(mv::utf16ToUtf8(link->Reason()),
            c.answer == elvNo ? "The file size is out of range" : "earlier reason");
}

// A bound that is not applied. The flag matters: an enabled maximum of 0 would refuse every file
// larger than 0 bytes.
constexpr TNimbFileSize kOff{0, false};

// The rows sit on both sides of each limit: 10 KB is 10240 bytes, so 10239 is refused and 10240
// accepted; 1 KB as a maximum accepts 1024 and refuses 1025. The large rows use 3000000 * 1024 =
// 3072000000, which a signed 32-bit product cannot hold. The first row has a minimum above its
// maximum and still passes, since ffsAll skips both.
INSTANTIATE_TEST_SUITE_P(
    Filters, CheckSizeTable,
    ::testing::Values(
        SizeCase{"allIgnoresBounds", ffsAll, {10, true}, {1, true}, 5000, elvOk},
        SizeCase{"belowMin", ffsSelected, {10, true}, kOff, 10239, elvNo},
        SizeCase{"atMin", ffsSelected, {10, true}, kOff, 10240, elvOk},
        SizeCase{"minDisabled", ffsSelected, {10, false}, kOff, 0, elvOk},
        SizeCase{"atMax", ffsSelected, kOff, {1, true}, 1024, elvOk},
        SizeCase{"aboveMax", ffsSelected, kOff, {1, true}, 1025, elvNo},
        SizeCase{"inBoth", ffsSelected, {1, true}, {2, true}, 1500, elvOk},
        // 3000000 KB is above 2 GiB: the bound is worked out in 64 bits.
        SizeCase{"bigMinBelow", ffsSelected, {3000000, true}, kOff, 3071999999, elvNo},
        SizeCase{"bigMinAt", ffsSelected, {3000000, true}, kOff, 3072000000, elvOk},
        SizeCase{"bigMaxAbove", ffsSelected, kOff, {3000000, true}, 3072000001, elvNo}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// These repeat the texts CheckLocation writes and must change with them. The *FILETYPE*
// placeholder is still in them at this stage; PlaceLinkOf replaces it later.
const std::u16string kFromServer = u"Downloading *FILETYPE* files only from the starting server";
const std::u16string kNotBelow = u"*FILETYPE* not on starting directory or below";

// One row: reason is what the link must hold after the call, so "earlier reason" means that
// nothing was written.
struct LocationCase {
  const char* name;
  TFileFiltersLocation location;
  StartURLs starts;
  std::u16string link;
  TNimbLinkValidation answer;
  std::u16string reason;
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class CheckLocationTable : public ::testing::TestWithParam<LocationCase> {};

// The filter has no server rules here, so a row with fflAySite could only expect elvNo; that
// location has its own test below.
TEST_P(CheckLocationTable, Judges) {
  const LocationCase& c = GetParam();
  TNimbFileFilters filter;
  filter.SetFileLocation(c.location);
  PNimbLink link = linkTo(c.link);
  EXPECT_EQ(filter.CheckLocation(c.starts, *link), c.answer);
  EXPECT_EQ(mv::utf16ToUtf8(link->Reason()), mv::utf16ToUtf8(c.reason));
}

const StartURLs kStart = {"http://site.com/dir/index.htm"};

// In serverSecondStart the first start fails and writes its reason, then the second accepts, so
// elvOk goes with a refusal text. With no starts the link is refused and keeps its earlier reason.
// The literal holding \xFC is split in two because the following c is a hex digit and would be
// read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Filters, CheckLocationTable,
    ::testing::Values(
        LocationCase{"serverSameHost", fflStartingServer, kStart,
                     u"http://WWW.site.com/other/a.gif", elvOk, u"earlier reason"},
        LocationCase{"serverOtherHost", fflStartingServer, kStart, u"http://img.site.com/a.gif",
                     elvNo, kFromServer},
        LocationCase{"serverSecondStart", fflStartingServer,
                     {"http://www.a.com/", "http://img.site.com/"}, u"http://img.site.com/a.gif",
                     elvOk, kFromServer},
        LocationCase{"serverNoStarts", fflStartingServer, {}, u"http://www.site.com/a.gif", elvNo,
                     u"earlier reason"},
        // One server under another spelling: its default port, its host's ASCII form.
        LocationCase{"serverDefaultPort", fflStartingServer, kStart, u"http://www.site.com:80/dir/a.gif", elvOk,
                     u"earlier reason"},
        LocationCase{"serverStartWithDefaultPort", fflStartingServer, {"http://site.com:80/"},
                     u"http://www.site.com/a.gif", elvOk, u"earlier reason"},
        LocationCase{"serverOtherPort", fflStartingServer, kStart, u"http://www.site.com:8080/a.gif", elvNo,
                     kFromServer},
        LocationCase{"serverAsciiHost", fflStartingServer, {"http://www.b\xFC" "cher.com/"},
                     u"http://www.xn--bcher-kva.com/a.gif", elvOk, u"earlier reason"},
        LocationCase{"serverAsciiStart", fflStartingServer, {"http://www.xn--bcher-kva.com/"},
                     u"http://www.b\u00fccher.com/a.gif", elvOk, u"earlier reason"},
        LocationCase{"directoryDefaultPort", fflStartingDirectory, kStart, u"http://site.com:80/dir/./b/a.gif", elvOk,
                     u"earlier reason"},
        LocationCase{"directoryBelow", fflStartingDirectory, kStart,
                     u"http://www.site.com/dir/sub/a.gif", elvOk, u"earlier reason"},
        // "contains anywhere", unlike the directory rule's "begins with".
        LocationCase{"directoryInside", fflStartingDirectory, kStart,
                     u"http://www.site.com/x/DIR/a.gif", elvOk, u"earlier reason"},
        LocationCase{"directoryBeside", fflStartingDirectory, kStart,
                     u"http://www.site.com/other/a.gif", elvNo, kNotBelow},
        LocationCase{"directoryOtherHost", fflStartingDirectory, kStart,
                     u"http://www.other.com/dir/a.gif", elvNo, kNotBelow},
        LocationCase{"directoryRootStart", fflStartingDirectory, {"http://www.site.com/"},
                     u"http://www.site.com/any/a.gif", elvOk, u"earlier reason"}),
    [](const ::testing::TestParamInfo<LocationCase>& info) {
      return std::string(info.param.name);
    });

TEST(FileFilters, AnySiteLocationIsTheServerRulesAnswer) {
  // Declared before the filter, which keeps a pointer to it, so it is also destroyed after it.
  TNimbServerRules server;
  TNimbFileFilters filter(nullptr, &server);
  filter.SetFileLocation(fflAySite);

  PNimbLink far = linkTo(u"http://www.other.org/a.gif");
  EXPECT_EQ(filter.CheckLocation(kStart, *far), elvOk);

  // The filter already exists; it sees this change because it asks the same rules object again on
  // each call.
  server.SetFollowApropiateDomains(true);
  EXPECT_EQ(filter.CheckLocation(kStart, *far), elvNo);
  EXPECT_EQ(mv::utf16ToUtf8(far->Reason()), "*FILETYPE* not hosted on an appropiate domain name");

  server.SetEnabled(true);
  TCheckStrings included;
  included.SetText("*other*;");
  server.SetIncludedKeywords(included);
  server.SetFollowApropiateDomains(false);
  // A keyword match gives elvMust, which CheckLocation hands on unchanged rather than reducing it
  // to elvOk.
  EXPECT_EQ(filter.CheckLocation(kStart, *far), elvMust);
  // The same rules without a starting URL end in elvNo, in spite of the keyword that matched just
  // before.
  EXPECT_EQ(filter.CheckLocation({}, *far), elvNo);

  // Without server rules a kind allowed from any site is refused.
  TNimbFileFilters orphan;
  orphan.SetFileLocation(fflAySite);
  EXPECT_EQ(orphan.CheckLocation(kStart, *far), elvNo);
}

// The values are chosen to differ from the defaults where it matters, so that a key that is not
// saved or not read back shows up in the comparison.
TEST(FileFilters, KeysRoundTripInTheirOrderWithReadDefaults) {
  TNimbFileFilters filter;
  filter.SetFileLocation(fflAySite);
  filter.SetFileExtensionsUsage(ffeSelected);
  setExtensions(filter, {{"gif", true}, {"png", false}});
  filter.SetFileMinSize({4, true});
  filter.SetFileMaxSize({3000000, false});
  filter.SetFileSizeUsage(ffsSelected);
  filter.SetDownload(false);
  mv::MemIni ini;
  filter.SaveToIni(ini, "FFilterImagesFiles");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Compares names, values and order together, so moving a write in SaveToIni fails here. Each
  // list value is followed by the byte \xA4, and the check marks form a second list in the same
  // order: gif is 1, png is 0. The literal is split after \xA4 because the digit 0 would otherwise
  // extend the escape.
  EXPECT_EQ(ini.sectionValues("FFilterImagesFiles"),
            (Pairs{{"FFileLocation", "2"},
                   {"FFileExtensionsUsage", "1"},
                   {"FFileExtensionsFilterValues", "gif\xA4png\xA4"},
                   {"FFileExtensionsFilterChecked", "1\xA4" "0\xA4"},
                   {"FFileMinSizeSize", "4"},
                   {"FFileMinSizeEnabled", "1"},
                   {"FFileMaxSizeSize", "3000000"},
                   {"FFileMaxSizeEnabled", "0"},
                   {"FFileSizeUsage", "1"},
                   {"FDownload", "0"}}));

  TNimbFileFilters back;
  back.LoadFromIni(ini, "FFilterImagesFiles");
  mv::MemIni again;
  back.SaveToIni(again, "FFilterImagesFiles");
  // Saving what was loaded must give the same bytes, which covers each key without comparing the
  // getters one by one.
  EXPECT_EQ(again.toBytes(), ini.toBytes());

  // Missing keys: size bounds read enabled, downloads on, the rest 0 and empty.
  TNimbFileFilters empty;
  empty.LoadFromIni(mv::MemIni(), "FFilterTextFiles");
  EXPECT_EQ(empty.FileLocation(), fflStartingServer);
  // A filter that was only constructed has its bounds disabled; loading from an empty ini turns
  // them on with size 0. They have no effect while the usage is ffsAll, its value when the key is
  // missing.
  EXPECT_EQ(empty.FileMinSize(), (TNimbFileSize{0, true}));
  EXPECT_EQ(empty.FileMaxSize(), (TNimbFileSize{0, true}));
  EXPECT_TRUE(empty.Download());
  EXPECT_EQ(empty.FileExtensionsText(), "");
}

}  // namespace
