#include "foundation/ui/system_helpers_ui.h"

#include <QFileDialog>
#include <QStandardItemModel>
#include <QWidget>

#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/ui_test_support.h"

namespace {

// Every character 10 pixels wide.
int monoWidth(const QString& s) { return static_cast<int>(s.size()) * 10; }

TEST(FitToWidth, MiddleAndEndShortening) {
  struct Case {
    QString text;
    int limit;
    QString path, end;
  } cases[] = {
      {"abcdefgh", 80, "abcdefgh", "abcdefgh"},
      {"abcdefgh", 79, "ab..gh", "abcde.."},
      {"abcdefgh", 60, "ab..gh", "abcd.."},
      {"abcdefgh", 20, "..", ".."},   // not even ".." fits
      {"abcdefghi", 70, "ab..ghi", "abcde.."},
      {"ab", 10, "..", ".."},
      {"", 0, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mv::fitPathToWidth(monoWidth, c.text, c.limit), c.path) << c.text.toStdString() << c.limit;
    EXPECT_EQ(mv::fitTextToWidth(monoWidth, c.text, c.limit), c.end) << c.text.toStdString() << c.limit;
  }
}

class SystemHelpersUiTest : public mv::test::UiTest {};

TEST_F(SystemHelpersUiTest, CanvasFormsMeasureWithTheFont) {
  const QFontMetrics fm(QFont("Sans", 9));
  const QString text = "http://www.example.com/a/rather/long/path/to/some/page.html";
  const QRect rect(5, 0, fm.horizontalAdvance(text) / 2, 10);
  const QString path = FitPathToWidth(fm, text, rect);
  const QString end = FitTextToWidth(fm, text, rect);
  EXPECT_LE(fm.horizontalAdvance(path), rect.width());
  EXPECT_TRUE(path.startsWith("http://") && path.endsWith("page.html") && path.contains(".."));
  EXPECT_LE(fm.horizontalAdvance(end), rect.width());
  EXPECT_TRUE(end.endsWith("..") && text.startsWith(end.chopped(2)));
  EXPECT_EQ(FitTextToWidth(fm, "short", QRect(0, 0, 500, 10)), "short");
}

TEST_F(SystemHelpersUiTest, TreeNodePathJoinsCaptionsDown) {
  QStandardItemModel model;
  auto* a = new QStandardItem("http://a.com");
  auto* b = new QStandardItem("dir");
  auto* c = new QStandardItem("page.html");
  auto* lone = new QStandardItem("lone");
  auto* blank = new QStandardItem();  // no caption record
  auto* under = new QStandardItem("under");
  b->appendRow(c);
  b->appendRow(blank);
  blank->appendRow(under);
  a->appendRow(b);
  model.appendRow(a);
  model.appendRow(lone);

  EXPECT_EQ(TreeNodePath(&model, c->index()), u"http://a.com/dir/page.html");
  EXPECT_EQ(TreeNodePath(&model, b->index()), u"http://a.com/dir/");
  EXPECT_EQ(TreeNodePath(&model, a->index()), u"http://a.com/");
  EXPECT_EQ(TreeNodePath(&model, lone->index()), u"lone");
  EXPECT_EQ(TreeNodePath(&model, under->index()), u"");
  EXPECT_EQ(TreeNodePath(&model, QModelIndex()), u"");
  EXPECT_EQ(TreeNodePath(nullptr, c->index()), u"");

  c->setData(QString::fromUtf16(u"\u0436.html"), Qt::UserRole + 1);
  EXPECT_EQ(TreeNodePath(&model, c->index(), Qt::UserRole + 1), u"");  // parents lack it
}

TEST_F(SystemHelpersUiTest, ForceForegroundWindowRestoresAndActivates) {
  QWidget first, second;
  first.show();
  second.show();
  second.activateWindow();
  mv::setMainForm(&first);
  EXPECT_EQ(mv::mainForm(), &first);
  first.showMinimized();
  EXPECT_TRUE(ForceForegroundWindow(&first));
  EXPECT_FALSE(first.isMinimized());
  EXPECT_TRUE(first.isActiveWindow());
  EXPECT_TRUE(ForceForegroundWindow(&first));
  EXPECT_FALSE(ForceForegroundWindow(nullptr));
  mv::setMainForm(nullptr);
}

}  // namespace

namespace {

TEST_F(SystemHelpersUiTest, BrowseForFolderGivesThePickedFolderOrNothing) {
  mv::test::TempFolder t;
  t.mkdirs("pick");
  for (bool accept : {true, false}) {
    QString title;
    whenShown<QFileDialog>([&](QFileDialog* d) {
      title = d->windowTitle();
      d->setDirectory(QString::fromStdString(t.path()));
      d->selectFile(QString::fromStdString(t / "pick"));
      if (accept) QMetaObject::invokeMethod(d, "accept");
      else d->reject();
    });
    QString path = "previous";
    BrowseForFolder("Choose destination folder", 1, path);
    EXPECT_EQ(title, "Choose destination folder");
    EXPECT_EQ(path, accept ? QString::fromStdString(t / "pick") : QString()) << accept;
  }
}

}  // namespace
