#pragma once
// Finds the stored files of a project whose names match a wildcard mask and
// lists each with its link state and level; the opener reads the picked row
// after OK. The search runs in a thread of the form; its rows reach the list in
// batches through the main thread. Closing the form during a search cancels the
// search and waits for the thread.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QString>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include "foundation/ui/wizard_header.h"

class TNimbDownload;
namespace mv {
class TNimbDocument;
}

class TFindFileForm : public QDialog {
  Q_OBJECT
public:
  // The mask edit's text while it is empty and has no focus; searched as written.
  static inline const QString kKeywordPrompt = QStringLiteral("<Type your keyword here>");
  // The row list's columns.
  enum Column { colURL = 0, colStatus = 1, colLevel = 2 };

  TFindFileForm(QWidget* parent, TNimbDownload& Download);
  ~TFindFileForm() override;

  // The name of a stored link state; a state outside 0 to 6 shows its number.
  static QString StateName(int State);

  TNimbDownload& Download;
  mv::WizardHeader* Header;
  QLineEdit* SearchEdt;
  QPushButton* SearchBtn;
  QPushButton* GoToBtn;
  QPushButton* CloseBtn;
  QTreeWidget* SearchTree;
  QStatusBar* StatusBar;
  QLabel* StatusLbl;  // the status bar's panel

  // True while no search runs.
  bool Ready() const { return run_ == nullptr; }
  // Cancels a running search and waits for its thread, then closes.
  void done(int result) override;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct Row;
  struct Run;

  // The search step, in the search thread.
  static void searchStep(std::shared_ptr<Run> R, mv::TNimbDocument* Doc, std::u16string Mask);
  void searchClicked();
  void startSearch();
  void addRows(const std::vector<Row>& Rows);
  // The end step; does nothing for a run that is no longer the form's.
  void endSearch(const std::shared_ptr<Run>& R);
  // Cancels the running search, waits for its thread and runs the end step.
  void stopSearch();
  void updateGoTo();
  void goToFile();

  std::shared_ptr<Run> run_;
  bool closing_ = false;  // the form is closing: the end step shows no error
  std::thread thread_;
};
