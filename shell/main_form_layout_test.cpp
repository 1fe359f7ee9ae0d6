// The main window with a project on a small screen: 1920x1080 at double scale
// leaves 960x540 logical pixels, and the window must still be usable there.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QTabBar>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <string>

#include "options/integration.h"
#include "options/typed_urls.h"
#include "options/ui/drop_window.h"
#include "shell/browse_panel.h"
#include "shell/main_form_test_support.h"
#include "shell/window_controls.h"

namespace {

using namespace std::chrono_literals;
using MainFormLayoutTest = mv::test::MainFormTest;

constexpr QSize kScreen(960, 540);  // 1920x1080 at QT_SCALE_FACTOR=2
// What a title bar and a desktop panel take from the screen's height.
constexpr int kDecorations = 60;

// Whether Widget shows in full inside Window.
bool showsWithin(const QWidget& Widget, const QWidget& Window) {
  if (!Widget.isVisible()) return false;
  const QRect at(Widget.mapTo(&Window, QPoint(0, 0)), Widget.size());
  return !at.isEmpty() && Window.rect().contains(at);
}

// The texts of Bar's actions that do not show inside Window.
std::string overflowing(QToolBar& Bar, const QWidget& Window) {
  std::string out;
  for (QAction* a : Bar.actions()) {
    QWidget* button = Bar.widgetForAction(a);
    if (button && !showsWithin(*button, Window)) out += a->text().toStdString() + ";";
  }
  return out;
}

TEST_F(MainFormLayoutTest, AProjectFitsAHalfSizedScreenWithAUsableAddressBox) {
  // What made it break: long typed addresses and a project tree widened on a
  // bigger screen.
  for (int i = 0; i < 5; ++i)
    mv::AddTypedURL(*registry, "http://www.example.com/a/rather/long/path/to/a/page/" + std::to_string(i) +
                                   "/of/the/documentation/index.html");
  {
    mv::TWindowControls controls(dir / "controls.dat");
    controls.SetViewTabWidth(900);
    ASSERT_TRUE(controls.Save());
  }
  TMainForm* m = make();
  TWWWDocForm* project = m->NewBlankProject();
  ASSERT_NE(project, nullptr);
  m->resize(kScreen.width(), kScreen.height() - kDecorations);
  ASSERT_TRUE(mv::test::pumpUntil([&] { return project->isVisible(); }, 10s));
  QApplication::processEvents();

  const QSize least = m->minimumSizeHint().expandedTo(m->minimumSize());
  EXPECT_LE(least.width(), kScreen.width());
  EXPECT_LE(least.height(), kScreen.height() - kDecorations);
  EXPECT_LE(m->width(), kScreen.width());
  EXPECT_LE(m->height(), kScreen.height() - kDecorations);

  // The address box keeps room for an address, beside its label.
  QComboBox* address = project->AddressCombo;
  ASSERT_TRUE(showsWithin(*address, *m));
  EXPECT_GE(address->lineEdit()->width(), address->fontMetrics().horizontalAdvance("http://www.example.com/"));
  // A tree widened on a bigger screen leaves room for Go and Tasks beside it.
  EXPECT_EQ(overflowing(*project->BrowsePanel->ThirdBar, *m), "");
  // The status bar, the project tree and the lists show.
  for (QWidget* w : {static_cast<QWidget*>(m->statusBar()), static_cast<QWidget*>(project->ViewTabs),
                     static_cast<QWidget*>(project->DownloadInfoTabs), static_cast<QWidget*>(project->BrowsePanel->IEStatusBar)})
    EXPECT_TRUE(showsWithin(*w, *m)) << w->metaObject()->className();
  EXPECT_GE(project->DownloadInfoTabs->currentWidget()->height(), 40);
  // Every toolbar button shows.
  for (QToolBar* bar : m->ToolBars) EXPECT_EQ(overflowing(*bar, *m), "");
}

// With a second project the left pane keeps its tabs whole, and so does the
// width kept for the next start.
TEST_F(MainFormLayoutTest, TheLeftPaneKeepsItsTabsWholeWithTwoProjects) {
  TMainForm* m = make();
  std::vector<TWWWDocForm*> projects{m->NewBlankProject(), m->NewBlankProject()};
  ASSERT_TRUE(mv::test::pumpUntil([&] { return projects[1]->isVisible(); }, 10s));
  QApplication::processEvents();
  const auto tabsWidth = [](TWWWDocForm* p) { return p->ViewTabs->tabBar()->sizeHint().width(); };
  for (TWWWDocForm* p : projects) {
    m->DocsPageControl->setCurrentWidget(p);
    QApplication::processEvents();
    EXPECT_GE(p->ViewTabs->tabBar()->width(), tabsWidth(p)) << m->DocsPageControl->indexOf(p);
  }
  const int whole = tabsWidth(projects[1]);
  m->Actions().FileCloseAll->trigger();
  ASSERT_EQ(m->Documents().Count(), 0);
  mv::TWindowControls controls(dir / "controls.dat");
  EXPECT_GE(controls.ViewTabWidth(), whole);
}

// A drop box placed beside a small window moves once the window, maximised
// later, comes to lie under it.
TEST_F(MainFormLayoutTest, TheDropBoxMovesOffTheWindowsControlsWhenTheWindowGrows) {
  TMainForm* m = make();
  const QRect area = m->screen()->availableGeometry();
  m->setGeometry(area.left(), area.top(), area.width() / 3, area.height() / 2);
  QApplication::processEvents();
  if (m->NimbOptions().DropBox->Visible()) m->Actions().ViewDropBox->trigger();
  m->Actions().ViewDropBox->trigger();
  mv::DropWindowWidget* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<mv::DropWindowWidget*>(w); d && d->isVisible()) box = d;
  ASSERT_NE(box, nullptr);
  const QRect before = box->frameGeometry();

  m->setGeometry(area);
  const auto hidden = [&] {
    std::vector<QWidget*> controls{m->menuBar()};
    for (QAbstractButton* b : m->findChildren<QAbstractButton*>())
      if (b->isVisible()) controls.push_back(b);
    // Labels too: "Address :" beside its box.
    for (QLabel* l : m->findChildren<QLabel*>())
      if (l->isVisible() && !l->text().isEmpty()) controls.push_back(l);
    std::vector<QString> out;
    for (QWidget* c : controls)
      if (QRect(c->mapToGlobal(QPoint(0, 0)), c->size()).intersects(box->frameGeometry()))
        out.push_back(c->toolTip().isEmpty() ? c->objectName() : c->toolTip());
    return out;
  };
  // The grown window lies under the box's first place.
  ASSERT_TRUE(m->geometry().intersects(before));
  EXPECT_TRUE(mv::test::pumpUntil([&] { return hidden().empty(); }, 10s))
      << qPrintable(hidden().empty() ? QString() : hidden().front());
  EXPECT_TRUE(area.contains(box->frameGeometry()));
}

// The drop box goes beside a window the screen has room beside; once the user
// drags it, it stays where it was put, over the window's menu bar too.
TEST_F(MainFormLayoutTest, TheDropBoxGoesBesideTheWindowAndStaysWhereTheUserPutsIt) {
  TMainForm* m = make();
  const QRect area = m->screen()->availableGeometry();
  m->setGeometry(area.left(), area.top(), area.width() / 3, area.height() / 2);
  QApplication::processEvents();
  const auto toggle = [&] {
    if (m->NimbOptions().DropBox->Visible()) m->Actions().ViewDropBox->trigger();
    m->Actions().ViewDropBox->trigger();
  };
  toggle();
  mv::DropWindowWidget* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<mv::DropWindowWidget*>(w); d && d->isVisible()) box = d;
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->frameGeometry().intersects(m->frameGeometry()));
  EXPECT_TRUE(area.contains(box->frameGeometry()));

  // Dragged onto the menu bar.
  const QPoint from = box->mapToGlobal(QPoint(10, 10));
  const QPoint to = m->menuBar()->mapToGlobal(QPoint(m->menuBar()->width() / 2, 2));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(from), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(box, &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(box->mapFromGlobal(to)), QPointF(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(box, &move);
  QApplication::processEvents();
  const QPoint put = box->pos();
  ASSERT_TRUE(box->frameGeometry().intersects(QRect(m->menuBar()->mapToGlobal(QPoint(0, 0)), m->menuBar()->size())));
  // Shown again and with the window grown: where the user put it.
  toggle();
  EXPECT_EQ(box->pos(), put);
  m->setGeometry(area);
  QApplication::processEvents();
  toggle();
  EXPECT_EQ(box->pos(), put);
}

// The lists below a project get their height once its window has room for
// it, as every project window made later does; a height the user gave them
// stays when the window changes size.
TEST_F(MainFormLayoutTest, TheListsBelowGetTheirHeightOnceAndKeepTheUsers) {
  constexpr int kHeight = 182;
  TMainForm* m = make();
  m->resize(1400, 860);
  TWWWDocForm* first = m->NewBlankProject();
  ASSERT_TRUE(mv::test::pumpUntil([&] { return first->isVisible(); }, 10s));
  QApplication::processEvents();
  EXPECT_EQ(first->DownloadInfoTab->height(), kHeight);

  first->resizeDocks({first->DownloadInfoTab}, {300}, Qt::Vertical);  // as a drag of the splitter does
  QApplication::processEvents();
  ASSERT_EQ(first->DownloadInfoTab->height(), 300);
  for (const QSize size : {QSize(1300, 800), QSize(1400, 900)}) {
    m->resize(size);
    QApplication::processEvents();
    EXPECT_EQ(first->DownloadInfoTab->height(), 300) << size.height();
  }

  TWWWDocForm* second = m->NewBlankProject();
  ASSERT_TRUE(mv::test::pumpUntil([&] { return second->isVisible(); }, 10s));
  QApplication::processEvents();
  EXPECT_EQ(second->DownloadInfoTab->height(), kHeight);
  first->NimbDocument().SetChanged(false);
  second->NimbDocument().SetChanged(false);
}

}  // namespace
