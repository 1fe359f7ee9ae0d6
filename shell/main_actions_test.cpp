/*
 * Checks a TMainActions by itself, with no main window around it: the names, captions and
 * short-cuts it is built with, its first enabled and checked states, the export actions' data, and
 * the way the Edit actions reach an installed handler. Each test builds its own object, so a
 * handler or an enabled state set in one test does not carry over to the next. The tables hold
 * samples, while the loops over All() cover the complete list.
 */
#include "shell/main_actions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QSet>

#include "foundation/ui/ui_test_support.h"

namespace {

class MainActionsTest : public mv::test::UiTest {};

// The caption is compared whole, with the & of the menu letter and the trailing space of "Save all
// opened projects ".
struct ActionRow {
  const char* name;
  const char* caption;
  const char* shortcut;
};

TEST_F(MainActionsTest, EveryActionHasItsNameCaptionAndShortCut) {
  TMainActions actions;
  const ActionRow rows[] = {
      {"FileNewProjectOther", "Other ...", "Ctrl+N"},
      {"FileOpenProject", "&Open Project...", "Ctrl+O"},
      {"FileSave", "&Save", "Ctrl+S"},
      {"FileSaveAs", "Save As..", ""},
      {"FileSaveAll", "Save all opened projects ", "Ctrl+Shift+S"},
      {"FileClose", "C&lose", "Ctrl+L"},
      {"FileExit", "E&xit", "Alt+X"},
      {"EditDelete", "Delete", "Del"},
      {"EditCut", "Cut", "Ctrl+X"},
      {"EditCopy", "Copy", "Ctrl+C"},
      {"EditPaste", "Paste", "Ctrl+V"},
      {"EditFindContent", "Find in files", "Ctrl+F"},
      {"ViewProperties", "P&roperties", "Ctrl+P"},
      {"DownloadResume", "&Resume", "F5"},
      {"DownloadPause", "Pau&se", "Ctrl+F5"},
      {"DownloadStartAll", "&Resume All", ""},
      {"ToolsOptions", "Settin&gs", "Ctrl+0"},
      {"HangUpNow", "HangUp &now", ""},
      {"HelpHelp", "&Help", "F1"},
      {"WhatsthisAct", "What's this ?", "Shift+F1"},
      {"TipsAction", "&Tips of the day ..", ""},
      {"ShowMirravane", "Show Mirravane", ""},
  };
  for (const ActionRow& row : rows) {
    SCOPED_TRACE(row.name);
    QAction* a = actions.Find(row.name);
    // Stops the test here when the name is unknown, as the next lines use the pointer.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(), row.caption);
    EXPECT_EQ(a->shortcut(), QKeySequence(row.shortcut));
  }
  // Names must be unique because Find goes by name. Short-cuts must be unique because Qt triggers
  // neither of two actions that share one in the same window.
  QSet<QString> names;
  QSet<QKeySequence> keys;
  for (QAction* a : actions.All()) {
    EXPECT_FALSE(names.contains(a->objectName())) << a->objectName().toStdString();
    names.insert(a->objectName());
    // Without this the second action with no short-cut would count as a duplicate of the first.
    if (a->shortcut().isEmpty()) continue;
    EXPECT_FALSE(keys.contains(a->shortcut())) << a->shortcut().toString().toStdString();
    keys.insert(a->shortcut());
  }
  // Ctrl+Q quits too, and belongs to no other action.
  EXPECT_EQ(actions.FileExit->shortcuts(), (QList<QKeySequence>{QKeySequence("Alt+X"), QKeySequence("Ctrl+Q")}));
  // shortcut() in the loop above gives the first key alone, so Ctrl+Q, second in FileExit's list,
  // has to be looked for with shortcuts().
  for (QAction* a : actions.All()) {
    if (a != actions.FileExit) {
      EXPECT_FALSE(a->shortcuts().contains(QKeySequence("Ctrl+Q"))) << a->objectName().toStdString();
    }
  }
  // An empty answer tells the menu builder to add the action itself; any other text gets an item
  // of its own.
  EXPECT_EQ(TMainActions::MenuCaption(actions.FileNewProjectOther), "&New");
  EXPECT_EQ(TMainActions::MenuCaption(actions.FileSave), "");
  // Every toolbar action has its picture.
  for (QAction* a : {actions.FileNewProjectOther, actions.FileSave, actions.EditCopy, actions.DownloadStartAll,
                     actions.ToolsExport, actions.HelpHelp})
    EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
}

TEST_F(MainActionsTest, ExportActionsCarryTheWizardStartMode) {
  TMainActions actions;
  // Counts along with the list, so the order of the list is part of the check: ToolsExport 0,
  // ExportCHM 4, SaveProjSettings 7.
  int tag = 0;
  for (QAction* a : {actions.ToolsExport, actions.ExportLinks, actions.ExportEmails, actions.ExportPages,
                     actions.ExportCHM, actions.ExportFolder, actions.ExportArchive, actions.SaveProjSettings})
    EXPECT_EQ(a->data().toInt(), tag++) << a->objectName().toStdString();
}

TEST_F(MainActionsTest, ProjectActionsWaitForAProjectAndViewTogglesStartChecked) {
  TMainActions actions;
  for (QAction* a : {actions.FileSave, actions.FileClose, actions.EditCopy, actions.DownloadResume,
                     actions.DownloadUpdate, actions.ExportCHM, actions.DownloadStartAll, actions.DownloadPauseAll})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  for (QAction* a : {actions.FileNewProjectOther, actions.FileOpenProject, actions.FileExit, actions.ToolsOptions})
    EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
  for (QAction* a : {actions.ViewStandardButtons, actions.ViewTextLabels, actions.ViewStatusBar})
    EXPECT_TRUE(a->isChecked()) << a->objectName().toStdString();
  EXPECT_TRUE(actions.ShutdownWhenDownloadCompleted->isCheckable());
  EXPECT_FALSE(actions.ShutdownWhenDownloadCompleted->isChecked());
  EXPECT_EQ(actions.StatusInfo()->text(), "Status : Ready");
  // isHidden tells that the bar itself is hidden; isVisible would be false for anything inside the
  // hidden holder.
  EXPECT_TRUE(actions.StatusInfo1()->isHidden());
}

TEST_F(MainActionsTest, EditActionsRunTheInstalledHandlerWithThemselvesAsSender) {
  TMainActions actions;
  std::vector<QObject*> senders;
  // A disabled action ignores trigger(), and the call below would then prove nothing about a
  // missing handler.
  actions.EditCopy->setEnabled(true);
  actions.EditCopy->trigger();  // no handler: nothing
  actions.SetEditExecute([&](QObject* Sender) { senders.push_back(Sender); });
  for (QAction* a : {actions.EditDelete, actions.EditCut, actions.EditCopy, actions.EditPaste}) {
    a->setEnabled(true);
    a->trigger();
  }
  EXPECT_EQ(senders, (std::vector<QObject*>{actions.EditDelete, actions.EditCut, actions.EditCopy, actions.EditPaste}));
  // A handler that removes itself while it runs.
  actions.SetEditExecute([&](QObject* Sender) {
    senders.push_back(Sender);
    actions.SetEditExecute({});
  });
  actions.EditCut->trigger();
  actions.EditCut->trigger();
  // Four from the loop and one from the first EditCut; the second EditCut found no handler.
  EXPECT_EQ(senders.size(), 5u);
  EXPECT_FALSE(actions.HasEditExecute());
}

}  // namespace
