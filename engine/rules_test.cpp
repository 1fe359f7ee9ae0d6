/*
 * The tests drive MaskMatch and the directory, file and server rules through their public methods,
 * then the form the rules take in an ini. Most rule checks go the same way: a rule is set up,
 * expectCase makes a fresh link that already carries a reason, runs CheckAll against a list of
 * starting URLs, and compares both the answer and the reason left on the link. Tables hold the
 * cases that need one fixed setup per rule; the plain tests reuse one rule object and change it
 * step by step, so there the order of the statements matters. The last two tests save and load
 * rules and pin key names, key order and the values taken for missing or bad keys.
 */
#include "engine/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ansi.h"

namespace {

using mv::StartURLs;

// One row of the mask table: the text, the mask and whether they match. Both strings are 8-bit, so
// a letter such as \xE9 is a single windows-1252 byte.
struct MaskCase {
  const char* text;
  const char* mask;
  bool match;
};

class MaskMatchTable : public ::testing::TestWithParam<MaskCase> {};

// Text and mask are printed on failure because the generated test name carries only the row's
// index and the expected outcome.
TEST_P(MaskMatchTable, Matches) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(mv::MaskMatch(c.text, c.mask), c.match) << '"' << c.text << "\" ~ \"" << c.mask << '"';
}

// The rows trace how segments are placed: for "ab*cd*ef" the text "abXcdYef" has ab, cd and ef in
// that order and matches, while "abXefYcd" has no ef after its cd and fails.
INSTANTIATE_TEST_SUITE_P(
    Masks, MaskMatchTable,
    ::testing::Values(
        // Without "*": only the whole text, ignoring case.
        MaskCase{"abc", "abc", true}, MaskCase{"ABC", "abc", true},
        MaskCase{"abcd", "abc", false}, MaskCase{"xabc", "abc", false},
        MaskCase{"", "", true}, MaskCase{"abc", "", false},
        MaskCase{"caf\xE9", "CAF\xC9", true},
        // The end is not anchored.
        MaskCase{"page.htm", "*.htm", true}, MaskCase{"page.html", "*.htm", true},
        MaskCase{"page.php", "*.htm", false}, MaskCase{"archive/old/", "*old*", true},
        MaskCase{"archive/", "*old*", false}, MaskCase{"bold", "*old", true},
        MaskCase{"abcdXX", "ab*cd", true}, MaskCase{"ab", "ab*cd", false},
        // A leading segment anchors the start.
        MaskCase{"abcdef", "abc*", true}, MaskCase{"xabcdef", "abc*", false},
        MaskCase{"abXcdYef", "ab*cd*ef", true}, MaskCase{"abXefYcd", "ab*cd*ef", false},
        // "*.*" needs a dot anywhere; "*" and "**" match everything.
        MaskCase{"a.b", "*.*", true}, MaskCase{"abc", "*.*", false},
        MaskCase{"anything", "*", true}, MaskCase{"", "*", true}, MaskCase{"x", "**", true}),
    [](const ::testing::TestParamInfo<MaskCase>& info) {
      // googletest accepts only letters, digits and underscores in these names, so the mask itself
      // cannot be used. The index keeps names unique, as in "case0_match".
      return "case" + std::to_string(info.index) + (info.param.match ? "_match" : "_nomatch");
    });

// The link starts with a reason already set. A check that writes none leaves it standing, so the
// tests can tell "nothing written" from "something written".
PNimbLink linkTo(const std::u16string& url) {
  PNimbLink link = TNimbLink::Create(url);
  link->SetLinkText(url);
  link->SetReason(u"earlier reason");
  return link;
}

// Replaces the whole content of masks. Each entry is a mask and its checked flag; an unchecked
// mask stays in the list but must not take part in a check.
void setMasks(TCheckStrings& masks, std::vector<std::pair<std::string, bool>> entries) {
  masks.Clear();
  for (auto& [value, checked] : entries) {
    TCheckString* s = masks.Add();
    s->Value = value;
    s->Checked = checked;
  }
}

// Sets both lists at once, so no mask of an earlier step in the same test survives into the next
// one.
void setKeywords(TNimbRules& rule, std::vector<std::pair<std::string, bool>> included,
                 std::vector<std::pair<std::string, bool>> excluded) {
  TCheckStrings in, ex;
  setMasks(in, std::move(included));
  setMasks(ex, std::move(excluded));
  rule.SetIncludedKeywords(in);
  rule.SetExcludedKeywords(ex);
}

// One check of a rule: the starts, the link, the answer and the reason it leaves.
struct RuleCase {
  // Doubles as the googletest name where RuleCase is the parameter, so it must be unique in its
  // table and hold no blanks or punctuation. Cases run by hand or inside a ServerCase may leave it
  // empty.
  const char* name;
  StartURLs starts;
  std::u16string link;
  TNimbLinkValidation answer;
  std::u16string reason;  // "earlier reason" when the check writes none
};

// googletest finds this by argument lookup and prints the name in place of the struct's raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; }

// CheckAll has to run before the reason is compared, since it is what writes the reason. Each call
// makes its own link, so no reason leaks from one case to the next. The reasons are compared as
// UTF-8 so that a failure prints them as text.
void expectCase(const TNimbRules& rule, const RuleCase& c) {
  PNimbLink link = linkTo(c.link);
  EXPECT_EQ(rule.CheckAll(c.starts, *link), c.answer);
  EXPECT_EQ(mv::utf16ToUtf8(link->Reason()), mv::utf16ToUtf8(c.reason));
}

// Must stay equal to the text linkTo sets; otherwise each case that expects no written reason
// fails.
const std::u16string kKept = u"earlier reason";
// The placeholder is expected unreplaced: the check leaves "*FILETYPE*" in the reason for a later
// step.
const std::u16string kNotBelow = u"*FILETYPE* not on starting directory or below";

// --- Directory rule ---

class DirectoryOnlyStarting : public ::testing::TestWithParam<RuleCase> {};

TEST_P(DirectoryOnlyStarting, Judges) {
  TNimbDirectoryRules rule;
  // The cases rely on the mode a new rule starts with, so the test stops here if that default
  // changes.
  ASSERT_EQ(rule.DirectoryRules(), edrOnlyStartingDirectory);
  expectCase(rule, GetParam());
}

// This start names a file; the cases compare links with the directory that holds it.
const StartURLs kDirStart = {"http://www.site.com/dir/index.htm"};
const StartURLs kRootStart = {"http://site.com/"};
const StartURLs kTwoStarts = {"http://www.a.com/x/", "http://www.b.com/y/"};

INSTANTIATE_TEST_SUITE_P(
    Rules, DirectoryOnlyStarting,
    ::testing::Values(
        RuleCase{"below", kDirStart, u"http://www.site.com/dir/sub/a.htm", elvOk, kKept},
        RuleCase{"sameDirIgnoringCase", kDirStart, u"http://WWW.SITE.COM/DIR/x.htm", elvOk, kKept},
        RuleCase{"wwwAdded", kDirStart, u"http://site.com/dir/a.htm", elvOk, kKept},
        RuleCase{"besideIt", kDirStart, u"http://www.site.com/other/a.htm", elvNo, kNotBelow},
        RuleCase{"parent", kDirStart, u"http://www.site.com/a.htm", elvNo, kNotBelow},
        RuleCase{"otherHost", kDirStart, u"http://www.other.com/dir/a.htm", elvNo, kNotBelow},
        RuleCase{"rootStartSameHost", kRootStart, u"http://www.site.com/any/where/a.htm", elvOk,
                 kKept},
        RuleCase{"rootStartOtherHost", kRootStart, u"http://www.other.com/", elvNo, kNotBelow},
        RuleCase{"secondStartAllows", kTwoStarts, u"http://www.b.com/y/z/a.htm", elvOk,
                 kNotBelow},
        RuleCase{"noStartAllows", kTwoStarts, u"http://www.c.com/x/a.htm", elvNo, kNotBelow},
        RuleCase{"noStarts", {}, u"http://www.site.com/dir/a.htm", elvNo, kKept},
        RuleCase{"linkWithoutURL", kRootStart, u"", elvNo, kNotBelow}),
    caseName);

// One rule object goes through edrAll, then edrKeywords, then edrKeywords with the lists disabled.
// Each step keeps what the former one set.
TEST(DirectoryRules, AllAllowsAnyHostAndKeywordsJudgeTheDirectory) {
  TNimbDirectoryRules rule;
  rule.SetDirectoryRules(edrAll);
  expectCase(rule, {"all", kDirStart, u"http://www.other.com/far/a.htm", elvOk, kKept});

  rule.SetDirectoryRules(edrKeywords);
  // "*old*" is in both lists but checked only in the excluded one, so a directory such as
  // "keep/old/" can be included only through "*keep*".
  setKeywords(rule, {{"*keep*", true}, {"*old*", false}}, {{"*old*", true}, {"*temp*", false}});
  const std::u16string ignored = u"Ignored *FILETYPE* applying directory keywords";
  // A word between stars excludes a directory holding it anywhere.
  expectCase(rule, {"excluded", kDirStart, u"http://www.site.com/archive/golden/a.htm", elvNo,
                    ignored});
  // Included wins over excluded; unchecked masks are skipped; the host plays no part.
  expectCase(rule, {"included", kDirStart, u"http://www.other.com/keep/old/a.htm", elvMust, kKept});
  expectCase(rule, {"uncheckedExcluded", kDirStart, u"http://www.site.com/temp/a.htm", elvOk,
                    kKept});
  // The root has an empty directory: "*old*" does not match the file name.
  expectCase(rule, {"root", kDirStart, u"http://www.site.com/old.htm", elvOk, kKept});

  // The mode stays edrKeywords and "*old*" is still a checked excluded mask, but the lists no
  // longer apply, so the directory "old" is accepted.
  rule.SetEnabled(false);
  expectCase(rule, {"disabled", kDirStart, u"http://www.site.com/old/a.htm", elvOk, kKept});
}

// --- File rule ---

TEST(FileRules, AllowsEverythingOrJudgesFileNameAndQuery) {
  TNimbFileRules rule;
  EXPECT_EQ(rule.FileRules(), efrAll);
  EXPECT_FALSE(rule.Enabled());
  // With efrAll neither the foreign host nor the query matters.
  expectCase(rule, {"all", kDirStart, u"http://www.other.com/x.cgi?a=1", elvOk, kKept});
  // An empty list of starts gives elvNo even under efrAll, and no reason is written.
  expectCase(rule, {"noStarts", {}, u"http://www.site.com/x.htm", elvNo, kKept});

  rule.SetFileRules(efrKeywords);
  // A new file rule has its keyword lists switched off, unlike the directory rule, so choosing
  // efrKeywords alone would reject nothing.
  rule.SetEnabled(true);
  // Only "*" is special in a mask. The "?" here is an ordinary character that has to appear in the
  // text.
  setKeywords(rule, {{"*.pdf", true}}, {{"*.php?id=*", true}});
  const std::u16string ignored = u"Ignored file applying filename keywords";
  // The text judged is "page.php?id=3": file name and query together. The expected reason says
  // "file" outright and has no placeholder.
  expectCase(rule, {"query", kDirStart, u"http://www.site.com/dir/page.php?id=3", elvNo, ignored});
  // Without the query the text is "page.php", which lacks "?id=", so the excluded mask does not
  // match.
  expectCase(rule, {"noQuery", kDirStart, u"http://www.site.com/dir/page.php", elvOk, kKept});
  // The mask is lower case and the name is not, so this also covers the match ignoring case.
  // Neither start is on the link's host, and the answer is elvMust all the same.
  expectCase(rule, {"included", kTwoStarts, u"http://www.site.com/doc.PDF", elvMust, kKept});
  // The directory is not part of the text.
  expectCase(rule, {"directory", kDirStart, u"http://www.site.com/x.pdf.d/a.htm", elvOk, kKept});
}

// --- Server rule ---

struct ServerSetup {
  // The cases fill this struct by position, so the order mode, http, https, ftp, fad must not
  // change without changing them.
  TNimbServersRules mode = esrAll;
  bool http = false, https = false, ftp = false, fad = false;
};

// The name sits out here for the table, and the inner check leaves its own name empty.
struct ServerCase {
  const char* name;
  ServerSetup setup;
  RuleCase check;
};

void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

class ServerRuleTable : public ::testing::TestWithParam<ServerCase> {};

// Each setting is passed to the rule, defaults included. The keyword lists stay disabled, so only
// the protocol and domain checks decide.
TEST_P(ServerRuleTable, Judges) {
  const ServerCase& c = GetParam();
  TNimbServerRules rule;
  rule.SetServerRules(c.setup.mode);
  rule.SetHTTP(c.setup.http);
  rule.SetHTTPS(c.setup.https);
  rule.SetFTP(c.setup.ftp);
  rule.SetFollowApropiateDomains(c.setup.fad);
  expectCase(rule, c.check);
}

const StartURLs kHttpStart = {"http://www.site.com/"};
// Expected when esrStartingProtocol rejects a link, whereas kNotAllowed belongs to
// esrStartingProtocolAnd and kNotAppropiate to the domain switch.
const std::u16string kJustStarting = u"Downloading *FILETYPE* files just from starting protocol";
const std::u16string kNotAllowed = u"Protocol for downloading *FILETYPE* files not allowed";
// The spelling is part of the compared text and has to equal what the rule writes.
const std::u16string kNotAppropiate = u"*FILETYPE* not hosted on an appropiate domain name";
// Only the FTP switch is on. HTTP links still pass from an HTTP start, because this mode allows
// the start's own protocol besides the switched ones; HTTPS is neither and is rejected.
constexpr ServerSetup kOnlyFtp{esrStartingProtocolAnd, false, false, true, false};
constexpr ServerSetup kSameSite{esrAll, false, false, false, true};

INSTANTIATE_TEST_SUITE_P(
    Rules, ServerRuleTable,
    ::testing::Values(
        ServerCase{"allAnyHost", {}, {"", kHttpStart, u"https://www.other.org/a", elvOk, kKept}},
        ServerCase{"startingOtherProtocol",
                   {esrStartingProtocol},
                   {"", kHttpStart, u"https://www.site.com/a", elvNo, kJustStarting}},
        ServerCase{"startingSameProtocolOtherHost",
                   {esrStartingProtocol},
                   {"", kHttpStart, u"http://www.other.org/a", elvOk, kKept}},
        ServerCase{"onlyFtpAllowsHttp", kOnlyFtp,
                   {"", kHttpStart, u"http://www.site.com/a", elvOk, kKept}},
        ServerCase{"onlyFtpAllowsFtp", kOnlyFtp,
                   {"", kHttpStart, u"ftp://ftp.site.com/a.zip", elvOk, kKept}},
        ServerCase{"onlyFtpRejectsHttps", kOnlyFtp,
                   {"", kHttpStart, u"https://www.site.com/a", elvNo, kNotAllowed}},
        ServerCase{"httpsStartHttpSwitch",
                   {esrStartingProtocolAnd, true, false, false, false},
                   {"", {"https://www.site.com/"}, u"http://www.site.com/a", elvOk, kKept}},
        ServerCase{"sameSiteSubdomain", kSameSite,
                   {"", kHttpStart, u"http://images.site.com/a.gif", elvOk, kKept}},
        ServerCase{"sameSiteOtherDomain", kSameSite,
                   {"", kHttpStart, u"http://www.other.org/a.gif", elvNo, kNotAppropiate}},
        ServerCase{"sameSiteSecondStart", kSameSite,
                   {"", {"http://www.other.org/", "http://www.site.com/"},
                    u"http://cdn.site.com/a.gif", elvOk, kNotAppropiate}},
        ServerCase{"firstOkStops",
                   {esrStartingProtocol},
                   {"", {"https://www.a.com/", "http://www.b.com/"}, u"http://www.c.com/", elvOk,
                    kJustStarting}},
        ServerCase{"noStarts", {}, {"", {}, u"http://www.site.com/", elvNo, kKept}}),
    [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.name); });

TEST(ServerRules, KeywordsJudgeTheHostWithoutSchemeAndWriteNoReason) {
  TNimbServerRules rule;
  rule.SetEnabled(true);
  setKeywords(rule, {{"www.site.*", true}}, {{"ads.*", true}, {"http*", true}});
  // The keyword text is the host after "//": "http*" never matches it.
  expectCase(rule, {"", kHttpStart, u"http://ads.site.com/x.gif", elvNo, kKept});
  expectCase(rule, {"", kHttpStart, u"http://site.com/x.gif", elvMust, kKept});
  // "cdn.site.com" matches no mask of either list, which leaves the link allowed.
  expectCase(rule, {"", kHttpStart, u"http://cdn.site.com/x.gif", elvOk, kKept});
  // A protocol rejection comes first and writes its reason.
  rule.SetServerRules(esrStartingProtocol);
  // "ads.*" would reject this host too, but without a reason. The protocol reason on the link
  // shows which check ran first.
  expectCase(rule, {"", kHttpStart, u"ftp://ads.site.com/x", elvNo, kJustStarting});
}

// The expected pairs fix key names, order and value forms, since saved projects depend on them.
// Changing an expectation here means settings written earlier may no longer be read the same way.
TEST(Rules, KeysRoundTripInTheirOrder) {
  mv::MemIni ini;
  TNimbDirectoryRules dir;
  dir.SetDirectoryRules(edrKeywords);
  setKeywords(dir, {{"*keep*", true}}, {{"*old*", false}, {"*tmp*", true}});
  dir.SaveToIni(ini, "FDirectoryRules");
  TNimbFileRules file;
  file.SetFileRules(efrKeywords);
  file.SaveToIni(ini, "FFileRules");
  TNimbServerRules server;
  server.SetFollowApropiateDomains(true);
  server.SetFTP(true);
  server.SetServerRules(esrStartingProtocolAnd);
  server.SaveToIni(ini, "FServerRules");

  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The kind comes first, then the keyword keys. Each list entry ends with the byte \xA4, the last
  // one too, so two masks give two such bytes and an empty list gives an empty string. Flags
  // follow the order of the masks: "*old*" unchecked is 0, "*tmp*" checked is 1. That literal is
  // split because a hex escape would otherwise swallow the following "1".
  EXPECT_EQ(ini.sectionValues("FDirectoryRules"),
            (Pairs{{"DirectoryRules", "2"},
                   {"Enabled", "1"},
                   {"IncludedFilterValues", "*keep*\xA4"},
                   {"IncludedFilterChecked", "1\xA4"},
                   {"ExcludedFilterValues", "*old*\xA4*tmp*\xA4"},
                   {"ExcludedFilterChecked", "0\xA4" "1\xA4"}}));
  // The file rule keeps its kind under "Kind", where the directory rule uses "DirectoryRules".
  EXPECT_EQ(ini.sectionValues("FFileRules"),
            (Pairs{{"Kind", "1"},
                   {"Enabled", "0"},
                   {"IncludedFilterValues", ""},
                   {"IncludedFilterChecked", ""},
                   {"ExcludedFilterValues", ""},
                   {"ExcludedFilterChecked", ""}}));
  // Here the shared keyword keys come first and the server's own keys after them. "FServerRules"
  // names both the section and the key of the mode.
  EXPECT_EQ(ini.sectionValues("FServerRules"),
            (Pairs{{"Enabled", "0"},
                   {"IncludedFilterValues", ""},
                   {"IncludedFilterChecked", ""},
                   {"ExcludedFilterValues", ""},
                   {"ExcludedFilterChecked", ""},
                   {"FFAD", "1"},
                   {"FHTTP", "0"},
                   {"FHTTPS", "0"},
                   {"FFTP", "1"},
                   {"FServerRules", "2"}}));

  TNimbDirectoryRules dirBack;
  dirBack.LoadFromIni(ini, "FDirectoryRules");
  mv::MemIni again;
  dirBack.SaveToIni(again, "FDirectoryRules");
  // Saving what was loaded and comparing the sections covers kind, masks and flags in one step,
  // without a getter for each.
  EXPECT_EQ(again.sectionValues("FDirectoryRules"), ini.sectionValues("FDirectoryRules"));
  TNimbServerRules serverBack;
  serverBack.LoadFromIni(ini, "FServerRules");
  EXPECT_TRUE(serverBack.FollowApropiateDomains());
  EXPECT_TRUE(serverBack.FTP());
  EXPECT_FALSE(serverBack.HTTP());
  EXPECT_EQ(serverBack.ServerRules(), esrStartingProtocolAnd);
}

TEST(Rules, MissingKeysGiveReadDefaultsAndBadOrdinalsTheirDefault) {
  mv::MemIni ini;
  // Kind 7 and mode -1 lie outside their types, the other keys of both sections are missing, and
  // there is no directory section at all.
  ini.loadFromBytes("[FFileRules]\r\nKind=7\r\n[FServerRules]\r\nFServerRules=-1\r\n");
  TNimbFileRules file;
  // Each rule is first given a value other than the expected one, so the test passes only if
  // loading really overwrites it.
  file.SetFileRules(efrKeywords);
  file.LoadFromIni(ini, "FFileRules");
  EXPECT_EQ(file.FileRules(), efrAll);
  EXPECT_TRUE(file.Enabled());  // "Enabled" reads 1 when missing
  TNimbServerRules server;
  server.SetServerRules(esrStartingProtocol);
  server.SetHTTP(true);
  server.LoadFromIni(ini, "FServerRules");
  EXPECT_EQ(server.ServerRules(), esrAll);
  // A missing switch reads as off; the rule does not keep the value it had before loading.
  EXPECT_FALSE(server.HTTP());
  TNimbDirectoryRules dir;
  dir.SetDirectoryRules(edrAll);
  dir.LoadFromIni(ini, "FDirectoryRules");
  // A missing section acts like missing keys: the kind falls back to the rule's default.
  EXPECT_EQ(dir.DirectoryRules(), edrOnlyStartingDirectory);
  TCheckStrings included;
  dir.GetIncludedKeywords(included);
  EXPECT_EQ(included.Count(), 0);
}

}  // namespace
