/*
 * Drives the bookmarks pane over a small tree in memory, with no user at the screen. Message boxes
 * are answered by an installed presenter and modal dialogs by the pane's RunDialog hook, so each
 * test can check what was asked and then look at the resulting tree. The last test leaves
 * bookmarks aside and checks the keyword box of the search pane.
 */
#include "shell/bookmarks_pane.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>
#include <memory>

#include "document/nimb_bookmarks.h"
#include "foundation/message_dlg.h"
#include "foundation/ui/ui_test_support.h"
#include "foundation/ui/wizard_header.h"
#include "shell/search_pane.h"
#include "document/content_search.h"

namespace {

using mv::TNimbBookmarkNode;

class BookmarksPaneTest : public mv::test::UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    // Keeps each question as "caption: text" and gives the answer the test has set. It captures
    // the fixture, so TearDown() has to remove it again.
    mv::setMessageDlgPresenter([this](const std::string& text, uint8_t, uint16_t, int32_t,
                                      const std::string& caption, bool&) -> uint16_t {
      asked.push_back(caption + ": " + text);
      return answer;
    });
    pane = std::make_unique<TBookmarksPane>(bookmarks);
    // Added outside change(), but the reset right after lets the view see it as well. The starting
    // tree is News, holding Daily, followed by Home.
    news = bookmarks.NewFolder(nullptr, "News");
    pane->Model->change([&] {
      bookmarks.AddBookmark(news, "Daily", "http://daily.test/");
      bookmarks.AddBookmark(nullptr, "Home", "(Offline)-http://home.test/");
    });
  }
  void TearDown() override {
    pane.reset();
    mv::setMessageDlgPresenter({});
    UiTest::TearDown();
  }
  QModelIndex at(const TNimbBookmarkNode* n) { return pane->Model->indexOf(n); }
  // Holds while Home is the second node of the root, so it serves only before a test has moved
  // things.
  TNimbBookmarkNode* home() { return bookmarks.Root().Children[1].get(); }
  // Drags Node onto Target (a row of Parent, -1: onto Parent itself).
  bool drop(TNimbBookmarkNode* node, Qt::DropAction action, int row, const QModelIndex& parent) {
    // Goes through the real drag data, so both the writing and the reading of positions are
    // covered. mimeData() hands over ownership, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(pane->Model->mimeData({at(node)}));
    return pane->Model->dropMimeData(data.get(), action, row, 0, parent);
  }

  // Declared before the pane, which holds a reference to it, so that it is destroyed later.
  mv::TNimbBookmarks bookmarks;
  TNimbBookmarkNode* news = nullptr;
  std::unique_ptr<TBookmarksPane> pane;
  std::vector<std::string> asked;
  uint16_t answer = mv::mrYes;
};

TEST_F(BookmarksPaneTest, TheModelShowsTheTreeAndClicksOpenBookmarksOnly) {
  EXPECT_EQ(pane->Model->rowCount(), 2);
  EXPECT_EQ(pane->Model->rowCount(at(news)), 1);
  EXPECT_EQ(pane->Model->data(at(home()), Qt::DisplayRole).toString(), "Home");
  EXPECT_EQ(pane->Model->parent(at(news->Children[0].get())), at(news));
  std::vector<std::string> opened;
  pane->OnNavigate = [&](const std::string& url) { opened.push_back(url); };
  // Emits the view's signal directly in place of a mouse click. The folder must not navigate, so
  // one address is expected from two clicks.
  pane->Tree->clicked(at(news));
  pane->Tree->clicked(at(home()));
  EXPECT_EQ(opened, std::vector<std::string>{"(Offline)-http://home.test/"});
}

TEST_F(BookmarksPaneTest, ADropMovesAndACopyDropKeepsTheOriginal) {
  // Home onto the folder: moved into it.
  EXPECT_FALSE(drop(home(), Qt::MoveAction, -1, at(news)));  // the view removes nothing itself
  ASSERT_EQ(bookmarks.Root().Children.size(), 1u);
  ASSERT_EQ(news->Children.size(), 2u);
  // Dropped on the folder itself (row -1), the node becomes its last child, after Daily.
  EXPECT_EQ(news->Children[1]->Name, "Home");
  // Copied back before the folder (Ctrl held).
  drop(news->Children[1].get(), Qt::CopyAction, 0, {});
  ASSERT_EQ(bookmarks.Root().Children.size(), 2u);
  // Row 0 of the root means before News, so the root is now the copied Home and then News, while
  // News still holds its two bookmarks.
  EXPECT_EQ(bookmarks.Root().Children[0]->Name, "Home");
  EXPECT_EQ(news->Children.size(), 2u);
  EXPECT_TRUE(bookmarks.Changed());
  // A folder is never moved into itself.
  drop(news, Qt::MoveAction, -1, at(news->Children[0].get()));
  // The target was Daily, a child of the dragged folder. News is still second in the root, as the
  // copy made above left it.
  EXPECT_EQ(bookmarks.Root().Children[1].get(), news);
}

TEST_F(BookmarksPaneTest, AddingAsksForFolderAndName) {
  TAddBoorkmarkForm* seen = nullptr;
  // Plays the user: looks at the form, edits it and answers as if OK had been pressed, without
  // exec().
  pane->RunDialog = [&](QDialog& d) {
    seen = qobject_cast<TAddBoorkmarkForm*>(&d);
    EXPECT_EQ(seen->UrlEdt->text(), "(Offline)-http://p.test/");
    EXPECT_TRUE(seen->UrlEdt->isReadOnly());
    // On at once, since the name came with the call and the root is preselected.
    EXPECT_TRUE(seen->OkBtn->isEnabled());
    seen->NameEdt->clear();
    EXPECT_FALSE(seen->OkBtn->isEnabled());
    seen->NameEdt->setText("Renamed page");
    // The folder list: the root "Bookmarks" with the folder below it.
    QTreeWidgetItem* root = seen->FoldersTree->topLevelItem(0);
    EXPECT_EQ(root->text(0), "Bookmarks");
    // The first child is News; Home is not in this list because it is no folder.
    seen->FoldersTree->setCurrentItem(root->child(0));
    return int(QDialog::Accepted);
  };
  TNimbBookmarkNode* added = pane->AddBookmark("Page", "(Offline)-http://p.test/");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->Parent, news);
  EXPECT_EQ(added->Name, "Renamed page");
  EXPECT_EQ(added->URL, "(Offline)-http://p.test/");

  pane->RunDialog = [](QDialog&) { return int(QDialog::Rejected); };
  EXPECT_EQ(pane->AddBookmark("Page", "http://p.test/"), nullptr);
  EXPECT_FALSE(pane->NewFolder());
}

TEST_F(BookmarksPaneTest, DeletingAndRenamingAskFirst) {
  // Both are set because renaming reads the current index while deleting reads the selection.
  pane->Tree->setCurrentIndex(at(news));
  pane->Tree->selectionModel()->select(at(news), QItemSelectionModel::ClearAndSelect);
  answer = mv::mrNo;
  pane->DeleteAct->trigger();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "Delete Category: Are you sure you want to remove \"News\" folder ?");
  // The question was put once, and No kept both nodes.
  EXPECT_EQ(bookmarks.Root().Children.size(), 2u);

  pane->RunDialog = [](QDialog& d) {
    auto* r = qobject_cast<TRenameBookmarkDialog*>(&d);
    EXPECT_EQ(r->Header->comment(), "Rename \"News\" Category");
    EXPECT_EQ(r->NameEdt->text(), "News");
    r->NewNameEdt->setText("   ");
    EXPECT_FALSE(r->OkBtn->isEnabled());
    r->NewNameEdt->setText("Papers");
    return int(QDialog::Accepted);
  };
  // The refused delete did not reset the model, so News is still the current item here.
  pane->RenameAct->trigger();
  EXPECT_EQ(news->Name, "Papers");

  // A change of the tree resets the view: select both again.
  pane->Tree->selectionModel()->select(at(news), QItemSelectionModel::ClearAndSelect);
  pane->Tree->selectionModel()->select(at(home()), QItemSelectionModel::Select);
  answer = mv::mrYes;
  pane->DeleteAct->trigger();
  // With several nodes the caption stays "Delete Bookmark" even though one of them is a folder.
  EXPECT_EQ(asked.back(), "Delete Bookmark: Are you sure you want to remove these 2 items ?");
  EXPECT_TRUE(bookmarks.Root().Children.empty());
}

TEST_F(BookmarksPaneTest, TheSearchKeywordPromptComesAndGoes) {
  mv::TContentSearch search;
  TSearchPane find(search);
  find.show();
  EXPECT_EQ(find.SearchEdt->text(), "<Search keyword>");
  EXPECT_FALSE(find.SearchBtn->isEnabled());
  // Focus events are sent by hand, so the test does not depend on the window really getting the
  // focus.
  QFocusEvent in(QEvent::FocusIn);
  QApplication::sendEvent(find.SearchEdt, &in);
  EXPECT_EQ(find.SearchEdt->text(), "");
  find.SearchEdt->setText("  ");
  EXPECT_FALSE(find.SearchBtn->isEnabled());
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(find.SearchEdt, &out);
  // Text of blanks counts as empty, so the prompt returns when the focus leaves.
  EXPECT_EQ(find.SearchEdt->text(), "<Search keyword>");
  find.SearchEdt->setText(" needle ");
  EXPECT_TRUE(find.SearchBtn->isEnabled());
  QApplication::sendEvent(find.SearchEdt, &out);
  // A real keyword survives the loss of focus unchanged, with the blanks around it.
  EXPECT_EQ(find.SearchEdt->text(), " needle ");
  find.SearchListBox->addItem("x");
  find.ClearResults->trigger();
  EXPECT_EQ(find.SearchListBox->count(), 0);
}

}  // namespace
