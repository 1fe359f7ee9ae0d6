/*
 * Exercises the clipboard and timer adapters against the application's real clipboard and event
 * loop. The last test wires both into the options and follows a copied address from the clipboard
 * through the monitor to the main window.
 */
#include "options/ui/qt_clipboard.h"

#include <QClipboard>
#include <QImage>
#include <QWidget>

#include "foundation/ui/ui_test_support.h"
#include "options/fake_main_window.h"
#include "options/options.h"
#include "platform/registry_store.h"
#include "platform/test_support.h"

using namespace mv;
using namespace mv::test;
using namespace std::chrono_literals;

namespace {

class QtClipboardTest : public UiTest {
protected:
  // Qt delivers timer ticks only while events are processed, so the condition itself pumps them
  // before it looks; the wait is bounded at 5 seconds.
  bool processUntil(const std::function<bool()>& done) {
    return pumpingWait(
        [&] {
          QApplication::processEvents();
          return done();
        },
        5s);
  }
};

}  // namespace

TEST_F(QtClipboardTest, ReadsTextAndSeesWhenThereIsNone) {
  QtClipboard clip;
  QGuiApplication::clipboard()->setText("http://a.com/\r\nhttp://b.com/");
  EXPECT_TRUE(clip.HasText());
  EXPECT_EQ(clip.Text(), u"http://a.com/\r\nhttp://b.com/");
  // Setting an image replaces the earlier text instead of adding to it.
  QGuiApplication::clipboard()->setImage(QImage(2, 2, QImage::Format_RGB32));
  EXPECT_FALSE(clip.HasText());
}

TEST_F(QtClipboardTest, TheTimerTicksUntilStopped) {
  QtTickTimer timer(5);
  int ticks = 0;
  timer.SetOnTimer([&] { ++ticks; });
  EXPECT_FALSE(timer.Enabled());
  timer.SetEnabled(true);
  // Two ticks prove that the timer repeats; a single-shot timer would stop at one.
  EXPECT_TRUE(processUntil([&] { return ticks >= 2; }));
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());
}

TEST_F(QtClipboardTest, CopiedUrlsReachTheMainWindow) {
  TempDir dir;
  RegistryStore reg(dir.path() + "/registry");
  QtClipboard clip;
  QtTickTimer timer(5);
  OptionsEnvironment e;
  e.ConfigFolder = dir.path() + "/config";
  e.Registry = &reg;
  e.DocumentsFolder = [&dir] { return dir.path() + "/docs"; };
  e.IsAdministrator = [] { return false; };
  // The environment holds plain pointers, so the clipboard, timer and registry are declared before
  // the options and outlive them.
  e.Clipboard = &clip;
  e.ClipboardTimer = &timer;
  TOptions o(e);
  FakeMainWindow main;
  main.Bind(o);
  o.Integration->MonitorClipboard = true;
  EXPECT_TRUE(timer.Enabled());
  QGuiApplication::clipboard()->setText("http://www.example.com/page.htm");
  ASSERT_TRUE(processUntil([&] { return !main.LinkLists.empty(); }));
  // The single copied address arrives as a line of its own, ended with CR LF.
  EXPECT_EQ(main.LinkLists[0].Text, u"http://www.example.com/page.htm\r\n");
}
