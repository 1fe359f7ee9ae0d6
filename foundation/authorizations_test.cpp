/*
 * Checks copying, the exact stored text, the defaults used on loading and the URL lookup of the
 * login list. The storage tests work on an ini object in memory, so they need no files.
 */
#include "foundation/authorizations.h"

#include <gtest/gtest.h>

#include "foundation/list_error.h"
#include "foundation/password_cipher.h"

namespace {

TEST(Authorizations, NewLoginAndAssign) {
  TAuthorizations list;
  TAuthorization* a = list.Add();
  EXPECT_EQ(a->Address, "");
  EXPECT_FALSE(a->Enabled);
  a->Address = "http://site.example/";
  a->User = "me";
  a->Password = "pw";
  a->Enabled = true;
  TAuthorization copy;
  copy.Assign(a);
  EXPECT_EQ(copy.Address, a->Address);
  EXPECT_EQ(copy.Password, "pw");
  EXPECT_TRUE(copy.Enabled);
  // Assigning null must also reset Enabled, not just the texts.
  copy.Assign(nullptr);
  EXPECT_EQ(copy.User, "");
  EXPECT_EQ(copy.Password, "");
  EXPECT_FALSE(copy.Enabled);

  TAuthorizations other;
  // Two logins are present beforehand, so a count of 1 after Assign proves that the old content is
  // replaced and not extended.
  other.Add();
  other.Add();
  other.Assign(list);
  ASSERT_EQ(other.Count(), 1);
  EXPECT_NE(other.Items(0), a);  // a copy, not the same login
  EXPECT_EQ(other.Items(0)->User, "me");
  EXPECT_THROW(other.Items(1), EListError);
  other.Delete(0);
  EXPECT_EQ(other.Count(), 0);
}

TEST(Authorizations, SettingsTextByteForByte) {
  TAuthorizations list;
  TAuthorization* a = list.Add();
  a->Address = "http://site.example/";
  a->User = "me";
  a->Password = "password";
  a->Enabled = true;
  TAuthorization* b = list.Add();
  b->Address = "ftp://f.example/";
  // The user name holds windows-1252 bytes, which must reach the ini text unconverted. Enabled and
  // Password are left at their defaults, so the second login shows how false and an empty password
  // are stored.
  b->User = "\xE9t\xE9";

  mv::MemIni ini;
  // This key sits in the section about to be saved and must vanish, while the one in the other
  // section must survive.
  ini.writeString("FAuthorizations", "Stale", "gone");
  ini.writeString("Other", "Key", "kept");
  list.SaveToIni(ini, "FAuthorizations");
  EXPECT_EQ(ini.toBytes(),  // erased, so the section comes back at the end
            "[Other]\r\n"
            "Key=kept\r\n"
            "\r\n"
            "[FAuthorizations]\r\n"
            "Count=2\r\n"
            "Auth0Address=http://site.example/\r\n"
            "Auth0Enabled=1\r\n"
            "Aukv1Utwqweio=193E7400V3G5FFZ5P8\r\n"
            "Auth0User=me\r\n"
            "Auth1Address=ftp://f.example/\r\n"
            "Auth1Enabled=0\r\n"
            "Auth1Password=\r\n"
            "Auth1User=\xE9t\xE9\r\n"
            "\r\n");

  TAuthorizations back;
  // An extra login makes the count 3 if loading forgets to clear the list first.
  back.Add();
  back.LoadFromIni(ini, "FAuthorizations");
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Items(0)->Password, "password");
  EXPECT_TRUE(back.Items(0)->Enabled);
  EXPECT_FALSE(back.Items(1)->Enabled);
  EXPECT_EQ(back.Items(1)->User, "\xE9t\xE9");
  EXPECT_EQ(back.Items(1)->Password, "");
}

TEST(Authorizations, LoadingFillsDefaults) {
  mv::MemIni ini;
  TAuthorizations list;
  // The login added here must go even though the section to load does not exist.
  list.Add();
  list.LoadFromIni(ini, "Missing");
  EXPECT_EQ(list.Count(), 0);  // no Count key: empty

  // Each login lacks some keys: the first has no user or password, the second no address or
  // Enabled. The password digits are in small letters here, while saving writes capitals, and both
  // forms must decode to the same text.
  ini.loadFromBytes("[A]\r\nCount=2\r\nAuth0Address=http://a.example/\r\nAuth0Enabled=7\r\n"
                    "Auth1User=u\r\nAuth1Password=67fb83229dabc1d83c\r\n");
  list.LoadFromIni(ini, "A");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_TRUE(list.Items(0)->Enabled);  // any non-zero value
  EXPECT_EQ(list.Items(0)->User, "");
  EXPECT_TRUE(list.Items(1)->Enabled);  // no key: enabled
  EXPECT_EQ(list.Items(1)->Address, "");
  EXPECT_EQ(list.Items(1)->Password, "password");
}

TEST(Authorizations, IndexOfUrlByHostForm) {
  TAuthorizations list;
  auto add = [&](const char* address, bool enabled) {
    TAuthorization* a = list.Add();
    a->Address = address;
    a->Enabled = enabled;
  };
  // Logins 0 and 3 share a host but differ in Enabled, so the same URL must give 0 when disabled
  // logins count and 3 when they do not.
  add("http://off.example/", false);
  add("https://secure.example/login", true);
  add("http://site.example/dir/", true);
  add("http://off.example/other", true);
  struct Case {
    const char* url;
    bool onlyEnabled;
    int expect;
  } cases[] = {
      {"http://www.site.example/page.htm", true, 2},  // www. added to both sides
      {"HTTP://SITE.example/", true, 2},
      {"https://site.example/", true, -1},            // the scheme is part of the host form
      {"http://secure.example/", true, -1},
      {"https://www.secure.example/x", true, 1},
      {"http://off.example/", false, 0},
      {"http://off.example/", true, 3},               // skips the disabled login
      {"http://nowhere.example/", false, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(list.IndexOfUrl(c.url, c.onlyEnabled), c.expect) << c.url << " " << c.onlyEnabled;
}

}  // namespace
