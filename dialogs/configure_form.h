#pragma once
// The project properties dialog: every setting of one project's crawl controller
// on sixteen pages chosen in a navigation tree. The controls are filled once when
// the dialog is made and written back in one pass on OK; Cancel, Escape and the
// close box write nothing.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStringList>
#include <QTreeWidget>
#include <array>
#include <string>
#include <vector>

#include "dialogs/configure_filter_pages.h"
#include "dialogs/configure_login_pages.h"
#include "dialogs/url_list_editor.h"
#include "foundation/ui/wizard_header.h"

class TNimbDownload;

class TConfigureForm : public QDialog {
  Q_OBJECT
public:
  // Pages of NoteBook; 13 is reserved and never shown.
  enum Page {
    PROJECTGENERAL = 0,
    PROJECTSYSTEMPERFORMANCE = 1,
    FILEFILTERSARCHIVE = 2,
    FILEFILTERSAUDIO = 3,
    FILEFILTERSIMAGES = 4,
    FILEFILTERSTEXT = 5,
    FILEFILTERSVIDEO = 6,
    TAGSSENSIBILITY = 7,
    URLFILTERSSERVER = 8,
    URLFILTERSDIRECTORY = 9,
    URLFILTERFILE = 10,
    ADVANCEDLINKTRANSLATION = 11,
    ADVANCEDPASSWORDS = 12,
    GENERALAUTOSAVE = 14,
    DELETEDLINKS = 15,
    kPages = 16
  };
  // The filter pages in the order archive, audio, images, text, video.
  enum FilterPage { Archive, Audio, Images, Text, Video, kFilters };
  static constexpr int kDescriptionLength = 2000;

  // Fills every page from Engine's settings; page 0 is shown.
  explicit TConfigureForm(TNimbDownload& Engine, QWidget* Parent = nullptr);

  TNimbDownload& Engine;

  mv::WizardHeader* Header;
  QTreeWidget* SelectTree;
  QStackedWidget* NoteBook;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
  QPushButton* HelpBtn;

  // General
  QLineEdit* PG_ProjectName;
  QSpinBox* PG_LevelLimitSpin;
  UrlListEditor* PG_BaseUrlEditor;
  QLineEdit* PG_BaseUrl;
  QPushButton* PG_BaseUrlAdd;
  QPushButton* PG_ChangeBtn;
  QPushButton* PG_BaseUrlRemove;
  TUrlsListBox* PG_BaseUrlList;
  QPlainTextEdit* PG_Description;
  // Threading & Resources
  QComboBox* PS_ProcessPriority;
  QSpinBox* PS_ThreadsNumberSpin;
  QSpinBox* PS_ConnectionTimeOutSpin;
  QSpinBox* PS_RetriesOnFailedSpin;
  QCheckBox* PS_BuildIgnoredList;
  QCheckBox* PS_BuildEmailList;
  // Save & Security
  QCheckBox* GP_AutoSaveChk;
  QSpinBox* GP_AutoSaveSpin;
  QCheckBox* PG_ShowConfirmationChk;
  QCheckBox* PassChk;
  QLineEdit* PassEdt;
  // Deleted files
  QPlainTextEdit* DeletedMemo;
  // The other pages
  std::array<mv::dlg::FileFilterPage*, kFilters> FilterPages{};
  mv::dlg::TagsPage* Tags;
  mv::dlg::RulePage* ServerPage;
  mv::dlg::RulePage* FolderPage;
  mv::dlg::RulePage* FilePage;
  mv::dlg::LinkTranslationPage* LinkPage;
  mv::dlg::PasswordsPage* PasswordPage;

  // The tree node that leads to Page, or that carries a filter's, the link
  // translation's or the passwords' tick.
  QTreeWidgetItem* node(const QString& Caption, const QString& ParentCaption = {}) const;
  // Shows a page and its header texts.
  void showPage(int Page);

  // Results for the opener, read after OK.
  bool DeletedLinksChanged() const { return deletedChanged_; }
  QStringList DeletedLines() const;

  // OK passes the start-URL check first, then writes every setting back.
  void done(int Result) override;

protected:
  // Selects the tree node of the page the opener chose.
  void showEvent(QShowEvent* Event) override;

private:
  void buildGeneralPage(QWidget* page);
  void buildSystemPage(QWidget* page);
  void buildSecurityPage(QWidget* page);
  void buildDeletedPage(QWidget* page);
  void buildTree();
  void fill();
  void nodeToggled(QTreeWidgetItem* item);
  void autoSaveRule();
  void limitDescription();
  void writeBack();

  bool filling_ = false;  // the filling guard
  bool buildingTree_ = false;
  bool deletedChanged_ = false;
  std::vector<std::string> description_;  // as filled, kept when the memo is unchanged
  QString descriptionText_;
  int descriptionLimit_ = kDescriptionLength;
};

namespace mv::dlg {

// After OK with changed deleted links: the engine's Deleted list becomes one link
// per non-empty line.
void reloadDeletedLinks(TNimbDownload& Engine, const QStringList& Lines);

}  // namespace mv::dlg
