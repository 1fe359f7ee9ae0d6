/*
 * Checks the project settings as a whole: the exact bytes a new project saves, a full round trip,
 * what a template carries over, the change events a load fires, and how extensions get listed.
 * Most tests follow one path: make() builds settings with a timer that does nothing and a fixed
 * clock, configure() or the new project defaults fill them, and the result passes through a
 * MemIni. The fixture installs a main thread invoker around each test, and the settings are built
 * while it is in place.
 */
#include "engine/project_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/main_thread_invoker.h"
#include "foundation/password_cipher.h"

namespace {

using Lines = std::vector<std::string>;

// Never calls the function it is given, so no auto-save can start in the middle of a test.
class IdleTimer : public mv::RepeatingTimer {
public:
  void Start(std::chrono::milliseconds, std::function<void()>) override {}
  void Stop() override {}
};

class ProjectSettingsTest : public ::testing::Test {
protected:
  void SetUp() override { mv::setMainThreadInvoker(&invoker_); }
  // Runs after the test body, whose local settings are destroyed by then, and before invoker_
  // itself goes, so the global pointer never outlives its target.
  void TearDown() override { mv::setMainThreadInvoker(nullptr); }

  std::unique_ptr<mv::ProjectSettings> make() {
    // A constant clock keeps the tests independent of the time they run at.
    return std::make_unique<mv::ProjectSettings>(std::make_unique<IdleTimer>(),
                                                 [] { return 45000.0; });
  }

  mv::QueueInvoker invoker_;
};

// Builds the two parallel lists a filter saves, with byte A4 after every item. "au;mp3;" gives the
// values au and mp3 and the flags 1 and 1, each followed by A4. Text after the last semicolon
// would be dropped, so the input must end with one.
std::string checkedList(const std::string& semicolons) {
  std::string values, checked;
  size_t start = 0;
  for (size_t p; (p = semicolons.find(';', start)) != std::string::npos; start = p + 1) {
    values += semicolons.substr(start, p - start) + "\xA4";
    checked += "1\xA4";
  }
  return "FFileExtensionsFilterValues=" + values + "\r\nFFileExtensionsFilterChecked=" + checked +
         "\r\n";
}

// Fits only filters as a new project has them: usage and both size limits are fixed at 0, and
// every extension is checked. Only location, list and download flag vary.
std::string filterSection(const char* name, int location, const std::string& extensions,
                          bool download) {
  return std::string("[") + name + "]\r\nFFileLocation=" + std::to_string(location) +
         "\r\nFFileExtensionsUsage=0\r\n" + checkedList(extensions) +
         "FFileMinSizeSize=0\r\nFFileMinSizeEnabled=0\r\nFFileMaxSizeSize=0\r\n"
         "FFileMaxSizeEnabled=0\r\nFFileSizeUsage=0\r\nFDownload=" +
         (download ? "1" : "0") + "\r\n\r\n";
}

// The "%" marks the place of the enabled flag and must stand here just once, since ruleKeys
// replaces only the first.
const char kRuleKeys[] =
    "Enabled=%\r\nIncludedFilterValues=\r\nIncludedFilterChecked=\r\nExcludedFilterValues=\r\n"
    "ExcludedFilterChecked=\r\n";

std::string ruleKeys(bool enabled) {
  std::string keys = kRuleKeys;
  keys.replace(keys.find('%'), 1, enabled ? "1" : "0");
  return keys;
}

TEST_F(ProjectSettingsTest, ANewProjectWritesEverySectionKeyAndValueInOrder) {
  auto settings = make();
  mv::applyNewProjectDefaults(*settings);
  mv::MemIni ini;
  // Four different counts, so that two swapped keys would show in the comparison below.
  settings->SaveSettings(ini, false, {4, 3, 2, 1});

  // The numbers are spelled out instead of taken from stored_defaults, so a changed default fails
  // here. Every section ends with an empty line. That is why "\r\n" follows ruleKeys for the
  // directory and file rules, whose last keys these are, while the server rules go on with keys of
  // their own. The four login sections come from the Passwords group, which writes them right
  // after its own.
  const std::string expected =
      "[FGeneral]\r\nFProjectName=Untitled\r\nFBaseUrlCount=0\r\nDescriptionCount=0\r\nGUI=\r\n"
      "FLevelLimit=10\r\nFFileModifCheck=0\r\n\r\n"
      "[FSystem]\r\nFThreadsPriority=0\r\nFThreadsCount=5\r\nFConnectionTimeout=0\r\n"
      "FRetriesOnFailed=3\r\nFBuildIgnored=1\r\nFBuildEmails=1\r\n\r\n"
      "[FPasswords]\r\nFNewPassAction=1\r\nAutoAdd=0\r\nEnabled=1\r\nFDefaultLoginAddress=\r\n"
      "FDefaultLoginEnabled=0\r\nFDefaultLoginPassword=\r\nFDefaultLoginUser=\r\n\r\n"
      "[FHTMLAuth]\r\nCount=0\r\n\r\n[FHTTPAuth]\r\nCount=0\r\n\r\n"
      "[FHTTPSAuth]\r\nCount=0\r\n\r\n[FFTPAuth]\r\nCount=0\r\n\r\n"
      "[FLinksTranslation]\r\nTranslatation=1\r\nEnabled=1\r\n\r\n" +
      filterSection("FFilterTextFiles", 0,
                    "asp;aspx;cfm;cgi;js;php;php3;css;htm;html;pl;txt;asa;shtml;jhtml;", true) +
      filterSection("FFilterImagesFiles", 2,
                    "bmp;emf;jpg;fpx;gif;ico;iff;jpeg;kdc;mag;pbm;pcd;pcx;pgm;pic;pivt;pix;png;"
                    "ppm;psd;ras;sgi;tga;tiff;wmf;xbm;xpm;swf;",
                    true) +
      filterSection("FFilterVideoFiles", 0, "avi;mpg;mpeg;swf;", false) +
      filterSection("FFilterAudioFiles", 0, "au;mp3;ra;wav;", false) +
      filterSection("FFilterArchiveFiles", 0, "arj;arc;lha;rar;uhc;zip;exe;", false) +
      "[FTagsRecognition]\r\nFTagsSensibility=111111111111111111111111\r\nFRecognition=111\r\n"
      "FRecognitionMode=0\r\n\r\n"
      "[FDirectoryRules]\r\nDirectoryRules=0\r\n" + ruleKeys(true) + "\r\n" +
      "[FFileRules]\r\nKind=0\r\n" + ruleKeys(false) + "\r\n" +
      "[FServerRules]\r\n" + ruleKeys(false) +
      "FFAD=0\r\nFHTTP=0\r\nFHTTPS=0\r\nFFTP=0\r\nFServerRules=0\r\n\r\n"
      "[FAutoSave]\r\nFConfirmation=1\r\nFInterval=3\r\nFEnabled=1\r\n\r\n"
      "[FQuickInfo]\r\nFReadyLinks=4\r\nFQueueLinks=3\r\nFFailedLinks=2\r\nFIgnoredLinks=1\r\n\r\n";
  EXPECT_EQ(ini.toBytes(), expected);
}

// Every group away from its defaults, so a lost or misread key shows.
void configure(mv::ProjectSettings& s) {
  // The name holds byte A4, the one that separates list items in the file, to show that it
  // survives inside a plain value.
  s.General.SetProjectName("Copy \xA4 of site");
  s.General.SetBaseURL({"http://www.site.com/", "ftp://ftp.site.com/pub/"});
  s.General.SetDescription({"one", "two"});
  s.General.SetPassword("project pw");
  s.General.SetLevelLimit(6);
  s.General.SetFileModificationCheck(fmcAll);
  s.System.SetThreadsPriority(tpLower);
  s.System.SetThreadsCount(9);
  s.System.SetConnectionTimeout(45);
  s.System.SetRetriesOnFailed(1);
  s.System.SetBuildIgnored(false);
  s.System.SetBuildEmails(false);
  TAuthorization login;
  login.Address = "ftp://ftp.site.com/";
  login.User = "anon";
  login.Password = "login pw";
  login.Enabled = true;
  // Two of the four login lists are filled and two stay empty, so the round trip covers both
  // cases.
  s.Passwords.AddLogin(mv::LoginList::Ftp, login);
  s.Passwords.AddLogin(mv::LoginList::Html, login);
  s.Passwords.SetDefaultLogin(login);
  s.Passwords.SetNewPassAction(eaUseDefault);
  s.Passwords.SetAutoAdd(true);
  s.LinksTranslation.SetTranslatation(eltNone);
  s.LinksTranslation.SetEnabled(false);
  s.FilterTextFiles.SetFileExtensionsText("htm;php;");
  s.FilterImagesFiles.SetFileLocation(fflStartingDirectory);
  s.FilterVideoFiles.SetFileSizeUsage(ffsSelected);
  s.FilterVideoFiles.SetFileMaxSize({2048, true});
  s.FilterAudioFiles.SetDownload(true);
  s.FilterArchiveFiles.SetFileExtensionsUsage(ffeSelected);
  s.TagsRecognition.SetTagsSensibility({eptImage, eptFrame});
  s.TagsRecognition.SetRecognitionMode(erBasic);
  s.DirectoryRules.SetDirectoryRules(edrKeywords);
  TCheckStrings keywords;
  keywords.SetText("*old*;*tmp*;");
  // One keyword of the two is unchecked, so a flag that is lost or moves to the other keyword
  // changes the saved text.
  keywords.Items(1)->Checked = false;
  s.DirectoryRules.SetExcludedKeywords(keywords);
  s.FileRules.SetFileRules(efrKeywords);
  // The list that is excluded for directories is included for files, so mixing up the two kinds
  // would show.
  s.FileRules.SetIncludedKeywords(keywords);
  s.ServerRules.SetServerRules(esrStartingProtocolAnd);
  s.ServerRules.SetHTTPS(true);
  s.AutoSave.SetInterval(25);
  s.AutoSave.SetConfirmation(false);
}

TEST_F(ProjectSettingsTest, EverySectionRoundTripsAndQuickInfoIsNotRead) {
  auto first = make();
  configure(*first);
  mv::MemIni ini;
  first->SaveSettings(ini, false, {10, 20, 30, 40});
  // The 14 groups make 19 sections: Passwords adds four for its login lists, and the counts come
  // last.
  EXPECT_EQ(ini.sectionNames(),
            (Lines{"FGeneral", "FSystem", "FPasswords", "FHTMLAuth", "FHTTPAuth", "FHTTPSAuth",
                   "FFTPAuth", "FLinksTranslation", "FFilterTextFiles", "FFilterImagesFiles",
                   "FFilterVideoFiles", "FFilterAudioFiles", "FFilterArchiveFiles",
                   "FTagsRecognition", "FDirectoryRules", "FFileRules", "FServerRules",
                   "FAutoSave", "FQuickInfo"}));

  // Starts from constructor values, so whatever matches configure() later can only have come
  // through the ini.
  auto second = make();
  second->LoadSettings(ini, false);
  mv::MemIni again;
  // Other counts than the first save's 10 to 40: if loading had picked those up and kept them, the
  // comparison below would fail.
  second->SaveSettings(again, false, {1, 2, 3, 4});
  // Identical but for the counts, which are the saver's own.
  ini.writeInteger("FQuickInfo", "FReadyLinks", 1);
  ini.writeInteger("FQuickInfo", "FQueueLinks", 2);
  ini.writeInteger("FQuickInfo", "FFailedLinks", 3);
  ini.writeInteger("FQuickInfo", "FIgnoredLinks", 4);
  EXPECT_EQ(again.toBytes(), ini.toBytes());
  // Comparing the two files cannot reveal a value lost in the first save, because both would then
  // lack it. The password and the name are therefore checked directly.
  EXPECT_EQ(second->General.Password(), "project pw");
  EXPECT_EQ(second->General.ProjectName(), "Copy \xA4 of site");
}

TEST_F(ProjectSettingsTest, ATemplateKeepsTheProjectsNameStartsAndDescriptionOnly) {
  auto source = make();
  configure(*source);
  mv::MemIni templateIni;
  // The empty braces give four zero counts. The template saved at the end of this test uses the
  // same, so the two can be compared byte for byte.
  source->SaveSettings(templateIni, true, {});
  EXPECT_FALSE(templateIni.valueExists("FGeneral", "FProjectName"));
  EXPECT_FALSE(templateIni.valueExists("FGeneral", "FBaseUrlCount"));

  auto project = make();
  mv::applyNewProjectDefaults(*project);
  // These four values differ from those in configure(), so each check below tells whose value was
  // kept.
  project->General.SetProjectName("Mine");
  project->General.SetBaseURL({"http://www.mine.com/"});
  project->General.SetDescription({"mine"});
  project->General.SetPassword("my own");
  project->LoadSettings(templateIni, true);

  EXPECT_EQ(project->General.ProjectName(), "Mine");
  EXPECT_EQ(project->General.BaseURL(), Lines{"http://www.mine.com/"});
  EXPECT_EQ(project->General.Description(), Lines{"mine"});
  // Unlike the three values above, the password is taken from the template and replaces "my own".
  EXPECT_EQ(project->General.Password(), "project pw");

  // Everything else is the template's: both write the same template text.
  mv::MemIni fromProject;
  // Saved as a template again, which leaves out the name, starting URLs and description in which
  // the two projects differ.
  project->SaveSettings(fromProject, true, {});
  EXPECT_EQ(fromProject.toBytes(), templateIni.toBytes());
}

TEST_F(ProjectSettingsTest, ReadingFiresEachChangeEventOnce) {
  auto source = make();
  configure(*source);
  mv::MemIni ini;
  source->SaveSettings(ini, false, {});

  auto s = make();
  int names = 0, counts = 0, ignored = 0, emails = 0, translation = 0;
  // The handlers are attached after construction and before the load, so they count only what
  // loading fires.
  s->General.OnProjectNameChange = [&](TGeneral&, const std::string&) { ++names; };
  s->System.OnThreadsCountChange = [&](TSystem&, uint8_t) { ++counts; };
  s->System.OnBuildIgnoredChange = [&](TSystem&, bool) { ++ignored; };
  s->System.OnBuildEmailsChange = [&](TSystem&, bool) { ++emails; };
  s->LinksTranslation.OnChage = [&](TNimbLinkTranslation&) { ++translation; };
  s->LoadSettings(ini, false);
  // LinksTranslation reads two values, both changed by configure(), yet reports them in one event.
  EXPECT_EQ((std::vector<int>{names, counts, ignored, emails, translation}),
            (std::vector<int>{1, 1, 1, 1, 1}));
  // The same ini, name included, is read a second time, now with the template flag. The name count
  // stays at 1 because the flag makes the load skip it. The others reach 2 although no value
  // differs from the first load, so the events tell of a load and not only of a change.
  s->LoadSettings(ini, true);  // a template leaves the name alone
  EXPECT_EQ((std::vector<int>{names, counts, ignored, emails, translation}),
            (std::vector<int>{1, 2, 2, 2, 2}));
}

TEST_F(ProjectSettingsTest, ConstructorValuesAndNewProjectValues) {
  auto s = make();
  // The constructor's tag set lacks eptRedirect and the new project's has it, so building the
  // object alone does not give new project values.
  EXPECT_FALSE(s->TagsRecognition.TagsSensibility().contains(eptRedirect));
  EXPECT_EQ(s->General.ProjectName(), "Untitled");
  EXPECT_EQ(s->AutoSave.Interval(), 3);
  // A filter has no extensions until the defaults or a load supply them.
  EXPECT_EQ(s->FilterTextFiles.FileExtensionsText(), "");
  mv::applyNewProjectDefaults(*s);
  EXPECT_TRUE(s->TagsRecognition.TagsSensibility().contains(eptRedirect));
  EXPECT_FALSE(s->TagsRecognition.TagsSensibility().contains(eptUnknown));
  EXPECT_EQ(s->Passwords.NewPassAction(), eaPrompt);
  // "swf" stands in both the image and the video list.
  EXPECT_GE(s->FilterImagesFiles.IndexOfExtension("swf"), 0);
  EXPECT_GE(s->FilterVideoFiles.IndexOfExtension("swf"), 0);
}

TEST_F(ProjectSettingsTest, ListExtensionAddsAnUnlistedExtensionToTheTextFilterOnce) {
  auto s = make();
  mv::applyNewProjectDefaults(*s);
  TCheckStrings archive;
  // Works on a copy: the list is fetched, changed and set back, because changing the copy alone
  // would not reach the filter.
  s->FilterArchiveFiles.GetFileExtensions(archive);
  archive.Items(0)->Checked = false;  // "arj", unchecked, still listed
  s->FilterArchiveFiles.SetFileExtensions(archive);

  // Found in the archive list although the case differs and the item is unchecked. If unchecked
  // items counted as unlisted, an extension the user had switched off would come back, checked, in
  // the text filter.
  EXPECT_FALSE(s->ListExtension("ARJ"));
  EXPECT_FALSE(s->ListExtension("swf"));
  EXPECT_TRUE(s->ListExtension("xyz"));
  // Matches the "xyz" added one line earlier, so the second call adds nothing.
  EXPECT_FALSE(s->ListExtension("XYZ"));
  EXPECT_FALSE(s->ListExtension(""));
  TCheckStrings text;
  s->FilterTextFiles.GetFileExtensions(text);
  // The new project's text filter has 15 extensions, so the added one is the sixteenth, at index
  // 15. The refused calls around it left no item behind.
  ASSERT_EQ(text.Count(), 16);
  EXPECT_EQ(text.Items(15)->Value, "xyz");
  EXPECT_TRUE(text.Items(15)->Checked);
  // Pins the order by index, on which callers of FiltersByPosition may depend.
  EXPECT_EQ(s->FiltersByPosition()[3], &s->FilterTextFiles);
  EXPECT_EQ(s->FiltersByPosition()[0], &s->FilterArchiveFiles);
}

}  // namespace
