#pragma once
// The browser panel's decisions that need no browser: which addresses a project
// may open, the texts of the status bar and the tab, the address templates of
// "address.ini", bookmark addresses and the link lists handed to the main window.
// 8-bit text throughout.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/engine_enums.h"

class TNimbServer;

namespace mv {
class MemIni;
}

namespace mv::browse {

inline constexpr const char* kBlank = "about:blank";

// Addresses that come from a project (bookmarks, starting URLs, search hits,
// the site tree) may open only web pages: http, https and ftp addresses with
// something after the scheme, and the empty page.
bool IsWebAddress(std::string_view URL);

// The status bar's text for a status text of the browser.
std::string StatusText(const TNimbServer& Server, const std::string& Text);
// The "Browse" tab's caption for a title of a page.
std::string BrowseCaption(bool Local, const std::string& Title);
// The status bar's text for a link-translation mode.
std::string LinkTranslationText(TLinkTranslation Mode);

// The address templates: the key names of the sections "Go" and "Translate"
// (any case) in file order, and a template by its list and key.
struct AddressTemplates {
  std::vector<std::string> Go;
  std::vector<std::string> Translate;
};
AddressTemplates ReadAddressTemplates(const MemIni& Ini);
// Every "{URL}" of Template replaced by Address, then every "{DOMAIN}" by
// Address's host with its scheme, in lower case, "www." added to a host with
// fewer than two dots.
std::string FillAddressTemplate(const std::string& Template, const std::string& Address);
// "address.ini": the user's copy under $XDG_DATA_HOME/Mirravane, and the
// read-only one shipped in the program's folder.
std::string UserAddressIni();
std::string ShippedAddressIni();
// The file to read: the user's copy when it exists, else the shipped one.
std::string AddressIniToRead();
// Makes the user's copy (from the shipped one, or with the two empty sections)
// when there is none; returns its path.
std::string PrepareUserAddressIni();

// A bookmark's stored address for a location: a local page as "(Offline)-" and
// its live URL.
std::string BookmarkAddress(const TNimbServer& Server, const std::string& Location);
// The address a bookmark opens: "(Offline)" ones through the server's base URL.
std::string BookmarkTarget(const TNimbServer& Server, const std::string& Stored);

// The link list handed to the main window: "URL<n>" for every ticked address,
// "URLCount", then "IURL<n>" for every other one and "IURLCount".
std::vector<std::string> VisitedLinkList(const std::vector<std::string>& Ticked,
                                         const std::vector<std::string>& Others);

}  // namespace mv::browse
