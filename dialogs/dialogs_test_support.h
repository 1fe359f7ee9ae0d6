#pragma once
// The dialogs' test fixture: an application, the message dialog answered from a
// script, and the file chooser answered from a queue.

#include <QString>
#include <ostream>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/dialog_kit.h"
#include "dialogs/url_select_form.h"
#include "foundation/message_dlg.h"
#include "foundation/ui/busy_form.h"
#include "foundation/ui/ui_test_support.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace mv::test {

struct ShownMessage {
  std::string text;
  std::string comment;
  uint8_t type;
  uint16_t buttons;
};

class DialogTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    setMessageDlgPresenter([this](const std::string& text, uint8_t type, uint16_t buttons, int32_t,
                                  const std::string& comment, bool&) -> uint16_t {
      messages.push_back({text, comment, type, buttons});
      if (answers.empty()) return mrOk;
      const uint16_t a = answers.front();
      answers.pop_front();
      return a;
    });
    dlg::setFileChooser([this](QWidget*, const dlg::FileRequest& r) -> std::optional<QString> {
      requests.push_back(r);
      if (files.empty()) return std::nullopt;
      const QString f = files.front();
      files.pop_front();
      if (f.isNull()) return std::nullopt;
      return f;
    });
  }
  void TearDown() override {
    setMessageDlgPresenter({});
    dlg::setFileChooser({});
    dlg::setUrlPickerSources(nullptr);
    releaseBusyForm();
    UiTest::TearDown();
  }

  std::vector<ShownMessage> messages;
  std::deque<uint16_t> answers;  // message answers, mrOk when none
  std::deque<QString> files;  // file chooser answers; a null string or none: cancelled
  std::vector<dlg::FileRequest> requests;
};

}  // namespace mv::test

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "options/options.h"
#include "platform/dial_up_backend_fake.h"
#include "platform/registry_store.h"

namespace mv::test {

// A dialog test with options in a temporary folder; the download folder is
// <tmp>/down (made); the phone book is dialUp's (empty at first).
class OptionsDialogTest : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_TRUE(tmp.isValid());
    registry = std::make_unique<RegistryStore>(path("registry"));
    OptionsEnvironment env;
    env.ConfigFolder = path("config");
    env.Registry = registry.get();
    env.DocumentsFolder = [this] { return path("documents"); };
    env.DialUp = &dialUp;
    options = std::make_unique<TOptions>(std::move(env));
    QDir().mkpath(QString::fromStdString(path("down")));
    options->Directories->SetDownDirectory(path("down"));
  }
  void TearDown() override {
    options.reset();
    registry.reset();
    DialogTest::TearDown();
  }
  std::string path(const std::string& name) const { return tmp.path().toStdString() + "/" + name; }
  static void touch(const std::string& file) {
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }

  QTemporaryDir tmp;
  ScriptedDialUpBackend dialUp;
  std::unique_ptr<RegistryStore> registry;
  std::unique_ptr<TOptions> options;
};

}  // namespace mv::test
