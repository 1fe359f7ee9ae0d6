/*
 * Decides from strings and files alone what the browser panel may open, show and store. Whether an
 * address is a local page is asked of the TNimbServer passed in, which also turns it back into the
 * original URL, so a bookmark is stored without the server's base and gets the current one when it
 * is opened. The address templates come from an ini file, the user's copy going before the shipped
 * one. Nothing is remembered between calls.
 */
#include "shell/browser_rules.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/mem_ini.h"
#include "foundation/templates.h"
#include "foundation/url_toolbox.h"
#include "platform/user_folders.h"
#include "server/nimb_server.h"

namespace mv::browse {

namespace {

constexpr std::string_view kOfflineBookmark = "(Offline)-";

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

void replaceAll(std::string& s, std::string_view what, const std::string& with) {
  // The search resumes behind the inserted text, so an address that itself contains "{URL}" is not
  // expanded again and the loop ends. An empty search text would match at every position and must
  // not be passed.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// The program's folder under the user's data folder ($XDG_DATA_HOME/Mirravane).
std::filesystem::path userDataFolder() {
  // userTemplatesFolder() is ".../Mirravane/Templates/".
  return std::filesystem::path(mv::userTemplatesFolder()).parent_path().parent_path();
}

}  // namespace

bool IsWebAddress(std::string_view URL) {
  if (URL == kBlank) return true;
  for (std::string_view scheme : {"http://", "https://", "ftp://"})
    if (startsWithNoCase(URL, scheme) && URL.size() > scheme.size()) return true;
  return false;
}

std::string StatusText(const TNimbServer& Server, const std::string& Text) {
  if (Text.empty()) return "Done";
  if (Server.IsLocalURL(Text)) return "Offline browse (" + Server.ToOriginalURL(Text) + ")";
  return Text;
}

std::string BrowseCaption(bool Local, const std::string& Title) {
  std::string caption = Local ? "Offline Browse " : "Browse ";
  if (!Title.empty()) caption += "(" + Title + ")";
  return caption;
}

std::string LinkTranslationText(TLinkTranslation Mode) {
  switch (Mode) {
    case EltOffline: return "Offline Mode";
    case eltOnline: return "Mixed Mode";
    case eltNone: return "Online Mode";
  }
  return "";
}

AddressTemplates ReadAddressTemplates(const MemIni& Ini) {
  return {Ini.keyNames("Go"), Ini.keyNames("Translate")};
}

std::string FillAddressTemplate(const std::string& Template, const std::string& Address) {
  std::string result = Template;
  replaceAll(result, "{URL}", Address);
  if (result.find("{DOMAIN}") != std::string::npos) {
    std::string domain;
    try {
      TLibraries lib;
      domain = utf16ToAnsi(lib.UrlHost(ansiToUtf16(Address), false, true));
    } catch (const std::exception&) {
      // An address without a host gives an empty domain.
    }
    for (char& c : domain) c = char(std::tolower(static_cast<unsigned char>(c)));
    replaceAll(result, "{DOMAIN}", domain);
  }
  return result;
}

std::string UserAddressIni() { return (userDataFolder() / "address.ini").string(); }

std::string ShippedAddressIni() { return mv::programFolder() + "/address.ini"; }

std::string AddressIniToRead() {
  std::error_code ec;
  const std::string user = UserAddressIni();
  // With the error code passed, a path that cannot be examined counts as missing instead of
  // throwing, and the shipped file is read.
  return std::filesystem::exists(user, ec) ? user : ShippedAddressIni();
}

std::string PrepareUserAddressIni() {
  const std::string user = UserAddressIni();
  std::error_code ec;
  if (std::filesystem::exists(user, ec)) return user;
  // An error here is not looked at: without the folder the copy and the write below fail too, and
  // the write throws.
  std::filesystem::create_directories(std::filesystem::path(user).parent_path(), ec);
  if (!std::filesystem::copy_file(ShippedAddressIni(), user, ec)) {
    std::ofstream out(user, std::ios::binary);
    out << "[Go]\r\n\r\n[Translate]\r\n\r\n";
    // Closed before the test, so that an error in flushing the last bytes is noticed as well.
    out.close();
    if (!out) throw Exception("Cannot write " + user);
  }
  return user;
}

std::string BookmarkAddress(const TNimbServer& Server, const std::string& Location) {
  if (Server.IsLocalURL(Location)) return std::string(kOfflineBookmark) + Server.ToOriginalURL(Location);
  return Location;
}

std::string BookmarkTarget(const TNimbServer& Server, const std::string& Stored) {
  if (Stored.compare(0, 9, "(Offline)") == 0)
    return Server.GetBaseURL() + (Stored.size() > 10 ? Stored.substr(10) : std::string());
  return Stored;
}

std::vector<std::string> VisitedLinkList(const std::vector<std::string>& Ticked,
                                         const std::vector<std::string>& Others) {
  std::vector<std::string> list;
  // Each group is numbered from 0 and followed by its own count: two ticked addresses give URL0,
  // URL1 and URLCount=2.
  for (size_t i = 0; i < Ticked.size(); ++i) list.push_back("URL" + std::to_string(i) + "=" + Ticked[i]);
  list.push_back("URLCount=" + std::to_string(Ticked.size()));
  for (size_t i = 0; i < Others.size(); ++i) list.push_back("IURL" + std::to_string(i) + "=" + Others[i]);
  list.push_back("IURLCount=" + std::to_string(Others.size()));
  return list;
}

}  // namespace mv::browse
