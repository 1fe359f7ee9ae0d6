/*
 * Tests the options object from outside: a test seeds config.dat, builds TOptions over it and then
 * checks the groups, the events raised or the bytes written back. The fixture supplies a temporary
 * folder, a registry store inside it, a fixed clock and a record of the busy window. Most tests
 * call loaded(), which builds and loads in one go; those that need handlers during Load call
 * make(), bind a FakeMainWindow or their own handler, and load afterwards. Failures of the disk
 * are played either through a fake file layer or by an obstacle in the real folder.
 */
#include "options/options.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/password_cipher.h"
#include "options/fake_main_window.h"
#include "platform/file_layer_fake.h"
#include "platform/registry_store.h"
#include "platform/test_support.h"

using namespace mv;
using namespace mv::test;
namespace fs = std::filesystem;

namespace {

// Puts a carriage return before each line feed, so the raw strings below can use plain line ends
// and still match the file. Text that already has both would get the carriage return twice.
std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Gives the names in the order in which they stand in the text; the tests of section order depend
// on that.
std::vector<std::string> sectionsOf(const std::string& text) {
  MemIni ini;
  ini.loadFromBytes(text);
  return ini.sectionNames();
}

// Gives each test its own folder for configuration, registry and documents, so the user's settings
// are neither read nor changed. dir_ is declared first because reg_ builds its path from it. The
// environment hands out the address of reg_ and lambdas that hold the fixture, so options made
// here must not outlive the test.
class OptionsTest : public ::testing::Test {
protected:
  std::string configFolder() const { return dir_.path() + "/config/Mirravane"; }
  std::string configFile() const { return configFolder() + "/config.dat"; }
  std::string docs() const { return dir_.path() + "/docs"; }

  // The drop window, clipboard, DDE server and association prompt stay unset, so a Load opens no
  // window, starts no server and asks nothing.
  OptionsEnvironment env() {
    OptionsEnvironment e;
    e.ConfigFolder = configFolder();
    e.Registry = &reg_;
    e.Now = [this] { return now_; };
    // Logs the calls in order; one full scope leaves true, then false.
    e.ShowBusy = [this](bool on) { busy_.push_back(on); };
    e.DocumentsFolder = [this] { return docs(); };
    return e;
  }
  // Options over a config.dat holding text (none: no file).
  std::unique_ptr<TOptions> make(const std::optional<std::string>& text = std::nullopt) {
    if (text) {
      // The folder has to exist before the file can be written. Without text it is not made here,
      // which leaves that work to the constructor under test.
      fs::create_directories(configFolder());
      writeFile(configFile(), crlf(*text));
    }
    return std::make_unique<TOptions>(env());
  }
  // Handlers bound to the result come too late for anything raised during Load.
  std::unique_ptr<TOptions> loaded(const std::optional<std::string>& text = std::nullopt) {
    auto o = make(text);
    o->Load();
    return o;
  }
  std::string saved() const { return readFile(configFile()); }

  TempDir dir_;
  RegistryStore reg_{dir_.path() + "/registry"};
  // The proxy defaults are taken from this variable too, so a value on the developer's machine
  // would change the expected addresses.
  EnvGuard noProxy_{"http_proxy", nullptr};
  // With a fixed time the date defaults can be compared exactly, as values and as text.
  TDateTime now_ = EncodeDateTime(2026, 12, 13, 14, 5, 0);
  std::vector<bool> busy_;
};

}  // namespace

// Two rounds over one folder: first with no file, then with an empty one. Load writes nothing to
// config.dat, so the second round does not see results of the first.
TEST_F(OptionsTest, AMissingOrEmptyFileGivesEveryDefault) {
  for (const auto& text : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto o = make(text);
    struct stat st {};
    ASSERT_EQ(::stat(configFolder().c_str(), &st), 0);
    // The mode is checked in the round in which the constructor made the folder; in the next round
    // the folder is there already.
    if (!text) {
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // This 4 comes from the constructor, before anything is loaded; the same check after Load
    // covers the fallback.
    EXPECT_EQ(o->GUIStyle(), 4);
    o->Load();
    EXPECT_EQ(busy_, (std::vector<bool>{true, false}));
    // Cleared, or the second round would find four entries instead of two.
    busy_.clear();

    EXPECT_TRUE(o->InternetConnection->UseMSIECookies);
    EXPECT_TRUE(o->InternetConnection->AllowLocalConnectionOnly);
    EXPECT_EQ(o->InternetConnection->AgentIdentify, Eait50);
    // Compares the first four characters, so the rest of the agent text is free to vary.
    EXPECT_EQ(o->InternetConnection->GetAgentString().substr(0, 4), u"IE: ");
    for (TProxy* p : {static_cast<TProxy*>(o->ProxyHTTP.get()), static_cast<TProxy*>(o->ProxyFTP.get())}) {
      EXPECT_EQ(p->Address, "");
      EXPECT_EQ(p->Port, 0);
      EXPECT_EQ(p->Version, svNoSocks);
    }
    EXPECT_FALSE(o->ProxyFTP->PasvMode);
    EXPECT_FALSE(o->InternetDialUp->Enabled);
    EXPECT_EQ(o->InternetDialUp->RetryBrokenConnection(), 99);
    EXPECT_EQ(o->InternetDialUp->IntervalBetweenRetries(), 10);
    EXPECT_FALSE(o->InternetDialUp->PauseWhenNotConnected);
    // Without a stored time the group takes the environment's clock, hence exactly now_.
    EXPECT_EQ(o->InternetDisconnect->DisconnectAtTime, now_);
    EXPECT_EQ(o->InternetDisconnect->ExitAtTime, now_);
    EXPECT_FALSE(o->InternetDisconnect->ExitAt);
    EXPECT_FALSE(o->Integration->MonitorClipboard);
    EXPECT_EQ(o->Integration->ClipboardUsage, ecbfDoNotAccept);
    EXPECT_EQ(o->Integration->ClipboardFilter, "zip;arj;rar;mp3;mpeg;mpg");
    EXPECT_TRUE(o->Integration->IntegrateIE());
    EXPECT_FALSE(o->Integration->WhenAddSelTemplate);
    EXPECT_TRUE(o->Integration->WhenAddStartDownload);
    EXPECT_FALSE(o->Integration->NotShowAssociate);
    EXPECT_TRUE(o->DropBox->Visible());
    EXPECT_EQ(o->ImageViewer->Thumbnails.Width, 128);
    EXPECT_EQ(o->ImageViewer->Thumbnails.Height, 96);
    EXPECT_EQ(o->ImageViewer->Thumbnails.ThumbBorder, 5);
    // 7 is 1 + 2 + 4: the bits for size, dimension and date are all on, which the first save
    // writes as three keys of value 1.
    EXPECT_EQ(o->ImageViewer->Thumbnails.DisplayInfo, 7);
    EXPECT_EQ(o->ImageViewer->SlideShow.Delay, 5000);
    EXPECT_TRUE(o->ImageViewer->SlideShow.AutoRepeat);
    EXPECT_TRUE(o->ImageViewer->SlideShow.DelayTip);
    EXPECT_EQ(o->ImageViewer->ImageFilters.Count(), 0);
    EXPECT_TRUE(o->Confirmation->ClosingApp && o->Confirmation->QuittingWizard && o->Confirmation->DeletingFiles &&
                o->Confirmation->HaggingConnection && o->Confirmation->BaseUrlChanged);
    EXPECT_EQ(o->TroubleShooter->Count(), 0);
    EXPECT_EQ(o->Directories->DownDirectory(), docs() + "/Mirravane Websites");
    // Loading the default does more than set a path: the folder is made on disk.
    EXPECT_TRUE(fs::is_directory(docs() + "/Mirravane Websites"));
    EXPECT_EQ(o->Directories->DiskSpaceLimit, 5000);
    EXPECT_EQ(o->ExtBrowsers->Count() + o->ExtEditors->Count() + o->ExtViewers->Count(), 0);
    EXPECT_EQ(o->HTMLCompiler->FileName, "");
    EXPECT_EQ(o->LanguageName(), u"");
    EXPECT_EQ(o->GUIStyle(), 4);
  }
}

// Compares the complete file, so a renamed key, a changed default or a different order of the save
// calls shows up here. The troubleshooter list is empty and leaves no section at all, while the
// other empty lists still write their count.
TEST_F(OptionsTest, TheFirstSaveWritesEverySectionInOrder) {
  auto o = loaded();
  FakeMainWindow main;
  // Needed for [Recent], which is written by the window's handler and not by a group.
  main.Bind(*o);
  o->Save();
  struct stat st {};
  ASSERT_EQ(::stat(configFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The raw string is interrupted once, for the documents folder, whose path differs from run to
  // run. The two dates are the fixture's clock.
  EXPECT_EQ(saved(), crlf(R"([FInternetConnection]
FUseMSIECookies=1
FAllowLocalConnectionOnly=1
FAgentIdentify=8
FCustomAgentIdentify=

[FInternetDialUP]
FEnabled=0
FConnection=
FUsername=
FPassword=
FRetryBroken=99
FInterval=10
FPauseWhenNotConnected=0

[FAutoSaved]
Count=0

[FInternetDisconnect]
FDisconnectWhenDownloadsComplete=0
FDisconnectAt=0
FDisconnectAtTime=2026-12-13 14:05:00
FExitWhenDownloadsComplete=0
FExitAt=0
FExitAtTime=2026-12-13 14:05:00
FSaveDownloadsBeforeExit=0
FShutDownOnExit=0

[FProxyFTP]
FPasvMode=0
FVersion=0
FPort=0
FAddress=
FUser=
FPassword=

[FProxyHTTP]
FVersion=0
FPort=0
FAddress=
FUser=
FPassword=

[FExtBrowsers]
Count_=0

[FExtEditors]
Count_=0

[FExtViewers]
Count_=0

[FDirectories]
FDownDirectory=)" + docs() + R"(/Mirravane Websites
FDiskSpaceLimit=5000
FUnsizedDownloadLimit=8192

[FIntegration]
FIntegrateIE=1
FMonitorClipboard=0
FClipboardUsage=0
FClipboardFilter=zip;arj;rar;mp3;mpeg;mpg
FWhenAddSelTemplate=0
FWhenAddStartDownload=1
FNotShowAssociate=0

[FConfirmation]
FClosingApp=1
FQuittingWizard=1
FDeletingFiles=1
FHaggingConnection=1
FBaseUrlChanged=1

[FHTMLCompiler]
FFileName=
FFullSearch=0

[FDropBox]
DropBox=1

[FImageViewerFThumbnail]
FWidth=128
FHeight=96
FBorder=5
FStretchSmall=0
DISize=1
DIDimension=1
DIDate=1

[FImageViewerFSlideShow]
FRepeat=1
FDelay=5000
FDelayTip=1
FSequence=0

[FImageViewerFImageFilters]
Count=0

[Recent]
Count=0

[FLanguage]
Language=

[GUIStyle]
GUIStyle=2

)"));
  // What was written reads back to the same values; the list sections, erased
  // and written again, move to the end.
  auto again = loaded();
  // A second window is bound because its handler rewrites [Recent]. The language and style
  // sections exist by then and keep their place, so [Recent] ends up behind them.
  FakeMainWindow main2;
  main2.Bind(*again);
  MemIni first;
  first.loadFromBytes(saved());
  again->Save();
  MemIni second;
  second.loadFromBytes(saved());
  auto names = first.sectionNames();
  // The sizes are compared first, since the loop below would not notice a section that the second
  // save added.
  ASSERT_EQ(second.sectionNames().size(), names.size());
  // Compared section by section and not as one text, because the order differs between the two
  // saves.
  for (const auto& n : names) EXPECT_EQ(second.sectionValues(n), first.sectionValues(n)) << n;
  EXPECT_EQ(second.sectionNames().back(), "Recent");
}

// The value 2 tells the two ways of reading a flag apart; 0 and 1 give the same result in both.
TEST_F(OptionsTest, FlagKindsOnSeededValuesOfTwo) {
  auto o = loaded(R"([FInternetConnection]
FUseMSIECookies=2
FAllowLocalConnectionOnly=2
[FInternetDialUP]
FEnabled=2
FPauseWhenNotConnected=2
[FInternetDisconnect]
FDisconnectWhenDownloadsComplete=2
FDisconnectAt=2
FExitWhenDownloadsComplete=2
FExitAt=2
FSaveDownloadsBeforeExit=2
FShutDownOnExit=2
[FProxyFTP]
FPasvMode=2
[FExtBrowsers]
Count_=1
0FEnabled=2
[FNimbTroubleShooter]
nocard=2
[FIntegration]
FMonitorClipboard=2
FIntegrateIE=2
FWhenAddSelTemplate=2
FWhenAddStartDownload=2
FNotShowAssociate=2
[FConfirmation]
FClosingApp=2
FQuittingWizard=2
FDeletingFiles=2
FHaggingConnection=2
FBaseUrlChanged=2
[FHTMLCompiler]
FFullSearch=2
[FDropBox]
DropBox=2
[FImageViewerFThumbnail]
FStretchSmall=2
DISize=2
DIDimension=0
DIDate=2
[FImageViewerFSlideShow]
FRepeat=2
FDelayTip=2
[FImageViewerFImageFilters]
Count=1
[FImageViewerFImageFilters0]
FileSizeSmaller=2
ImageNewer=2
AllImagesTypes=0
IT3=2
IT4=0
)");
  // "=1" flags read 2 as false.
  const std::pair<const char*, bool> is1[] = {
      {"FUseMSIECookies", o->InternetConnection->UseMSIECookies},
      {"FAllowLocalConnectionOnly", o->InternetConnection->AllowLocalConnectionOnly},
      {"FEnabled", o->InternetDialUp->Enabled},
      {"FDisconnectWhenDownloadsComplete", o->InternetDisconnect->DisconnectWhenDownloadsComplete},
      {"FDisconnectAt", o->InternetDisconnect->DisconnectAt},
      {"FExitWhenDownloadsComplete", o->InternetDisconnect->ExitWhenDownloadsComplete},
      {"FExitAt", o->InternetDisconnect->ExitAt},
      {"FSaveDownloadsBeforeExit", o->InternetDisconnect->SaveDownloadsBeforeExit},
      {"FShutDownOnExit", o->InternetDisconnect->ShutDownOnExit},
      {"FPasvMode", o->ProxyFTP->PasvMode},
      {"0FEnabled", o->ExtBrowsers->GetItem(0)->Enabled},
      {"FMonitorClipboard", o->Integration->MonitorClipboard},
      {"FIntegrateIE", o->Integration->IntegrateIE()},
      {"FWhenAddSelTemplate", o->Integration->WhenAddSelTemplate},
      {"FWhenAddStartDownload", o->Integration->WhenAddStartDownload},
      {"FClosingApp", o->Confirmation->ClosingApp},
      {"FQuittingWizard", o->Confirmation->QuittingWizard},
      {"FDeletingFiles", o->Confirmation->DeletingFiles},
      {"FHaggingConnection", o->Confirmation->HaggingConnection},
      {"FBaseUrlChanged", o->Confirmation->BaseUrlChanged},
  };
  // The key is added to the message, as the loop would otherwise not say which flag failed.
  for (const auto& [key, value] : is1) EXPECT_FALSE(value) << key;
  // "not 0" flags read 2 as true.
  const TImageFilter& f = *o->ImageViewer->ImageFilters.GetItem(0);
  const std::pair<const char*, bool> not0[] = {
      {"FPauseWhenNotConnected", o->InternetDialUp->PauseWhenNotConnected},
      {"nocard", o->TroubleShooter->GetItem(0)->Show},
      {"FNotShowAssociate", o->Integration->NotShowAssociate},
      {"FFullSearch", o->HTMLCompiler->FullSearch},
      {"DropBox", o->DropBox->Visible()},
      {"FStretchSmall", o->ImageViewer->Thumbnails.StretchSmall},
      {"FRepeat", o->ImageViewer->SlideShow.AutoRepeat},
      {"FDelayTip", o->ImageViewer->SlideShow.DelayTip},
      {"FileSizeSmaller", f.FileSizeSmaller},
      {"ImageNewer", f.ImageNewer},
  };
  for (const auto& [key, value] : not0) EXPECT_TRUE(value) << key;
  // DIDimension is 0 in the file and loses its bit; the two keys holding 2 count as set.
  EXPECT_EQ(o->ImageViewer->Thumbnails.DisplayInfo, (1u << DISize) | (1u << DIDate));
  EXPECT_FALSE(f.AllImagesTypes);
  // Only IT4 is 0, so bit 4 alone is cleared. IT3=2 counts as set, and kinds without a key keep
  // their bit.
  EXPECT_EQ(f.ImageTypes, TImageFilter::kAllKinds & ~(1u << 4));
  // The seed has no value keys for this filter, so these are the fallbacks of the loader, the date
  // again being the clock.
  EXPECT_EQ(f.FileSizeSmallerValue, 10);
  EXPECT_EQ(f.FileSizeLargerValue, 1);
  EXPECT_EQ(f.FileWidthSmallerValue, 100);
  EXPECT_EQ(f.ImageNewerDate, now_);
}

// Shows the two ways of saving side by side. A list section is erased and written anew, so
// leftovers such as 7FCaption and File5 vanish. A plain section has just its own keys replaced, so
// FExtra stays, and so does a whole section that no group knows.
TEST_F(OptionsTest, ListSectionsAreRewrittenUnknownAndExtraSectionsStay) {
  auto o = loaded(R"([Unknown]
Keep=me
raw line
[FInternetConnection]
FExtra=keep
FAgentIdentify=3
[FExtBrowsers]
Count_=2
0FCaption=Browser
0FFile=/usr/bin/browser
0FHotKey=16449
0FWindowStyle=2
0FEnabled=1
7FCaption=stale
[FAutoSaved]
Count=0
File5=stale
[FNimbTroubleShooter]
nocard=0
firewall=1
[FImageViewerFImageFilters]
Count=1
[FImageViewerFImageFilters0]
Name=Big
FileSizeLarger=1
FileSizeLargerValue=500
[FImageViewerFImageFilters4]
Name=Beyond count
[Recent]
Count=1
File0=/nowhere/gone.mrv
)");
  // The count decides, not the keys: entry 1 has none in the file and still exists, with empty
  // fields.
  ASSERT_EQ(o->ExtBrowsers->Count(), 2);
  EXPECT_EQ(o->ExtBrowsers->GetItem(0)->Caption, "Browser");
  EXPECT_EQ(o->ExtBrowsers->GetItem(0)->HotKey, 16449);
  EXPECT_EQ(o->ExtBrowsers->GetItem(0)->WindowStyle, 2);
  EXPECT_EQ(o->ExtBrowsers->GetItem(1)->Caption, "");
  EXPECT_EQ(o->ExtBrowsers->GetItem(1)->File, "");
  ASSERT_EQ(o->TroubleShooter->Count(), 2);
  EXPECT_EQ(o->TroubleShooter->IndexOf(u"nocard"), 0);
  EXPECT_FALSE(o->TroubleShooter->GetItem(0)->Show);
  // Names are compared with their case, so NoCard is not found.
  EXPECT_EQ(o->TroubleShooter->IndexOf(u"NoCard"), -1);
  o->ImageViewer->ImageFilters.GetItem(0)->FileSizeSmallerValue = 25;
  o->Save();

  const std::string text = saved();
  MemIni ini;
  ini.loadFromBytes(text);
  // Count_ and five fields for each of two entries: 1 + 2 * 5 = 11.
  EXPECT_EQ(ini.sectionValues("FExtBrowsers").size(), 11u);
  EXPECT_FALSE(ini.valueExists("FExtBrowsers", "7FCaption"));
  // The fallback "x" tells a stored empty value from a missing key.
  EXPECT_EQ(ini.readString("FExtBrowsers", "1FCaption", "x"), "");
  EXPECT_EQ(ini.keyNames("FAutoSaved"), (std::vector<std::string>{"Count"}));
  EXPECT_EQ(ini.sectionValues("FNimbTroubleShooter"),
            (std::vector<std::pair<std::string, std::string>>{{"nocard", "0"}, {"firewall", "1"}}));
  // Checked in the text itself, which also covers the line without an equals sign and the order of
  // the lines.
  EXPECT_NE(text.find("[Unknown]\r\nKeep=me\r\nraw line\r\n"), std::string::npos);
  EXPECT_EQ(ini.readString("FInternetConnection", "FExtra", ""), "keep");
  // Section 4 lies beyond Count=1, so it is neither loaded as a filter nor erased.
  EXPECT_EQ(ini.readString("FImageViewerFImageFilters4", "Name", ""), "Beyond count");
  // This key is stored with a doubled F, unlike FileSizeLargerValue in the seed.
  EXPECT_EQ(ini.readInteger("FImageViewerFImageFilters0", "FFileSizeSmallerValue", 0), 25);
  // No handler bound: [Recent] stays as it was.
  EXPECT_EQ(ini.sectionValues("Recent"),
            (std::vector<std::pair<std::string, std::string>>{{"Count", "1"}, {"File0", "/nowhere/gone.mrv"}}));

  // Exchanged filters follow their new order in the sections.
  o->ImageViewer->ImageFilters.Add()->Name = u"Second";
  // Big at 0 and Second at 1 change places; the section numbers come from the position at the time
  // of saving.
  o->ImageViewer->ImageFilters.Exchange(0, 1);
  o->Save();
  ini.loadFromBytes(saved());
  EXPECT_EQ(ini.readString("FImageViewerFImageFilters0", "Name", ""), "Second");
  EXPECT_EQ(ini.readString("FImageViewerFImageFilters1", "Name", ""), "Big");
  // The section order of the seed survives two saves, as Unknown is never rewritten.
  EXPECT_EQ(sectionsOf(saved()).front(), "Unknown");
}

// Walks through the events twice: once with a window bound, checking who is named as the sender,
// and once with nothing bound, where each call must simply return. Groups name themselves as the
// sender; the recent files, the toolbar style and the opened file name the options object.
TEST_F(OptionsTest, EventsCarryTheirSenderAndUnboundEventsDoNothing) {
  auto o = make();
  FakeMainWindow main;
  // Bound before Load, or the load of the recent files would go unseen.
  main.Bind(*o);
  o->Load();
  EXPECT_EQ(main.SendersOf("OnLoadMRU"), (std::vector<void*>{o.get()}));

  int conversation = 0;  // stands for the DDE conversation
  // Only the address matters; it must come back unchanged as the sender.
  void* conv = &conversation;
  struct Case {
    TLinkLines lines;
    bool openFile;
    std::string fileName;
  };
  // OpenFile is recognised as the first line, with exact case and no blank before it; an empty
  // file name still raises the open event. The other rows, the empty list included, are passed on
  // as link lists.
  const Case cases[] = {
      {{"OpenFile=/home/u/site.mrv"}, true, "/home/u/site.mrv"},
      {{"OpenFile="}, true, ""},
      {{"openfile=/home/u/site.mrv"}, false, ""},
      {{" OpenFile=/home/u/site.mrv"}, false, ""},
      {{"URLCount=1", "OpenFile=/x.mrv"}, false, ""},
      {{}, false, ""},
  };
  for (const auto& c : cases) {
    // Both records are emptied for each row, so the checks below see just what this macro caused.
    main.Opened.clear();
    main.LinkLists.clear();
    o->Integration->ExecuteMacro(conv, c.lines);
    if (c.openFile) {
      EXPECT_EQ(main.Opened, (std::vector<std::string>{c.fileName}));
      EXPECT_TRUE(main.LinkLists.empty());
    } else {
      // An assertion, since the next lines index the first element.
      ASSERT_EQ(main.LinkLists.size(), 1u);
      EXPECT_EQ(main.LinkLists[0].Sender, conv);
      EXPECT_EQ(main.LinkLists[0].Lines, c.lines);
      EXPECT_FALSE(main.LinkLists[0].AddSelTemplate);
      EXPECT_TRUE(main.LinkLists[0].AddStartDownload);
    }
  }
  // Two of the seven rows open a file, and the forwarder replaces the conversation by the options
  // object as the sender.
  EXPECT_EQ(main.SendersOf("OnIntegrationOpenFile"), (std::vector<void*>{o.get(), o.get()}));

  main.LinkLists.clear();
  o->DropBox->DropBoxUrl("http://example.com/a b");
  ASSERT_EQ(main.LinkLists.size(), 1u);
  EXPECT_EQ(main.LinkLists[0].Sender, o->DropBox.get());
  // One dropped address becomes three lines: the bare text, the count and URL0. The blank inside
  // it is kept.
  EXPECT_EQ(main.LinkLists[0].Lines,
            (TLinkLines{"http://example.com/a b", "URLCount=1", "URL0=http://example.com/a b"}));
  EXPECT_EQ(linkLineValue(main.LinkLists[0].Lines, "urlcount"), "1");
  // Both flags are true although WhenAddSelTemplate is still false here, so a drop does not follow
  // that option.
  EXPECT_TRUE(main.LinkLists[0].AddSelTemplate && main.LinkLists[0].AddStartDownload);

  o->Integration->WhenAddSelTemplate = true;
  o->Integration->DoClipboardLink(u"http://a/\r\n");
  EXPECT_EQ(main.LinkLists.back().Sender, o->Integration.get());
  // The clipboard text arrives untrimmed, with its line end.
  EXPECT_EQ(main.LinkLists.back().Text, u"http://a/\r\n");
  EXPECT_TRUE(main.LinkLists.back().AddSelTemplate);

  FakeProject a{"/p/a.mrv"}, b{"/p/b.mrv"};
  a.Downloading = true;
  // The window holds pointers to these two locals, in the order that DocInfo counts them.
  main.Projects = {&a, &b};
  TDisconnectAndClose& d = *o->InternetDisconnect;
  EXPECT_EQ(d.DocCount(), 2);
  EXPECT_EQ(d.DocInfo(1), &b);
  // One project that is downloading is enough.
  EXPECT_TRUE(d.AskIfDownloads());
  EXPECT_TRUE(d.StopDownloads());
  d.AutoSave();
  ASSERT_EQ(d.AutoSaved.Count(), 2);
  EXPECT_EQ(d.AutoSaved.GetItem(1)->FileName, "/p/b.mrv");
  // Raises the owner's handler directly with the first project; the count then drops from 2 to 1.
  o->OnDocNeedToClose(&d, d.DocInfo(0));
  EXPECT_EQ(d.DocCount(), 1);
  // With a handler bound the forwarder calls it and leaves EndApplication alone.
  d.OnShutDown(&d);
  EXPECT_TRUE(main.ShutDownCalled);
  for (const char* e : {"OnDocCount", "OnDocInfoNeeded", "OnAskIfDownloads", "OnStopDownloads", "OnAutoSave",
                        "OnShutDown"}) {
    auto senders = main.SendersOf(e);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(senders.empty()) << e;
    for (void* s : senders) EXPECT_EQ(s, &d) << e;
  }

  // Load left the style at 4, so the first call is a change and the second is not: a single 3 is
  // recorded.
  o->SetGUIStyle(3);
  o->SetGUIStyle(3);
  EXPECT_EQ(main.Styles, (std::vector<uint8_t>{3}));
  EXPECT_EQ(main.SendersOf("OnToolbarStyle"), (std::vector<void*>{o.get()}));
  o->Save();
  EXPECT_EQ(main.SendersOf("OnSaveMRU"), (std::vector<void*>{o.get()}));

  // Nothing bound: every raise is a no-op and the wrappers give their defaults.
  auto bare = make();
  bare->Load();
  bare->Integration->ExecuteMacro(conv, {"OpenFile=/x.mrv"});
  bare->Integration->ExecuteMacro(conv, {"URLCount=0"});
  bare->DropBox->DropBoxUrl("http://x/");
  bare->Integration->DoClipboardLink(u"http://x/");
  // The saved style is 3, so this is a real change that reaches the test for an unbound handler.
  bare->SetGUIStyle(2);
  EXPECT_EQ(bare->InternetDisconnect->DocCount(), 0);
  EXPECT_EQ(bare->InternetDisconnect->DocInfo(0), nullptr);
  EXPECT_FALSE(bare->InternetDisconnect->AskIfDownloads());
  EXPECT_TRUE(bare->InternetDisconnect->StopDownloads());
  bare->InternetDisconnect->AutoSave();
  EXPECT_EQ(bare->InternetDisconnect->AutoSaved.Count(), 0);
}

// The busy record must read shown, hidden after a failure too, which is what the scope object in
// Load and Save is for.
TEST_F(OptionsTest, TheBusyWindowIsHiddenAgainWhenLoadOrSaveFails) {
  auto o = make();
  // Replaces the callback that the constructor installed, which makes the integration group fail
  // in the middle of Load.
  o->Integration->offerAssociation = [](TIntegration&) { throw Exception("no access"); };
  EXPECT_THROW(o->Load(), Exception);
  EXPECT_EQ(busy_, (std::vector<bool>{true, false}));

  busy_.clear();
  o->OnSaveMRU = [](void*, MemIni&) { throw std::runtime_error("disk full"); };
  // The failed Load has left a ReadError, so this Save throws at its first check, with the busy
  // window already shown.
  EXPECT_THROW(o->Save(), EOptionsSaveError);
  EXPECT_EQ(busy_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(fs::exists(configFile()));
}

// Plays a full session first, so that there is something to lose: a saved proxy address. A second
// object then fails while loading, and its groups behind the failing one still hold constructor
// values that must not reach the disk.
TEST_F(OptionsTest, ALoadThatFailsPartwayNeverSavesDefaultsOverTheFile) {
  {
    // Made in its own scope, so the first object is gone before the second one reads the file.
    auto o = loaded();
    o->ProxyHTTP->Address = "proxy.example";
    o->Save();
  }
  const std::string before = saved();
  auto o = make();
  o->Integration->offerAssociation = [](TIntegration&) { throw Exception("no access"); };
  EXPECT_THROW(o->Load(), Exception);
  // The cause of the exception is part of the kept text, for the caller to show.
  EXPECT_NE(o->ReadError().find("no access"), std::string::npos) << o->ReadError();
  EXPECT_THROW(o->Save(), EOptionsSaveError);
  // The full text is compared, so even a harmless rewrite with a different order would fail.
  EXPECT_EQ(saved(), before);
}

// Saves once, blocks the next write and then removes the obstacle, which shows that a failure
// costs neither the old file nor the ability to save later.
TEST_F(OptionsTest, AFailedWriteLeavesTheOldFileIntact) {
  auto o = loaded();
  o->InternetConnection->AgentIdentify = EaitAnonymous;
  o->Save();
  const std::string before = saved();
  o->InternetConnection->AgentIdentify = EaitIE30;
  // A folder in the way of the temporary file makes the write fail, also for root.
  std::string tmp = configFile() + ".tmp" + std::to_string(::getpid());
  // The name has to match the temporary file of the real file layer: config.dat, ".tmp" and the
  // process id. With any other name the write would succeed.
  fs::create_directory(tmp);
  EXPECT_THROW(o->Save(), EOptionsSaveError);
  EXPECT_EQ(saved(), before);
  fs::remove(tmp);
  o->Save();
  // 6 is the number stored for EaitIE30, the value whose first save failed; it was kept in memory
  // meanwhile.
  EXPECT_NE(saved().find("FAgentIdentify=6\r\n"), std::string::npos);
}

// A file that exists but gives an error is treated unlike a missing one: Load works from defaults,
// yet Save must leave the file alone. Both errors take the same path, and the last part shows the
// missing file for contrast.
TEST_F(OptionsTest, AnUnreadableConfigFileIsReportedAndNeverWrittenOver) {
  const std::string userSettings = "[FProxyHTTP]\r\nFAddress=proxy.example\r\n\r\n";
  for (int error : {EACCES, EIO}) {
    // A new fake in each round, so the planted failure and the write count start afresh.
    FakeFileLayer files;
    files.putFile(configFile(), userSettings);
    // The bytes are there but reading fails, as with a file of another owner.
    files.fail(FakeFileLayer::Op::Read, configFile(), error);
    OptionsEnvironment e = env();
    e.Files = &files;
    TOptions o(std::move(e));
    EXPECT_NE(o.ReadError().find(std::strerror(error)), std::string::npos) << o.ReadError();
    // The message names the file as well as the reason.
    EXPECT_NE(o.ReadError().find(configFile()), std::string::npos) << o.ReadError();
    // The options work from their defaults in memory.
    o.Load();
    // Empty and not proxy.example: nothing of the file got into the groups.
    EXPECT_EQ(o.ProxyHTTP->Address, "");
    EXPECT_EQ(o.GUIStyle(), 4);
    try {
      // Caught by hand because the code and the text of the exception are both examined; reaching
      // the next line is the failure.
      o.Save();
      ADD_FAILURE() << "saved over an unreadable file";
    } catch (const EOptionsSaveError& err) {
      // The errno of the read in the constructor travels through ReadErrno_ into the exception of
      // Save.
      EXPECT_EQ(err.error(), error);
      const std::string text = err.what();
      // rfind with position 0 can match at the very start only, so it tests the prefix.
      EXPECT_EQ(text.rfind("The options could not be saved. ", 0), 0u) << text;
      EXPECT_NE(text.find(std::strerror(error)), std::string::npos) << text;
    }
    // Counts writes to any path, so a temporary file would be noticed too.
    EXPECT_EQ(files.writes(), 0);
    EXPECT_EQ(files.fileBytes(configFile()), userSettings);
  }
  // A missing file is no error: the first save writes it.
  FakeFileLayer files;
  OptionsEnvironment e = env();
  e.Files = &files;
  TOptions fresh(std::move(e));
  // No file was put into this fake, so there is nothing to read and nothing to report.
  EXPECT_EQ(fresh.ReadError(), "");
  EXPECT_TRUE(files.folderExists(configFolder()));
  fresh.Load();
  fresh.Save();
  EXPECT_EQ(files.writes(configFile()), 1);
  EXPECT_EQ(files.fileMode(configFile()), 0600u);
}

// Whatever stops a save, the exception has to carry the reason on: the system's text and errno for
// a failed write, the plain message and 0 for a handler that throws.
TEST_F(OptionsTest, ASaveFailureKeepsItsCause) {
  // A row uses either error or arrange. For a failing write cause stays null, since the expected
  // text then comes from strerror.
  struct Case {
    const char* name;
    int error;                                 // a failing write
    std::function<void(TOptions&)> arrange;    // or a failing handler
    const char* cause;
  };
  const Case cases[] = {
      {"no space", ENOSPC, nullptr, nullptr},
      {"I/O error", EIO, nullptr, nullptr},
      {"handler", 0,
       [](TOptions& o) { o.OnSaveMRU = [](void*, MemIni&) { throw std::runtime_error("disk full"); }; },
       "disk full"},
  };
  for (const Case& c : cases) {
    FakeFileLayer files;
    // Only writing is made to fail, so the constructor and Load run normally.
    if (c.error) files.fail(FakeFileLayer::Op::Write, configFile(), c.error);
    OptionsEnvironment e = env();
    e.Files = &files;
    TOptions o(std::move(e));
    o.Load();
    // Set after Load; the handler is the one called by Save.
    if (c.arrange) c.arrange(o);
    try {
      o.Save();
      ADD_FAILURE() << c.name;
    } catch (const EOptionsSaveError& err) {
      const std::string text = err.what();
      EXPECT_EQ(err.error(), c.error) << c.name;
      EXPECT_EQ(text.rfind("The options could not be saved. ", 0), 0u) << text;
      EXPECT_NE(text.find(c.error ? std::strerror(c.error) : c.cause), std::string::npos) << text;
    }
    // No content at all, so the failed save did not leave a partly written file behind.
    EXPECT_EQ(files.fileBytes(configFile()), std::nullopt) << c.name;
  }
}

// Covers the three groups that store a password, first in the text on disk and then by reading it
// back.
TEST_F(OptionsTest, NoPasswordIsWrittenInClear) {
  auto o = loaded();
  o->ProxyHTTP->Password = "HttpSecret";
  o->ProxyFTP->Password = "FtpSecret";
  o->InternetDialUp->Password = "DialSecret";
  o->Save();
  const std::string text = saved();
  // "Secret" is contained in all three, so a password that is written in part is caught as well.
  for (const char* p : {"HttpSecret", "FtpSecret", "DialSecret", "Secret"})
    EXPECT_EQ(text.find(p), std::string::npos) << p;
  MemIni ini;
  ini.loadFromBytes(text);
  // Comparing with a fresh encryption works because the same passphrase and text give the same
  // result.
  EXPECT_EQ(ini.readString("FInternetDialUP", "FPassword", ""), EncryptPassword("DialSecret"));
  auto back = loaded();
  EXPECT_EQ(back->ProxyHTTP->Password, "HttpSecret");
  EXPECT_EQ(back->ProxyFTP->Password, "FtpSecret");
  EXPECT_EQ(back->InternetDialUp->Password, "DialSecret");
}

// The passphrase belongs to the process and not to an object, so the test sets it, lets Load
// change it and puts the default back before going on.
TEST_F(OptionsTest, TheCipherPassphraseIsReadFirst) {
  setCipherPassphrase("Other phrase");
  const std::string stored = EncryptPassword("pw");
  setCipherPassphrase(kDefaultCipherPassphrase);
  // If both phrases gave the same text, the rest would pass without proving anything.
  ASSERT_NE(stored, EncryptPassword("pw"));
  // [FSecurity] stands behind the password on purpose: the order inside the file must not matter,
  // only the order of steps in Load.
  auto o = loaded("[FProxyHTTP]\nFPassword=" + stored + "\n[FSecurity]\nCipherPassphrase=Other phrase\n");
  EXPECT_EQ(cipherPassphrase(), "Other phrase");
  EXPECT_EQ(o->ProxyHTTP->Password, "pw");
  o->Save();
  // No group writes this section; it stays because Ini is written out whole.
  EXPECT_NE(saved().find("[FSecurity]\r\nCipherPassphrase=Other phrase\r\n"), std::string::npos);
  setCipherPassphrase(kDefaultCipherPassphrase);
  fs::remove(configFile());
  // With the file gone, Load sets the default passphrase itself.
  loaded();
  EXPECT_EQ(cipherPassphrase(), kDefaultCipherPassphrase);
}

// Load adds 2 and Save takes it off: 1 gives 3 and 7 gives 9. "x" is no number, so the fallback 2
// gives 4.
TEST_F(OptionsTest, StyleIsStoredMinusTwo) {
  const std::pair<const char*, int> cases[] = {{"1", 3}, {"7", 9}, {"0", 2}, {"x", 4}};
  for (const auto& [stored, style] : cases) {
    auto o = loaded(std::string("[GUIStyle]\nGUIStyle=") + stored + "\n");
    EXPECT_EQ(o->GUIStyle(), style) << stored;
    o->Save();
    MemIni ini;
    ini.loadFromBytes(saved());
    // For "x" this expects 2, so the save replaces the unreadable text by a number; -99 would show
    // a missing key.
    EXPECT_EQ(ini.readInteger("GUIStyle", "GUIStyle", -99), style - 2) << stored;
  }
}

// Projects listed by the last exit are opened during Load, in their order, and the list is emptied
// so that the next start does not open them again.
TEST_F(OptionsTest, AutoSavedProjectsAreReopenedAndTheListWrittenEmpty) {
  auto o = make("[FAutoSaved]\nCount=2\nFile0=/p/one.mrv\nFile1=/p/two.mrv\n");
  FakeMainWindow main;
  // Must come before Load, which raises the open events.
  main.Bind(*o);
  o->Load();
  EXPECT_EQ(main.Opened, (std::vector<std::string>{"/p/one.mrv", "/p/two.mrv"}));
  EXPECT_EQ(main.SendersOf("OnDocNeedToOpen"),
            (std::vector<void*>{o->InternetDisconnect.get(), o->InternetDisconnect.get()}));
  EXPECT_EQ(o->InternetDisconnect->AutoSaved.Count(), 0);
  o->Save();
  MemIni ini;
  ini.loadFromBytes(saved());
  EXPECT_EQ(ini.sectionValues("FAutoSaved"), (std::vector<std::pair<std::string, std::string>>{{"Count", "0"}}));
  // The list is written before the section of the group.
  auto names = sectionsOf(saved());
  // The + 1 demands that the two sections stand directly next to each other.
  EXPECT_EQ(std::find(names.begin(), names.end(), "FAutoSaved") + 1,
            std::find(names.begin(), names.end(), "FInternetDisconnect"));
}

// A count in the file is a claim, not a size to allocate. [FAutoSaved] has two keys, so two
// billion becomes 2; a count of -3 becomes 0 although a caption for entry 0 is there.
TEST_F(OptionsTest, ListCountsAreCappedByWhatTheFileHolds) {
  // Each list has no more items than its section has keys (the filters: than the
  // file has sections); a negative count is an empty list.
  auto o = make(R"([FAutoSaved]
Count=2000000000
File0=/p/one.mrv
[FExtBrowsers]
Count_=2000000000
0FCaption=Browser
[FExtEditors]
Count_=-3
0FCaption=Editor
[FImageViewerFImageFilters]
Count=100000000
[FImageViewerFImageFilters0]
Name=Big
)");
  FakeMainWindow main;
  main.Bind(*o);
  o->Load();
  // An entry without its file opens nothing.
  EXPECT_EQ(main.Opened, std::vector<std::string>{"/p/one.mrv"});
  // Two keys, Count_ and 0FCaption, cap the list at 2; the second item has no keys of its own.
  ASSERT_EQ(o->ExtBrowsers->Count(), 2);
  EXPECT_EQ(o->ExtBrowsers->GetItem(0)->Caption, "Browser");
  EXPECT_EQ(o->ExtEditors->Count(), 0);
  ASSERT_EQ(o->ImageViewer->ImageFilters.Count(), 5);  // the five sections of the file
  EXPECT_EQ(o->ImageViewer->ImageFilters.GetItem(0)->Name, u"Big");
}

// Guards the effort for long lists. No time limit is asserted, so a search for each key would show
// as a very long run and not as a failed check.
TEST_F(OptionsTest, LongListsLoadAndSaveInOnePass) {
  // Sizes that took seconds to minutes while every key was searched for.
  constexpr int kSaved = 50000, kBrowsers = 5000, kFilters = 2000;
  // The lists run from 0 to count - 1, and the last element of each is checked after loading.
  std::string text = "[FAutoSaved]\nCount=" + std::to_string(kSaved) + "\n";
  for (int i = 0; i < kSaved; ++i) text += "File" + std::to_string(i) + "=/p/" + std::to_string(i) + ".mrv\n";
  text += "[FExtBrowsers]\nCount_=" + std::to_string(kBrowsers) + "\n";
  for (int i = 0; i < kBrowsers; ++i) text += std::to_string(i) + "FCaption=b" + std::to_string(i) + "\n";
  text += "[FImageViewerFImageFilters]\nCount=" + std::to_string(kFilters) + "\n";
  for (int i = 0; i < kFilters; ++i)
    text += "[FImageViewerFImageFilters" + std::to_string(i) + "]\nName=f" + std::to_string(i) + "\n";
  auto o = make(text);
  FakeMainWindow main;
  main.Bind(*o);
  o->Load();
  // All the projects have to be opened, in the order of the file, before the list is emptied.
  ASSERT_EQ(main.Opened.size(), static_cast<size_t>(kSaved));
  EXPECT_EQ(main.Opened.front(), "/p/0.mrv");
  EXPECT_EQ(main.Opened.back(), "/p/" + std::to_string(kSaved - 1) + ".mrv");
  EXPECT_EQ(o->InternetDisconnect->AutoSaved.Count(), 0);
  ASSERT_EQ(o->ExtBrowsers->Count(), kBrowsers);
  EXPECT_EQ(o->ExtBrowsers->GetItem(kBrowsers - 1)->Caption, "b" + std::to_string(kBrowsers - 1));
  ASSERT_EQ(o->ImageViewer->ImageFilters.Count(), kFilters);
  EXPECT_EQ(o->ImageViewer->ImageFilters.GetItem(kFilters - 1)->Name, u"f" + utf8ToUtf16(std::to_string(kFilters - 1)));
  o->Save();
  MemIni ini;
  ini.loadFromBytes(saved());
  // The last browser caption stands for the whole list in the saved file.
  EXPECT_EQ(ini.readString("FExtBrowsers", std::to_string(kBrowsers - 1) + "FCaption", ""),
            "b" + std::to_string(kBrowsers - 1));
}

// An open that throws ends Load, but the project it failed on and those behind it must stay in the
// list, or they would be lost.
TEST_F(OptionsTest, AnOpenThatFailsKeepsTheEntriesNotOpenedYet) {
  auto o = make("[FAutoSaved]\nCount=3\nFile0=/p/a.mrv\nFile1=/p/b.mrv\nFile2=/p/c.mrv\n");
  std::vector<std::string> opened;
  o->OnDocNeedToOpen = [&](void*, const std::string& f) {
    // Recorded before the throw, so the failing project is in the list of attempts.
    opened.push_back(f);
    if (f == "/p/b.mrv") throw Exception("cannot open");
  };
  EXPECT_THROW(o->Load(), Exception);
  EXPECT_EQ(opened, (std::vector<std::string>{"/p/a.mrv", "/p/b.mrv"}));
  const TAutoSavedDocs& left = o->InternetDisconnect->AutoSaved;
  // Only a.mrv has left the list: b.mrv failed and c.mrv was not tried.
  ASSERT_EQ(left.Count(), 2);
  EXPECT_EQ(left.GetItem(0)->FileName, "/p/b.mrv");
  EXPECT_EQ(left.GetItem(1)->FileName, "/p/c.mrv");
}

// Odd numbers are neither corrected nor rejected. A value is cut down just where its field is
// narrower than the number, and a wide field must keep all of it.
TEST_F(OptionsTest, OutOfRangeValuesRoundTripAndWideValuesKeepTheirBits) {
  auto o = loaded(R"([FInternetConnection]
FAgentIdentify=200
[FInternetDialUP]
FRetryBroken=300
FInterval=-5
[FInternetDisconnect]
FDisconnectAtTime=not a time
FExitAtTime=2025-01-02 03:04:05
[FProxyHTTP]
FVersion=9
FPort=70000
[FIntegration]
FClipboardUsage=5
[FImageViewerFSlideShow]
FSequence=7
[FDirectories]
FDiskSpaceLimit=6000000000
[FExtEditors]
Count_=1
0FHotKey=70000
)");
  EXPECT_EQ(o->InternetConnection->AgentIdentify, 200);
  // An unknown agent number gives an empty string instead of an error.
  EXPECT_EQ(o->InternetConnection->GetAgentString(), u"");
  // The field has eight bits: 300 - 256 = 44, and 44 is also what the save below writes.
  EXPECT_EQ(o->InternetDialUp->RetryBrokenConnection(), 300 % 256);
  EXPECT_EQ(o->InternetDialUp->IntervalBetweenRetries(), -5);
  // Text that is no date falls back to the clock.
  EXPECT_EQ(o->InternetDisconnect->DisconnectAtTime, now_);
  EXPECT_EQ(FormatConfigDateTime(o->InternetDisconnect->ExitAtTime), "2025-01-02 03:04:05");
  EXPECT_EQ(o->ProxyHTTP->Version, 9);
  // Above 65535, so the port is evidently not held in sixteen bits.
  EXPECT_EQ(o->ProxyHTTP->Port, 70000);
  EXPECT_EQ(o->Integration->ClipboardUsage, 5);
  EXPECT_EQ(o->ImageViewer->SlideShow.Sequence, 7);
  // Six thousand million does not fit 32 bits; it would come back changed if any step on the way
  // were that narrow.
  EXPECT_EQ(o->Directories->DiskSpaceLimit, 6000000000LL);
  // Sixteen bits here: 70000 - 65536 = 4464.
  EXPECT_EQ(o->ExtEditors->GetItem(0)->HotKey, 70000 % 65536);
  o->Save();
  MemIni ini;
  ini.loadFromBytes(saved());
  EXPECT_EQ(ini.readString("FInternetConnection", "FAgentIdentify", ""), "200");
  EXPECT_EQ(ini.readString("FInternetDialUP", "FRetryBroken", ""), "44");
  EXPECT_EQ(ini.readString("FProxyHTTP", "FVersion", ""), "9");
  EXPECT_EQ(ini.readString("FIntegration", "FClipboardUsage", ""), "5");
  EXPECT_EQ(ini.readString("FImageViewerFSlideShow", "FSequence", ""), "7");
  EXPECT_EQ(ini.readString("FDirectories", "FDiskSpaceLimit", ""), "6000000000");
  // The unreadable date is replaced in the file by the fallback, in the regular form.
  EXPECT_EQ(ini.readString("FInternetDisconnect", "FDisconnectAtTime", ""), "2026-12-13 14:05:00");
}

// Written as it is, the agent text would end its own line and open a new section that switches the
// drop box off. A line break becomes a semicolon instead, so a value stays on one line.
TEST_F(OptionsTest, LineBreaksInValuesCannotInjectKeysOrSections) {
  auto o = loaded();
  o->InternetConnection->CustomAgentIdentify = "Bot\r\n[FDropBox]\r\nDropBox=0";
  // A carriage return with line feed and a lone line feed each give one semicolon.
  o->Integration->ClipboardFilter = "zip\r\nrar\nexe";
  o->SetLanguageName(u"English\nGUIStyle=9");
  o->Save();
  auto back = loaded();
  EXPECT_TRUE(back->DropBox->Visible());
  EXPECT_EQ(back->InternetConnection->CustomAgentIdentify, "Bot;[FDropBox];DropBox=0");
  EXPECT_EQ(back->Integration->ClipboardFilter, "zip;rar;exe");
  EXPECT_EQ(back->LanguageName(), u"English;GUIStyle=9");
  // The GUIStyle=9 hidden in the language name has not become a key: the style is still the
  // default.
  EXPECT_EQ(back->GUIStyle(), 4);
  auto names = sectionsOf(saved());
  // A second [FDropBox] in the file would raise this count.
  EXPECT_EQ(std::count(names.begin(), names.end(), "FDropBox"), 1);
}

// Goes down the sources for a proxy that was not yet saved: the registry first, then http_proxy.
// Once saved, the file wins over both.
TEST_F(OptionsTest, ProxyDefaultsFollowTheSystemUntilSaved) {
  reg_.writeString(RegistryHive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                   "ProxyServer", "http=regproxy:8081;ftp=other:21");
  {
    // Set while the registry entry still exists, which shows that the registry comes first. The
    // name hides the fixture's env() in this block, but loaded() still calls the method.
    EnvGuard env("http_proxy", "http://u:p@envproxy:3128");
    auto o = loaded();
    EXPECT_EQ(o->ProxyHTTP->Address, "regproxy");
    // The FTP group also takes the http entry, regproxy:8081, and not other:21.
    EXPECT_EQ(o->ProxyFTP->Address, "regproxy");
    EXPECT_EQ(o->ProxyFTP->Port, 8081);
    // With the registry entry gone the next object falls back to the variable.
    reg_.deleteKey(RegistryHive::CurrentUser, "Software");
    auto fromEnv = loaded();
    EXPECT_EQ(fromEnv->ProxyHTTP->Address, "envproxy");
    EXPECT_EQ(fromEnv->ProxyHTTP->Port, 3128);
    // Name and password in the address are dropped and, as checked below, do not reach the file
    // either.
    EXPECT_EQ(fromEnv->ProxyHTTP->User, "");
    fromEnv->Save();
    EXPECT_EQ(saved().find("u:p"), std::string::npos);
  }
  // Once saved, the system setting no longer matters.
  auto o = loaded();
  // Registry entry and variable are both out of the way, so this address can come from the saved
  // file alone.
  EXPECT_EQ(o->ProxyHTTP->Address, "envproxy");
}

// Takes the folder setter through its cases: an existing folder, one that cannot be made, a new
// one and an empty name.
TEST_F(OptionsTest, DownloadFolderFallsBackWhenItCannotBeMade) {
  fs::create_directories(dir_.path() + "/existing");
  auto o = loaded("[FDirectories]\nFDownDirectory=" + dir_.path() + "/existing\n");
  EXPECT_EQ(o->Directories->DownDirectory(), dir_.path() + "/existing");
  EXPECT_FALSE(fs::exists(dir_.path() + "/existing/Desktop.ini"));

  // A plain file stands where a parent folder is needed, so making file/sub must fail, for root
  // too.
  writeFile(dir_.path() + "/file", "x");
  fs::create_directories(docs());
  o->Directories->SetDownDirectory(dir_.path() + "/file/sub");
  // The fallback is the documents folder itself, without the "Mirravane Websites" used as the
  // default.
  EXPECT_EQ(o->Directories->DownDirectory(), docs());

  o->Directories->SetDownDirectory(dir_.path() + "/new/level");
  // Two missing levels are made in one call; a failure would have given the documents folder.
  EXPECT_EQ(o->Directories->DownDirectory(), dir_.path() + "/new/level");
  EXPECT_FALSE(fs::exists(dir_.path() + "/new/level/Desktop.ini"));
  o->Directories->SetDownDirectory("");
  // An empty name is kept and does not trigger the fallback.
  EXPECT_EQ(o->Directories->DownDirectory(), "");
}

namespace {

// Plays the drop window: it remembers the last state asked for and keeps the two callbacks, so a
// test can act as the user who drops a link or hides the window. With fail set, ShowDropBox throws
// for hiding as well as for showing and leaves shown and calls as they were.
class FakeDropWindow : public DropWindow {
public:
  void ShowDropBox(bool Show) override {
    if (fail) throw Exception("no display");
    shown = Show;
    ++calls;
  }
  void SetCallBackProc(std::function<void(const char*)> p) override { drop = std::move(p); }
  void SetHideCallBackProc(std::function<void()> p) override { hide = std::move(p); }
  bool fail = false;
  bool shown = false;
  int calls = 0;
  std::function<void(const char*)> drop;
  std::function<void()> hide;
};

}  // namespace

// Follows the drop box through a failed show, a normal show, a drop, a hide by the user and the
// destruction of the options.
TEST_F(OptionsTest, DropWindowFollowsTheOptionAndReportsFailures) {
  // Lives outside the block, because the options still use the window while they are being
  // destroyed.
  FakeDropWindow window;
  {
    auto o = make();
    FakeMainWindow main;
    main.Bind(*o);
    o->DropBox->AttachWindow(&window);
    std::vector<std::string> errors;
    // The presenter is shared by the whole process and holds a reference to errors, so it is taken
    // back below before that vector goes.
    setMessageDlgPresenter([&](const std::string& text, uint8_t type, uint16_t buttons, int32_t help,
                               const std::string& comment, bool&) -> uint16_t {
      // The three numbers are joined without a separator: type 1, buttons 4 and help 0 give the
      // "140" expected below.
      errors.push_back(text + "|" + std::to_string(type) + std::to_string(buttons) + std::to_string(help) + "|" +
                       comment);
      return mrOk;
    });
    window.fail = true;
    o->Load();
    // A window that cannot be shown switches the option off, so option and screen agree.
    EXPECT_FALSE(o->DropBox->Visible());
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Mirravane was unable to show the dropbox. The following error occured : no display|140|"
                          "Unable to show drop box"}));
    setMessageDlgPresenter({});
    window.fail = false;
    o->DropBox->SetVisible(true);
    EXPECT_TRUE(window.shown);
    // Called as the window would on a drop; the link takes the same way as DropBoxUrl and names
    // the drop box as the sender.
    window.drop("http://dropped/");
    ASSERT_EQ(main.LinkLists.size(), 1u);
    EXPECT_EQ(main.LinkLists[0].Sender, o->DropBox.get());
    // Hiding from the window's side has to clear the option as well.
    window.hide();
    EXPECT_FALSE(o->DropBox->Visible());
    EXPECT_FALSE(window.shown);
    // Shown once more, so that the destruction below has something to hide.
    o->DropBox->SetVisible(true);
    EXPECT_EQ(&o->Registry(), &reg_);
  }
  // Freeing the options hides the window and takes the callbacks back.
  EXPECT_FALSE(window.shown);
  // An empty function proves that no callback into the freed drop box is left in the window.
  EXPECT_FALSE(window.drop);
  EXPECT_FALSE(window.hide);
}

// The two lists differ on purpose of use: Assign adds to a list of programs but replaces a list of
// image filters.
TEST(OptionsLists, AssignCopiesAsEachListSays) {
  TUtilityApps apps, more;
  apps.Add()->Caption = "a";
  apps.Add()->Caption = "b";
  more.Add()->Caption = "c";
  more.Add()->Caption = "d";
  apps.Assign(more);
  ASSERT_EQ(apps.Count(), 4);
  EXPECT_EQ(apps.GetItem(3)->Caption, "d");
  // Assigning a list to itself doubles it, 4 to 8; the copying has to stop at the old end and not
  // chase the growing list.
  apps.Assign(apps);
  EXPECT_EQ(apps.Count(), 8);

  TViewerImageFilters filters, empty;
  filters.Add()->Name = u"x";
  TViewerImageFilters copy;
  copy.Assign(filters);
  ASSERT_EQ(copy.Count(), 1);
  // Different addresses: the copy owns its filters, so changing one list leaves the other alone.
  EXPECT_NE(copy.GetItem(0), filters.GetItem(0));
  EXPECT_EQ(copy.GetItem(0)->Name, u"x");
  copy.Assign(empty);
  EXPECT_EQ(copy.Count(), 0);
  // An index outside the list throws instead of giving null.
  EXPECT_THROW(copy.GetItem(0), Exception);

  TImageFilter fresh;
  EXPECT_TRUE(fresh.AllImagesTypes);
  // A new filter has every kind but bit 17, while the filter loaded from a file further up was
  // missing bit 4 alone.
  EXPECT_EQ(fresh.ImageTypes, TImageFilter::kAllKinds & ~(1u << 17));
}

// The options do not know the recent files themselves; they lend Ini to the two handlers. Of the
// three entries one exists on disk, one is gone and one is empty, so a single one is left.
TEST_F(OptionsTest, RecentFilesGoThroughTheMainWindowsHandlers) {
  writeFile(dir_.path() + "/kept.mrv", "x");
  auto o = make("[Recent]\nCount=3\nFile0=" + dir_.path() + "/kept.mrv\nFile1=" + dir_.path() +
                "/gone.mrv\nFile2=\nStale=1\n");
  FakeMainWindow main;
  main.Bind(*o);
  o->Load();
  EXPECT_EQ(main.Recent, (std::vector<std::string>{dir_.path() + "/kept.mrv"}));
  o->Save();
  MemIni ini;
  ini.loadFromBytes(saved());
  // The section is written anew with the count 1, and the key Stale has gone.
  EXPECT_EQ(ini.sectionValues("Recent"), (std::vector<std::pair<std::string, std::string>>{
                                             {"Count", "1"}, {"File0", dir_.path() + "/kept.mrv"}}));
}

// Gives the fields values that differ from the defaults, saves, and reads them into a second
// object. A field forgotten in saving or loading comes back as its default and fails.
TEST_F(OptionsTest, EveryFieldRoundTripsThroughConfigDat) {
  // Made beforehand, so the download folder is an existing one.
  fs::create_directories(dir_.path() + "/down");
  // One date is a leap day in its last seconds, the other is in the previous century with single
  // digits, which need leading zeros in the file.
  const TDateTime t1 = EncodeDateTime(2024, 2, 29, 23, 59, 58), t2 = EncodeDateTime(1999, 1, 2, 3, 4, 5);
  {
    auto o = loaded();
    auto& c = *o->InternetConnection;
    c.UseMSIECookies = false;
    c.AllowLocalConnectionOnly = false;
    c.AgentIdentify = EaitCustom;
    // A single byte, read back as the character U+00E9; the viewer's file name below holds the
    // same letter as two bytes of UTF-8.
    c.CustomAgentIdentify = "Agent \xE9";
    auto& d = *o->InternetDialUp;
    d.Enabled = true;
    d.Connection = "ISP";
    d.Username = "user";
    d.Password = "dial pw";
    d.SetRetryBrokenConnection(3);
    d.SetIntervalBetweenRetries(7);
    d.PauseWhenNotConnected = true;
    auto& x = *o->InternetDisconnect;
    x.DisconnectWhenDownloadsComplete = x.DisconnectAt = x.ExitWhenDownloadsComplete = x.ExitAt = true;
    x.SaveDownloadsBeforeExit = x.ShutDownOnExit = true;
    x.DisconnectAtTime = t1;
    x.ExitAtTime = t2;
    o->ProxyFTP->PasvMode = true;
    // FTP and HTTP get different versions, so a mix-up of their sections would show.
    o->ProxyFTP->Version = svSocks4A;
    o->ProxyHTTP->Version = svSocks4;
    o->ProxyHTTP->Port = 8888;
    o->ProxyHTTP->Address = "proxy";
    o->ProxyHTTP->User = "pu";
    o->ProxyHTTP->Password = "pp";
    TUtilityApp* app = o->ExtViewers->Add();
    *app = TUtilityApp{"View", "/usr/bin/v\xC3\xA9", 1234, 3, true};
    o->TroubleShooter->Add()->Name = u"firewall";
    o->TroubleShooter->GetItem(0)->Show = false;
    o->Directories->SetDownDirectory(dir_.path() + "/down");
    o->Directories->DiskSpaceLimit = 123;
    auto& i = *o->Integration;
    i.MonitorClipboard = true;
    i.ClipboardUsage = ecbfAcceptOnly;
    i.ClipboardFilter = "exe";
    i.SetIntegrateIE(false);
    i.WhenAddSelTemplate = true;
    i.WhenAddStartDownload = false;
    i.NotShowAssociate = true;
    o->Confirmation->ClosingApp = o->Confirmation->BaseUrlChanged = false;
    o->HTMLCompiler->FileName = "/usr/bin/chmcmd";
    o->HTMLCompiler->FullSearch = true;
    o->DropBox->SetVisible(false);
    auto& v = *o->ImageViewer;
    // The fields in order: width, height, border, stretching and the bits of the information
    // shown.
    v.Thumbnails = TViewerThumnails{64, 48, 2, true, 1u << DIDate};
    v.SlideShow = TViewerSlideShow{SSRandom, false, 1500, false};
    TImageFilter* f = v.ImageFilters.Add();
    // One condition of each pair is switched on and its partner left off, so exchanged keys are
    // noticed.
    f->FileSizeSmaller = f->FileWidthLarger = f->FileHeightSmaller = f->ImageOlder = true;
    // Six different numbers, 25 to 30, for the same reason: each value belongs to one field.
    f->FileSizeSmallerValue = 25;
    f->FileSizeLargerValue = 26;
    f->FileWidthSmallerValue = 27;
    f->FileWidthLargerValue = 28;
    f->FileHeightSmallerValue = 29;
    f->FileHeightLargerValue = 30;
    f->ImageNewerDate = t1;
    f->ImageOlderDate = t2;
    f->AllImagesTypes = false;
    // Bits 0 and 2: two kinds on with one off between them.
    f->ImageTypes = 0b101;
    f->Name = u"Small";
    o->SetLanguageName(u"Deutsch");
    // Stored as 1, that is 3 - 2.
    o->SetGUIStyle(3);
    o->Save();
  }
  auto o = loaded();
  auto& c = *o->InternetConnection;
  EXPECT_FALSE(c.UseMSIECookies || c.AllowLocalConnectionOnly);
  EXPECT_EQ(c.GetAgentString(), u"Agent \u00E9");
  auto& d = *o->InternetDialUp;
  EXPECT_TRUE(d.Enabled && d.PauseWhenNotConnected);
  // Three strings joined into one comparison; a lost or exchanged part changes the result.
  EXPECT_EQ(d.Connection + d.Username + d.Password, "ISPuserdial pw");
  EXPECT_EQ(d.RetryBrokenConnection(), 3);
  EXPECT_EQ(d.IntervalBetweenRetries(), 7);
  auto& x = *o->InternetDisconnect;
  EXPECT_TRUE(x.DisconnectWhenDownloadsComplete && x.DisconnectAt && x.ExitWhenDownloadsComplete && x.ExitAt &&
              x.SaveDownloadsBeforeExit && x.ShutDownOnExit);
  EXPECT_EQ(FormatConfigDateTime(x.DisconnectAtTime), "2024-02-29 23:59:58");
  EXPECT_EQ(FormatConfigDateTime(x.ExitAtTime), "1999-01-02 03:04:05");
  EXPECT_TRUE(o->ProxyFTP->PasvMode);
  EXPECT_EQ(o->ProxyFTP->Version, svSocks4A);
  EXPECT_EQ(o->ProxyHTTP->Version, svSocks4);
  EXPECT_EQ(o->ProxyHTTP->Port, 8888);
  EXPECT_EQ(o->ProxyHTTP->Address + o->ProxyHTTP->User + o->ProxyHTTP->Password, "proxypupp");
  ASSERT_EQ(o->ExtViewers->Count(), 1);
  const TUtilityApp& app = *o->ExtViewers->GetItem(0);
  EXPECT_EQ(app.Caption, "View");
  EXPECT_EQ(app.File, "/usr/bin/v\xC3\xA9");
  EXPECT_EQ(app.HotKey, 1234);
  EXPECT_EQ(app.WindowStyle, 3);
  EXPECT_TRUE(app.Enabled);
  ASSERT_EQ(o->TroubleShooter->Count(), 1);
  EXPECT_FALSE(o->TroubleShooter->GetItem(0)->Show);
  EXPECT_EQ(o->Directories->DownDirectory(), dir_.path() + "/down");
  EXPECT_EQ(o->Directories->DiskSpaceLimit, 123);
  auto& i = *o->Integration;
  EXPECT_TRUE(i.MonitorClipboard && i.WhenAddSelTemplate && i.NotShowAssociate);
  EXPECT_FALSE(i.IntegrateIE() || i.WhenAddStartDownload);
  EXPECT_EQ(i.ClipboardUsage, ecbfAcceptOnly);
  EXPECT_EQ(i.ClipboardFilter, "exe");
  EXPECT_FALSE(o->Confirmation->ClosingApp || o->Confirmation->BaseUrlChanged);
  EXPECT_TRUE(o->Confirmation->QuittingWizard && o->Confirmation->DeletingFiles && o->Confirmation->HaggingConnection);
  EXPECT_EQ(o->HTMLCompiler->FileName, "/usr/bin/chmcmd");
  EXPECT_TRUE(o->HTMLCompiler->FullSearch);
  EXPECT_FALSE(o->DropBox->Visible());
  const auto& v = *o->ImageViewer;
  EXPECT_EQ(v.Thumbnails.Width, 64);
  EXPECT_EQ(v.Thumbnails.Height, 48);
  EXPECT_EQ(v.Thumbnails.ThumbBorder, 2);
  EXPECT_TRUE(v.Thumbnails.StretchSmall);
  EXPECT_EQ(v.Thumbnails.DisplayInfo, 1u << DIDate);
  EXPECT_EQ(v.SlideShow.Sequence, SSRandom);
  EXPECT_FALSE(v.SlideShow.AutoRepeat || v.SlideShow.DelayTip);
  EXPECT_EQ(v.SlideShow.Delay, 1500);
  ASSERT_EQ(v.ImageFilters.Count(), 1);
  // The second half of the check on pairs: the conditions not switched on must still be off.
  const TImageFilter& f = *v.ImageFilters.GetItem(0);
  EXPECT_TRUE(f.FileSizeSmaller && f.FileWidthLarger && f.FileHeightSmaller && f.ImageOlder);
  EXPECT_FALSE(f.FileSizeLarger || f.FileWidthSmaller || f.FileHeightLarger || f.ImageNewer || f.AllImagesTypes);
  // Listed in the order in which the values were set, smaller before larger for size, width and
  // height.
  EXPECT_EQ((std::vector<int32_t>{f.FileSizeSmallerValue, f.FileSizeLargerValue, f.FileWidthSmallerValue,
                                  f.FileWidthLargerValue, f.FileHeightSmallerValue, f.FileHeightLargerValue}),
            (std::vector<int32_t>{25, 26, 27, 28, 29, 30}));
  EXPECT_EQ(FormatConfigDateTime(f.ImageNewerDate), "2024-02-29 23:59:58");
  EXPECT_EQ(FormatConfigDateTime(f.ImageOlderDate), "1999-01-02 03:04:05");
  // Both bits are kept although a missing key would count as set, so the kinds switched off must
  // have been written too.
  EXPECT_EQ(f.ImageTypes, 0b101u);
  EXPECT_EQ(f.Name, u"Small");
  EXPECT_EQ(o->LanguageName(), u"Deutsch");
  EXPECT_EQ(o->GUIStyle(), 3);
}
