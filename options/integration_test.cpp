/*
 * Drives the options' desktop integration against registry hives kept as files in a temporary
 * folder: browser entries, file association, DDE server and clipboard monitor. The fixtures build
 * an environment of fakes and hand it to a new options object, whose events go to a fake main
 * window that records them. A test then loads the options or changes a setting, and compares hive
 * text, recorded calls or answers. DDE macros cross a real socket but wait in a queue until the
 * test pumps it, and clipboard ticks are fired by hand, so nothing reaches the window on its own.
 */
#include "options/integration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "foundation/main_thread_invoker.h"
#include "options/browser_entries.h"
#include "options/fake_main_window.h"
#include "options/file_association.h"
#include "options/options.h"
#include "platform/dde_client.h"
#include "platform/dde_protocol.h"
#include "platform/dde_test_support.h"
#include "platform/file_layer_fake.h"
#include "platform/registry_store.h"
#include "platform/test_support.h"

using namespace mv;
using namespace mv::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto HKCR = RegistryHive::ClassesRoot;
constexpr auto HKCU = RegistryHive::CurrentUser;
constexpr auto HKLM = RegistryHive::LocalMachine;
// The expected paths below derive from this one: the folder part, "/opt/mirravane/", prefixes the
// pages and icons, and the whole path is the command to run.
constexpr char kProgram[] = "/opt/mirravane/mirravane";

// The lambdas in env() hold this fixture, so options made from it must not outlive the test body.
// Each test changes admin_ and answer_ as it needs, even after env() was called, because the
// lambdas read them when the options ask.
class IntegrationTest : public ::testing::Test {
protected:
  OptionsEnvironment env() {
    OptionsEnvironment e;
    e.ConfigFolder = dir_.path() + "/config";
    e.Registry = &reg_;
    e.DocumentsFolder = [this] { return dir_.path() + "/docs"; };
    e.ProgramPath = kProgram;
    e.IsAdministrator = [this] { return admin_; };
    e.AskAssociate = [this] {
      ++asked_;
      return answer_;
    };
    return e;
  }
  // Takes the environment by value so that a test can adjust a copy of env() first. Binding comes
  // after construction, so an event raised in the constructor would not be recorded.
  std::unique_ptr<TOptions> make(OptionsEnvironment e) {
    auto o = std::make_unique<TOptions>(std::move(e));
    main_.Bind(*o);
    return o;
  }
  std::unique_ptr<TOptions> make() { return make(env()); }

  // Returns the hive file's exact text, so comparisons also cover key order, line ends and the
  // absence of extra keys.
  std::string hiveText(RegistryHive hive) const { return readFile(reg_.hiveFile(hive)); }
  // Creates a key first, because chmod needs an existing hive file. The failed assertion would
  // only leave this helper, not the calling test.
  void makeReadOnly(RegistryHive hive) {
    reg_.createKey(hive, "Software");
    ASSERT_EQ(::chmod(reg_.hiveFile(hive).c_str(), 0444), 0);
  }
  // Call this before Load, which takes its settings from this file.
  void writeConfig(const std::string& text) {
    fs::create_directories(dir_.path() + "/config");
    writeFile(dir_.path() + "/config/config.dat", text);
  }

  // Must stay ahead of reg_, whose initializer already uses the folder's path.
  TempDir dir_;
  RegistryStore reg_{dir_.path() + "/registry"};
  // Keeps the developer's own http_proxy out of the loaded options, which can take a proxy address
  // from that variable.
  EnvGuard noProxy_{"http_proxy", nullptr};
  FakeMainWindow main_;
  bool admin_ = true;
  // Counts how often the question was put; tests that load more than once set it back to 0 in
  // between.
  int asked_ = 0;
  TFileAssociateAnswer answer_;
};

// The whole user hive after the entries are written into an empty one. "Service" holds the program
// folder with its closing slash, and the ampersands in the key names belong to the menu captions,
// so they must match to the character.
const std::string kMenuEntriesText =
    "REGEDIT4\r\n"
    "\r\n[HKEY_CURRENT_USER\\Software]\r\n"
    "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft]\r\n"
    "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer]\r\n"
    "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\MenuExt]\r\n"
    "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\MenuExt\\- Download &this page with Mirravane]\r\n"
    "@=\"/opt/mirravane/addthis.htm\"\r\n"
    "\"Service\"=\"/opt/mirravane/\"\r\n"
    "\"Contexts\"=hex:01\r\n"
    "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\MenuExt\\- Download all &images with Mirravane]\r\n"
    "@=\"/opt/mirravane/addimg.htm\"\r\n"
    "\"Service\"=\"/opt/mirravane/\"\r\n"
    "\"Contexts\"=hex:01\r\n"
    "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\MenuExt\\- Download all &links with Mirravane]\r\n"
    "@=\"/opt/mirravane/addurl.htm\"\r\n"
    "\"Service\"=\"/opt/mirravane/\"\r\n"
    "\"Contexts\"=hex:01\r\n"
    "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\MenuExt\\- Download selected links with "
    "Mirravane]\r\n"
    "@=\"/opt/mirravane/addsellinks.htm\"\r\n"
    "\"Service\"=\"/opt/mirravane/\"\r\n"
    "\"Contexts\"=hex:10\r\n"
    "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\MenuExt\\Download selected images with "
    "Mirravane]\r\n"
    "@=\"/opt/mirravane/addselimgs.htm\"\r\n"
    "\"Service\"=\"/opt/mirravane/\"\r\n"
    "\"Contexts\"=hex:10\r\n";

// The whole machine hive with the button in place. The braced key name must equal
// kToolbarButtonGuid, which other tests append to kExtensionsKey to look the key up.
const std::string kToolbarButtonText =
    "REGEDIT4\r\n"
    "\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n"
    "\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft]\r\n"
    "\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Internet Explorer]\r\n"
    "\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Internet Explorer\\Extensions]\r\n"
    "\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Internet Explorer\\Extensions\\"
    "{7C3E5A91-4D2B-4F6E-9A18-B05D3C7E2F64}]\r\n"
    "\"ButtonText\"=\"Mirravane\"\r\n"
    "\"CLSID\"=\"{1FBA04EE-3024-11D2-8F1F-0000F87ABD16}\"\r\n"
    "\"Default Visible\"=\"Yes\"\r\n"
    "\"Exec\"=\"/opt/mirravane/mirravane\"\r\n"
    "\"HotIcon\"=\"/opt/mirravane/hoticon.ico\"\r\n"
    "\"Icon\"=\"/opt/mirravane/icon.ico\"\r\n"
    "\"MenuStatusBar\"=\"Mirravane\"\r\n"
    "\"MenuText\"=\"&Mirravane\"\r\n";

// The whole classes hive after a successful association. "%1" is quoted in the command so that a
// path with spaces stays one argument, while the ddeexec text carries it bare, as in
// "OpenFile=/home/u/My Site.mrv". The last two lines name the topic that the DDE server must
// answer to.
const std::string kAssociationText =
    "REGEDIT4\r\n"
    "\r\n[HKEY_CLASSES_ROOT\\.mrv]\r\n"
    "@=\"Mirravane Project File\"\r\n"
    "\r\n[HKEY_CLASSES_ROOT\\Mirravane Project File]\r\n"
    "@=\"Mirravane Project File\"\r\n"
    "\r\n[HKEY_CLASSES_ROOT\\Mirravane Project File\\DefaultIcon]\r\n"
    "@=\"/opt/mirravane/mirravane,1\"\r\n"
    "\r\n[HKEY_CLASSES_ROOT\\Mirravane Project File\\Shell]\r\n"
    "\r\n[HKEY_CLASSES_ROOT\\Mirravane Project File\\Shell\\Open]\r\n"
    "@=\"&Open\"\r\n"
    "\r\n[HKEY_CLASSES_ROOT\\Mirravane Project File\\Shell\\Open\\Command]\r\n"
    "@=\"\\\"/opt/mirravane/mirravane\\\" \\\"%1\\\"\"\r\n"
    "\r\n[HKEY_CLASSES_ROOT\\Mirravane Project File\\Shell\\Open\\ddeexec]\r\n"
    "@=\"OpenFile=%1\"\r\n"
    "\r\n[HKEY_CLASSES_ROOT\\Mirravane Project File\\Shell\\Open\\ddeexec\\Application]\r\n"
    "@=\"mirravane\"\r\n"
    "\r\n[HKEY_CLASSES_ROOT\\Mirravane Project File\\Shell\\Open\\ddeexec\\IfExec]\r\n"
    "@=\"\"\r\n"
    "\r\n[HKEY_CLASSES_ROOT\\Mirravane Project File\\Shell\\Open\\ddeexec\\Topic]\r\n"
    "@=\"DdeMirravaneIEServerConv\"\r\n";

}  // namespace

// ---- Browser entries ----

TEST_F(IntegrationTest, BrowserEntriesAreWrittenOnLoadAndRemovedWhenSwitchedOff) {
  // The two older entries, left by an earlier version, go with the rest.
  const std::string older[] = {"- Download &all using Mirravane", "- Download all &images using Mirravane"};
  // These stand in the hive before the first load, which must leave them alone: only switching off
  // removes them.
  for (const auto& caption : older) reg_.writeString(HKCU, std::string(kMenuExtKey) + caption, "", "old");
  // A neighbour key that removal must not touch; it is still expected in the text after switching
  // off.
  reg_.writeString(HKCU, "Software\\Other", "Kept", "yes");

  auto o = make();
  o->Load();  // FIntegrateIE defaults on
  for (const auto& caption : older) EXPECT_TRUE(reg_.keyExists(HKCU, std::string(kMenuExtKey) + caption));
  EXPECT_EQ(hiveText(HKLM), kToolbarButtonText);

  // The setter works on the hives at once, with no save or load. It deletes the entries but leaves
  // the parent keys, down to MenuExt and Extensions, standing empty.
  o->Integration->SetIntegrateIE(false);
  EXPECT_FALSE(o->Integration->IntegrateIE());
  EXPECT_EQ(hiveText(HKCU),
            "REGEDIT4\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software]\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft]\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer]\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\MenuExt]\r\n"
            "\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n"
            "\"Kept\"=\"yes\"\r\n");
  EXPECT_EQ(hiveText(HKLM),
            "REGEDIT4\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft]\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Internet Explorer]\r\n"
            "\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Internet Explorer\\Extensions]\r\n");

  // Switching on again writes the entries exactly, with the current program folder.
  reg_.deleteKey(HKCU, "Software\\Other");
  // The unrelated key had to go first, because the next comparison is with the complete hive text
  // and would fail on any extra key.
  o->Integration->SetIntegrateIE(true);
  EXPECT_EQ(hiveText(HKCU), kMenuEntriesText);
  EXPECT_EQ(hiveText(HKLM), kToolbarButtonText);

  // The option read as off removes them at the next load.
  writeConfig("[FIntegration]\r\nFIntegrateIE=0\r\n");
  auto off = make();
  // The setter is not called here: Load itself has to act on the stored 0 and clear both hives.
  off->Load();
  EXPECT_FALSE(reg_.keyExists(HKCU, std::string(kMenuExtKey) + "- Download &this page with Mirravane"));
  EXPECT_FALSE(reg_.keyExists(HKLM, std::string(kExtensionsKey) + kToolbarButtonGuid));
}

// Each hive is tried on its own, so a refusal in one must neither raise an error nor keep the
// other from being written. The locked hive's text is taken beforehand to prove that it did not
// change at all.
TEST_F(IntegrationTest, ReadOnlyHivesAreSwallowedSeparately) {
  // No access to HKEY_LOCAL_MACHINE: the menu entries come, the button does not.
  makeReadOnly(HKLM);
  const std::string lockedMachine = hiveText(HKLM);
  auto o = make();
  EXPECT_NO_THROW(o->Load());
  EXPECT_EQ(hiveText(HKCU), kMenuEntriesText);
  EXPECT_EQ(hiveText(HKLM), lockedMachine);
  // Switching off has to take effect in the option even though the machine hive still refuses
  // writes.
  EXPECT_NO_THROW(o->Integration->SetIntegrateIE(false));
  EXPECT_EQ(hiveText(HKLM), lockedMachine);
  EXPECT_FALSE(o->Integration->IntegrateIE());

  // No access to the user's hive: the button still comes.
  ASSERT_EQ(::chmod(reg_.hiveFile(HKLM).c_str(), 0644), 0);
  makeReadOnly(HKCU);
  const std::string lockedUser = hiveText(HKCU);
  EXPECT_NO_THROW(o->Integration->SetIntegrateIE(true));
  EXPECT_EQ(hiveText(HKCU), lockedUser);
  EXPECT_TRUE(reg_.keyExists(HKLM, std::string(kExtensionsKey) + kToolbarButtonGuid));
}

// ---- File association ----

TEST(FileType, ExtensionDefaultsAndValidation) {
  TempDir dir;
  RegistryStore reg(dir.path() + "/registry");
  TFileType t(reg);
  // The inner try checks the message and rethrows, so that the outer macro can still check that an
  // exception came out. With both fields empty, the missing extension is reported before the
  // missing program.
  EXPECT_THROW(
      {
        try {
          t.Validate();
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "TFileType.FileExtension has not been set");
          throw;
        }
      },
      Exception);
  // A missing leading dot is added, while one that is already there is not doubled.
  t.SetFileExtension(u"xyz");
  EXPECT_EQ(t.FileExtension(), u".xyz");
  t.SetFileExtension(u".mrv");
  EXPECT_EQ(t.FileExtension(), u".mrv");
  try {
    t.Validate();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TFileType.OpenWith has not been set");
  }
  // Nothing has been written for ".mrv" yet, so there is no type name to compare with.
  EXPECT_FALSE(t.IsAssociated());

  t.SetFileExtension(u"xyz");
  t.OpenWith = u"/usr/bin/tool.bin";
  t.UseDde = true;
  // Associate fills the fields left empty before it writes. From ".xyz" comes the type name "xyz
  // File", and from "/usr/bin/tool.bin" the DDE application "tool", without folder and ending. The
  // remaining fields get fixed defaults.
  EXPECT_TRUE(t.Associate());
  EXPECT_EQ(t.TypeName, u"xyz File");
  EXPECT_EQ(t.DdeCommand, u"[Open(%1)]");
  EXPECT_EQ(t.DdeApplication, u"tool");
  EXPECT_EQ(t.DdeTopic, u"Server");
  EXPECT_EQ(t.Verb, u"Open");
  EXPECT_EQ(t.VerbCaption, u"&Open");
  EXPECT_EQ(reg.readString(HKCR, ".xyz", ""), "xyz File");
  // Without a chosen icon the index is 0, unlike the ",1" in the program's own association.
  EXPECT_EQ(reg.readString(HKCR, "xyz File\\DefaultIcon", ""), "/usr/bin/tool.bin,0");
  EXPECT_EQ(reg.readString(HKCR, "xyz File\\Shell\\Open\\Command", ""), "\"/usr/bin/tool.bin\" \"%1\"");
  EXPECT_EQ(reg.readString(HKCR, "xyz File\\Shell\\Open\\ddeexec\\Topic", ""), "Server");
  // Only the program's own type name counts as associated.
  EXPECT_FALSE(t.IsAssociated());
  // Changing only the type name under ".xyz" turns the answer round, so the check looks at that
  // name and not at the command behind it.
  reg.writeString(HKCR, ".xyz", "", "Mirravane Project File");
  EXPECT_TRUE(t.IsAssociated());
}

// Runs a table of starts: each row resets the classes hive and the stored flag, loads, and then
// starts a second time to see whether the question returns. The question needs an administrator
// and a flag that is off.
TEST_F(IntegrationTest, AssociationOfferFollowsAdministratorAnswerAndFlag) {
  struct Case {
    const char* name;
    bool admin;
    bool notShow;
    bool otherProgram;  // ".mrv" belongs to another program
    // The first value is yes or no, the second the ticked box. Rows that must not ask still hold
    // an answer of yes, so a wrongly shown question would leave traces in the hive.
    TFileAssociateAnswer answer;
    bool asked;
    bool written;
    // Where the question was put this equals the box, also after a no. Otherwise it equals the
    // flag that was read.
    bool notShowAfter;
  };
  const Case cases[] = {
      {"yes, box ticked", true, false, true, {true, true}, true, true, true},
      {"yes, box unticked", true, false, false, {true, false}, true, true, false},
      {"no, box ticked", true, false, false, {false, true}, true, false, true},
      {"no, box unticked", true, false, false, {false, false}, true, false, false},
      {"switched off", true, true, false, {true, true}, false, false, true},
      {"not an administrator", false, false, false, {true, true}, false, false, false},
      {"not an administrator, flag on", false, true, false, {true, true}, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both keys are removed because a row that wrote the association would otherwise leave the
    // next one already associated, and nothing would be asked.
    reg_.deleteKey(HKCR, ".mrv");
    reg_.deleteKey(HKCR, "Mirravane Project File");
    if (c.otherProgram) reg_.writeString(HKCR, ".mrv", "", "OtherApp.Document");
    writeConfig(std::string("[FIntegration]\r\nFNotShowAssociate=") + (c.notShow ? "1" : "0") + "\r\n");
    admin_ = c.admin;
    answer_ = c.answer;
    asked_ = 0;
    auto o = make();
    o->Load();
    EXPECT_EQ(asked_, c.asked ? 1 : 0);
    EXPECT_EQ(o->Integration->NotShowAssociate, c.notShowAfter);
    if (c.written) {
      // Also proves that another program's claim on ".mrv" is replaced: the first row starts with
      // "OtherApp.Document" there.
      EXPECT_EQ(hiveText(HKCR), kAssociationText);
    } else {
      // A missing value and an empty one count alike here, hence the fallback to an empty string.
      EXPECT_EQ(reg_.readString(HKCR, ".mrv", "").value_or(""), c.otherProgram ? "OtherApp.Document" : "");
      EXPECT_FALSE(reg_.keyExists(HKCR, "Mirravane Project File"));
    }
    // The flag reaches config.dat at the next save and decides the next start.
    o->Save();
    // Separates the second start's count from the first one's.
    asked_ = 0;
    auto next = make();
    next->Load();
    // Only "no, box unticked" gives true. A yes leaves the type associated, a ticked box silences
    // the question, and the other rows are switched off or lack an administrator.
    const bool askedAgain = c.admin && !c.written && !c.notShowAfter;
    EXPECT_EQ(asked_, askedAgain ? 1 : 0);
  }
}

TEST_F(IntegrationTest, AssociationOfferWithoutDialogOrAccessToClassesRoot) {
  // No dialog to show: nothing is offered and the flag stays.
  OptionsEnvironment e = env();
  // An empty function stands for a program with no way to ask, which differs from a user who
  // answers no.
  e.AskAssociate = {};
  auto quiet = make(std::move(e));
  quiet->Load();
  EXPECT_FALSE(quiet->Integration->NotShowAssociate);
  EXPECT_FALSE(reg_.keyExists(HKCR, ".mrv"));

  // A failure to write the association reaches the caller of Load.
  makeReadOnly(HKCR);
  answer_ = {true, true};
  auto o = make();
  // Unlike the browser entries, whose write errors are swallowed, this error must pass through
  // Load.
  EXPECT_THROW(o->Load(), ERegistryError);
  EXPECT_EQ(asked_, 1);
  // The answer had the box ticked, yet the flag stays off because the write failed before the
  // answer could be taken over.
  EXPECT_FALSE(o->Integration->NotShowAssociate);
}

// ---- DDE server ----

namespace {

class DdeIntegrationTest : public IntegrationTest {
protected:
  // The server starts in the options' constructor, so macros can be sent before Load. The error
  // text is empty when the topic was obtained.
  std::unique_ptr<TOptions> serving() {
    OptionsEnvironment e = env();
    e.ServeDde = true;
    e.Invoker = &invoker_;
    auto o = make(std::move(e));
    EXPECT_EQ(o->Integration->DdeServerError(), "");
    return o;
  }
  // Sends through the socket client as a script or a second instance would.
  DdeSendResult send(std::string_view macro, std::string_view topic = kDdeTopic,
                     std::optional<std::string> item = std::string(kDdeItem)) {
    return sendDdeMacro("Mirravane", topic, item, macro, 5s);
  }
  // A macro ends up in exactly one of the two lists, so their sum is the number of macros carried
  // out since the lists were last cleared.
  size_t handled() const { return main_.Opened.size() + main_.LinkLists.size(); }
  // Runs the queued work on the test's own thread, which plays the main thread. The condition is
  // "at least n", so tests compare the lists afterwards to catch a surplus.
  bool pumpUntilHandled(size_t n) {
    return invoker_.pumpUntil([&] { return handled() >= n; }, 5s);
  }

  TempRuntimeDir runtime_;
  QueueInvoker invoker_;
};

}  // namespace

// A macro opens a file only if it begins with exactly "OpenFile=": other case or a leading space
// makes it a link list. The path ends at the first line end and later lines are ignored, so
// "OpenFile=/a.mrv\r\nURLCount=1..." yields "/a.mrv". A link list is split at CRLF, CR or LF, a
// closing line end adds no empty line, and the counts in it are not checked.
TEST_F(DdeIntegrationTest, MacrosThroughTheSocketOpenFilesOrCarryLinkLists) {
  auto o = serving();
  o->Load();
  struct Case {
    std::string macro;
    std::optional<std::string> openFile;  // none: a link list
    TLinkLines lines;
  };
  const Case cases[] = {
      {"OpenFile=/home/u/My Site.mrv", "/home/u/My Site.mrv", {}},
      {"OpenFile=/home/u/site.mrv\r\n", "/home/u/site.mrv", {}},
      {"OpenFile=/a.mrv\r\nURLCount=1\r\nURL0=http://x/", "/a.mrv", {}},
      {"OpenFile=", "", {}},
      {"openfile=/a.mrv", std::nullopt, {"openfile=/a.mrv"}},
      {"OPENFILE=/a.mrv", std::nullopt, {"OPENFILE=/a.mrv"}},
      {" OpenFile=/a.mrv", std::nullopt, {" OpenFile=/a.mrv"}},
      {"URLCount=1\r\nOpenFile=/a.mrv", std::nullopt, {"URLCount=1", "OpenFile=/a.mrv"}},
      {"URLCount=2\nURL0=http://a/\rURL1=http://b/\r\n", std::nullopt,
       {"URLCount=2", "URL0=http://a/", "URL1=http://b/"}},
      {"URLCount=x\r\nContentType=IMG\r\nProjectName=", std::nullopt,
       {"URLCount=x", "ContentType=IMG", "ProjectName="}},
      {"", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.macro);
    // The lists must be empty again, or the wait for one handled macro would be satisfied by the
    // previous row.
    main_.Opened.clear();
    main_.LinkLists.clear();
    main_.Calls.clear();
    DdeSendResult r = send(c.macro);
    ASSERT_TRUE(r) << r.error;
    ASSERT_TRUE(pumpUntilHandled(1));
    if (c.openFile) {
      EXPECT_EQ(main_.Opened, (std::vector<std::string>{*c.openFile}));
      // The two events name different senders: the options object for a file, the server
      // conversation for a link list.
      EXPECT_EQ(main_.SendersOf("OnIntegrationOpenFile"), (std::vector<void*>{o.get()}));
      EXPECT_TRUE(main_.LinkLists.empty());
    } else {
      ASSERT_EQ(main_.LinkLists.size(), 1u);
      EXPECT_EQ(main_.LinkLists[0].Lines, c.lines);
      EXPECT_EQ(main_.LinkLists[0].Sender, &o->Integration->DdeServerConv);
      EXPECT_FALSE(main_.LinkLists[0].AddSelTemplate);
      EXPECT_TRUE(main_.LinkLists[0].AddStartDownload);
      EXPECT_TRUE(main_.Opened.empty());
    }
  }
  // The link-list flags are the options' current ones.
  o->Integration->WhenAddSelTemplate = true;
  o->Integration->WhenAddStartDownload = false;
  main_.LinkLists.clear();
  ASSERT_TRUE(send("URLCount=0"));
  ASSERT_TRUE(invoker_.pumpUntil([&] { return !main_.LinkLists.empty(); }, 5s));
  EXPECT_TRUE(main_.LinkLists[0].AddSelTemplate);
  EXPECT_FALSE(main_.LinkLists[0].AddStartDownload);
}

// Refused requests use the path "/a.mrv", which must not turn up in the final list. Accepted ones
// use "/b.mrv" and "/c.mrv", and one link list fills the message limit.
TEST_F(DdeIntegrationTest, NamesAreCheckedAndTheSizeIsCapped) {
  auto o = serving();
  // Only this user reaches the socket.
  const std::string socket = ddeSocketPath("Mirravane");
  struct stat st {};
  ASSERT_EQ(::stat(fs::path(socket).parent_path().c_str(), &st), 0);
  // The folder holding the socket gives rights to its owner alone, and the next check makes sure
  // that the owner is this user.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(o->Integration->DdeServerConv.Name, "DdeMirravaneIEServerConv");
  EXPECT_EQ(o->Integration->DdeServerItem.Name, "DdeMirravaneIEServerItem");

  // The error has to name the refused topic, so that the sender can see what was wrong.
  DdeSendResult wrongTopic = send("OpenFile=/a.mrv", "System");
  EXPECT_FALSE(wrongTopic);
  EXPECT_NE(wrongTopic.error.find("System"), std::string::npos) << wrongTopic.error;
  EXPECT_FALSE(send("OpenFile=/a.mrv", kDdeTopic, std::string("OtherItem")));
  EXPECT_FALSE(sendDdeMacro("OtherProgram", kDdeTopic, std::string(kDdeItem), "OpenFile=/a.mrv", 5s));

  // Names are compared without case; a request may name no item.
  ASSERT_TRUE(sendDdeMacro("MIRRAVANE", "ddemirravaneieserverconv", std::string("DDEMIRRAVANEIESERVERITEM"),
                           "OpenFile=/b.mrv", 5s));
  ASSERT_TRUE(send("OpenFile=/c.mrv", kDdeTopic, std::nullopt));

  // The three names count towards the message limit together with the macro, so their lengths are
  // taken off it.
  const size_t names = std::string("Mirravane").size() + std::string(kDdeTopic).size() +
                       std::string(kDdeItem).size();
  const std::string largest = "URLCount=1\r\nURL0=http://x/" + std::string(kDdeMaxMessage - names - 26, 'a');
  ASSERT_TRUE(send(largest));
  DdeSendResult tooLarge = send(largest + "a");
  EXPECT_FALSE(tooLarge);
  ASSERT_TRUE(pumpUntilHandled(3));
  // Runs whatever is still queued after the third macro, so that a wrongly accepted request would
  // show in the lists.
  invoker_.processPending();
  EXPECT_EQ(main_.Opened, (std::vector<std::string>{"/b.mrv", "/c.mrv"}));
  ASSERT_EQ(main_.LinkLists.size(), 1u);
  // The second line is the macro without "URLCount=1" and its line end, which are 12 characters;
  // nothing of the padding was cut.
  EXPECT_EQ(main_.LinkLists[0].Lines[1].size(), largest.size() - 12);
}

TEST_F(DdeIntegrationTest, AMacroSentWhileTheOptionsLoadIsServedAfterwards) {
  OptionsEnvironment e = env();
  e.ServeDde = true;
  e.Invoker = &invoker_;
  // Both locals are captured by reference, so they must be declared before the options that hold
  // the callback.
  std::vector<std::string> openedAtBusyEnd;
  bool sent = false;
  // Load calls this on the test's thread. While send() blocks that thread, the acknowledgement can
  // only arrive if the server does not need it.
  e.ShowBusy = [&](bool on) {
    if (on) {
      // The acknowledgement comes at once; the macro waits for the main thread.
      sent = static_cast<bool>(send("OpenFile=/during/load.mrv"));
    } else {
      openedAtBusyEnd = main_.Opened;
    }
  };
  auto o = make(std::move(e));
  o->Load();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(openedAtBusyEnd.empty());
  // Load has returned and the macro is still waiting: only the pump below delivers it.
  EXPECT_TRUE(main_.Opened.empty());
  ASSERT_TRUE(pumpUntilHandled(1));
  EXPECT_EQ(main_.Opened, (std::vector<std::string>{"/during/load.mrv"}));
}

TEST_F(DdeIntegrationTest, OneInstanceServesAndFreeingTheOptionsWithdrawsTheTopic) {
  auto first = serving();
  OptionsEnvironment e = env();
  e.ServeDde = true;
  e.Invoker = &invoker_;
  // Built directly and not with serving(), which expects to obtain the topic, while this instance
  // must find it taken.
  auto second = std::make_unique<TOptions>(std::move(e));
  EXPECT_FALSE(second->Integration->DdeServerConv.Serving());
  EXPECT_NE(second->Integration->DdeServerError().find("another instance"), std::string::npos)
      << second->Integration->DdeServerError();
  EXPECT_TRUE(isOtherInstanceRunning("mirravane"));

  // A macro queued but not yet run when the options go is dropped.
  ASSERT_TRUE(send("OpenFile=/late.mrv"));
  // Frees the options while their macro is still queued. Running the queue afterwards must neither
  // reach the freed object nor call the window.
  first.reset();
  invoker_.processPending();
  EXPECT_TRUE(main_.Opened.empty());
  // The second instance is still alive here, but it does not take over the topic that the first
  // gave up.
  EXPECT_FALSE(send("OpenFile=/a.mrv"));
  EXPECT_FALSE(isOtherInstanceRunning("mirravane", 1s));
}

TEST_F(DdeIntegrationTest, TheCommandLineSenderHandsAMacroToTheRunningInstance) {
  // The program beside this test's build folder (tests run in build/options).
  const std::string program = fs::absolute("../app/mirravane").string();
  if (!fs::exists(program)) GTEST_SKIP() << "the program is not built";
  auto o = serving();
  // Runs the program as a child and returns its exit code, or -1 if it did not exit normally.
  // Waiting blocks the thread that would pump the queue, which works because a macro is
  // acknowledged before it is carried out. A failed exec ends the child with 127 through _exit, so
  // it does not go on running the test program.
  auto run = [&](const std::string& macro) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(program.c_str(), program.c_str(), "--dde-send", macro.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run("URLCount=1\r\nURL0=http://example.com/\r\nContentType=IMG"), 0);
  EXPECT_EQ(run("OpenFile=/home/u/My Site.mrv"), 0);
  // Both macros were acknowledged to the child processes but have been waiting in the queue until
  // now.
  ASSERT_TRUE(pumpUntilHandled(2));
  ASSERT_EQ(main_.LinkLists.size(), 1u);
  EXPECT_EQ(main_.LinkLists[0].Lines, (TLinkLines{"URLCount=1", "URL0=http://example.com/", "ContentType=IMG"}));
  EXPECT_EQ(main_.Opened, (std::vector<std::string>{"/home/u/My Site.mrv"}));
  o.reset();
  // With the server gone the sender has to report failure through its exit code.
  EXPECT_EQ(run("OpenFile=/x.mrv"), 1);
}

// ---- Clipboard monitor ----

namespace {

class FakeClipboard : public ClipboardSource {
public:
  bool HasText() override { return text.has_value(); }
  // The failure comes after HasText has said yes, as when another program takes the clipboard in
  // between. Without text this must not be called, since the empty optional would be read.
  std::u16string Text() override {
    if (fail) throw Exception("clipboard locked");
    return *text;
  }
  std::optional<std::u16string> text;  // none: an image
  bool fail = false;
};

class FakeTimer : public TickTimer {
public:
  void SetOnTimer(std::function<void()> f) override { onTimer = std::move(f); }
  void SetEnabled(bool e) override { enabled = e; }
  // Fires one tick by hand. The assertion catches a timer that an earlier tick failed to start
  // again.
  void tick() {
    ASSERT_TRUE(enabled);
    onTimer();
  }
  std::function<void()> onTimer;
  bool enabled = false;
};

}  // namespace

// A URL needs one of the schemes, in either case, followed by "://" at the very start. An empty
// list passes AllLinesAreUrls, so callers must treat empty text themselves. Splitting keeps blank
// lines in the middle, and these then fail the test.
TEST(UrlTests, UrlTextAndLines) {
  EXPECT_TRUE(IsUrlText(u"http://a/"));
  EXPECT_TRUE(IsUrlText(u"HTTPS://A/"));
  EXPECT_TRUE(IsUrlText(u"Ftp://a"));
  EXPECT_FALSE(IsUrlText(u" http://a/"));
  EXPECT_FALSE(IsUrlText(u"mailto:a@b"));
  EXPECT_FALSE(IsUrlText(u"http:/a"));
  EXPECT_TRUE(AllLinesAreUrls({}));
  EXPECT_FALSE(AllLinesAreUrls({u"http://a/", u"", u"http://b/"}));
  EXPECT_EQ(SplitTextLines(u"a\r\nb\nc\rd\r\n"), (std::vector<std::u16string>{u"a", u"b", u"c", u"d"}));
  EXPECT_EQ(SplitTextLines(u"a\r\n\r\nb"), (std::vector<std::u16string>{u"a", u"", u"b"}));
  EXPECT_TRUE(SplitTextLines(u"").empty());
}

namespace {

class ClipboardTest : public IntegrationTest {
protected:
  // The options keep pointers to both fakes and touch the timer when they are destroyed, so they
  // have to go before the fixture does.
  std::unique_ptr<TOptions> watching() {
    OptionsEnvironment e = env();
    e.Clipboard = &clip;
    e.ClipboardTimer = &timer;
    return make(std::move(e));
  }
  FakeClipboard clip;
  FakeTimer timer;
};

}  // namespace

// The steps build on each other through the remembered clipboard text, so their order matters.
// Text equal to the remembered one is skipped, whether or not it was handed over the first time.
TEST_F(ClipboardTest, MonitorTable) {
  auto o = watching();
  o->Load();
  TIntegration& i = *o->Integration;
  // The timer runs although monitoring is still off; the option is looked at within the tick.
  EXPECT_TRUE(timer.enabled);

  struct Step {
    const char* what;
    std::optional<std::u16string> clipboard;
    std::optional<std::u16string> handed;  // none: nothing handed over
  };
  // Plays each step as one tick. The list is cleared first, so whatever is found in it comes from
  // this tick, and the timer must be running again afterwards.
  auto run = [&](std::initializer_list<Step> steps) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.what);
      main_.LinkLists.clear();
      clip.text = s.clipboard;
      timer.tick();
      EXPECT_TRUE(timer.enabled);
      if (s.handed) {
        ASSERT_EQ(main_.LinkLists.size(), 1u);
        EXPECT_EQ(main_.LinkLists[0].Text, *s.handed);
        EXPECT_EQ(main_.LinkLists[0].Sender, &i);
      } else {
        EXPECT_TRUE(main_.LinkLists.empty());
      }
    }
  };

  // Monitoring off: nothing handed over, nothing remembered.
  run({{"off", u"http://example.com/page", std::nullopt}});
  // Had the text been remembered while monitoring was off, the same page would be taken for old
  // once it is switched on.
  EXPECT_EQ(i.LastClipboardText, u"");
  // Switching it on with URLs on the clipboard hands them over at the next tick.
  i.MonitorClipboard = true;
  run({
      {"switched on", u"http://example.com/page", u"http://www.example.com/page\r\n"},
      {"same text again", u"http://example.com/page", std::nullopt},
      {"zip refused by default", u"http://example.com/file.zip", std::nullopt},
      {"two URLs, one filtered", u"http://a.com/x.mp3\r\nftp://b.com/y.txt\r\n", u"ftp://www.b.com/y.txt\r\n"},
      {"one line is not a URL", u"http://a.com/\r\nhello", std::nullopt},
      {"that text is remembered", u"http://a.com/\r\nhello", std::nullopt},
      {"capital letters pass the test", u"HTTP://WWW.EXAMPLE.COM/Index.HTML#top", u"http://www.example.com/Index.HTML\r\n"},
      {"an image clears the remembered text", std::nullopt, std::nullopt},
      {"the earlier URL again", u"HTTP://WWW.EXAMPLE.COM/Index.HTML#top", u"http://www.example.com/Index.HTML\r\n"},
      {"a blank line breaks the list", u"http://a.com/\r\n\r\nhttp://b.com/", std::nullopt},
  });

  i.ClipboardUsage = ecbfAcceptOnly;
  // The extension is compared without case, so "MP3" matches. It is sought as a part of the listed
  // text, which is why "mp" is accepted as well.
  run({
      {"accept only: listed", u"http://a.com/song.MP3\nhttp://a.com/page.htm", u"http://www.a.com/song.MP3\r\n"},
      {"accept only: 'mp' lies inside 'mp3'", u"http://a.com/clip.mp", u"http://www.a.com/clip.mp\r\n"},
      {"accept only: no extension is always taken", u"http://a.com/dir/", u"http://www.a.com/dir/\r\n"},
  });
  i.ClipboardUsage = static_cast<TNimbClipBoardFilter>(5);
  run({{"out of range usage takes only names without extension", u"http://a.com/x.htm\r\nhttp://a.com/y",
        u"http://www.a.com/y\r\n"}});

  // A failed read, or an unbound event: nothing, and the timer goes on.
  i.ClipboardUsage = ecbfDoNotAccept;
  // The read fails after the earlier steps, so the remembered text must still be that of the last
  // successful one.
  clip.fail = true;
  run({{"read fails", u"http://fails.com/", std::nullopt}});
  EXPECT_EQ(i.LastClipboardText, u"http://a.com/x.htm\r\nhttp://a.com/y");
  clip.fail = false;
  // With no handler there is nobody to hand the URL to, but the text is remembered all the same
  // and would not be offered later.
  o->IntegrationOnClipboardLink = nullptr;
  run({{"unbound", u"http://unbound.com/", std::nullopt}});
  EXPECT_EQ(i.LastClipboardText, u"http://unbound.com/");
}

// The timer is off while the handler runs, so a slow handler cannot be entered again by another
// tick. It must come back on even when the handler throws, and the inner block ends the options'
// life so that the final state can be checked.
TEST_F(ClipboardTest, TimerIsStoppedDuringItsTickAndWhenTheOptionsGo) {
  {
    auto o = watching();
    o->Integration->MonitorClipboard = true;
    std::vector<bool> enabledInHandler;
    o->IntegrationOnClipboardLink = [&](void*, const std::u16string&, bool, bool) {
      enabledInHandler.push_back(timer.enabled);
      throw Exception("handler failed");
    };
    clip.text = u"http://a.com/";
    timer.tick();
    EXPECT_EQ(enabledInHandler, (std::vector<bool>{false}));
    EXPECT_TRUE(timer.enabled);
  }
  EXPECT_FALSE(timer.enabled);
  // The callback is cleared as well as the timer stopped, because it would otherwise refer to the
  // freed options.
  EXPECT_FALSE(timer.onTimer);
}

// ---- Registry writes at start ----

namespace {

// Options whose config.dat and hives are in files; documents in docs.
OptionsEnvironment onFakeFiles(FakeFileLayer& files, RegistryStore& reg, const TempDir& docs) {
  OptionsEnvironment e;
  e.ConfigFolder = "/config";
  e.Files = &files;
  e.Registry = &reg;
  e.DocumentsFolder = [&docs] { return docs.path(); };
  e.ProgramPath = kProgram;
  return e;
}

}  // namespace

TEST(OptionsStart, EachHiveIsWrittenOnceAtTheFirstStartAndNotAtTheNext) {
  FakeFileLayer files;
  // The store writes through the same fake layer, which is what lets the test count the writes to
  // each hive.
  RegistryStore reg("/config/registry", &files);
  TempDir docs;
  // One complete run of the program: the options are built, loaded, saved and freed again. The
  // answer is yes with the box unticked, so only the existing association keeps the second run
  // from asking.
  auto start = [&] {
    OptionsEnvironment e = onFakeFiles(files, reg, docs);
    e.IsAdministrator = [] { return true; };
    e.AskAssociate = [] { return TFileAssociateAnswer{true, false}; };
    TOptions o(std::move(e));
    o.Load();
    o.Save();
  };
  start();
  // Many keys go into each hive, yet its file is written once, so the changes must be gathered
  // before they are stored.
  for (RegistryHive hive : {HKCR, HKCU, HKLM}) EXPECT_EQ(files.writes(reg.hiveFile(hive)), 1) << reg.hiveFile(hive);
  EXPECT_TRUE(reg.keyExists(HKCR, "Mirravane Project File\\Shell\\Open\\ddeexec\\Topic"));
  EXPECT_TRUE(reg.keyExists(HKLM, std::string(kExtensionsKey) + kToolbarButtonGuid));
  // Everything is in place at the next start: only config.dat is written.
  start();
  for (RegistryHive hive : {HKCR, HKCU, HKLM}) EXPECT_EQ(files.writes(reg.hiveFile(hive)), 1) << reg.hiveFile(hive);
  // One write for each of the two saves.
  EXPECT_EQ(files.writes("/config/config.dat"), 2);
}

TEST(OptionsStart, AnUnreadableHiveIsNotWrittenOverAndTheProxyFallsBack) {
  FakeFileLayer files;
  RegistryStore reg("/config/registry", &files);
  const std::string hive = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Mine]\r\n";
  files.putFile(reg.hiveFile(HKCU), hive);
  // The file exists but cannot be read. Taking that for an empty hive and saving the new entries
  // would destroy the user's keys.
  files.fail(FakeFileLayer::Op::Read, reg.hiveFile(HKCU), EIO);
  EnvGuard proxy("http_proxy", "http://envproxy:3128/");
  TempDir docs;
  TOptions o(onFakeFiles(files, reg, docs));
  o.Load();
  // The host is taken out of the variable's URL, without scheme, port and slash.
  EXPECT_EQ(o.ProxyHTTP->Address, "envproxy");
  EXPECT_EQ(files.writes(reg.hiveFile(HKCU)), 0);
  EXPECT_EQ(files.fileBytes(reg.hiveFile(HKCU)), hive);
  EXPECT_EQ(files.writes(reg.hiveFile(HKLM)), 1);  // the other hive gets its entries
}
