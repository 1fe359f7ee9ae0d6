/*
 * Checks the general, system, link-translation, tag and login settings, mostly by a round trip:
 * values go in through setters, are saved to an in-memory ini, compared there as text, then loaded
 * into a second object and read through its getters. Missing, short and out-of-range values are
 * fed in as ini text or as an empty ini, because the defaults used on reading differ in places
 * from those of a new object. Event tests install handlers that count calls, and some read the
 * sender back from inside the handler. Each test builds its own objects without passing a lock, so
 * the tests share no state and may run in any order.
 */
#include "engine/settings_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/password_cipher.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

// The text is parsed like the bytes of a settings file, so a caller writes the section header and
// the line breaks itself.
mv::MemIni iniOf(const char* text) {
  mv::MemIni ini;
  ini.loadFromBytes(text);
  return ini;
}

// --- TGeneral ---

TEST(General, WritesItsKeysInOrderAndReadsThemBack) {
  TGeneral general;
  general.SetProjectName("Site copy");
  general.SetBaseURL({"http://www.site.com/", "http://www.other.com/a.htm"});
  general.SetDescription({"first line", "second"});
  general.SetPassword("secret");
  general.SetLevelLimit(4);
  general.SetFileModificationCheck(fmcNotExisting);
  mv::MemIni ini;
  general.SaveToIni(ini, "FGeneral", false);

  const Pairs written = ini.sectionValues("FGeneral");
  // The pairs are compared as a vector, so key order counts as well as content. Numbered keys
  // start at 0 and follow their count, and fmcNotExisting is stored as its ordinal 2. The password
  // is compared with a second call of EncryptPassword, which holds only while the cipher gives the
  // same text for the same input.
  EXPECT_EQ(written, (Pairs{{"FProjectName", "Site copy"},
                            {"FBaseUrlCount", "2"},
                            {"FBaseUrl0", "http://www.site.com/"},
                            {"FBaseUrl1", "http://www.other.com/a.htm"},
                            {"DescriptionCount", "2"},
                            {"FDescription0", "first line"},
                            {"FDescription1", "second"},
                            {"GUI", EncryptPassword("secret")},
                            {"FLevelLimit", "4"},
                            {"FFileModifCheck", "2"}}));
  // An empty value would also pass the search for "secret" that follows, so it is ruled out first.
  EXPECT_FALSE(ini.readString("FGeneral", "GUI", "").empty());
  EXPECT_EQ(ini.readString("FGeneral", "GUI", "").find("secret"), std::string::npos);

  TGeneral back;
  back.LoadFromIni(ini, "FGeneral", false);
  EXPECT_EQ(back.ProjectName(), "Site copy");
  EXPECT_EQ(back.BaseURL(), general.BaseURL());
  EXPECT_EQ(back.Description(), general.Description());
  EXPECT_EQ(back.Password(), "secret");
  EXPECT_EQ(back.LevelLimit(), 4);
  EXPECT_EQ(back.FileModificationCheck(), fmcNotExisting);
}

TEST(General, EmptyNameReadsUntitledAndIsSavedEmpty) {
  TGeneral general;
  EXPECT_EQ(general.ProjectName(), "Untitled");
  general.SetProjectName("");
  EXPECT_EQ(general.ProjectName(), "Untitled");
  mv::MemIni ini;
  general.SaveToIni(ini, "FGeneral", false);
  // "Untitled" is put in by the getter alone, while the stored name stays empty. The default "?"
  // tells a key written with an empty value from a key that was not written at all.
  EXPECT_EQ(ini.readString("FGeneral", "FProjectName", "?"), "");
  EXPECT_EQ(ini.readString("FGeneral", "GUI", "?"), "");  // no password, no text
}

TEST(General, MissingKeysGiveReadDefaults) {
  TGeneral general;
  general.SetBaseURL({"http://www.site.com/"});
  general.SetDescription({"x"});
  general.SetPassword("p");
  // Loading replaces what the object held: a key that is absent resets its value instead of
  // leaving the earlier one in place.
  general.LoadFromIni(mv::MemIni(), "FGeneral", false);
  EXPECT_EQ(general.ProjectName(), "Untitled");
  EXPECT_TRUE(general.BaseURL().empty());
  EXPECT_TRUE(general.Description().empty());
  EXPECT_EQ(general.Password(), "");
  // 0 is the default on reading; the 10 of a new object does not survive a load from a section
  // without FLevelLimit.
  EXPECT_EQ(general.LevelLimit(), 0);
  EXPECT_EQ(general.FileModificationCheck(), fmcOnlyModified);
}

TEST(General, ReadsTheOlderSingleStartingURLOnlyWithoutACountKey) {
  TGeneral general;
  general.LoadFromIni(iniOf("[FGeneral]\nFBaseUrl=http://www.old.com/\n"), "FGeneral", false);
  EXPECT_EQ(general.BaseURL(), Lines{"http://www.old.com/"});

  // With a count key (any letter case) the single key is not read, and numbered keys
  // that are missing are left out.
  general.LoadFromIni(iniOf("[FGeneral]\nfbaseurlCOUNT=3\nFBaseUrl=http://www.old.com/\n"
                            "FBaseUrl0=http://a.com/\nFBaseUrl2=http://c.com/\n"),
                      "FGeneral", false);
  EXPECT_EQ(general.BaseURL(), (Lines{"http://a.com/", "http://c.com/"}));
}

TEST(General, DamagedCountsMakeNoMoreLinesThanTheSectionHasKeys) {
  TGeneral general;
  // Both counts are far above what the section holds; a loop or an allocation that trusted them
  // would run to billions of entries.
  general.LoadFromIni(iniOf("[FGeneral]\nFBaseUrlCount=2000000000\nFBaseUrl0=http://a.com/\n"
                            "DescriptionCount=2147483647\nFDescription1=two\n"),
                      "FGeneral", false);
  EXPECT_EQ(general.BaseURL(), Lines{"http://a.com/"});
  const Lines description = general.Description();
  // The section has four keys, so a list bounded by the number of keys fits under 5.
  ASSERT_LE(description.size(), 5u);
  // FDescription0 is absent, yet "two" stands at index 1: a missing description line keeps its
  // place, whereas a missing starting URL is dropped.
  EXPECT_EQ(description.at(1), "two");
}

TEST(General, ATemplateLeavesNameStartingURLsAndDescription) {
  TGeneral source;
  source.SetProjectName("Template project");
  source.SetBaseURL({"http://www.template.com/"});
  source.SetDescription({"template text"});
  source.SetPassword("template password");
  source.SetLevelLimit(2);
  source.SetFileModificationCheck(fmcAll);
  mv::MemIni ini;
  source.SaveToIni(ini, "FGeneral", true);
  // The password is part of a template, unlike the name, the starting URLs and the description,
  // whose count keys are left out too.
  EXPECT_EQ(ini.keyNames("FGeneral"), (Lines{"GUI", "FLevelLimit", "FFileModifCheck"}));

  TGeneral project;
  project.SetProjectName("Mine");
  project.SetBaseURL({"http://www.mine.com/"});
  project.SetDescription({"my text"});
  project.SetPassword("mine");
  int events = 0;
  project.OnProjectNameChange = [&](TGeneral&, const std::string&) { ++events; };
  project.LoadFromIni(ini, "FGeneral", true);
  // A template load does not touch the name, so listeners must not be told of a change.
  EXPECT_EQ(events, 0);
  EXPECT_EQ(project.ProjectName(), "Mine");
  EXPECT_EQ(project.BaseURL(), Lines{"http://www.mine.com/"});
  EXPECT_EQ(project.Description(), Lines{"my text"});
  // The template's password replaces the project's own "mine".
  EXPECT_EQ(project.Password(), "template password");
  EXPECT_EQ(project.LevelLimit(), 2);
  EXPECT_EQ(project.FileModificationCheck(), fmcAll);
}

TEST(General, ReadingFiresTheNameEventOnceAfterTheValuesAreIn) {
  TGeneral general;
  std::vector<std::string> names;
  general.OnProjectNameChange = [&](TGeneral& sender, const std::string& name) {
    EXPECT_EQ(&sender, &general);
    names.push_back(name);
    // FLevelLimit follows the name in the section, so reading 7 here and not the initial 10 shows
    // that the event waits until the later values are stored too.
    EXPECT_EQ(sender.LevelLimit(), 7);  // the handler may read the settings
  };
  general.LoadFromIni(iniOf("[FGeneral]\nFProjectName=Read\nFLevelLimit=7\n"), "FGeneral", false);
  EXPECT_EQ(names, Lines{"Read"});
  general.SetProjectName("Read");  // every set raises it, changed or not
  EXPECT_EQ(names.size(), 2u);
}

TEST(General, AssignCopiesNameAsReadStartsLevelAndCheckOnly) {
  TGeneral source;
  source.SetProjectName("");
  source.SetBaseURL({"http://www.s.com/"});
  source.SetDescription({"d"});
  source.SetPassword("pw");
  source.SetLevelLimit(3);
  source.SetFileModificationCheck(fmcAll);
  TGeneral dest;
  dest.SetDescription({"kept"});
  std::vector<std::string> names;
  dest.OnProjectNameChange = [&](TGeneral&, const std::string& name) { names.push_back(name); };
  dest.Assign(source);
  // The name is taken through the source's getter, so an empty name arrives as the word
  // "Untitled". From then on dest holds that word as its real name, while the source still holds
  // an empty one.
  EXPECT_EQ(names, Lines{"Untitled"});
  EXPECT_EQ(dest.BaseURL(), Lines{"http://www.s.com/"});
  EXPECT_EQ(dest.LevelLimit(), 3);
  EXPECT_EQ(dest.FileModificationCheck(), fmcAll);
  EXPECT_EQ(dest.Description(), Lines{"kept"});
  EXPECT_EQ(dest.Password(), "");
}

TEST(General, ReplaceBaseURLOnlyWhenItStillReadsTheExpectedText) {
  TGeneral general;
  general.SetBaseURL({"http://a.com/", "http://b.com/"});
  EXPECT_TRUE(general.ReplaceBaseURL(1, "http://b.com/", "http://www.b.org/"));
  EXPECT_FALSE(general.ReplaceBaseURL(1, "http://b.com/", "http://x.com/"));
  // Index 2 equals the size of the list. The empty Expected makes sure that an index out of range
  // is refused and not taken for an entry with empty text.
  EXPECT_FALSE(general.ReplaceBaseURL(2, "", "http://x.com/"));
  EXPECT_FALSE(general.ReplaceBaseURL(-1, "", "http://x.com/"));
  EXPECT_EQ(general.BaseURL(), (Lines{"http://a.com/", "http://www.b.org/"}));
}

// --- TSystem ---

TEST(System, WritesItsKeysInOrderAndReadsDefaults) {
  TSystem system;
  system.SetThreadsPriority(tpHigher);
  system.SetThreadsCount(12);
  system.SetConnectionTimeout(30);
  system.SetRetriesOnFailed(2);
  system.SetBuildIgnored(false);
  system.SetBuildEmails(true);
  mv::MemIni ini;
  system.SaveToIni(ini, "FSystem", false);
  // Priorities are numbered from tpIdle as 0, which makes tpHigher 4.
  EXPECT_EQ(ini.sectionValues("FSystem"), (Pairs{{"FThreadsPriority", "4"},
                                                 {"FThreadsCount", "12"},
                                                 {"FConnectionTimeout", "30"},
                                                 {"FRetriesOnFailed", "2"},
                                                 {"FBuildIgnored", "0"},
                                                 {"FBuildEmails", "1"}}));
  TSystem back;
  back.LoadFromIni(ini, "FSystem", false);
  mv::MemIni again;
  back.SaveToIni(again, "FSystem", false);
  // Saving the loaded object again and comparing bytes covers all six values at once, without a
  // getter call for each.
  EXPECT_EQ(again.toBytes(), ini.toBytes());

  // Priorities end at 6, so 9 falls back to tpIdle. The other five keys are absent and must
  // replace the 12 connections, 30 seconds and so on loaded before.
  back.LoadFromIni(iniOf("[FSystem]\nFThreadsPriority=9\n"), "FSystem", false);
  EXPECT_EQ(back.ThreadsPriority(), tpIdle);
  EXPECT_EQ(back.ThreadsCount(), 5);
  EXPECT_EQ(back.ConnectionTimeout(), 0);
  // Retries read as 0 when the key is absent, although a new object starts with 3.
  EXPECT_EQ(back.RetriesOnFailed(), 0);
  EXPECT_TRUE(back.BuildIgnored());
  EXPECT_TRUE(back.BuildEmails());
}

// A connection count of 0 (or 256 cut to 8 bits) makes a crawl that never fetches
// and never ends: the count stays in 1 to 100.
TEST(System, ThreadsCountStaysInTheDialogsRange) {
  // The limits apply to the whole number before it is narrowed to 8 bits: 256 becomes 100, where
  // narrowing first would give 0 and then 1. "x" is no number and gives the read default 5.
  const std::pair<const char*, int> cases[] = {
      {"0", 1}, {"256", 100}, {"101", 100}, {"-5", 1}, {"7", 7}, {"100", 100}, {"x", 5}};
  for (auto [text, expected] : cases) {
    TSystem system;
    mv::MemIni ini;
    ini.writeString("FSystem", "FThreadsCount", text);
    system.LoadFromIni(ini, "FSystem", false);
    EXPECT_EQ(system.ThreadsCount(), expected) << text;
  }
  TSystem system;
  system.SetThreadsCount(0);
  EXPECT_EQ(system.ThreadsCount(), 1);
  // The setter takes 32 bits for this reason; an 8-bit parameter would receive 0 here and end at
  // 1.
  system.SetThreadsCount(256);
  EXPECT_EQ(system.ThreadsCount(), 100);
  system.LoadFromIni(iniOf("[FSystem]\nFRetriesOnFailed=300\n"), "FSystem", false);
  // Retries stop at the top of their 8-bit type; plain narrowing would turn 300 into 44.
  EXPECT_EQ(system.RetriesOnFailed(), 255);
}

TEST(System, SettersAndReadingFireEachChangeEventOnce) {
  TSystem system;
  std::vector<int> counts;
  int ignored = 0, emails = 0;
  system.OnThreadsCountChange = [&](TSystem& sender, uint8_t value) {
    EXPECT_EQ(sender.ThreadsCount(), value);  // readable in the handler
    counts.push_back(value);
  };
  system.OnBuildIgnoredChange = [&](TSystem&, bool) { ++ignored; };
  system.OnBuildEmailsChange = [&](TSystem&, bool) { ++emails; };
  system.SetThreadsCount(8);
  system.SetThreadsCount(8);
  // Setting the same count again still raises the event, so a handler cannot take a call as proof
  // of a different value.
  EXPECT_EQ(counts, (std::vector<int>{8, 8}));
  system.LoadFromIni(iniOf("[FSystem]\nFThreadsCount=3\n"), "FSystem", false);
  EXPECT_EQ(counts, (std::vector<int>{8, 8, 3}));
  // The section had no FBuildIgnored or FBuildEmails, yet loading raises both events, with the
  // read defaults.
  EXPECT_EQ(ignored, 1);
  EXPECT_EQ(emails, 1);

  TSystem source;
  source.SetRetriesOnFailed(9);
  source.SetThreadsPriority(tpLowest);
  system.Assign(source);
  // The 5 is the untouched initial count of source. Assign sends it through the setter of system,
  // whose own handlers stay installed and are called.
  EXPECT_EQ(counts.back(), 5);
  EXPECT_EQ(ignored, 2);
  EXPECT_EQ(emails, 2);
  EXPECT_EQ(system.RetriesOnFailed(), 9);
  EXPECT_EQ(system.ThreadsPriority(), tpLowest);
}

// --- TNimbLinkTranslation ---

TEST(LinkTranslation, WritesBothKeysSoDisabledReadsBackDisabled) {
  TNimbLinkTranslation translation;
  translation.SetTranslatation(EltOffline);
  translation.SetEnabled(false);
  mv::MemIni ini;
  translation.SaveToIni(ini, "FLinksTranslation", false);
  EXPECT_EQ(ini.sectionValues("FLinksTranslation"),
            (Pairs{{"Translatation", "2"}, {"Enabled", "0"}}));
  TNimbLinkTranslation back;
  int changes = 0;
  back.OnChage = [&](TNimbLinkTranslation& sender) {
    EXPECT_EQ(&sender, &back);
    ++changes;
  };
  back.LoadFromIni(ini, "FLinksTranslation", false);
  // Two values were loaded but one event is raised, since only the mode has a change event.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(back.Translatation(), EltOffline);
  EXPECT_FALSE(back.Enabled());
}

TEST(LinkTranslation, AMissingModeReadsAsThreeAndStaysThree) {
  TNimbLinkTranslation translation;
  translation.LoadFromIni(mv::MemIni(), "FLinksTranslation", false);
  // The value is compared as a number because 3 has no name in the type. Turning it into eltOnline
  // on reading would change how the project behaves and what the next save writes.
  EXPECT_EQ(int(translation.Translatation()), 3);
  EXPECT_TRUE(translation.Enabled());
  mv::MemIni ini;
  translation.SaveToIni(ini, "FLinksTranslation", false);
  EXPECT_EQ(ini.readString("FLinksTranslation", "Translatation", ""), "3");
}

// --- TNimbTagsRecognition ---

TEST(TagsRecognition, ConstructorHoldsAllKindsButRedirect) {
  TNimbTagsRecognition tags;
  const TNimbTagSensibility set = tags.TagsSensibility();
  // The loop runs one past the 24 stored kinds, so that index 24, eptUnknown, is checked to be
  // absent too.
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(set.contains(TNimbPublishedTagsKind(i)), i != eptRedirect && i != eptUnknown) << i;
  EXPECT_EQ(tags.Recognition(), TNimbRecognition::all());
  EXPECT_EQ(tags.RecognitionMode(), erAggresive);
}

TEST(TagsRecognition, SetsAreStringsOfOnesAndZerosCutOrPaddedOnRead) {
  TNimbTagsRecognition tags;
  // eptUnknown is passed in on purpose: the setter must drop it, or the saved string would need a
  // 25th character.
  tags.SetTagsSensibility({eptAnchor, eptArea, eptTH, eptUnknown});
  tags.SetRecognition({ertJava});
  tags.SetRecognitionMode(erBasic);
  mv::MemIni ini;
  tags.SaveToIni(ini, "FTagsRecognition", false);
  // The position of a character is the ordinal of its member: eptAnchor is 0, eptArea 2 and eptTH
  // 23, giving ones at the first, third and last of 24 places. ertJava is 1, hence "010".
  EXPECT_EQ(ini.sectionValues("FTagsRecognition"),
            (Pairs{{"FTagsSensibility", "101000000000000000000001"},
                   {"FRecognition", "010"},
                   {"FRecognitionMode", "1"}}));

  TNimbTagsRecognition back;
  back.LoadFromIni(iniOf("[FTagsRecognition]\nFTagsSensibility=101\nFRecognition=1\n"),
                   "FTagsRecognition", false);
  // Positions past the end of a short string count as "0", so the full sets of a new object do not
  // show through.
  EXPECT_EQ(back.TagsSensibility(), (TNimbTagSensibility{eptAnchor, eptArea}));
  EXPECT_EQ(back.Recognition(), TNimbRecognition{ertHTML});
  EXPECT_EQ(back.RecognitionMode(), erAggresive);

  // Longer strings are cut: the 25th character (eptUnknown) and beyond are not read.
  back.LoadFromIni(iniOf("[FTagsRecognition]\nFTagsSensibility=0000000000000000000000011111\n"
                         "FRecognition=00111\n"),
                   "FTagsRecognition", false);
  // The first "1" stands at position 23, which is eptTH; the four after it lie beyond the 24
  // kinds.
  EXPECT_EQ(back.TagsSensibility(), TNimbTagSensibility{eptTH});
  EXPECT_EQ(back.Recognition(), TNimbRecognition{ertCSS});

  back.LoadFromIni(mv::MemIni(), "FTagsRecognition", false);
  // An absent string gives an empty set, not the nearly full one of a new object, so a section
  // without these keys recognizes nothing.
  EXPECT_TRUE(back.TagsSensibility().empty());
  EXPECT_TRUE(back.Recognition().empty());

  TNimbTagsRecognition copy;
  copy.Assign(tags);
  EXPECT_EQ(copy.TagsSensibility(), (TNimbTagSensibility{eptAnchor, eptArea, eptTH}));
  EXPECT_EQ(copy.Recognition(), TNimbRecognition{ertJava});
  EXPECT_EQ(copy.RecognitionMode(), erBasic);
}

// --- TNimbPasswords ---

TEST(Passwords, FlagsAndDefaultLoginInTheSectionListsInTheirOwn) {
  TNimbPasswords passwords;
  TAuthorization login;
  login.Address = "http://www.site.com/";
  login.User = "me";
  login.Password = "pw";
  login.Enabled = true;
  passwords.AddLogin(mv::LoginList::Https, login);
  // The list keeps its own copy, so login can be changed and used again for the default login
  // without altering the stored entry.
  login.User = "default";
  passwords.SetDefaultLogin(login);
  passwords.SetNewPassAction(eaUseDefault);
  passwords.SetAutoAdd(true);
  passwords.SetEnabled(false);
  mv::MemIni ini;
  passwords.SaveToIni(ini, "FPasswords", false);

  // Empty lists get their sections too, each with a Count of 0.
  EXPECT_EQ(ini.sectionNames(),
            (Lines{"FPasswords", "FHTMLAuth", "FHTTPAuth", "FHTTPSAuth", "FFTPAuth"}));
  // The default login is spread over keys with a common prefix inside this section, and its
  // password is encrypted like the project password.
  EXPECT_EQ(ini.sectionValues("FPasswords"), (Pairs{{"FNewPassAction", "0"},
                                                    {"AutoAdd", "1"},
                                                    {"Enabled", "0"},
                                                    {"FDefaultLoginAddress", "http://www.site.com/"},
                                                    {"FDefaultLoginEnabled", "1"},
                                                    {"FDefaultLoginPassword", EncryptPassword("pw")},
                                                    {"FDefaultLoginUser", "default"}}));
  // The default -1 tells a missing Count from a written 0.
  EXPECT_EQ(ini.readInteger("FHTTPSAuth", "Count", -1), 1);
  EXPECT_EQ(ini.readString("FHTTPSAuth", "Auth0User", ""), "me");
  EXPECT_EQ(ini.readInteger("FHTTPAuth", "Count", -1), 0);

  TNimbPasswords back;
  back.LoadFromIni(ini, "FPasswords", false);
  EXPECT_EQ(back.NewPassAction(), eaUseDefault);
  EXPECT_TRUE(back.AutoAdd());
  EXPECT_FALSE(back.Enabled());
  TAuthorizations https;
  back.GetLogins(mv::LoginList::Https, https);
  // This stops the test when the list is empty, because the next line dereferences the first item.
  ASSERT_EQ(https.Count(), 1);
  EXPECT_EQ(https.Items(0)->Password, "pw");
  TAuthorization defaultLogin;
  back.GetDefaultLogin(defaultLogin);
  EXPECT_EQ(defaultLogin.User, "default");

  back.LoadFromIni(mv::MemIni(), "FPasswords", false);
  // An absent action reads as eaUseDefault, ordinal 0, while a new object starts with eaPrompt.
  EXPECT_EQ(back.NewPassAction(), eaUseDefault);
  EXPECT_FALSE(back.AutoAdd());
  EXPECT_TRUE(back.Enabled());
  back.GetLogins(mv::LoginList::Https, https);
  // https still held one login from the earlier call, so 0 shows both that loading emptied the
  // list and that GetLogins replaces the contents of its target.
  EXPECT_EQ(https.Count(), 0);
}

}  // namespace
