#pragma once
// The progress windows of the project window's long operations: the full-text
// search, building the index of selected files and deleting selected files.
// The project window shows one modally when the operation starts and calls its
// Finish (main thread) when the operation ends; Finish before the window shows
// makes its exec() return at once. The operation reads Cancelled from any thread.

#include <QDialog>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>

#include "foundation/ui/wizard_header.h"

// The finish routine and the early-finish rule the three windows share.
class TProgressForm : public QDialog {
  Q_OBJECT
public:
  // Returns at once (without showing) when Finish came first.
  int exec() override;
  bool Finished() const { return finished_; }

protected:
  // Borderless: no close button, and Escape and closing requests leave it open.
  explicit TProgressForm(QWidget* parent, bool Borderless);
  // Closes the window, hiding it first when Hide.
  void finish(bool Hide);
  void reject() override;

private:
  bool borderless_;
  bool finished_ = false;
};

class TSearchContentForm : public TProgressForm {
  Q_OBJECT
public:
  explicit TSearchContentForm(QWidget* parent = nullptr);
  void Finish() { finish(false); }

  mv::WizardHeader* Header;
  QProgressBar* Progress;  // percent
  QLabel* InLbl;           // hidden
  QLabel* SearchInLbl;     // hidden
  QPushButton* CancelBtn;
  std::atomic<bool> Cancelled{false};
};

class TBuildLinksIndexForm : public TProgressForm {
  Q_OBJECT
public:
  explicit TBuildLinksIndexForm(QWidget* parent = nullptr);
  void Finish() { finish(true); }

  QLabel* TextLbl;
  QLabel* PrLbl;
  QLabel* Picture;
};

class TDeleteLinksForm : public TProgressForm {
  Q_OBJECT
public:
  explicit TDeleteLinksForm(QWidget* parent = nullptr);
  void Finish() { finish(true); }

  mv::WizardHeader* Header;
  QLabel* Animation;
  QMovie* Movie;  // runs while the window shows
  QProgressBar* ProgressBar;  // percent
  QPushButton* CancelBtn;
  std::atomic<bool> Cancelled{false};

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
};
