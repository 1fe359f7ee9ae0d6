/*
 * Parses "name=value" lines into a map under upper-cased names and feeds the entries to a download
 * engine, either as links in its Queue or as keywords of its file rule. Numbered entries are read
 * through Indexed, which takes its bound from Count and the number of lines. ClipboardLinkList
 * goes the other way and builds such lines from plain text.
 */
#include "shell/handed_links.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/check_strings.h"
#include "foundation/url_toolbox.h"

namespace mv {

LinkListMap::LinkListMap(const TLinkLines& Lines) : lines_(Lines.size()) {
  for (const std::string& line : Lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // try_emplace leaves an existing entry alone, which is what makes the first of two equal names
    // win. "a=b=c" gives the name "A" and the value "b=c".
    values_.try_emplace(ansiUpper(std::string_view(line).substr(0, eq)), line.substr(eq + 1));
  }
}

bool LinkListMap::Has(std::string_view Name) const { return values_.count(ansiUpper(Name)) != 0; }

std::string LinkListMap::Value(std::string_view Name) const {
  const auto it = values_.find(ansiUpper(Name));
  return it == values_.end() ? std::string() : it->second;
}

long long LinkListMap::Count(std::string_view Name) const {
  const std::string text = Value(Name);
  long long n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use, so the end check is what turns "12x"
  // into 0 instead of 12. A number too large for long long sets ec and gives 0 too.
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return 0;
  return n;
}

std::vector<std::string> LinkListMap::Indexed(std::string_view CountName, std::string_view Prefix) const {
  // lines_ also counts the count line and lines without "=", so it is only an upper bound:
  // "URLCount=2147483647" with two entries tries the indexes 0 to 2.
  const long long n = std::min<long long>(Count(CountName), static_cast<long long>(lines_));
  std::vector<std::string> out;
  const std::string prefix(Prefix);
  for (long long i = 0; i < n; ++i) {
    const auto it = values_.find(ansiUpper(prefix + std::to_string(i)));
    if (it != values_.end()) out.push_back(it->second);
  }
  return out;
}

int QueueNewLinks(const std::vector<std::string>& Links, TNimbDownload& Engine) {
  int queued = 0;
  for (const std::string& line : Links) {
    const std::u16string text = ansiToUtf16(line);
    PNimbLink link = TNimbLink::Create(text);
    try {
      link->SetLinkText(text);
    } catch (const std::exception&) {
      continue;
    }
    if (link->URL().empty()) continue;  // a link of a scheme nothing here fetches
    link->Level = 0;
    link->ElementKind = eptAnchor;
    // Asked after the earlier links were added, so a link given twice in one list is queued once.
    if (!Engine.IsNewLink(*link, true)) continue;
    Engine.Queue.Add(link);
    ++queued;
  }
  return queued;
}

void AddExcludedUrls(const LinkListMap& List, TNimbDownload& Engine) {
  if (!List.Has("IURLCount")) return;
  TNimbFileRules& rules = Engine.Settings().FileRules;
  TCheckStrings keywords;
  rules.GetExcludedKeywords(keywords);
  for (const std::string& url : List.Indexed("IURLCount", "IURL")) {
    // Looks in the growing list, so an entry also drops out when it repeats one added in this
    // loop.
    if (keywords.IndexOfChecked(url) >= 0) continue;
    TCheckString* entry = keywords.Add();
    entry->Value = url;
    entry->Checked = true;
  }
  rules.SetExcludedKeywords(keywords);
  // "IURLCount=0" gets this far but leaves the rule's switch and mode as they were.
  if (List.Count("IURLCount") > 0) {
    rules.SetEnabled(true);
    rules.SetFileRules(efrKeywords);
  }
}

TLinkLines ClipboardLinkList(std::u16string_view Text) {
  // Split as a string list reads a text: CR LF, CR or LF end a line; a last line
  // without an ending counts when it is not empty.
  std::vector<std::string> links;
  std::size_t start = 0;
  while (start < Text.size()) {
    std::size_t end = Text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) end = Text.size();
    links.push_back(utf16ToAnsi(Text.substr(start, end - start)));
    // Steps onto the LF of a CR LF pair, so that the pair ends one line. A blank line in the
    // middle stays as an empty entry: "a\n\nb" gives three.
    if (end < Text.size() && Text[end] == u'\r' && end + 1 < Text.size() && Text[end + 1] == u'\n') ++end;
    start = end + 1;
  }
  if (links.empty()) return {};
  TLinkLines out;
  for (std::size_t i = 0; i < links.size(); ++i) out.push_back("URL" + std::to_string(i) + "=" + links[i]);
  out.push_back("URLCount=" + std::to_string(links.size()));
  out.push_back("ProjectName=" + url::host(links.front(), false, true));
  return out;
}

}  // namespace mv
