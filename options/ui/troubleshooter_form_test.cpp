/*
 * Tests the troubleshooter window alone and then through TTroubleShooter, called from a worker
 * thread as the program may do. The fixture installs the window handler for each test and removes
 * it afterwards. The worker asks for a page while the test thread keeps processing events and runs
 * the window, and results or exceptions are carried back to the test.
 */
#include "options/ui/troubleshooter_form.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "foundation/ui/ui_test_support.h"
#include "options/troubleshooter.h"

using namespace mv;

namespace {

class TroubleShooterFormTest : public mv::test::UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    installTroubleShooterForm();
  }
  void TearDown() override {
    // Leaves an empty handler behind, so the window is not used after this fixture has ended.
    setTroubleShooterWindow({});
    UiTest::TearDown();
  }

  // ShowTrouble from a worker thread; this thread runs the window meanwhile.
  bool showFromWorker(TTroubleShooter& t, std::u16string_view name) {
    // Only this flag is read while the worker runs. The result and the error are plain variables,
    // written before it is set and read after join().
    std::atomic<bool> done{false};
    bool result = false;
    std::exception_ptr error;
    std::thread worker([&] {
      try {
        result = t.ShowTrouble(name);
      } catch (...) {
        // An exception that left the thread function would end the process, so it is kept and
        // rethrown in the test's thread.
        error = std::current_exception();
      }
      done = true;
    });
    // The window runs in this thread, so it must keep pumping; a bare join() would leave the
    // worker waiting for a window that never opens.
    const bool finished = pumpingWait([&] { return done.load(); }, std::chrono::seconds(20));
    worker.join();
    EXPECT_TRUE(finished);
    if (error) std::rethrow_exception(error);
    return result;
  }
};

}  // namespace

TEST_F(TroubleShooterFormTest, PagesAreChosenByName) {
  TTroubleShooterForm form;
  ASSERT_EQ(form.Notebook->count(), 2);
  EXPECT_EQ(form.Notebook->widget(0)->objectName(), "nocard");
  EXPECT_EQ(form.Notebook->widget(1)->objectName(), "firewall");
  EXPECT_EQ(form.CheckBox1->text(), "Don't show me this again");
  EXPECT_FALSE(form.CheckBox1->isChecked());
  EXPECT_EQ(form.Button1->text(), "&Close");

  EXPECT_TRUE(form.SetActivePage("firewall"));
  EXPECT_EQ(form.ActivePage(), "firewall");
  EXPECT_FALSE(form.SetActivePage("Firewall"));  // names are exact
  EXPECT_FALSE(form.SetActivePage(""));
  // The two failed lookups must leave the earlier choice in place.
  EXPECT_EQ(form.ActivePage(), "firewall");
  EXPECT_TRUE(form.SetActivePage("nocard"));
  EXPECT_EQ(form.ActivePage(), "nocard");
}

TEST_F(TroubleShooterFormTest, ShownFromAWorkerThroughTheMainThread) {
  TTroubleShooter t;
  QString page;
  bool inMainThread = false;
  whenShown<TTroubleShooterForm>([&](TTroubleShooterForm* form) {
    page = form->ActivePage();
    inMainThread = QThread::currentThread() == app_->thread();
    EXPECT_TRUE(form->isModal());
    form->CheckBox1->setChecked(true);
    form->Button1->click();
  });
  // False does not mirror the box, which was ticked here: an unticked showing gives false as well.
  // True comes from the later call that finds the page switched off.
  EXPECT_FALSE(showFromWorker(t, u"firewall"));
  EXPECT_EQ(page, "firewall");
  EXPECT_TRUE(inMainThread);
  ASSERT_EQ(t.Count(), 1);
  EXPECT_FALSE(t.GetItem(0)->Show);
  EXPECT_TRUE(showFromWorker(t, u"firewall"));  // switched off: no window

  // Closed without the box ticked: the page stays on.
  whenShown<TTroubleShooterForm>([&](TTroubleShooterForm* form) {
    page = form->ActivePage();
    form->Button1->click();
  });
  // "firewall" took index 0 on its first showing, so "nocard" becomes item 1.
  EXPECT_FALSE(showFromWorker(t, u"nocard"));
  EXPECT_EQ(page, "nocard");
  EXPECT_TRUE(t.GetItem(1)->Show);
  // The window is freed once it has closed.
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<TTroubleShooterForm*>(w), nullptr);
}

TEST_F(TroubleShooterFormTest, AnUnknownPageIsAnError) {
  TTroubleShooter t;
  EXPECT_THROW(showFromWorker(t, u"nosuchpage"), Exception);
  // The page is listed although showing it failed, and it stays switched on.
  ASSERT_EQ(t.Count(), 1);
  EXPECT_TRUE(t.GetItem(0)->Show);
}
