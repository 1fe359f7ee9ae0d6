/*
 * Runs a real TMainForm against fakes that the fixture owns, so a test can steer what the window
 * is told and inspect what it did. SetUp installs the process-wide message and countdown
 * presenters, environment() builds the window's hooks, and make() creates and shows the window.
 * Most hooks capture the fixture and read its members at call time, so a test may change them
 * while the window runs. That sharing also fixes the teardown order: the window goes first, then
 * the presenters, then the home folders.
 */
#pragma once
// Shared by the main window's tests: a main window whose options, files,
// registry, tray, dialogs and project windows stay inside the test's folder.
// Modal dialogs go to `script` (none: Cancel); messages are recorded in `shown`
// and answered from `answers` (none: OK).

#include <gtest/gtest.h>

#include <QDialog>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/message_dlg.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/message_dlg_form.h"
#include "foundation/ui/ui_test_support.h"
#include "options/disconnect_and_close.h"
#include "platform/dial_up_backend_fake.h"
#include "platform/file_layer_fake.h"
#include "platform/registry_store.h"
#include "platform/test_support.h"
#include "shell/main_form.h"
#include "shell/shell_test_support.h"
#include "shell/main_window_test_home.h"
#include "shell/tray_icon.h"

namespace mv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// config.dat on disk, and whether it was written before the power-off was recorded.
struct RecordingFiles : mv::FakeFileLayer {
  // Path of the marker file whose existence means the power-off has been recorded; SetUp fills it
  // in.
  std::string powerFile;
  bool writtenBeforePowerOff = false;
  // The bytes are written before the marker is looked for, so the flag describes a finished write.
  // A later write of config.dat overwrites the flag, which leaves the answer for the latest one.
  mv::FileStamp write(const std::string& path, std::string_view bytes, unsigned mode) override {
    mv::FileStamp s = FakeFileLayer::write(path, bytes, mode);
    // The length test comes first because size() - 10 would wrap around for a shorter path.
    if (path.size() >= 10 && path.compare(path.size() - 10, 10, "config.dat") == 0)
      writtenBeforePowerOff = !fs::exists(powerFile);
    return s;
  }
};

class MainFormTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    home = std::make_unique<TestHome>(dir.path());
    mv::setMessageDlgPresenter([this](const std::string& text, uint8_t, uint16_t, int32_t,
                                      const std::string& comment, bool&) -> uint16_t {
      // A message with a comment is recorded as "comment|text", one without as the bare text.
      shown.push_back(comment.empty() ? text : comment + "|" + text);
      if (answers.empty()) return mv::mrOk;
      const uint16_t a = answers.front();
      answers.pop_front();
      return a;
    });
    mv::setCountdownPresenter([this](const TDisconnectAndCloseEvent& e) {
      shown.push_back("countdown|" + e.Caption);
      return int32_t(mv::mrOk);
    });
    files.powerFile = dir / "power";
    registry = std::make_unique<mv::RegistryStore>(dir / "registry");
  }
  void TearDown() override {
    // Deleted while the presenters, registry and file layer still exist, since closing down may
    // call any of them.
    delete main;
    main = nullptr;
    mv::setCountdownPresenter({});
    mv::setMessageDlgPresenter({});
    UiTest::TearDown();
    home.reset();
  }

  TMainFormEnvironment environment() {
    TMainFormEnvironment e = mainWindowEnvironment(dir.path(), 24000);
    e.Options.ConfigFolder = dir / "config";
    e.Options.Files = &files;
    e.Options.Registry = registry.get();
    e.Options.IsAdministrator = [] { return false; };
    e.Options.DialUp = &dialUp;
    e.Options.AskAssociate = nullptr;
    e.Documents = projectEnvironment(dir / "controls.dat", 24000);
    e.Documents.AttachDocument = true;
    e.TemplatesFolder = dir / "templates/";
    e.AdapterPresent = [this] { return adapter; };
    // The environment, and later the window, owns the tray; this pointer is borrowed and must not
    // be used after the window is gone.
    tray = static_cast<FakeTray*>(e.Tray.get());
    e.ExecDialog = [this](QDialog& d) { return script ? script(d) : int(mv::mrCancel); };
    e.AskSaveFile = [this](const std::string&, const std::string&, std::string& Chosen) {
      // An empty saveAs plays the user cancelling the save dialog.
      Chosen = saveAs;
      return !saveAs.empty();
    };
    e.OpenURL = [this](const QString& URL) { opened.push_back(URL); };
    return e;
  }
  TMainForm* make() {
    // The fixture holds one window and TearDown deletes it, so a second call needs the first
    // window deleted beforehand.
    main = new TMainForm(environment());
    main->resize(1000, 700);
    main->show();
    return main;
  }
  QString caption() const { return main->windowTitle(); }
  // Opens File and waits for the load to end: the window that shows it, or null.
  TWWWDocForm* openAndWait(const std::string& File) {
    main->OpenProject(File);
    // Null here means the load was still running after ten seconds.
    if (!pumpUntil([&] { return !main->Loading(); }, 10s)) return nullptr;
    // A failed load's window closes right after.
    QCoreApplication::processEvents();
    const int i = main->Documents().IndexOfFile(File);
    return i >= 0 ? main->Documents().Items(i) : nullptr;
  }

  // Declared first so that it is destroyed last, after the members that work inside the folder.
  TempFolder dir;
  std::unique_ptr<TestHome> home;
  RecordingFiles files;
  std::unique_ptr<mv::RegistryStore> registry;
  mv::ScriptedDialUpBackend dialUp;
  FakeTray* tray = nullptr;
  bool adapter = true;
  std::function<int(QDialog&)> script;
  std::string saveAs;
  std::vector<QString> opened;
  std::vector<std::string> shown;
  std::deque<uint16_t> answers;
  TMainForm* main = nullptr;
};


}  // namespace mv::test
