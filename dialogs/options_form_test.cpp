/*
 * Drives the options dialog through its real controls and checks what reaches the options object
 * and the saved configuration. The fixture loads the options with values away from their defaults,
 * opens a form on them, presses OK or another way out, and compares either single fields or the
 * whole saved text. Error messages, file requests and opened addresses are recorded in lists
 * instead of reaching the user. Handlers for modal dialogs are registered before the call that
 * shows the dialog. A form is filled once when made, so options are set before open(), and edits
 * are looked for in the options only after ok().
 */
#include "dialogs/options_form.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "dialogs/compiler_finder.h"
#include "dialogs/dialogs_test_support.h"
#include "foundation/main_thread_invoker.h"
#include "options/options.h"
#include "platform/dial_up_backend_fake.h"
#include "platform/registry_store.h"

namespace mv::test {
namespace {

using namespace std::chrono_literals;
using mv::dlg::delayPosition;
using mv::dlg::hotKeyFromKeySequence;
using mv::dlg::keySequenceFromHotKey;
using mv::dlg::parseTimeText;
using mv::dlg::timeText;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, not
// an error.
std::string readAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Options over a temporary config folder with a phone book of two entries, set
// away from their defaults with values every control can show.
class OptionsFormTest : public OptionsDialogTest {
protected:
  // The base fixture goes first because the options and the dial-up fake are used right after it.
  // Both must be ready before a form is made, since the form fills its controls in its
  // constructor.
  void SetUp() override {
    OptionsDialogTest::SetUp();
    dialUp.setEntries({"Home", "Office"});
    setNonDefaults(*options);
  }
  // The form holds a reference to the options, so it is destroyed before the base fixture is torn
  // down.
  void TearDown() override {
    form.reset();
    OptionsDialogTest::TearDown();
  }

  // Single values are overwritten, so a test can call this again to undo changes to them. The
  // lists are not cleared: every call appends two more programs to each of the three lists and one
  // more image filter.
  void setNonDefaults(TOptions& o) {
    o.InternetConnection->UseMSIECookies = false;
    o.InternetConnection->AllowLocalConnectionOnly = false;
    o.InternetConnection->AgentIdentify = EaitQuisdrane;
    // The byte E9 on its own is not valid UTF-8. A round trip through the line edit has to give
    // back this same byte, or the saved texts would differ.
    o.InternetConnection->CustomAgentIdentify = "Caf\xE9 agent";
    o.InternetDialUp->Enabled = true;
    o.InternetDialUp->PauseWhenNotConnected = true;
    // Lower case on purpose: the phone book spells the entry "Office", so the form has to match it
    // without regard to case.
    o.InternetDialUp->Connection = "office";
    o.InternetDialUp->Username = "dial-user";
    o.InternetDialUp->Password = "dial-secret";
    o.InternetDialUp->SetRetryBrokenConnection(7);
    o.InternetDialUp->SetIntervalBetweenRetries(42);
    o.InternetDisconnect->DisconnectWhenDownloadsComplete = true;
    o.InternetDisconnect->DisconnectAt = true;
    // Times are fractions of a day: 21:30 is 1290 minutes, and 1290 / 1440 is about 0.896.
    o.InternetDisconnect->DisconnectAtTime = (21 * 60 + 30) / 1440.0;
    o.InternetDisconnect->ExitAt = false;
    // The time is set although ExitAt is off, so a round trip also shows that the time of an
    // unticked box is kept.
    o.InternetDisconnect->ExitAtTime = (6 * 60 + 5) / 1440.0;
    o.InternetDisconnect->SaveDownloadsBeforeExit = true;
    o.ProxyHTTP->Version = svSocks4A;
    o.ProxyHTTP->Address = "proxy.test";
    o.ProxyHTTP->Port = 3128;
    o.ProxyHTTP->User = "pu";
    o.ProxyHTTP->Password = "pp";
    o.ProxyFTP->Version = svSocks5;
    o.ProxyFTP->Address = "ftp-proxy.test";
    o.ProxyFTP->Port = 21;
    o.ProxyFTP->PasvMode = true;
    for (TUtilityApps* list : {o.ExtBrowsers.get(), o.ExtViewers.get(), o.ExtEditors.get()}) {
      TUtilityApp* a = list->Add();
      a->Caption = "First";
      a->File = "/usr/bin/first";
      a->HotKey = 0x0341;  // Shift+Ctrl+A
      // The form declares no control for the window style. The value can survive OK only if the
      // working copy carries it along.
      a->WindowStyle = 2;
      a->Enabled = true;
      TUtilityApp* b = list->Add();
      b->Caption = "Second";
      b->File = "/opt/second";
    }
    o.Directories->SetDownDirectory(path("down"));
    o.Directories->DiskSpaceLimit = 250;
    o.Integration->MonitorClipboard = true;
    o.Integration->SetIntegrateIE(false);
    o.Integration->WhenAddSelTemplate = true;
    o.Integration->WhenAddStartDownload = false;
    o.Integration->ClipboardUsage = ecbfAcceptOnly;
    o.Integration->ClipboardFilter = "zip;exe";
    o.Confirmation->ClosingApp = true;
    o.Confirmation->DeletingFiles = true;
    o.Confirmation->BaseUrlChanged = true;
    o.HTMLCompiler->FileName = "/usr/bin/mirravane-chmc";
    o.HTMLCompiler->FullSearch = true;
    // 4 is one of the styles a radio button stands for, so it comes back unchanged; the clamping
    // cases use 7 for one that does not.
    o.SetGUIStyle(4);
    o.ImageViewer->SlideShow.Sequence = SSBackWard;
    o.ImageViewer->SlideShow.AutoRepeat = false;
    // 45000 is an entry of the delay table, at position 17. A delay between two entries would come
    // back changed.
    o.ImageViewer->SlideShow.Delay = 45000;
    o.ImageViewer->SlideShow.DelayTip = true;
    // Width and height are multiples of ten because the tracks count in tens: 120 is position 12,
    // 90 is position 9.
    o.ImageViewer->Thumbnails.Width = 120;
    o.ImageViewer->Thumbnails.Height = 90;
    o.ImageViewer->Thumbnails.ThumbBorder = 4;
    TImageFilter* f = o.ImageViewer->ImageFilters.Add();
    f->Name = u"Big";
    f->FileSizeLarger = true;
    f->FileSizeLargerValue = 500;
  }

  // config.dat as Save writes it now, its sections in name order.
  std::string saved() {
    // Reading the state has a side effect: the options are written to disk on each call.
    options->Save();
    // The map sorts by section name, so two texts compare equal whatever order the sections were
    // written in. Lines ahead of the first section are gathered under the empty name, which sorts
    // first.
    std::map<std::string, std::string> sections;
    std::istringstream in(readAll(options->ConfigFileName()));
    std::string section;
    for (std::string line; std::getline(in, line);) {
      // The header line becomes the key and is then appended as the first line of its own section,
      // so the joined text still contains it.
      if (!line.empty() && line[0] == '[') section = line;
      sections[section] += line + "\n";
    }
    std::string text;
    for (const auto& [name, lines] : sections) text += lines;
    return text;
  }
  // Replaces any form left from an earlier call. The new form is built before the old one is
  // destroyed, so for a moment both refer to the same options.
  TOptionsForm& open() {
    form = std::make_unique<TOptionsForm>(*options);
    // Recording the address keeps the "click here" link from starting xdg-open during the run.
    form->OpenAddress = [this](const std::string& a) { opened.push_back(a); };
    return *form;
  }
  // Closes the form with OK as the button does; true when it closed.
  bool ok() {
    // The form has to be shown first. A form that was never shown is not visible either, and a
    // refused OK would then look like a closed form.
    form->show();
    form->OkBtn->click();
    return !form->isVisible();
  }

  std::unique_ptr<TOptionsForm> form;
  std::vector<std::string> opened;
};

// Compares the whole saved text before and after, so an option that a page loads but writes back
// differently shows up without being named here.
TEST_F(OptionsFormTest, OkWithoutChangesStoresEveryOptionAsLoaded) {
  const std::string before = saved();
  open();
  EXPECT_EQ(form->IDialConnectionsCombo->currentText(), "Office");  // found without regard to case
  ASSERT_TRUE(ok());
  EXPECT_EQ(form->result(), QDialog::Accepted);
  // OK has stored "Office". Putting the old spelling back leaves the texts equal if nothing else
  // changed.
  options->InternetDialUp->Connection = "office";  // stored as the list spells it
  EXPECT_EQ(saved(), before);
  // The hot key has been through a key sequence and back on its way through the browser page.
  EXPECT_EQ(options->ExtBrowsers->GetItem(0)->HotKey, 0x0341);
  EXPECT_EQ(options->ExtViewers->Count(), 2);
}

// A control can only hold what its range or list allows, so opening the form and pressing OK
// changes stored values outside it, even when the user touches nothing.
TEST_F(OptionsFormTest, OkWithoutChangesClampsValuesToTheControls) {
  struct Case {
    const char* name;
    std::function<void(TOptions&)> set;
    std::function<void(TOptions&)> check;
  };
  // Delays go up to the next table entry: 4500 lies between 4000 and 5000 and becomes 5000. Beyond
  // the last entry the last one is taken. Thumbnail sizes go down to a full ten, so 125 becomes
  // 120, and are held within limits: 1000 becomes 150 and 5 becomes 20.
  const Case cases[] = {
      {"disk limit above", [](TOptions& o) { o.Directories->DiskSpaceLimit = 5000; },
       [](TOptions& o) { EXPECT_EQ(o.Directories->DiskSpaceLimit, 1000); }},
      {"disk limit below", [](TOptions& o) { o.Directories->DiskSpaceLimit = 1; },
       [](TOptions& o) { EXPECT_EQ(o.Directories->DiskSpaceLimit, 5); }},
      {"proxy port", [](TOptions& o) { o.ProxyHTTP->Port = 20000; },
       [](TOptions& o) { EXPECT_EQ(o.ProxyHTTP->Port, 10000); }},
      {"unknown connection", [](TOptions& o) { o.InternetDialUp->Connection = "gone"; },
       [](TOptions& o) { EXPECT_EQ(o.InternetDialUp->Connection, ""); }},
      {"delay between entries", [](TOptions& o) { o.ImageViewer->SlideShow.Delay = 4500; },
       [](TOptions& o) { EXPECT_EQ(o.ImageViewer->SlideShow.Delay, 5000); }},
      {"delay beyond the table", [](TOptions& o) { o.ImageViewer->SlideShow.Delay = 999999999; },
       [](TOptions& o) { EXPECT_EQ(o.ImageViewer->SlideShow.Delay, 864000000); }},
      {"style outside the three", [](TOptions& o) { o.SetGUIStyle(7); },
       [](TOptions& o) { EXPECT_EQ(o.GUIStyle(), 3); }},
      {"thumbnail width above", [](TOptions& o) { o.ImageViewer->Thumbnails.Width = 1000; },
       [](TOptions& o) { EXPECT_EQ(o.ImageViewer->Thumbnails.Width, 150); }},
      {"thumbnail width not a tenfold", [](TOptions& o) { o.ImageViewer->Thumbnails.Width = 125; },
       [](TOptions& o) { EXPECT_EQ(o.ImageViewer->Thumbnails.Width, 120); }},
      {"thumbnail height below", [](TOptions& o) { o.ImageViewer->Thumbnails.Height = 5; },
       [](TOptions& o) { EXPECT_EQ(o.ImageViewer->Thumbnails.Height, 20); }},
      {"thumbnail border", [](TOptions& o) { o.ImageViewer->Thumbnails.ThumbBorder = 0; },
       [](TOptions& o) { EXPECT_EQ(o.ImageViewer->Thumbnails.ThumbBorder, 1); }},
      {"custom identity", [](TOptions& o) { o.InternetConnection->AgentIdentify = EaitCustom; },
       [](TOptions& o) { EXPECT_EQ(o.InternetConnection->AgentIdentify, EaitCustom); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(*options);
    open();
    ASSERT_TRUE(ok());
    c.check(*options);
    // Restores the single values so that one case does not carry over into the next. The program
    // and filter lists grow by another set each time, which no check here depends on.
    setNonDefaults(*options);
  }
}

// Edits something on many pages and then leaves by each of the three ways. The saved text must
// stay the same and the result must be Rejected each time.
TEST_F(OptionsFormTest, CancelEscapeAndTheCloseBoxWriteNothing) {
  const std::string before = saved();
  for (int way = 0; way < 3; ++way) {
    open();
    form->show();
    form->IConUseIECookiesChk->setChecked(true);
    form->IDialEnabledCHK->setChecked(false);
    form->IDisconectAtTimeEdt->setText("01:02");
    form->HttpProxy.Address->setText("other");
    form->TBrowserAddBtn->click();
    form->ADirFreeSpin->setValue(900);
    form->AIntFilterMemo->setPlainText("x");
    form->VTNetRadio->setChecked(true);
    form->IS_DelayTrack->setValue(0);
    form->Thumbnails->IT_BorderTrack->setValue(15);
    // Changes the working copy directly, without the editor. If the form shared the list with the
    // options, the filter would vanish from the saved text.
    form->ImageFilters.Clear();
    if (way == 0) form->CancelBtn->click();
    else if (way == 1) pressKey(form.get(), Qt::Key_Escape);
    else form->close();
    EXPECT_FALSE(form->isVisible()) << way;
    EXPECT_EQ(form->result(), QDialog::Rejected) << way;
    EXPECT_EQ(saved(), before) << way;
  }
}

TEST_F(OptionsFormTest, EditedValuesLandOnOk) {
  int styleEvents = 0;
  // Counts the style notifications: one is expected when the style really changes, none when the
  // same style is stored again.
  options->OnToolbarStyle = [&](void*) { ++styleEvents; };
  const std::string before = saved();
  open();
  TOptionsForm& f = *form;
  f.IConUseIECookiesChk->setChecked(true);
  // The enum value is used as the combo index, so this entry's position in the list and its enum
  // value must stay equal.
  f.IConStandardIdentityCombo->setCurrentIndex(EaitAnonymous);
  f.IDialConnectionsCombo->setCurrentIndex(0);
  f.IDialEnabledCHK->setChecked(false);
  // Unticking the dial-up box has to disable every control that depends on it at once, not only
  // after OK.
  for (QWidget* w : std::initializer_list<QWidget*>{f.IDialConnectionsCombo, f.IDialUsernameEdt, f.IDialPasswordEdt,
                                                    f.IDialRetrySpin, f.IDialRetryIntervalSpin, f.IDialCheckCHK})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // Disabling a spin box stops only the user; setValue still works, and the value is expected in
  // the options after OK.
  f.IDialRetrySpin->setValue(3);
  f.IDisconectExitAtChk->setChecked(true);
  EXPECT_TRUE(f.IDisconectExitAtTimeEdt->isEnabled());
  f.IDisconectExitAtTimeEdt->setText("07:05");
  f.HttpProxy.Version[0]->setChecked(true);
  f.FtpProxy.Port->setValue(2121);
  f.IPFTPPasvModeChk->setChecked(false);
  f.ADirFreeSpin->setValue(777);
  // setNonDefaults does not set this limit, so the value shown is the one the options held before
  // it ran.
  EXPECT_EQ(f.ADirUnsizedLimitSpin->value(), 8192);
  f.ADirUnsizedLimitSpin->setValue(20000);
  f.AIntFilterCombo->setCurrentIndex(0);
  f.AIntFilterMemo->setPlainText("rar;7z");
  f.AConCloseWiz->setChecked(true);
  f.CompilerNameEdt->setText("/opt/mirravane-chmc");
  f.VTNetRadio->setChecked(true);
  f.Is_RandomRadio->setChecked(true);
  // Position 3 of the delay table is 500 milliseconds, after 0, 30 and 100.
  f.IS_DelayTrack->setValue(3);
  EXPECT_EQ(f.IS_DelayEdt->text(), "500");
  // Position 5 stands for a width of 50, which is what the options must hold after OK.
  f.Thumbnails->IT_WidthTrack->setValue(5);
  f.Thumbnails->IT_StretchChk->setChecked(true);
  ASSERT_EQ(f.ImageFiltersEditor->ImageFiltersList->count(), 1);
  f.ImageFiltersEditor->ImageFiltersList->setCurrentRow(0);
  f.ImageFiltersEditor->Refresh();
  f.ImageFiltersEditor->RemoveBtn->click();  // the question is answered OK
  EXPECT_EQ(f.ImageFiltersEditor->ImageFiltersList->count(), 0);
  EXPECT_EQ(saved(), before);  // nothing lands before OK

  ASSERT_TRUE(ok());
  TOptions& o = *options;
  EXPECT_TRUE(o.InternetConnection->UseMSIECookies);
  EXPECT_EQ(o.InternetConnection->AgentIdentify, EaitAnonymous);
  EXPECT_FALSE(o.InternetDialUp->Enabled);
  EXPECT_EQ(o.InternetDialUp->Connection, "Home");  // stored though disabled
  EXPECT_EQ(o.InternetDialUp->Username, "dial-user");
  EXPECT_EQ(o.InternetDialUp->RetryBrokenConnection(), 3);
  EXPECT_TRUE(o.InternetDisconnect->ExitAt);
  // Hour and minute are compared instead of the raw number, because 7:05 is 425 / 1440 of a day
  // and has no exact binary form.
  EXPECT_EQ(DecodeDateTime(o.InternetDisconnect->ExitAtTime).hour, 7);
  EXPECT_EQ(DecodeDateTime(o.InternetDisconnect->ExitAtTime).minute, 5);
  EXPECT_EQ(o.ProxyHTTP->Version, svNoSocks);
  EXPECT_EQ(o.ProxyFTP->Port, 2121);
  EXPECT_FALSE(o.ProxyFTP->PasvMode);
  EXPECT_EQ(o.Directories->DiskSpaceLimit, 777);
  EXPECT_EQ(o.Directories->UnsizedDownloadLimit, 20000);
  EXPECT_EQ(o.Integration->ClipboardUsage, ecbfDoNotAccept);
  EXPECT_EQ(o.Integration->ClipboardFilter, "rar;7z");
  EXPECT_TRUE(o.Confirmation->QuittingWizard);
  EXPECT_TRUE(o.Confirmation->BaseUrlChanged);  // hidden, kept
  EXPECT_EQ(o.HTMLCompiler->FileName, "/opt/mirravane-chmc");
  EXPECT_EQ(o.GUIStyle(), 2);
  // The style went from 4 to 2 in a single write, so a second notification would mean it was
  // stored more than once.
  EXPECT_EQ(styleEvents, 1);
  EXPECT_EQ(o.ImageViewer->SlideShow.Sequence, SSRandom);
  EXPECT_EQ(o.ImageViewer->SlideShow.Delay, 500);
  EXPECT_EQ(o.ImageViewer->Thumbnails.Width, 50);
  EXPECT_EQ(o.ImageViewer->Thumbnails.Height, 90);
  EXPECT_TRUE(o.ImageViewer->Thumbnails.StretchSmall);
  EXPECT_EQ(o.ImageViewer->ImageFilters.Count(), 0);

  // The same style again raises nothing.
  open();
  ASSERT_TRUE(ok());
  EXPECT_EQ(styleEvents, 1);
}

// Write-back is all or nothing: one bad time must stop it before even the groups that come ahead
// of the times are stored.
TEST_F(OptionsFormTest, TimesAreParsedBeforeAnythingIsWritten) {
  struct Case {
    const char* text;
    bool ticked;
    bool refused;
  };
  // The tick does not matter for the check: "25:00" is refused even with the box off. The blank in
  // " 7:05" is accepted as a missing leading digit, and the time is stored although the box is
  // unticked.
  const Case cases[] = {
      {"07:05", true, false}, {"25:00", true, true},  {"12:75", true, true},
      {"", true, true},       {"25:00", false, true}, {" 7:05", false, false},
  };
  for (bool exitField : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (exitField ? " exit" : " disconnect"));
      // The number of messages is checked below, so those of the previous case must go first.
      messages.clear();
      setNonDefaults(*options);
      // Taken after the values are reset, because each reset lengthens the lists and so changes
      // the saved text.
      const std::string before = saved();
      open();
      // Serves as a marker: the stored value is false, so finding true after a refusal would show
      // that writing had begun too early.
      form->IConUseIECookiesChk->setChecked(true);  // a group written before the times
      QCheckBox* box = exitField ? form->IDisconectExitAtChk : form->IDisconectAtChk;
      QLineEdit* edit = exitField ? form->IDisconectExitAtTimeEdt : form->IDisconectAtTimeEdt;
      box->setChecked(c.ticked);
      edit->setText(c.text);
      const bool closed = ok();
      EXPECT_EQ(closed, !c.refused);
      if (c.refused) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].comment, "Invalid Entry");
        // The texts are compared letter by letter, spelling included, so the wording in the form
        // and here can only change together.
        EXPECT_EQ(messages[0].text, exitField ? "Invalid value enetered for \"Exit at\" field !\nPlease use "
                                                "Hour:Minutes format"
                                              : "Invalid value entered into \"Disconnect at\" field !\nPlease use "
                                                "Hour:Minutes format");
        // A refusal has to bring the page with the time fields to the front, although the form was
        // opened on page 0.
        EXPECT_EQ(form->NoteBook->currentIndex(), TOptionsForm::INTERNETDISCONNECT);
        EXPECT_FALSE(options->InternetConnection->UseMSIECookies);
        // A refused OK leaves the form open, so it is closed here without writing before the saved
        // text is compared.
        form->CancelBtn->click();
        EXPECT_EQ(saved(), before);
      } else {
        const TDateTime t = exitField ? options->InternetDisconnect->ExitAtTime
                                      : options->InternetDisconnect->DisconnectAtTime;
        EXPECT_EQ(timeText(t), "07:05");
        EXPECT_TRUE(options->InternetConnection->UseMSIECookies);
      }
    }
  }
}

TEST_F(OptionsFormTest, TimeTextsAndDelayPositions) {
  // Starting from -1 shows that midnight really is written, since its value is 0.
  TDateTime t = -1;
  EXPECT_TRUE(parseTimeText("00:00", t));
  EXPECT_EQ(t, 0);
  EXPECT_TRUE(parseTimeText("23:59", t));
  EXPECT_EQ(timeText(t), "23:59");
  EXPECT_FALSE(parseTimeText("__:__", t));
  EXPECT_FALSE(parseTimeText("1a:00", t));
  EXPECT_FALSE(parseTimeText("24:00", t));
  // A full date and time is allowed; the date is ignored and both parts are padded to two digits.
  EXPECT_EQ(timeText(EncodeDateTime(2026, 1, 2, 9, 7, 0)), "09:07");

  // A delay takes the first entry at or above it: 1 goes to position 1 (30 ms) and 5001 to
  // position 9 (6000 ms). Values below the table give 0, values beyond it the last position, 36.
  const std::pair<int32_t, int> positions[] = {{0, 0},     {1, 1},      {30, 1},        {5000, 8},
                                               {5001, 9},  {864000000, 36}, {864000001, 36}, {-5, 0}};
  for (const auto& [ms, pos] : positions) EXPECT_EQ(delayPosition(ms), pos) << ms;

  // A slider already standing at 0 sends no change signal when set to 0, so this checks that the
  // texts are filled in without the track moving.
  options->ImageViewer->SlideShow.Delay = 0;
  open();
  EXPECT_EQ(form->IS_DelayEdt->text(), "0");
  EXPECT_EQ(form->IS_DelayLbl->text(), "miliseconds (0 seconds)");
  form->IS_DelayTrack->setValue(8);
  EXPECT_EQ(form->IS_DelayEdt->text(), "5000");
  EXPECT_EQ(form->IS_DelayLbl->text(), "miliseconds (5s )");
  // Position 19 is 120000 ms, which is 120 seconds and is shown as whole minutes.
  form->IS_DelayTrack->setValue(19);
  EXPECT_EQ(form->IS_DelayLbl->text(), "miliseconds (2m )");
}

// The stored number keeps the modifiers in the high byte and the key code in the low byte. 0x0341
// is shift 1 plus control 2 over 0x41, the letter A; 0x0470 is alt 4 over 0x70, the key F1.
// Configurations hold these numbers, so both directions must agree.
TEST_F(OptionsFormTest, HotKeysKeepTheirStoredMeaning) {
  const std::pair<uint16_t, QKeySequence> cases[] = {
      {0x0341, QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_A)},
      {0x0470, QKeySequence(Qt::ALT | Qt::Key_F1)},
      {0x0039, QKeySequence(Qt::Key_9)},
      {0x022E, QKeySequence(Qt::CTRL | Qt::Key_Delete)},
      {0x00DB, QKeySequence(Qt::Key_BracketLeft)},
  };
  for (const auto& [hotKey, keys] : cases) {
    EXPECT_EQ(keySequenceFromHotKey(hotKey), keys) << hotKey;
    EXPECT_EQ(hotKeyFromKeySequence(keys), hotKey) << hotKey;
  }
  EXPECT_TRUE(keySequenceFromHotKey(0).isEmpty());
  EXPECT_EQ(hotKeyFromKeySequence(QKeySequence()), 0);
}

TEST_F(OptionsFormTest, BrowsersAreEditedOnTheWorkingCopy) {
  open();
  TOptionsForm& f = *form;
  ASSERT_EQ(f.TBrowsersList->count(), 2);
  // No line is selected when the form opens, so there is no program for the edit fields to act on.
  EXPECT_FALSE(f.TBrowserCaptionEdt->isEnabled());
  EXPECT_FALSE(f.TBrowserRemoveBtn->isEnabled());
  f.TBrowsersList->setCurrentRow(0);
  EXPECT_TRUE(f.TBrowserRemoveBtn->isEnabled());
  EXPECT_EQ(f.TBrowserCaptionEdt->text(), "First");
  EXPECT_EQ(f.TBrowserFileEdt->text(), "/usr/bin/first");
  EXPECT_EQ(f.TBrowserHotKeyEdt->keySequence(), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_A));
  // Typing goes straight to the selected line. The update must not lose the line's tick or its
  // selection, which the next checks cover.
  f.TBrowserCaptionEdt->setText("Renamed");
  EXPECT_EQ(f.TBrowsersList->item(0)->text(), "Renamed");
  EXPECT_EQ(f.TBrowsersList->item(0)->checkState(), Qt::Checked);
  EXPECT_TRUE(f.TBrowsersList->item(0)->isSelected());
  f.TBrowserHotKeyEdt->setKeySequence(QKeySequence(Qt::ALT | Qt::Key_F1));
  // This line is removed further down, so its tick must not turn up later on the line that moves
  // into its place.
  f.TBrowsersList->item(1)->setCheckState(Qt::Checked);
  EXPECT_EQ(options->ExtBrowsers->GetItem(0)->Caption, "First");  // the options wait for OK

  // A new line: empty, unticked; a chosen program names it.
  f.TBrowserAddBtn->click();
  ASSERT_EQ(f.TBrowsersList->count(), 3);
  EXPECT_EQ(f.TBrowsersList->currentRow(), 2);
  EXPECT_EQ(f.TBrowsersList->item(2)->checkState(), Qt::Unchecked);
  EXPECT_TRUE(f.TBrowserCaptionEdt->text().isEmpty());
  // Queues the answer for the next file dialog; the dialog's own settings end up in requests.
  files.push_back("/usr/lib/firefox/firefox.sh");
  f.TBrowserFileBtn->click();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].save);
  EXPECT_EQ(f.TBrowserCaptionEdt->text(), "firefox.sh");
  EXPECT_EQ(f.TBrowsersList->item(2)->text(), "firefox.sh");
  f.TBrowserAddBtn->click();  // left empty

  // Removing leaves no line selected.
  f.TBrowsersList->setCurrentRow(1);
  // Removes "Second". The lines below move up by one, so "firefox.sh" becomes item 1 and the empty
  // line item 2.
  f.TBrowserRemoveBtn->click();
  EXPECT_EQ(f.TBrowsersList->count(), 3);
  EXPECT_TRUE(f.TBrowsersList->selectedItems().isEmpty());
  EXPECT_FALSE(f.TBrowserCaptionEdt->isEnabled());
  EXPECT_TRUE(f.TBrowserCaptionEdt->text().isEmpty());

  ASSERT_TRUE(ok());
  const TUtilityApps& b = *options->ExtBrowsers;
  ASSERT_EQ(b.Count(), 3);
  EXPECT_EQ(b.GetItem(0)->Caption, "Renamed");
  EXPECT_EQ(b.GetItem(0)->HotKey, 0x0470);
  // Renaming the program and giving it a new hot key must leave the window style, which the page
  // does not show, as it was.
  EXPECT_EQ(b.GetItem(0)->WindowStyle, 2);
  EXPECT_EQ(b.GetItem(1)->Caption, "firefox.sh");
  EXPECT_EQ(b.GetItem(1)->File, "/usr/lib/firefox/firefox.sh");
  EXPECT_FALSE(b.GetItem(1)->Enabled);
  // A line left without name and file is stored like any other; OK does not drop it.
  EXPECT_EQ(b.GetItem(2)->Caption, "");
  EXPECT_EQ(b.GetItem(2)->File, "");
  EXPECT_EQ(b.GetItem(2)->HotKey, 0);
  EXPECT_FALSE(b.GetItem(2)->Enabled);
  // The viewers have no page in the form, yet their working copy goes back on OK and must not lose
  // or double entries.
  EXPECT_EQ(options->ExtViewers->Count(), 2);
}

TEST_F(OptionsFormTest, DownloadFolderAndItsFreeSpace) {
  open();
  // The text starts with the mount point in parentheses, and a mount point is an absolute path.
  EXPECT_TRUE(form->ADirFreeSpaceEdt->text().startsWith("(/")) << form->ADirFreeSpaceEdt->text().toStdString();
  EXPECT_EQ(mv::dlg::freeSpaceText(path("no/such/folder"), "unknown"), "unknown");

  const std::string picked = path("picked");
  // The folder must exist before the dialog opens, or it could not be picked there.
  QDir().mkpath(QString::fromStdString(picked));
  whenShown<QFileDialog>([&](QFileDialog* d) {
    d->setDirectory(QString::fromStdString(path("")));
    d->selectFile(QString::fromStdString(picked));
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(d, "accept");
  });
  form->ADirBrowseAct->trigger();
  EXPECT_EQ(form->ADirEdt->text().toStdString(), picked);
  EXPECT_FALSE(form->ADirFreeSpaceEdt->text().isEmpty());
  ASSERT_TRUE(ok());
  EXPECT_EQ(options->Directories->DownDirectory(), picked);
}

// With a custom identity stored, the list of standard identities has no selection. Switching to
// the standard choice without picking an entry leaves the index at -1, and OK must store a valid
// identity instead of that index.
TEST_F(OptionsFormTest, IdentifyAsWithoutAnEntryStoresAValidIdentity) {
  options->InternetConnection->AgentIdentify = EaitCustom;
  open();
  EXPECT_TRUE(form->IConCustomIdentityRadio->isChecked());
  EXPECT_EQ(form->IConStandardIdentityCombo->currentIndex(), -1);
  form->IConStandardIdentityRadio->setChecked(true);
  form->IConCustomIdentityEdt->setText("Kept/1.0");
  ASSERT_TRUE(ok());
  EXPECT_EQ(options->InternetConnection->AgentIdentify, Eait50);
  // The custom text is stored although the standard choice is active, so switching back later
  // finds it again.
  EXPECT_EQ(options->InternetConnection->CustomAgentIdentify, "Kept/1.0");
}

TEST_F(OptionsFormTest, TreeStaysExpandedAndShowsEachPageWithItsHeader) {
  open();
  TOptionsForm& f = *form;
  EXPECT_EQ(f.NoteBook->currentIndex(), TOptionsForm::INTERNETCONNECTION);
  EXPECT_EQ(f.Header->title(), "Internet - Connection");
  struct Case {
    const char* caption;
    const char* parent;
    int page;
    const char* title;
  };
  // A group node shows the first page of its group: "Advanced" leads to the directories and "Image
  // Viewer" to the filters.
  const Case cases[] = {
      {"Proxy Server", nullptr, TOptionsForm::PROXYHTTP, "Proxy server - HTTP"},
      {"FTP", "Proxy Server", TOptionsForm::PROXYFTP, "Proxy server - FTP"},
      {"Advanced", nullptr, TOptionsForm::ADVANCEDDIRECTORIES, "Advanced - Directories"},
      {"Export", "Advanced", TOptionsForm::ADVANCEDEXPORT, "Advanced - Export"},
      {"Look and Style", nullptr, TOptionsForm::LOOKANDSTYLE, "Look and Style"},
      {"Image Viewer", nullptr, TOptionsForm::IMAGEFILTERS, "Image Viewer - Image filters"},
      {"Slideshow", "Image Viewer", TOptionsForm::IMAGESLIDESHOW, "Image Viewer - Slideshow"},
  };
  for (const Case& c : cases) {
    // An empty parent caption means the node is looked up without a parent, as for the top groups.
    QTreeWidgetItem* item = f.node(c.caption, c.parent ? c.parent : "");
    ASSERT_NE(item, nullptr) << c.caption;
    f.NavTree->setCurrentItem(item);
    EXPECT_EQ(f.NoteBook->currentIndex(), c.page) << c.caption;
    EXPECT_EQ(f.Header->title(), c.title);
  }
  QTreeWidgetItem* internet = f.node("Internet");
  EXPECT_TRUE(internet->font(0).bold());
  // Collapsing is undone at once, so the tree always shows all its pages.
  f.NavTree->collapseItem(internet);
  EXPECT_TRUE(internet->isExpanded());
}

TEST_F(OptionsFormTest, CompilerIsChosenByFinderFileDialogOrOpenedAddress) {
  open();
  files.push_back("/somewhere/mirravane-chmc");
  form->CompilerBrowseBtn->click();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].filter, "HTML Help compiler (chmcmd)|mirravane-chmc chmcmd");
  EXPECT_EQ(form->CompilerNameEdt->text(), "/somewhere/mirravane-chmc");

  // Sends the label's signal directly instead of simulating a click. The "#" of the link is only a
  // placeholder; the form opens its own constant address.
  emit form->ClickHereLbl->linkActivated("#");
  EXPECT_EQ(opened, std::vector<std::string>{TOptionsForm::kCompilerDownloadAddress});

  // The finder over a folder with the adapter.
  const std::string bin = path("bin");
  QDir().mkpath(QString::fromStdString(bin));
  const std::string adapter = bin + "/" + mv::dlg::kCompilerAdapterName;
  { std::ofstream(adapter) << "#!/bin/sh\n"; }
  // A file made through ofstream has no execute permission, so it is added here to make the script
  // look like an installed program.
  chmod(adapter.c_str(), 0755);
  whenShown<TFindCompilerForm>([&](TFindCompilerForm* finder) {
    // Searching only this folder keeps compilers installed on the machine out of the result, so
    // exactly one line is expected.
    finder->Folders = {bin};
    finder->StartStopBtn->click();
    // The scan goes on after the click returns, so events are processed until it stops, for at
    // most five seconds.
    ASSERT_TRUE(pumpingWait([&] { return !finder->Scanner.IsRunning(); }, 5s));
    ASSERT_EQ(finder->FilesListBox->count(), 1);
    finder->FilesListBox->setCurrentRow(0);
    EXPECT_TRUE(finder->OKBtn->isEnabled());
    finder->OKBtn->click();
  });
  form->CompilerFindAct->trigger();
  EXPECT_EQ(form->CompilerNameEdt->text().toStdString(), adapter);
}

// Runs the function that callers use, which shows the dialog, waits for it and saves, and checks
// the file on disk instead of the options object.
TEST_F(OptionsFormTest, TheOpenerSavesAfterOkOnly) {
  (void)saved();
  // Cancel has to come first: after the accepted round the flag stays set in the options and in
  // the file, and a cancelled round could no longer show that nothing was written.
  for (bool accept : {false, true}) {
    whenShown<TOptionsForm>([&](TOptionsForm* f) {
      f->AConHangConn->setChecked(true);
      (accept ? f->OkBtn : f->CancelBtn)->click();
    });
    EXPECT_EQ(mv::dlg::executeOptionsForm(*options, nullptr), accept);
    // The key is searched for as the file spells it. It must be there after OK and missing after
    // Cancel.
    EXPECT_EQ(readAll(options->ConfigFileName()).find("FHaggingConnection=1") != std::string::npos, accept);
  }
}

TEST_F(OptionsFormTest, Screenshot) {
  open();
  form->show();
  form->NavTree->setCurrentItem(form->node("Dial-UP", "Internet"));
  const QImage image = form->grab().toImage();
  EXPECT_FALSE(image.isNull());
  // Leaves the picture in the current working directory. Only the grabbing and saving are checked,
  // not how the page looks.
  EXPECT_TRUE(image.save("options_form.png"));
}

}  // namespace
}  // namespace mv::test
