/*
 * Keeps a list of site logins, copies it, stores it in an ini section and finds the login that
 * fits a URL. The list owns its logins and hands out plain pointers to them. Loading and saving
 * walk the list by index, and each login reads or writes its own keys under a prefix made from
 * that index. Passwords pass through the password cipher on the way in and out.
 */
#include "foundation/authorizations.h"

#include "foundation/password_cipher.h"
#include "foundation/url_toolbox.h"

void TAuthorization::Assign(const TAuthorization* Source) {
  if (Source == this)
    return;
  if (Source == nullptr) {
    Address.clear();
    User.clear();
    Password.clear();
    Enabled = false;
    return;
  }
  Address = Source->Address;
  User = Source->User;
  Password = Source->Password;
  Enabled = Source->Enabled;
}

void TAuthorization::LoadFromIni(const mv::MemIni& Ini, std::string_view Section,
                                 std::string_view Prefix) {
  std::string p(Prefix);
  Address = Ini.readString(Section, p + "Address", "");
  // A missing key means enabled, although a login made by Add starts disabled.
  Enabled = Ini.readBool(Section, p + "Enabled", true);
  Password = DecryptPassword(Ini.readString(Section, p + "Password", ""));
  User = Ini.readString(Section, p + "User", "");
}

void TAuthorization::SaveToIni(mv::MemIni& Ini, std::string_view Section,
                               std::string_view Prefix) const {
  std::string p(Prefix);
  Ini.writeString(Section, p + "Address", Address);
  Ini.writeBool(Section, p + "Enabled", Enabled);
  Ini.writeString(Section, p + "Password", EncryptPassword(Password));
  Ini.writeString(Section, p + "User", User);
}

TAuthorization* TAuthorizations::Add() { return fItems.add(std::make_unique<TAuthorization>()); }

void TAuthorizations::Assign(const TAuthorizations& Source) {
  // Without this test, assigning a list to itself would clear the source before copying it.
  if (&Source == this)
    return;
  Clear();
  for (const auto& item : Source.fItems)
    Add()->Assign(item.get());
}

TAuthorization* TAuthorizations::Items(int Index) const { return fItems.at(Index); }

void TAuthorizations::Delete(int Index) { fItems.erase(Index); }

void TAuthorizations::Clear() { fItems.clear(); }

int TAuthorizations::IndexOfUrl(const std::string& Url, bool OnlyEnabled) const {
  // Both sides are reduced with the same flags, so paths play no part in the match.
  std::string host = mv::url::host(Url, false, true);
  for (int i = 0; i < fItems.size(); ++i) {
    const TAuthorization* a = fItems.at(i);
    if (mv::url::host(a->Address, false, true) == host && (a->Enabled || !OnlyEnabled))
      return i;
  }
  return -1;
}

void TAuthorizations::LoadFromIni(const mv::MemIni& Ini, std::string_view Section) {
  Clear();
  const int n = Ini.readCount(Section, "Count");
  for (int i = 0; i < n; ++i)
    Add()->LoadFromIni(Ini, Section, "Auth" + std::to_string(i));
}

void TAuthorizations::SaveToIni(mv::MemIni& Ini, std::string_view Section) const {
  // Clears out keys of an earlier, longer list, which would otherwise remain beyond the new Count.
  if (Ini.sectionExists(Section))
    Ini.eraseSection(Section);
  Ini.writeInteger(Section, "Count", Count());
  for (int i = 0; i < fItems.size(); ++i)
    fItems.at(i)->SaveToIni(Ini, Section, "Auth" + std::to_string(i));
}
