// Lists kept in settings texts (checkable lists, site logins) and the settings
// summary, read from arbitrary INI text: what was read saves and reads back the same,
// also through the text form.

#include <string>
#include <vector>

#include "foundation/authorizations.h"
#include "foundation/check_strings.h"
#include "foundation/mem_ini.h"
#include "foundation/quick_ini.h"
#include "foundation/settings_summary.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::string_view kListSuffix = "FilterValues";

// Forces the content through toBytes and a fresh parse, so a value that survives in memory but not
// as text shows up as a difference.
mv::MemIni throughText(const mv::MemIni& ini) {
  mv::MemIni copy;
  copy.loadFromBytes(ini.toBytes());
  return copy;
}

// Compares position by position, so the same entries in another order count as different.
bool sameLists(const TCheckStrings& a, const TCheckStrings& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i)
    if (a.Items(i)->Value != b.Items(i)->Value || a.Items(i)->Checked != b.Items(i)->Checked) return false;
  return true;
}

bool sameLogins(const TAuthorizations& a, const TAuthorizations& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i) {
    const TAuthorization& x = *a.Items(i);
    const TAuthorization& y = *b.Items(i);
    if (x.Address != y.Address || x.User != y.User || x.Password != y.Password || x.Enabled != y.Enabled)
      return false;
  }
  return true;
}

// The list as first loaded is the reference, not the INI text. It is saved into an empty MemIni,
// so a reload can find only what SaveToIni wrote.
void checkList(const mv::MemIni& ini, const std::string& section, const std::string& prefix) {
  TCheckStrings list;
  list.LoadFromIni(ini, section, prefix);
  mv::MemIni saved;
  list.SaveToIni(saved, section, prefix);
  TCheckStrings again;
  again.LoadFromIni(saved, section, prefix);
  FUZZ_CHECK(sameLists(list, again));
  // The list still holds the previous reload, so this load must replace its entries; appending
  // would double the count and fail the comparison.
  again.LoadFromIni(throughText(saved), section, prefix);
  FUZZ_CHECK(sameLists(list, again));

  const std::string text = list.Text();
  TCheckStrings fromText;
  fromText.SetText(text);
  FUZZ_CHECK(fromText.Text() == text);
  for (int i = 0; i < list.Count(); ++i) {
    const int found = list.IndexOfChecked(list.Items(i)->Value);
    // Equal values may repeat: with checked copies at 0 and 2, looking up item 2 may give 0. For
    // an unchecked item the answer may be negative or the index of another entry, but not its own.
    FUZZ_CHECK(list.Items(i)->Checked ? found >= 0 && found <= i : found != i);
  }
}

void checkLogins(const mv::MemIni& ini, const std::string& section) {
  TAuthorizations logins;
  logins.LoadFromIni(ini, section);
  mv::MemIni saved;
  logins.SaveToIni(saved, section);
  TAuthorizations again;
  again.LoadFromIni(saved, section);
  FUZZ_CHECK(sameLogins(logins, again));
  again.LoadFromIni(throughText(saved), section);
  FUZZ_CHECK(sameLogins(logins, again));
  for (int i = 0; i < logins.Count(); ++i) {
    // Logins may share an address, so an earlier index is accepted, but a later one or none is
    // not.
    const int found = logins.IndexOfUrl(logins.Items(i)->Address, false);
    FUZZ_CHECK(found >= 0 && found <= i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  mv::MemIni ini;
  ini.loadFromBytes(text);

  std::vector<std::string> sections = ini.sectionNames();
  // Each section costs several loads and saves, so only the first four are tried.
  if (sections.size() > 4) sections.resize(4);
  for (const std::string& section : sections) {
    checkLogins(ini, section);
    checkList(ini, section, "");
    // A key ending in the suffix supplies a prefix: "HtmlFilterValues" gives "Html". A key equal
    // to the suffix is skipped, since its empty prefix was checked just above.
    for (const std::string& key : ini.keyNames(section))
      if (key.size() > kListSuffix.size() && key.ends_with(kListSuffix))
        checkList(ini, section, key.substr(0, key.size() - kListSuffix.size()));
  }

  std::string summary;
  // Both summaries only have to finish; their output is not compared. The quick reader gets the
  // raw input, not the text MemIni would write.
  DescribeSettings(ini, summary);
  TNimbQuickIni quick;
  quick.LoadFromText(text);
  std::vector<std::string> lines;
  DescribeQuickIniSettings(quick, lines);
  return 0;
}
