#pragma once
// The project wizard: re-adjusts a project's start URLs, title, level limit and
// which file types are downloaded from where, page by page.

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>

#include "dialogs/url_list_editor.h"
#include "foundation/ui/wizard_header.h"

namespace mv {
class ProjectSettings;
class TConfirmations;
}  // namespace mv

class TWizardForm : public QDialog {
  Q_OBJECT
public:
  // Reads the settings into the pages and shows page 0. Confirmations: asked
  // before closing with Cancel; nullptr closes at once.
  TWizardForm(mv::ProjectSettings& Settings, mv::TConfirmations* Confirmations, QWidget* parent = nullptr);

  mv::WizardHeader* Header;
  QStackedWidget* Notebook;
  UrlListEditor* UrlEditor;
  QLineEdit* ProjectUrl;  // the editor's
  TUrlsListBox* ProjectUrlList;
  QPushButton* AddButton;
  QPushButton* ChangeBtn;
  QPushButton* RemoveButton;
  QLineEdit* ProjectNameEdt;
  QSpinBox* LevelSpin;
  QRadioButton* DownloadAllChk;
  QRadioButton* SkipLoadingChk;
  QWidget* SkipPanel;
  QCheckBox* GraphicsChk;
  QCheckBox* AudioChk;
  QCheckBox* VideoChk;
  QCheckBox* ArchiveChk;
  QCheckBox* TextChk;
  QRadioButton* LoadStartingUrlChk;
  QRadioButton* LoadStartingServerChk;
  QRadioButton* LoadAnyLocationChk;
  QRadioButton* DownloadNowChk;
  QRadioButton* DownloadLaterChk;
  QRadioButton* SetupAdvancedChk;
  QPushButton* BackBtn;
  QPushButton* NextBtn;
  QPushButton* CancelBtn;
  QPushButton* FinishBtn;
  QPushButton* HelpBtn;

  int page() const { return Notebook->currentIndex(); }
  void next();
  void back();
  // Writes the settings back and closes with OK.
  void finish();
  // Cancel, Escape and the close box: closes with Cancel once confirmed.
  void reject() override;

private:
  void setPage(int index);
  void readSettings();
  mv::ProjectSettings& settings_;
  mv::TConfirmations* confirmations_;
};
