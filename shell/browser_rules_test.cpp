/*
 * Checks the browser panel's rules as plain string and file functions, with no browser or window.
 * The tests about local pages make a TNimbServer and ask it for its base URL instead of writing
 * one down, so they hold for whatever address it gives. The ini tests work on text in memory or in
 * a temporary data folder.
 */
#include "shell/browser_rules.h"

#include <gtest/gtest.h>

#include "foundation/mem_ini.h"
#include "foundation/temp_folder_test_support.h"
#include "platform/test_support.h"
#include "server/nimb_server.h"

namespace {

using namespace mv::browse;

TEST(BrowserRules, OnlyWebAddressesComeFromAProject) {
  struct Case {
    const char* url;
    bool web;
  };
  for (const Case& c : {Case{"http://example.com/", true}, Case{"HTTPS://example.com/a", true},
                        Case{"ftp://example.com/f.zip", true}, Case{"about:blank", true}, Case{"", false},
                        Case{"http://", false}, Case{"javascript:alert(1)", false}, Case{"JavaScript:x", false},
                        Case{"file:///etc/passwd", false}, Case{"data:text/html,<b>x</b>", false},
                        Case{"view-source:http://example.com/", false}, Case{" http://example.com/", false},
                        Case{"about:config", false}, Case{"vbscript:x", false}})
    EXPECT_EQ(IsWebAddress(c.url), c.web) << c.url;
}

TEST(BrowserRules, StatusAndCaptionTexts) {
  TNimbServer server;
  const std::string base = server.GetBaseURL();
  EXPECT_EQ(StatusText(server, ""), "Done");
  // A local address is the base directly followed by the original URL, so exactly the base has to
  // come off.
  EXPECT_EQ(StatusText(server, base + "http://site.test/a.html"), "Offline browse (http://site.test/a.html)");
  EXPECT_EQ(StatusText(server, "http://site.test/a.html"), "http://site.test/a.html");
  EXPECT_EQ(BrowseCaption(true, "Home"), "Offline Browse (Home)");
  EXPECT_EQ(BrowseCaption(false, "Home"), "Browse (Home)");
  // The space after the word stays when there is no title.
  EXPECT_EQ(BrowseCaption(false, ""), "Browse ");
  EXPECT_EQ(LinkTranslationText(EltOffline), "Offline Mode");
  EXPECT_EQ(LinkTranslationText(eltOnline), "Mixed Mode");
  EXPECT_EQ(LinkTranslationText(eltNone), "Online Mode");
}

TEST(BrowserRules, AddressTemplatesAreFilled) {
  mv::MemIni ini;
  // The sections are written "go" and "TRANSLATE" but asked for as "Go" and "Translate", so the
  // lookup has to ignore case, while the key names must keep their spelling and file order.
  ini.loadFromBytes("[go]\r\nSearch=http://find.test/?q={URL}\r\nWhois=http://who.test/{DOMAIN}/{DOMAIN}\r\n"
                    "[TRANSLATE]\r\nGerman=http://tr.test/?u={URL}&d={DOMAIN}&x={url}\r\n");
  const AddressTemplates t = ReadAddressTemplates(ini);
  EXPECT_EQ(t.Go, (std::vector<std::string>{"Search", "Whois"}));
  EXPECT_EQ(t.Translate, (std::vector<std::string>{"German"}));
  struct Case {
    std::string templ, address, result;
  };
  for (const Case& c : {
           Case{"http://find.test/?q={URL}", "http://Site.test/a?b=1", "http://find.test/?q=http://Site.test/a?b=1"},
           Case{"http://who.test/{DOMAIN}/{DOMAIN}", "HTTP://Site.TEST/x", "http://who.test/http://www.site.test/http://www.site.test"},
           Case{"{DOMAIN}", "https://a.b.example.com/x", "https://a.b.example.com"},
           Case{"{DOMAIN}", "ftp://files.example.com/f.zip", "ftp://files.example.com"},
           Case{"x={url}", "http://site.test/", "x={url}"},  // case-sensitive
           Case{"", "http://site.test/", ""},
       })
    EXPECT_EQ(FillAddressTemplate(c.templ, c.address), c.result) << c.templ;
}

TEST(BrowserRules, BookmarkAddressesGoThroughTheServersCurrentBase) {
  TNimbServer server;
  const std::string base = server.GetBaseURL();
  EXPECT_EQ(BookmarkAddress(server, base + "http://site.test/p.html"), "(Offline)-http://site.test/p.html");
  EXPECT_EQ(BookmarkAddress(server, "http://site.test/p.html"), "http://site.test/p.html");
  // The stored form holds no base, so opening it must put the server's own in front and give back
  // the address first bookmarked.
  EXPECT_EQ(BookmarkTarget(server, "(Offline)-http://site.test/p.html"), base + "http://site.test/p.html");
  EXPECT_EQ(BookmarkTarget(server, "http://site.test/p.html"), "http://site.test/p.html");
}

TEST(BrowserRules, VisitedLinksAreListedTickedFirst) {
  EXPECT_EQ(VisitedLinkList({"http://a.test/", "http://b.test/"}, {"http://c.test/x.gif"}),
            (std::vector<std::string>{"URL0=http://a.test/", "URL1=http://b.test/", "URLCount=2",
                                      "IURL0=http://c.test/x.gif", "IURLCount=1"}));
  // Empty lists still write both counts, so a reader finds a zero and not a missing entry.
  EXPECT_EQ(VisitedLinkList({}, {}), (std::vector<std::string>{"URLCount=0", "IURLCount=0"}));
}

TEST(BrowserRules, TheUsersAddressIniIsMadeOnceAndReadFirst) {
  mv::test::TempFolder dir;
  // The data folder is moved into the temporary one, so the test makes its copy there and leaves
  // the real user's file alone.
  mv::test::EnvGuard data("XDG_DATA_HOME", (dir / "data").c_str());
  EXPECT_EQ(UserAddressIni(), dir / "data/Mirravane/address.ini");
  // This has to come before the copy is made, since PrepareUserAddressIni changes the answer from
  // the shipped path to the user's.
  EXPECT_EQ(AddressIniToRead(), ShippedAddressIni());
  EXPECT_EQ(PrepareUserAddressIni(), UserAddressIni());
  EXPECT_EQ(AddressIniToRead(), UserAddressIni());
  mv::MemIni ini;
  ini.loadFromFile(UserAddressIni());
  EXPECT_TRUE(ini.sectionExists("Go"));
  EXPECT_TRUE(ini.sectionExists("Translate"));
  // A key of the test's own marks the copy: if the second call wrote the file anew, "Mine" would
  // be gone and the last check would read the empty default.
  ini.writeString("Go", "Mine", "http://mine.test/{URL}");
  ini.saveToFile(UserAddressIni());
  PrepareUserAddressIni();  // an existing copy is kept
  mv::MemIni again;
  again.loadFromFile(UserAddressIni());
  EXPECT_EQ(again.readString("Go", "Mine", ""), "http://mine.test/{URL}");
}

}  // namespace
