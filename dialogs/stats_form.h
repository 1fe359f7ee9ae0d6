#pragma once
// A project's statistics: its title, starting URLs, project file date and size,
// and the counts of its Ready, Queue, Failed and Ignored lists with a bar each,
// taken once when the window is made.

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "foundation/ui/wizard_header.h"

class TNimbDownload;

class TStatsForm : public QDialog {
  Q_OBJECT
public:
  // The most characters of the project title shown.
  static constexpr int kTitleLength = 30;

  TStatsForm(QWidget* parent, TNimbDownload& Engine);

  TNimbDownload& Engine;
  mv::WizardHeader* Header;
  QLabel* ProjectDescLbl;  // rich text; its link does nothing
  QLabel* DownloadedLbl;
  QLabel* QueuedLbl;
  QLabel* FailedLbl;
  QLabel* IgnoredLbl;
  QLabel* LinksFoundLbl;
  QProgressBar* DownloadedPrg;
  QProgressBar* QueuedPrg;
  QProgressBar* FailedPrg;
  QProgressBar* IgnoredPrg;
  QPushButton* OkBtn;

private:
  QString description() const;
};
