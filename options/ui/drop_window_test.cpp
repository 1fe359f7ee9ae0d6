/*
 * Tests the drop window together with the options that own its on/off setting and the fake main
 * window that collects the links. Most tests build options with make(), call Load() to show the
 * window, then send it drag and drop events, trigger its menu action or open dialogs around it.
 * Visibility changes caused by dialogs are queued, so those tests pump events before they check.
 * One test runs without the UI fixture to cover the case where the window cannot be made.
 */
#include "options/ui/drop_window.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <functional>

#include "foundation/message_dlg.h"
#include "foundation/ui/ui_test_support.h"
#include "options/fake_main_window.h"
#include "options/options.h"
#include "platform/registry_store.h"
#include "platform/test_support.h"

using namespace mv;
using namespace mv::test;

namespace {

// DocumentsFolder refers to dir and Registry points to reg, so both must outlive the options built
// from this.
OptionsEnvironment environmentIn(const TempDir& dir, RegistryStore& reg, DropWindow* window) {
  OptionsEnvironment e;
  e.ConfigFolder = dir.path() + "/config";
  e.Registry = &reg;
  e.DocumentsFolder = [&dir] { return dir.path() + "/docs"; };
  e.ProgramPath = "/opt/mirravane/mirravane";
  e.IsAdministrator = [] { return false; };
  e.DropBoxWindow = window;
  return e;
}

class DropWindowTest : public UiTest {
protected:
  // The window's widget goes before the application does.
  void TearDown() override {
    // Options from make() are local to each test and gone by now, so nothing uses the window any
    // more. window_ is a dangling reference after this line.
    windowHolder_.reset();
    UiTest::TearDown();
  }
  // Uses the same folder and registry each time, so a second set of options loads what the first
  // one saved.
  std::unique_ptr<TOptions> make() {
    auto o = std::make_unique<TOptions>(environmentIn(dir_, reg_, &window_));
    main_.Bind(*o);
    return o;
  }
  void drop(QMimeData& data) {
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers at once, so the links have arrived when drop() returns.
    QApplication::sendEvent(window_.widget(), &event);
  }
  bool dragAccepted(QMimeData& data) {
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.widget(), &event);
    return event.isAccepted();
  }
  static TLinkLines linkList(const std::string& url) { return {url, "URLCount=1", "URL0=" + url}; }

  TempDir dir_;
  RegistryStore reg_{dir_.path() + "/registry"};
  std::unique_ptr<QtDropWindow> windowHolder_ = std::make_unique<QtDropWindow>();
  QtDropWindow& window_ = *windowHolder_;
  FakeMainWindow main_;
};

}  // namespace

TEST(DropWindowWithoutDisplay, OptionsExistAndTheFailureIsReported) {
  TempDir dir;
  RegistryStore reg(dir.path() + "/registry");
  QtDropWindow window;
  std::vector<std::string> errors;
  // Records the message instead of showing it, as there is no display for a dialog either.
  setMessageDlgPresenter([&](const std::string& text, uint8_t, uint16_t, int32_t, const std::string&, bool&) {
    errors.push_back(text);
    return uint16_t{mrOk};
  });
  {
    TOptions o(environmentIn(dir, reg, &window));
    EXPECT_EQ(window.widget(), nullptr);
    // Loading tries to show the window; the exception ends up as a message and the option reads as
    // off, with no widget left behind.
    o.Load();
    EXPECT_FALSE(o.DropBox->Visible());
    EXPECT_EQ(window.widget(), nullptr);
  }
  setMessageDlgPresenter({});
  EXPECT_EQ(errors, (std::vector<std::string>{"Mirravane was unable to show the dropbox. The following error "
                                              "occured : There is no display to show the drop window on"}));
}

TEST_F(DropWindowTest, IsMadeOnFirstShowFramelessAndOnTop) {
  auto o = make();
  EXPECT_EQ(window_.widget(), nullptr);
  o->Load();  // "DropBox" defaults on
  ASSERT_NE(window_.widget(), nullptr);
  EXPECT_TRUE(o->DropBox->Visible());
  EXPECT_TRUE(window_.widget()->isVisible());
  const Qt::WindowFlags flags = window_.widget()->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window_.widget()->acceptDrops());
  // Destroying the options hides the window but does not delete it, since the fixture owns it.
  o.reset();
  EXPECT_FALSE(window_.widget()->isVisible());
}

TEST_F(DropWindowTest, EachDroppedUrlBecomesALinkList) {
  auto o = make();
  o->Load();

  QMimeData urls;
  // The links come out percent-encoded: the blank becomes %20 and the two UTF-8 bytes of the
  // accented letter become %C3%A9.
  urls.setUrls({QUrl("http://example.com/a b.html"), QUrl("https://x.org/p?q=1&r=\xC3\xA9")});
  urls.setText("ignored when URLs come along");
  EXPECT_TRUE(dragAccepted(urls));
  drop(urls);
  ASSERT_EQ(main_.LinkLists.size(), 2u);
  EXPECT_EQ(main_.LinkLists[0].Lines, linkList("http://example.com/a%20b.html"));
  EXPECT_EQ(main_.LinkLists[1].Lines, linkList("https://x.org/p?q=1&r=%C3%A9"));
  for (const auto& l : main_.LinkLists) {
    EXPECT_EQ(l.Sender, o->DropBox.get());
    EXPECT_TRUE(l.AddSelTemplate);
    EXPECT_TRUE(l.AddStartDownload);
  }

  main_.LinkLists.clear();
  QMimeData text;
  // Covers trimming, the empty line between the links and the closing line break: two links
  // remain, and the accented letter arrives as the single byte E9.
  text.setText("  http://a.com/caf\xC3\xA9 \r\n\r\nftp://b.com/x\n");
  EXPECT_TRUE(dragAccepted(text));
  drop(text);
  ASSERT_EQ(main_.LinkLists.size(), 2u);
  EXPECT_EQ(main_.LinkLists[0].Lines, linkList("http://a.com/caf\xE9"));
  EXPECT_EQ(main_.LinkLists[1].Lines, linkList("ftp://b.com/x"));

  // Nothing to take: refused, and nothing handed over.
  main_.LinkLists.clear();
  QMimeData image;
  image.setImageData(QImage(4, 4, QImage::Format_RGB32));
  EXPECT_FALSE(dragAccepted(image));
  // Sent although the drag was refused, to show that the drop handler checks the data itself.
  drop(image);
  EXPECT_TRUE(main_.LinkLists.empty());
}

TEST_F(DropWindowTest, HidingItAtTheUsersRequestTurnsTheOptionOff) {
  auto o = make();
  o->Load();
  // Does what choosing Hide in the context menu does.
  window_.widget()->hideAction()->trigger();
  EXPECT_FALSE(o->DropBox->Visible());
  EXPECT_FALSE(window_.widget()->isVisible());
  o->Save();
  // Loading into new options shows that the choice was saved and not just held in memory.
  auto again = make();
  again->Load();
  EXPECT_FALSE(again->DropBox->Visible());
  again->DropBox->SetVisible(true);
  EXPECT_TRUE(window_.widget()->isVisible());
}

// The box stays on top of every window but the program's own dialogs: it
// hides while one is modal and comes back after the last closes, unless it
// was turned off meanwhile.
TEST_F(DropWindowTest, HidesWhileAModalDialogIsUp) {
  auto o = make();
  o->Load();
  QWidget* box = window_.widget();
  ASSERT_TRUE(box->isVisible());
  const auto settles = [](const std::function<bool()>& done) { return pumpEventsUntil(done, std::chrono::seconds(10)); };

  QDialog outer, inner(&outer);
  outer.setModal(true);
  inner.setModal(true);
  outer.show();
  EXPECT_TRUE(settles([&] { return !box->isVisible(); }));
  // Opened and closed back to back; when the window looks again, outer is still modal and must
  // keep it hidden.
  inner.show();
  inner.hide();  // another dialog still modal
  // The condition is never true, so this pumps events for the full 50 ms and gives a wrong
  // reappearance time to happen.
  pumpEventsUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(box->isVisible());
  outer.hide();
  EXPECT_TRUE(settles([&] { return box->isVisible(); }));

  // A window that is not modal leaves it.
  QDialog modeless;
  modeless.show();
  pumpEventsUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_TRUE(box->isVisible());
  modeless.hide();

  // Turned off while hidden for a dialog, it stays off; turned on, it waits.
  outer.show();
  EXPECT_TRUE(settles([&] { return !box->isVisible(); }));
  o->DropBox->SetVisible(false);
  outer.hide();
  pumpEventsUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(box->isVisible());
  outer.show();
  // The box is hidden already, so its visibility tells nothing here; the wait is for the dialog to
  // become the modal one.
  EXPECT_TRUE(settles([&] { return QApplication::activeModalWidget() == &outer; }));
  // Only records the wish while outer is modal; closing outer then brings the box up.
  o->DropBox->SetVisible(true);
  EXPECT_FALSE(box->isVisible());
  outer.hide();
  EXPECT_TRUE(settles([&] { return box->isVisible(); }));
}
