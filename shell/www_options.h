#pragma once
// One project's state of the main window's actions and status texts. The project
// window changes it as its download, document and focus change; while the
// project is the active one every change is pushed to the main window at once,
// otherwise it is only kept.

#include <cstdint>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "foundation/engine_enums.h"

class QObject;
class TMainActions;

class TWWWOptions {
public:
  // Runs a main-window Edit action for the control that has the focus.
  using EditExecute = std::function<void(QObject* Sender)>;

  bool FileSave() const { return fileSave_; }
  bool FileSaveAs() const { return fileSaveAs_; }
  bool FileClose() const { return fileClose_; }
  bool EditDelete() const { return editDelete_; }
  bool FilePassProtect() const { return filePassProtect_; }
  bool EditCut() const { return editCut_; }
  bool EditCopy() const { return editCopy_; }
  bool EditPaste() const { return editPaste_; }
  bool EditFindContent() const { return editFindContent_; }
  bool EditFindFilesAndFolder() const { return editFindFilesAndFolder_; }
  bool ViewProperties() const { return viewProperties_; }
  bool ViewStatus() const { return viewStatus_; }
  bool DownloadResume() const { return downloadResume_; }
  bool Export() const { return export_; }
  bool DownloadPause() const { return downloadPause_; }
  bool ViewWizard() const { return viewWizard_; }
  TMainActions* MainForm() const { return mainForm_; }
  const std::string& StatusText() const { return statusText_; }
  const std::string& ProgressText() const { return progressText_; }
  bool ProgressVisible() const { return progressVisible_; }
  uint8_t ProgressPosition() const { return progressPosition_; }
  bool ProjectTreeVisible() const { return projectTreeVisible_; }
  bool DownloadInfoVisible() const { return downloadInfoVisible_; }
  const EditExecute& OnEditExecute() const { return onEditExecute_; }

  // Each setter keeps the value, then applies the state to the remembered main
  // window (if any).
  void SetFileSave(bool V) { set(fileSave_, V); }
  void SetFileSaveAs(bool V) { set(fileSaveAs_, V); }
  void SetFileClose(bool V) { set(fileClose_, V); }
  void SetEditDelete(bool V) { set(editDelete_, V); }
  void SetFilePassProtect(bool V) { set(filePassProtect_, V); }
  void SetEditCut(bool V) { set(editCut_, V); }
  void SetEditCopy(bool V) { set(editCopy_, V); }
  void SetEditPaste(bool V) { set(editPaste_, V); }
  void SetEditFindContent(bool V) { set(editFindContent_, V); }
  void SetEditFindFilesAndFolder(bool V) { set(editFindFilesAndFolder_, V); }
  void SetViewProperties(bool V) { set(viewProperties_, V); }
  void SetViewStatus(bool V) { set(viewStatus_, V); }
  void SetDownloadResume(bool V) { set(downloadResume_, V); }
  void SetExport(bool V) { set(export_, V); }
  void SetDownloadPause(bool V) { set(downloadPause_, V); }
  void SetViewWizard(bool V) { set(viewWizard_, V); }
  void SetStatusText(const std::string& V) { set(statusText_, V); }
  void SetProgressText(const std::string& V) { set(progressText_, V); }
  void SetProgressVisible(bool V) { set(progressVisible_, V); }
  void SetProgressPosition(uint8_t V) { set(progressPosition_, V); }
  void SetProjectTreeVisible(bool V) { set(projectTreeVisible_, V); }
  void SetDownloadInfoVisible(bool V) { set(downloadInfoVisible_, V); }
  void SetOnEditExecute(EditExecute V) { set(onEditExecute_, std::move(V)); }
  // The counts of the status bar: Ready, Failed, Queue, Ignored, Emails. Only
  // the count items are pushed.
  using Counts = std::array<int, 5>;
  const Counts& ListCounts() const { return counts_; }
  void SetListCounts(const Counts& V);

  // With the main window's actions: remembers them and pushes the whole state
  // (enabled flags, the Edit handler, the status items). With none while some
  // are remembered: disables the project actions, removes the Edit handler,
  // clears and hides the status items and forgets them.
  void Apply(TMainActions* MainForm);

private:
  template <class T, class V>
  void set(T& Field, V&& Value) {
    Field = std::forward<V>(Value);
    Apply(mainForm_);
  }

  bool fileSave_ = true;
  bool fileSaveAs_ = true;
  bool fileClose_ = true;
  bool editDelete_ = false;
  bool filePassProtect_ = true;
  bool editCut_ = false;
  bool editCopy_ = false;
  bool editPaste_ = false;
  bool editFindContent_ = true;
  bool editFindFilesAndFolder_ = true;
  bool viewProperties_ = true;
  bool viewStatus_ = true;
  bool downloadResume_ = true;
  bool export_ = true;
  bool downloadPause_ = false;
  bool viewWizard_ = true;
  TMainActions* mainForm_ = nullptr;
  std::string statusText_ = "Status : Ready";
  std::string progressText_;
  bool progressVisible_ = false;
  uint8_t progressPosition_ = 0;
  bool projectTreeVisible_ = true;
  bool downloadInfoVisible_ = true;
  EditExecute onEditExecute_;
  Counts counts_{};
};

// A notification of the tray icon about one project's download.
struct TDownloadBalloon {
  std::string Title;
  std::string Text;
  bool Warning = false;  // else information
};

// What the download of a project did when the controller entered State: what
// it says about a download that ended (Canceled, CancelReason as the
// TCancelReason values CrNone, CRUser, CRConnection).
struct TDownloadOutcome {
  bool Canceled = false;
  uint8_t CancelReason = 0;
  std::string ProjectName;
  bool DocumentReady = true;  // the document is neither loading nor saving
};

// Sets the project's status text and action flags for the controller's new
// State; for edsReady, returns the balloon that tells how the download ended.
std::optional<TDownloadBalloon> ApplyDownloadState(TWWWOptions& Options, TNimbState State,
                                                   const TDownloadOutcome& Outcome);
