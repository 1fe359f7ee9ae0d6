#pragma once
// The update check window: runs a change check over every downloaded link of a
// project, lists the links being checked and the changes found, and closes itself
// when the check ends. Its result tells the opener what to do: OK (1) the check
// finished, Ignore (5) the user skipped it or it was cancelled, Cancel (2) the
// user cancelled the update. The opener sets the project on DocumentUpdater before
// it shows the window and reads DocumentUpdater->Checked after it closed.

#include <QDialog>
#include <functional>
#include <memory>

#include "document/change_check.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace mv {
class WizardHeader;
}

class TUpdateOnDownloadForm : public QDialog {
  Q_OBJECT
public:
  static constexpr int kWidth = 467, kMoreHeight = 423, kLessHeight = 190;

  // Timer: the check's scheduling timer; none: a PostingTimer.
  explicit TUpdateOnDownloadForm(QWidget* parent = nullptr, std::unique_ptr<mv::RepeatingTimer> Timer = nullptr);
  ~TUpdateOnDownloadForm() override;

  std::unique_ptr<TDocumentUpdater> DocumentUpdater;
  // Minimising the window minimises the main window through this.
  std::function<void()> OnMinimize;

  mv::WizardHeader* Header;
  QLabel* ProgressLbl;
  QProgressBar* ProgressBar;
  QPushButton* SkipBtn;
  QPushButton* CancelBtn;
  QPushButton* MoreBtn;
  QPushButton* LessBtn;
  QTabWidget* PageControl1;
  QWidget* InProgressSheet;
  QWidget* ChangesSheet;
  QListWidget* InProgressView;
  QListWidget* ResultsView;

  // Both buttons: MoreBtn shows the lists, LessBtn hides them.
  void MoreBtnClick(QPushButton* Sender);
  void CancelBtnClick();
  void SkipBtnClick();

protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void reject() override;

private:
  void wireUpdater();
  void stopAs(int Result);

  bool started_ = false;
  int userResult_ = 0;  // the result a button asked for before stopping
};
