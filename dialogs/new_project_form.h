/*
 * Collects the type, title, start URLs and file of a new project, and asks in a second dialog how
 * to go on from there. The caller sets the options and templates, shows the form and, after OK,
 * reads the results through the const getters. These read the live controls, so they have to be
 * called while the form still exists.
 */
#pragma once
// The new-project dialog and the question that follows a blank project.

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>

#include "dialogs/project_naming.h"
#include "dialogs/url_list_editor.h"
#include "foundation/ui/wizard_header.h"

class TNimbTemplates;
namespace mv {
class TOptions;
}

class TNewProjectForm : public QDialog {
  Q_OBJECT
public:
  explicit TNewProjectForm(QWidget* parent = nullptr);

  // Set by the caller before showing.
  mv::TOptions* Options = nullptr;
  // May stay null; deleteTemplate then does nothing.
  TNimbTemplates* Templates = nullptr;
  // Hands the options to Naming at once as well, where setting the field alone takes effect only
  // on showing.
  void setOptions(mv::TOptions* options);
  // A project from a template: page 1 without the type tree and the panel above
  // the template list, under another header comment.
  void showTemplatesOnly(const QString& comment);

  mv::WizardHeader* Header;
  QTreeWidget* TreeView1;
  // Page 0 is the standard list, page 1 the template list.
  QStackedWidget* PageBook;
  QLabel* PrjTypeLbl;
  QListWidget* ProjectView;
  QWidget* TemplatePanel;
  QLineEdit* TemplateNameEdt;
  QToolButton* DeleteBtn;
  QListWidget* TemplatesView;
  QLineEdit* ProjectNameEdt;
  UrlListEditor* UrlEditor;
  QLineEdit* UrlEdt;  // the editor's
  TUrlsListBox* UrlList;
  QPushButton* AddButton;
  QPushButton* RemoveButton;
  QPushButton* ChangeBtn;
  QLabel* F11Lbl;
  QLineEdit* DocumentNameEdt;
  QAction* DocumentBrowseAct;
  QCheckBox* BuildIgnoredLinksChk;
  QCheckBox* BuildEmailsListChk;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
  QPushButton* HelpBtn;
  QPushButton* MoreBtn;
  QPushButton* LessBtn;
  mv::dlg::ProjectNaming* Naming;

  // Results, read after OK.
  int PageIndex() const { return PageBook->currentIndex(); }
  // The text of the item selected on the current page, or an empty string if there is none.
  QString SelectedCaption() const;
  QString ProjectTitle() const { return ProjectNameEdt->text(); }
  QStringList StartUrls() const { return UrlList->urls(); }
  QString FileName() const { return DocumentNameEdt->text(); }
  bool BuildIgnoredLinks() const { return BuildIgnoredLinksChk->isChecked(); }
  bool BuildEmailsList() const { return BuildEmailsListChk->isChecked(); }

  void okClicked();
  void deleteTemplate();
  void chooseDocument();
  // Also resets the template name field to match the refilled list.
  void fillTemplates();

protected:
  void showEvent(QShowEvent* e) override;

private:
  void typeSelected();
  void templateSelected();
};

class TNewProjectActForm : public QDialog {
  Q_OBJECT
public:
  explicit TNewProjectActForm(QWidget* parent = nullptr);
  mv::WizardHeader* Header;
  QRadioButton* DownloadChk;
  // The preselected answer.
  QRadioButton* PropertiesChk;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
};
