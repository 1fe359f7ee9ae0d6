/*
 * Carries one project's action flags and status texts to the main window and derives them from the
 * download state. The setters end in Apply, which writes the whole state to the remembered main
 * window or returns at once when there is none. ApplyDownloadState works through those setters
 * alone, so it also serves a project in the background, whose values appear at the next attach.
 */
#include "shell/www_options.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>

#include "foundation/ansi.h"
#include "shell/main_actions.h"

namespace {

// The texts are 8-bit, while QString::fromStdString expects UTF-8, so they are converted first.
QString qt(const std::string& ansi) { return QString::fromStdString(mv::ansiToUtf8(ansi)); }

}  // namespace

// Detaching changes none of the kept values, so a later call with a main window restores the same
// state. A setter on a detached project arrives here with null while mainForm_ is null too, and
// nothing is pushed.
void TWWWOptions::Apply(TMainActions* MainForm) {
  if (!MainForm && !mainForm_) return;
  const bool attach = MainForm != nullptr;
  TMainActions& a = attach ? *MainForm : *mainForm_;
  // When detaching, attach is false and disables the action whatever its flag says.
  const auto enable = [attach](QAction* Action, bool Flag) { Action->setEnabled(attach && Flag); };
  // The Edit actions get the handler right after they are enabled.
  const auto edit = [&](QAction* Action, bool Flag) {
    enable(Action, Flag);
    // The handler is shared by the Edit actions, so it is set once, with Paste, the last of the
    // four to be updated. Detaching passes an empty one.
    if (Action == a.EditPaste) a.SetEditExecute(attach ? onEditExecute_ : TMainActions::EditExecute{});
  };
  enable(a.FileSave, fileSave_);
  enable(a.FileSaveAs, fileSaveAs_);
  enable(a.FileClose, fileClose_);
  edit(a.EditDelete, editDelete_);
  enable(a.FilePassProtectAct, filePassProtect_);
  edit(a.EditCut, editCut_);
  edit(a.EditCopy, editCopy_);
  edit(a.EditPaste, editPaste_);
  enable(a.EditFindContent, editFindContent_);
  enable(a.EditFindFilesAndFolder, editFindFilesAndFolder_);
  enable(a.ViewProperties, viewProperties_);
  enable(a.ViewStatus, viewStatus_);
  enable(a.DownloadResume, downloadResume_);
  // Update has no flag of its own and follows Resume.
  enable(a.DownloadUpdate, downloadResume_);
  for (QAction* e : {a.ToolsExport, a.ExportLinks, a.ExportEmails, a.ExportPages, a.ExportCHM, a.ExportFolder,
                     a.ExportArchive, a.SaveProjSettings})
    enable(e, export_);
  enable(a.DownloadPause, downloadPause_);
  enable(a.ViewWizard, viewWizard_);
  QLabel* status = a.StatusInfo();
  QProgressBar* progress = a.StatusInfo1();
  a.SetCounts(attach ? counts_ : Counts{});
  if (attach) {
    if (status) status->setText(qt(statusText_));
    if (progress) {
      progress->setFormat(qt(progressText_));
      progress->setVisible(progressVisible_);
      progress->setValue(progressPosition_);
    }
    // From here on the setters push to this main window.
    mainForm_ = MainForm;
  } else {
    if (status) status->clear();
    if (progress) {
      progress->setFormat(QString());
      progress->hide();
      progress->setValue(0);
    }
    // Cleared last, because a refers to this main window throughout the detaching.
    mainForm_ = nullptr;
  }
}

void TWWWOptions::SetListCounts(const Counts& V) {
  // Equal counts return early, and changed ones go out without Apply, so a new count does not
  // rewrite the actions and texts.
  if (V == counts_) return;
  counts_ = V;
  if (mainForm_) mainForm_->SetCounts(counts_);
}

// With a main window attached, each setter pushes at once, so the values set on the way are
// applied too.
std::optional<TDownloadBalloon> ApplyDownloadState(TWWWOptions& Options, TNimbState State,
                                                   const TDownloadOutcome& Outcome) {
  switch (State) {
    case edsReady: {
      Options.SetStatusText("Status : Ready");
      // The controller can be ready while the document is still loading or saving; closing and
      // exporting wait for the document.
      Options.SetFileClose(Outcome.DocumentReady);
      Options.SetExport(Outcome.DocumentReady);
      Options.SetFileSave(true);
      Options.SetFileSaveAs(true);
      Options.SetDownloadResume(true);
      Options.SetDownloadPause(false);
      const std::string name = "\"" + Outcome.ProjectName + "\"";
      if (!Outcome.Canceled)
        return TDownloadBalloon{"Download completed", "Mirravane finished the download of project " + name, false};
      // Replaces the "Ready" text set above, since a cancelled download ended early.
      Options.SetStatusText("Status : Stopped");
      switch (Outcome.CancelReason) {
        case 1:  // CRUser
          return TDownloadBalloon{"Download paused",
                                  "You stopped  the download of project " + name +
                                      ". You can resume the download anytime.",
                                  false};
        // The one outcome whose balloon is a warning; the others are information.
        case 2:  // CRConnection
          return TDownloadBalloon{
              "Download paused",
              "Mirravane stopped the download of project " + name +
                  " because he detected no internet connection. Check you internet connection and then use the "
                  "\"Resume\" option to continue your download. This action was taken based on your dial-up "
                  "settings.",
              true};
        default:  // CrNone
          return TDownloadBalloon{"Download paused",
                                  "Mirravane stopped  the download of project " + name +
                                      ". You can resume the download anytime later.",
                                  false};
      }
    }
    case edsDownload:
    // While the threads finish, the flags stay as during the download: Pause remains enabled, and
    // closing, resuming and exporting stay off.
    case edsCancel:
      Options.SetStatusText(State == edsDownload ? "Status : Downloading..." : "Status : Stopping...(Finishing threads)");
      Options.SetFileSave(true);
      Options.SetFileSaveAs(true);
      Options.SetDownloadPause(true);
      Options.SetFileClose(false);
      Options.SetDownloadResume(false);
      Options.SetExport(false);
      return std::nullopt;
    case edsLoading:
    // All six actions set here are off until the next state arrives.
    case edsSaving:
      Options.SetStatusText(State == edsLoading ? "Status : Loading..." : "Status : Saving...");
      Options.SetDownloadPause(false);
      Options.SetDownloadResume(false);
      Options.SetFileSave(false);
      Options.SetFileSaveAs(false);
      Options.SetFileClose(false);
      Options.SetExport(false);
      return std::nullopt;
  }
  // Reached only for a value outside the enumerators above; texts and flags then stay as they
  // were.
  return std::nullopt;
}
