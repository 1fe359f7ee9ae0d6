/*
 * Turns a snapshot of a browser's page into an entry with its address, title and the distinct
 * addresses it references, and keeps such entries in the order they were added. Add appends a
 * blank entry, then Load fills it in place, taking each attribute value through the skip checks,
 * resolution against the page's address, normalisation and a last duplicate check. Entries sit
 * behind unique_ptr, so a reference from Add or Items survives growth of the list and ends when
 * its entry is deleted.
 */
#include "document/visited_urls.h"

#include <algorithm>

#include "foundation/ansi.h"
#include "foundation/list_error.h"
#include "foundation/url_toolbox.h"

namespace {

bool holdsIgnoringCase(const std::vector<std::string>& List, const std::string& Text) {
  return std::any_of(List.begin(), List.end(), [&](const std::string& s) { return mv::sameText(s, Text); });
}

}  // namespace

void TVisitedURL::Load(const TPageSnapshot& Page, const std::function<bool(const std::string&)>& IsLocalURL) {
  URL = Page.Location;
  Title = Page.Title;
  Links.clear();
  const std::u16string base = mv::ansiToUtf16(URL);
  std::u16string host;
  try {
    // When this throws, host stays empty and loading goes on.
    host = Libraries.UrlHost(base, false, true);
  } catch (const std::exception&) {
  }
  for (const auto& collection : Page.Collections) {
    for (const std::optional<std::string>& value : collection) {
      if (!value || value->empty()) continue;
      const std::string& v = *value;
      if (IsLocalURL && IsLocalURL(v)) continue;
      // Compares the raw value with links already normalised, so a repeated relative value is
      // caught only after it is resolved.
      if (holdsIgnoringCase(Links, v)) continue;
      std::string address;
      switch (ClassifyLink(v, URL)) {
        case lkAbsolute:
        case lkFTP:
          address = v;
          break;
        case lkRelative:
        case lkRooted: {
          // "./a.html" names a.html, as a found link does.
          std::string_view link = v;
          while (link.starts_with("./")) link.remove_prefix(2);
          try {
            address = mv::utf16ToAnsi(Libraries.ResolveLink(base, mv::ansiToUtf16(link), host));
          } catch (const std::exception&) {
            continue;
          }
          break;
        }
        default:
          continue;  // e-mail addresses and the like
      }
      // Normalising comes before the last check: "c.html#one" and "c.html#two" become one address,
      // listed once.
      address = mv::url::normalize(address);
      if (!address.empty() && IndexOfUrl(address, Links) < 0) Links.push_back(address);
    }
  }
}

TVisitedURL& TVisitedURLS::AddItem() {
  items_.push_back(std::make_unique<TVisitedURL>());
  return *items_.back();
}

TVisitedURL& TVisitedURLS::Add(const TPageSnapshot& Page,
                               const std::function<bool(const std::string&)>& IsLocalURL) {
  TVisitedURL& page = AddItem();
  page.Load(Page, IsLocalURL);
  return page;
}

void TVisitedURLS::Delete(int Index) {
  mv::checkListIndex(Index, items_.size());
  // Later pages move down one index.
  items_.erase(items_.begin() + Index);
}

void TVisitedURLS::Clear() {
  while (!items_.empty()) Delete(0);
}

TVisitedURL& TVisitedURLS::Items(int Index) const {
  mv::checkListIndex(Index, items_.size());
  return *items_[size_t(Index)];
}

int TVisitedURLS::IndexOf(const std::string& URL) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->URL == URL) return int(i);
  return -1;
}
