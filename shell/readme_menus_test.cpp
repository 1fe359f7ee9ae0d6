// The menu paths the README gives ("File > New Project... > Project wizard")
// are the program's menus.

#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/main_form_test_support.h"

namespace {

using ReadmeMenusTest = mv::test::MainFormTest;

QString plain(QString caption) { return caption.remove('&').trimmed(); }

// The item of Menu whose caption is Text (Last: the one Text starts with).
QAction* itemOf(const QList<QAction*>& Items, const QString& Text, bool Last) {
  QAction* best = nullptr;
  for (QAction* a : Items) {
    const QString c = plain(a->text());
    if (c.isEmpty()) continue;
    if (Last ? Text.startsWith(c) && (!best || c.size() > plain(best->text()).size()) : Text == c) best = a;
  }
  return best;
}

TEST_F(ReadmeMenusTest, EveryMenuPathOfTheReadmeIsInTheMenus) {
  TMainForm* m = make();
  std::ifstream in(std::string(MV_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const QString readme = QString::fromStdString(text.str()).replace('\n', ' ');
  QStringList menus;
  for (QAction* a : m->menuBar()->actions()) menus << plain(a->text());
  // A path runs to a comma, semicolon or bracket; its last step is the start
  // of the text after its last " > ".
  const QRegularExpression path("\\b(" + menus.join('|') + ")( > [^,;()]+)");
  int paths = 0;
  std::string wrong;
  for (auto it = path.globalMatch(readme); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    QStringList steps = match.captured(2).split(" > ", Qt::SkipEmptyParts);
    QList<QAction*> items;
    for (QAction* a : m->menuBar()->actions())
      if (plain(a->text()) == match.captured(1)) items = a->menu()->actions();
    bool found = !items.isEmpty();
    for (int i = 0; found && i < steps.size(); ++i) {
      QAction* item = itemOf(items, steps[i].trimmed(), i == steps.size() - 1);
      found = item != nullptr;
      if (found && i < steps.size() - 1) {
        found = item->menu() != nullptr;
        if (found) items = item->menu()->actions();
      }
    }
    ++paths;
    if (!found) wrong += match.captured(0).simplified().toStdString() + "\n";
  }
  EXPECT_GE(paths, 5);
  EXPECT_EQ(wrong, "");
}

}  // namespace
