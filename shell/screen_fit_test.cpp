// Every window and dialog fits the screen it shows on, at scale 1 and 2, on a
// 1400x900 and a 1920x1080 screen: dialogs open centred on their parent, clear
// of the drop box, and the lists below a project show rows. Each screen runs in
// a child process of this test (the screen and the scale are fixed when the
// application starts); the children's rows make one table.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QTabBar>
#include <QToolBar>
#include <QMenuBar>
#include <QLineEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "dialogs/screen_fit.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "options/integration.h"
#include "options/ui/drop_window.h"
#include "shell/link_views.h"
#include "shell/main_actions.h"
#include "shell/main_form_test_support.h"
#include "shell/www_doc_form.h"

namespace {

using namespace std::chrono_literals;

const char* const kRowsEnv = "MV_SCREEN_FIT_ROWS";

std::string rectText(const QRect& r, qreal Scale) {
  std::ostringstream s;
  s << int(r.width() * Scale) << "x" << int(r.height() * Scale) << " at " << int(r.x() * Scale) << ","
    << int(r.y() * Scale);
  return s.str();
}

// Where Widget shows on the screen: a window with its frame.
QRect onScreen(const QWidget& Widget) {
  return Widget.isWindow() ? Widget.frameGeometry() : QRect(Widget.mapToGlobal(QPoint(0, 0)), Widget.size());
}

bool inScrolledContent(const QWidget* Widget, const QWidget& Window) {
  for (const QWidget* w = Widget->parentWidget(); w && w != &Window; w = w->parentWidget())
    if (qobject_cast<const QAbstractScrollArea*>(w)) return true;
  return false;
}

// The push buttons of Window (not those of scrolled content) that do not show
// whole inside Window and the work area.
std::string unreachableButtons(const QWidget& Window, const QRect& Area) {
  std::string out;
  const QRect window(Window.mapToGlobal(QPoint(0, 0)), Window.size());
  for (QPushButton* b : Window.findChildren<QPushButton*>()) {
    if (!b->isVisibleTo(&Window) || inScrolledContent(b, Window)) continue;
    const QRect at(b->mapToGlobal(QPoint(0, 0)), b->size());
    if (!window.contains(at) || !Area.contains(at)) out += b->text().toStdString() + ";";
  }
  return out;
}

// The drop box when it shows.
QWidget* shownDropBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<mv::DropWindowWidget*>(w); box && box->isVisible()) return box;
  return nullptr;
}

// The rows of View that show whole in its viewport.
int rowsShown(const QAbstractItemView& View) {
  int n = 0;
  const QRect viewport = View.viewport()->rect();
  for (int r = 0; r < View.model()->rowCount(); ++r) {
    const QRect row = View.visualRect(View.model()->index(r, 0));
    if (row.isValid() && row.top() >= viewport.top() && row.bottom() <= viewport.bottom()) ++n;
  }
  return n;
}

class ScreenFitChild : public mv::test::MainFormTest {
protected:
  void check(const std::string& Name, QWidget& Window, bool Dialog = false) {
    QApplication::processEvents();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const qreal scale = screen->devicePixelRatio();
    const QRect at = onScreen(Window);
    // A window leaves room for a title bar the window manager may add.
    const bool inside = area.contains(at) &&
                        (!Window.isWindow() || Window.isMaximized() ||
                         area.marginsRemoved(mv::dlg::kAssumedFrame).contains(Window.geometry()));
    const std::string hidden = unreachableButtons(Window, area);
    std::string clear = "-", centred = "-";
    if (Dialog) {
      const QWidget* box = shownDropBox();
      clear = box && box->frameGeometry().intersects(at) ? "NO: " + rectText(box->frameGeometry(), scale) : "yes";
      // Centred on the parent, as far as the screen lets it (room for a title bar).
      const QWidget* parent = Window.parentWidget() ? Window.parentWidget()->window() : nullptr;
      QRect want(QPoint(0, 0), at.size());
      want.moveCenter(parent ? parent->frameGeometry().center() : area.center());
      const QRect room = area.marginsRemoved(mv::dlg::kAssumedFrame);
      want.moveLeft(std::clamp(want.left(), room.left(), std::max(room.left(), room.right() + 1 - want.width())));
      want.moveTop(std::clamp(want.top(), room.top(), std::max(room.top(), room.bottom() + 1 - want.height())));
      const QPoint off = at.topLeft() - want.topLeft();
      centred = off.manhattanLength() <= kCentred ? "yes" : "NO: off by " + std::to_string(off.x()) + "," +
                                                                std::to_string(off.y());
      EXPECT_EQ(clear, "yes") << Name;
      EXPECT_EQ(centred, "yes") << Name;
    }
    rows << "| " << label << " | " << Name << " | " << rectText(at, scale) << " | " << rectText(area, scale) << " | "
         << (inside ? "yes" : "NO") << " | " << (hidden.empty() ? "yes" : "NO: " + hidden) << " | " << clear
         << " | " << centred << " | - |" << std::endl;
    EXPECT_TRUE(inside) << Name << ": " << rectText(at, 1) << " on " << rectText(area, 1);
    EXPECT_EQ(hidden, "") << Name;
  }
  // The drop box, where the program put it, covers none of Window's controls,
  // bars and lists.
  void checkDropBoxClear(const std::string& Name, QWidget& Window) {
    const QWidget* box = shownDropBox();
    ASSERT_NE(box, nullptr) << Name;
    const auto covered = [&] {
      std::string out;
      for (QWidget* w : Window.findChildren<QWidget*>()) {
        if (!w->isVisible()) continue;
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QMenuBar*>(w) && !qobject_cast<QToolBar*>(w) &&
            !qobject_cast<QTabBar*>(w) && !qobject_cast<QStatusBar*>(w) && !qobject_cast<QLineEdit*>(w) &&
            !qobject_cast<QAbstractItemView*>(w))
          continue;
        if (QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).intersects(box->frameGeometry()))
          out += std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + ";";
      }
      return out;
    };
    // The box moves once the window's geometry settles.
    mv::test::pumpUntil([&] { return covered().empty(); }, std::chrono::seconds(10));
    const std::string hidden = covered();
    const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    rows << "| " << label << " | drop box over " << Name << " | " << rectText(box->frameGeometry(), scale) << " | "
         << rectText(QGuiApplication::primaryScreen()->availableGeometry(), scale) << " | - | - | "
         << (hidden.empty() ? "yes" : "NO: " + hidden) << " | - | - |" << std::endl;
    EXPECT_EQ(hidden, "") << Name;
  }
  // The rows View, a list below the project, shows with its tab on top.
  void checkRows(const std::string& Name, TWWWDocForm& Project, QAbstractItemView& View) {
    Project.DownloadInfoTabs->setCurrentWidget(View.parentWidget());
    QApplication::processEvents();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const QRect at(View.viewport()->mapToGlobal(QPoint(0, 0)), View.viewport()->size());
    const bool inside = View.isVisible() && area.contains(at);
    const int shown = rowsShown(View);
    rows << "| " << label << " | " << Name << " | " << rectText(at, screen->devicePixelRatio()) << " | "
         << rectText(area, screen->devicePixelRatio()) << " | " << (inside ? "yes" : "NO") << " | - | - | - | "
         << shown << (shown >= kLeastRows ? "" : " NO") << " |" << std::endl;
    EXPECT_TRUE(inside) << Name;
    EXPECT_GE(shown, kLeastRows) << Name << ": " << rectText(at, 1);
  }
  // Checks the modal dialog that Action opens, then closes it.
  void checkModal(const std::string& Name, QAction* Action) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!d || seen) return;
      seen = true;
      check(Name, *d, true);
      d->done(QDialog::Rejected);  // not through the dialog's own questions
    });
    poll.start();
    Action->trigger();
    poll.stop();
    EXPECT_TRUE(seen) << Name;
  }

  // How far a dialog's centre may lie from its parent's (rounding).
  static constexpr int kCentred = 4;
  // The rows a list below shows at least.
  static constexpr int kLeastRows = 2;
  std::string label = std::getenv("MV_SCREEN_FIT_LABEL") ? std::getenv("MV_SCREEN_FIT_LABEL") : "";
  std::ofstream rows;
};

TEST_F(ScreenFitChild, EveryWindowFitsThisScreen) {
  const char* out = std::getenv(kRowsEnv);
  if (!out) GTEST_SKIP() << "runs in the screens of ScreenFit.EveryWindowFitsEveryScreen";
  rows.open(out, std::ios::app);
  TMainForm* m = make();
  // The program shows its main window maximised.
  m->showMaximized();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_TRUE(mv::test::pumpUntil([&] { return m->isVisible() && m->frameGeometry() == area; }, 10s));
  check("main", *m);
  TWWWDocForm* p = m->NewBlankProject();
  ASSERT_TRUE(mv::test::pumpUntil([&] { return p->isVisible(); }, 10s));
  check("main with a project", *m);
  check("project", *p);
  check("project status bar", *p->statusBar());
  // A download's lists: the transfers, a thread a row, and the queue.
  TNimbDownload& download = p->NimbDownload();
  for (int i = 0; i < 20; ++i) {
    PNimbLink link = TNimbLink::Create(u"http://www.example.com/");
    link->SetLinkText(u"http://www.example.com/page" + mv::ansiToUtf16(std::to_string(i)) + u".html");
    download.Queue.Add(link);
  }
  ASSERT_TRUE(mv::test::pumpUntil([&] { return p->LinkViews->QueueModel->rowCount() == 20; }, 10s));
  checkRows("transfers list", *p, *p->LinkViews->InfoInProgressTree);
  checkRows("Queue list", *p, *p->LinkViews->InfoQueueTree);
  // The drop box shows, where the program puts it.
  if (!m->NimbOptions().DropBox->Visible()) m->Actions().ViewDropBox->trigger();
  QApplication::processEvents();
  ASSERT_NE(shownDropBox(), nullptr);
  checkDropBoxClear("main with a project", *m);
  // A window shown at its own size first, as a window manager may leave it.
  m->showNormal();
  m->resize(m->sizeHint());
  mv::dlg::fitToScreen(m);
  check("main with a project, not maximised", *m);
  m->showMaximized();
  ASSERT_TRUE(mv::test::pumpUntil([&] { return m->frameGeometry() == area; }, 10s));

  // Dialogs the main window runs itself go to the script; the others are modal.
  std::string name;
  script = [&](QDialog& d) {
    d.setWindowModality(Qt::ApplicationModal);  // as when run
    d.show();
    check(name, d, true);
    d.hide();
    return int(mv::mrCancel);
  };
  const TMainActions& a = m->Actions();
  for (const auto& [dialog, action] : {std::pair{"wizard", a.ViewWizard}, std::pair{"Properties", a.ViewProperties},
                                       std::pair{"New project", a.FileNewProjectOther},
                                       std::pair{"New project wizard", a.FileNewProjectWizard}}) {
    name = dialog;
    action->trigger();
  }
  checkModal("Settings", a.ToolsOptions);
  checkModal("export wizard", a.ToolsExport);
  p->NimbDocument().SetChanged(false);
}

// The screens and scales of the table; each a child run of the test above.
TEST(ScreenFit, EveryWindowFitsEveryScreen) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  mv::test::TempFolder dir;
  const std::string rowsFile = dir / "rows.md";
  {
    std::ofstream head(rowsFile);
    head << "| screen, scale | window | frame (device pixels) | available | inside | buttons reachable | "
            "drop box clear | centred on parent | rows shown |\n"
         << "|---|---|---|---|---|---|---|---|---|\n";
  }
  struct Screen {
    int width, height, scale;
  };
  for (const Screen& s : {Screen{1400, 900, 1}, Screen{1400, 900, 2}, Screen{1920, 1080, 1}, Screen{1920, 1080, 2}}) {
    const std::string label = std::to_string(s.width) + "x" + std::to_string(s.height) + ", " +
                              std::to_string(s.scale);
    SCOPED_TRACE(label);
    const std::string config = dir / ("screen" + std::to_string(s.width) + ".json");
    std::ofstream(config) << "{\"screens\": [{\"name\": \"fit\", \"x\": 0, \"y\": 0, \"width\": " << s.width
                          << ", \"height\": " << s.height << ", \"logicalDpi\": 96}]}";
    const std::string log = dir / "child.log";
    const std::string command = "env QT_QPA_PLATFORM='offscreen:configfile=" + config + "' QT_SCALE_FACTOR=" +
                                std::to_string(s.scale) + " " + kRowsEnv + "='" + rowsFile +
                                "' MV_SCREEN_FIT_LABEL='" + label + "' '" + self +
                                "' --gtest_filter=ScreenFitChild.EveryWindowFitsThisScreen > '" + log + "' 2>&1";
    const int rc = std::system(command.c_str());
    std::ifstream in(log);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rc, 0) << output;
  }
  std::ifstream table(rowsFile);
  std::cout << table.rdbuf();
}

}  // namespace
