#pragma once
// Site logins of a project. Passwords are plain in memory only: the settings text
// holds them as stored password texts.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/mem_ini.h"
#include "foundation/owned_list.h"

class TAuthorization {
public:
  std::string Address;   // a URL of the site
  std::string User;
  std::string Password;  // plain; never log or show it
  bool Enabled = false;

  TAuthorization() = default;
  TAuthorization(const TAuthorization&) = delete;
  TAuthorization& operator=(const TAuthorization&) = delete;

  // A null Source clears the login.
  void Assign(const TAuthorization* Source);
  void LoadFromIni(const mv::MemIni& Ini, std::string_view Section, std::string_view Prefix);
  void SaveToIni(mv::MemIni& Ini, std::string_view Section, std::string_view Prefix) const;
};

class TAuthorizations {
public:
  TAuthorizations() = default;
  TAuthorizations(const TAuthorizations&) = delete;
  TAuthorizations& operator=(const TAuthorizations&) = delete;

  TAuthorization* Add();  // a new login: empty texts, not enabled
  void Assign(const TAuthorizations& Source);
  TAuthorization* Items(int Index) const;  // EListError when out of range
  int Count() const { return fItems.size(); }
  void Delete(int Index);
  void Clear();

  // The first login whose address has the same host form as Url (scheme kept, "www."
  // added), enabled when OnlyEnabled is set; -1 when none.
  int IndexOfUrl(const std::string& Url, bool OnlyEnabled) const;

  // Section holds "Count" and, per login i, "Auth<i>Address", "Auth<i>Enabled",
  // "Auth<i>Password" and "Auth<i>User". Saving erases the section first.
  void LoadFromIni(const mv::MemIni& Ini, std::string_view Section);
  void SaveToIni(mv::MemIni& Ini, std::string_view Section) const;

private:
  mv::OwnedList<TAuthorization> fItems;
};
