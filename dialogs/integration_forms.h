/*
 * Takes links from outside and settles what becomes of them, in two modal-style dialogs. The first
 * chooses between a new project and an existing one, either open already or picked as a file, and
 * resizes itself to that choice. The second leads through the pages of Pages with next and back,
 * from the link list and file name to the finish page, and asks Naming for help with title and
 * file. The wizard's caller sets its plain fields first and then shows it. The controls are
 * public, so links can be filled in and the choices read straight from them.
 */
#pragma once
// Links handed in from outside: the dialog that asks where they go, and the
// new-project wizard that builds a project from them.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>

#include "dialogs/project_naming.h"
#include "dialogs/url_list_editor.h"
#include "foundation/ui/wizard_header.h"

class TNimbTemplates;
namespace mv {
class TOptions;
}

class TIntegrationActForm : public QDialog {
  Q_OBJECT
public:
  explicit TIntegrationActForm(QWidget* parent = nullptr);

  mv::WizardHeader* Header;
  QRadioButton* CreateNewChk;
  QRadioButton* AppendChk;
  QWidget* AppendPanel;
  QRadioButton* AlreadyOpenRadio;
  QComboBox* ProjectsCombo;
  QRadioButton* SelectRadio;
  QLineEdit* DocumentNameEdt;
  QAction* DocumentBrowseAct;
  QCheckBox* DownloadNowChk;
  QWidget* AddToSelPnl;
  QCheckBox* AddToStartChk;
  UrlListEditor* UrlEditor;
  QLineEdit* UrlEdt;
  TUrlsListBox* UrlList;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
  QPushButton* HelpBtn;

  // The three choices remembered for the run (all on at start).
  static bool RememberDownloadNow;
  // Static, so the choices outlive the form: a box unticked in one dialog is still unticked in the
  // next one opened, even if the first was cancelled.
  static bool RememberAddToStart;
  static bool RememberCreateNew;

  // Least heights, not fixed ones: 340 while a new project is chosen, 530 with the append panel
  // open, 465 when the caller has hidden AddToSelPnl. The form grows past them where its controls
  // need more.
  static constexpr int kNewHeight = 340;
  static constexpr int kAppendHeight = 530;
  static constexpr int kAppendNoPanelHeight = 465;

  void okClicked();
  void chooseDocument();
  // QDialog sends accept, reject and the close box through done, so this one override covers each
  // way out.
  void done(int result) override;  // stores the remembered choices

protected:
  void showEvent(QShowEvent* e) override;

private:
  QWidget* lowerPart_;
  void applyRadios();
};

class TNimbOptionsIntegrationForm : public QDialog {
  Q_OBJECT
public:
  explicit TNimbOptionsIntegrationForm(QWidget* parent = nullptr);

  // Set by the caller before showing.
  mv::TOptions* Options = nullptr;
  TNimbTemplates* Templates = nullptr;
  // When false, Next goes from pgUrl straight to pgLevel and Back returns the same way.
  bool ShowTemplates = true;
  // Decides the choice preselected on the last page: true ticks DownloadNowChk, false leaves
  // DownloadLaterChk ticked.
  bool StartNow = false;
  bool Cancelling = false;

  // The values are the indexes of Pages, as page() returns the current index unchanged, so the
  // order here must match the order in which the pages are added.
  enum Page { pgWelcome, pgUrl, pgTemplate, pgLevel, pgFiles, pgLocation, pgFinish };

  mv::WizardHeader* Header;
  QStackedWidget* Pages;
  // page 1
  UrlListEditor* UrlEditor;
  QLineEdit* ProjectUrl;  // the editor's
  TUrlsListBox* ProjectUrlList;
  QLineEdit* ProjectNameEdt;
  QLineEdit* FileNameEdt;
  QAction* FileBrowseAct;
  // page 2
  QListWidget* TemplatesListView;
  QLineEdit* TemplateFileName;
  // page 3
  QSpinBox* LevelSpin;
  // page 4
  QRadioButton* DownloadAllChk;
  QRadioButton* SkipLoadingChk;
  QWidget* FileTypesPanel;
  QCheckBox* GraphicsChk;
  QCheckBox* AudioChk;
  QCheckBox* VideoChk;
  QCheckBox* ArchiveChk;
  QCheckBox* TextChk;
  // page 5
  QRadioButton* LoadStartingUrlChk;
  QRadioButton* LoadStartingServerChk;
  QRadioButton* LoadAnyLocationChk;
  // page 6
  QRadioButton* DownloadNowChk;
  QRadioButton* DownloadLaterChk;
  QRadioButton* SetupAdvancedChk;

  QPushButton* BackBtn;
  QPushButton* NextBtn;
  QPushButton* FinishBtn;
  QPushButton* CancelBtn;
  QPushButton* HelpBtn;
  mv::dlg::ProjectNaming* Naming;

  int page() const { return Pages->currentIndex(); }
  void next();
  void back();
  void setPage(int page);
  void chooseFile();
  void done(int result) override;  // "&Cancel" asks before closing

protected:
  void showEvent(QShowEvent* e) override;

private:
  void fillTemplates();
};
