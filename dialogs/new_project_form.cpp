/*
 * Lets the user set up a new project: a tree of project types switches between a standard list and
 * a template list, while the title, start URLs and file below serve both. Each new showing refills
 * the templates, selects the first standard type and starts Naming, which works on the URL, title
 * and file fields together. OK first takes in what is still pending, then gathers the errors of
 * the current page into one box, and accepts only when there are none. Options and Templates have
 * to be set before showing. A second, small dialog asks whether to download at once or adjust the
 * settings first.
 */
#include "dialogs/new_project_form.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/dialog_icons.h"
#include "dialogs/dialog_kit.h"
#include "dialogs/screen_fit.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/templates.h"
#include "options/options.h"

using namespace mv::dlg;

namespace {

// SelectedCaption returns this text unchanged, so it is also what a caller sees as the chosen
// type.
const char* const kBlankProject = "Blank Project";

}  // namespace

TNewProjectForm::TNewProjectForm(QWidget* parent) : QDialog(parent) {
  auto* layout = formLayout(this, "NewProjectForm", Header, "New project", "Select the default project settings");

  auto* body = new QWidget(this);
  body->setObjectName("Body");
  auto* grid = new QGridLayout(body);
  // Close rows: every field shows on a 1400x900 screen at scale 2.
  grid->setContentsMargins(grid->contentsMargins().left(), 4, grid->contentsMargins().right(), 4);
  grid->setVerticalSpacing(4);
  // Only the fields scroll. The header and the button row sit outside this area, so OK and Cancel
  // stay in reach when the window is short.
  layout->addWidget(scrollable(body), 1);
  keepOnScreen(this);

  TreeView1 = new QTreeWidget(body);
  TreeView1->setObjectName("TreeView1");
  TreeView1->setHeaderHidden(true);
  // The order of the two items must match the order of the pages in PageBook, as the item's index
  // is used as the page number.
  TreeView1->addTopLevelItem(new QTreeWidgetItem(QStringList("Standard Project")));
  TreeView1->addTopLevelItem(new QTreeWidgetItem(QStringList("Template Based Project")));
  // Wide enough for its longest item.
  QStyleOptionViewItem item;
  // Takes over the tree's font and style, so the measured widths are those it will draw with.
  item.initFrom(TreeView1);
  int widest = 0;
  for (int i = 0; i < TreeView1->topLevelItemCount(); ++i)
    widest = std::max(widest, TreeView1->itemDelegate()->sizeHint(item, TreeView1->model()->index(i, 0)).width());
  // The item's text width alone isn't enough: the indentation, both frame edges and a little slack
  // are added. With a widest item of 180, an indentation of 20 and a frame of 1 that makes 206; a
  // widest item of 100 gives only 126, so 150 is used.
  TreeView1->setFixedWidth(std::max(150, widest + TreeView1->indentation() + 2 * TreeView1->frameWidth() + 4));

  PageBook = new QStackedWidget(body);
  auto* standard = new QWidget(PageBook);
  auto* sl = new QVBoxLayout(standard);
  sl->setContentsMargins(0, 0, 0, 0);
  PrjTypeLbl = new QLabel(standard);
  setPlainText(PrjTypeLbl, "Project type : none");
  ProjectView = makeIconList(standard, "ProjectView");
  // Has to stay the first row, which showEvent selects each time the dialog opens.
  ProjectView->addItem(new QListWidgetItem(dialogIcon(DialogIcon::BlankProject), kBlankProject));
  ProjectView->addItem(new QListWidgetItem(dialogIcon(DialogIcon::Wizard), "Wizard"));
  sl->addWidget(PrjTypeLbl);
  sl->addWidget(ProjectView, 1);
  // Becomes page 0; the template page added below becomes page 1. PageIndex and the checks in
  // okClicked rely on these numbers.
  PageBook->addWidget(standard);

  auto* templates = new QWidget(PageBook);
  auto* tl = new QVBoxLayout(templates);
  tl->setContentsMargins(0, 0, 0, 0);
  TemplatePanel = new QWidget(templates);
  auto* tp = new QHBoxLayout(TemplatePanel);
  tp->setContentsMargins(0, 0, 0, 0);
  tp->addWidget(new QLabel("Using template :", TemplatePanel));
  TemplateNameEdt = new QLineEdit("none", TemplatePanel);
  TemplateNameEdt->setObjectName("TemplateNameEdt");
  // Only mirrors the selection in TemplatesView; templateSelected writes it.
  TemplateNameEdt->setReadOnly(true);
  DeleteBtn = new QToolButton(TemplatePanel);
  DeleteBtn->setObjectName("DeleteBtn");
  DeleteBtn->setToolTip("Delete selected template");
  DeleteBtn->setText("X");
  tp->addWidget(TemplateNameEdt, 1);
  tp->addWidget(DeleteBtn);
  TemplatesView = makeIconList(templates, "TemplatesView");
  tl->addWidget(TemplatePanel);
  tl->addWidget(TemplatesView, 1);
  PageBook->addWidget(templates);

  grid->addWidget(TreeView1, 0, 0);
  grid->addWidget(PageBook, 0, 1, 1, 2);

  grid->addWidget(new QLabel("Project Title :", body), 1, 0);
  ProjectNameEdt = new QLineEdit("Untitled", body);
  ProjectNameEdt->setObjectName("ProjectNameEdt");
  grid->addWidget(ProjectNameEdt, 1, 1, 1, 2);

  grid->addWidget(new QLabel("Start URL(s) :", body), 2, 0, Qt::AlignTop);
  UrlEditor = new UrlListEditor(body);
  // Shortcuts to the editor's own controls, so the rest of the form and its callers can use them
  // without going through UrlEditor.
  UrlEdt = UrlEditor->UrlEdt;
  UrlList = UrlEditor->UrlList;
  AddButton = UrlEditor->AddButton;
  RemoveButton = UrlEditor->RemoveButton;
  ChangeBtn = UrlEditor->ChangeBtn;
  grid->addWidget(UrlEditor, 2, 1, 1, 2);
  F11Lbl = new QLabel("(Press F11 for direct input mode)", body);
  grid->addWidget(F11Lbl, 3, 1, 1, 2);

  grid->addWidget(new QLabel("Project file :", body), 4, 0);
  DocumentNameEdt = new QLineEdit(body);
  DocumentNameEdt->setObjectName("DocumentNameEdt");
  DocumentNameEdt->setToolTip("Select the file where you want to save selected website");
  DocumentBrowseAct = addBrowseAction(DocumentNameEdt);
  grid->addWidget(DocumentNameEdt, 4, 1, 1, 2);

  BuildIgnoredLinksChk = new QCheckBox("Build Ignored Links List", body);
  BuildIgnoredLinksChk->setObjectName("BuildIgnoredLinksChk");
  BuildIgnoredLinksChk->setChecked(true);
  BuildEmailsListChk = new QCheckBox("Build Emails List", body);
  BuildEmailsListChk->setObjectName("BuildEmailsListChk");
  BuildEmailsListChk->setChecked(true);
  grid->addWidget(BuildIgnoredLinksChk, 5, 1);
  grid->addWidget(BuildEmailsListChk, 5, 2);

  MoreBtn = makeButton("&More", this, "MoreBtn");
  MoreBtn->setToolTip("More Options");
  LessBtn = makeButton("&Less", this, "LessBtn");
  LessBtn->setToolTip("Less options");
  // More and Less take turns, and exactly one of them shows; the form starts with More.
  LessBtn->hide();
  OkBtn = makeButton("&OK", this, "OkBtn");
  OkBtn->setDefault(true);
  CancelBtn = makeButton("&Cancel", this, "CancelBtn");
  HelpBtn = makeButton("&Help", this, "HelpBtn");
  addButtonRow(layout, {MoreBtn, LessBtn}, {OkBtn, CancelBtn, HelpBtn});

  setHelpContext(ProjectNameEdt, 301);
  setHelpContext(UrlEdt, 204);
  setHelpContext(DocumentNameEdt, 302);
  setHelpContext(F11Lbl, 203);
  setHelpContext(AddButton, 205);
  setHelpContext(ChangeBtn, 206);
  setHelpContext(RemoveButton, 207);
  setHelpContext(UrlList, 208);
  setHelpContext(BuildIgnoredLinksChk, 215);
  setHelpContext(BuildEmailsListChk, 216);
  setHelpContext(ProjectView, 303);
  setHelpContext(DeleteBtn, 183);
  setHelpContext(TemplatesView, 184);

  // Can only be made now, as it is handed the URL editor, the title field and the file field,
  // which must exist.
  Naming = new ProjectNaming(UrlEditor, ProjectNameEdt, DocumentNameEdt, this);

  connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // The item is null when the tree has no current item left, and then the page stays as it is.
    if (item) PageBook->setCurrentIndex(TreeView1->indexOfTopLevelItem(item));
  });
  connect(ProjectView, &QListWidget::itemSelectionChanged, this, [this] { typeSelected(); });
  connect(TemplatesView, &QListWidget::itemSelectionChanged, this, [this] { templateSelected(); });
  connect(DeleteBtn, &QToolButton::clicked, this, [this] { deleteTemplate(); });
  connect(DocumentBrowseAct, &QAction::triggered, this, [this] { chooseDocument(); });
  connect(OkBtn, &QPushButton::clicked, this, [this] { okClicked(); });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(HelpBtn, &QPushButton::clicked, this, [] { showHelpTopic("HowToCreateNewProject1.html"); });
  connect(MoreBtn, &QPushButton::clicked, this, [this] {
    // The same 30 pixels that Less takes away again, so 500 becomes 530 and then 500. As the
    // buttons swap on each click, neither step can be taken twice in a row.
    resize(width(), height() + 30);
    MoreBtn->hide();
    LessBtn->show();
  });
  connect(LessBtn, &QPushButton::clicked, this, [this] {
    resize(width(), height() - 30);
    LessBtn->hide();
    MoreBtn->show();
  });
  // Comes after the connections, so the page is set along the same path as a click in the tree.
  TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
  // Its own size, not the two thirds of the screen a window gets by default
  // (on a small screen or at a large scale that scrolled the lower fields
  // away); the screen's room bounds it when it shows.
  resize(sizeHint());
}

// Naming keeps its own pointer, so both are set here. Assigning Options directly also works, but
// reaches Naming only at the next showing.
void TNewProjectForm::setOptions(mv::TOptions* options) {
  Options = options;
  Naming->Options = options;
}

void TNewProjectForm::showTemplatesOnly(const QString& comment) {
  TreeView1->setCurrentItem(TreeView1->topLevelItem(1));
  // Set directly as well, because the tree sends no signal if the second item was already current.
  // With the tree hidden the user can't return to page 0, so OK will use the template checks.
  PageBook->setCurrentIndex(1);
  TreeView1->hide();
  TemplatePanel->hide();
  Header->setComment(comment);
}

void TNewProjectForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (e->spontaneous()) return;  // restored from minimized: not a new showing
  // Has to precede start(), which would otherwise run with the pointer from an earlier showing.
  Naming->Options = Options;
  fillTemplates();
  ProjectView->setCurrentRow(0);
  ProjectView->item(0)->setSelected(true);
  // Called directly because no signal comes when the first row was selected already, as on a
  // second showing.
  typeSelected();
  // Comes last, once the options are passed on and both lists are in their opening state.
  Naming->start();
}

void TNewProjectForm::fillTemplates() {
  fillTemplateList(TemplatesView, Templates);
  // Brings the name field in line with the new list without relying on a selection signal from the
  // refill; with nothing selected it reads none.
  templateSelected();
}

// Looks in the list of the current page only, so a selection left on the other page doesn't count.
// The result is empty if nothing is selected, which okClicked rules out before accepting.
QString TNewProjectForm::SelectedCaption() const {
  const QListWidget* list = PageIndex() == 0 ? ProjectView : TemplatesView;
  const auto sel = list->selectedItems();
  return sel.isEmpty() ? QString() : sel.first()->text();
}

void TNewProjectForm::typeSelected() {
  const auto sel = ProjectView->selectedItems();
  setPlainText(PrjTypeLbl, sel.isEmpty() ? QString("Project type : none")
                                         : "Project type : " + sel.first()->text());
}

void TNewProjectForm::templateSelected() {
  const auto sel = TemplatesView->selectedItems();
  TemplateNameEdt->setText(sel.isEmpty() ? QString("none") : sel.first()->text());
}

// Asks first, then deletes by name. The list is refilled after either answer and also after a
// failed deletion, so it shows what Templates really holds; without a selection or without
// Templates nothing happens.
void TNewProjectForm::deleteTemplate() {
  const auto sel = TemplatesView->selectedItems();
  if (sel.isEmpty() || !Templates) return;
  const std::string name = sel.first()->text().toStdString();
  // The name comes from Qt as UTF-8, while the message box takes ANSI text, so the whole question
  // is converted.
  if (ShowMessageDlg(mv::utf8ToAnsi("Do you want to delete " + name + " ?"), mv::mtConfirmation,
                     mv::mbYes | mv::mbNo, 0, "Delete cofirmation") == mv::mrYes) {
    // Looked up after the answer and by name, since a row in the view needn't have the same index
    // in Templates. A negative result means the template is no longer there.
    const int i = Templates->IndexOf(name);
    if (i >= 0) {
      try {
        // A failure is thrown; it is caught here and shown in a box, so it doesn't escape into
        // Qt's event handling.
        Templates->Delete(i, true);
      } catch (const std::exception& e) {
        ShowMessageDlg(mv::utf8ToAnsi(e.what()), mv::mtError, mv::mbOk, 0, "");
      }
    }
  }
  fillTemplates();
}

// Only fills in the request; Naming runs the dialog and puts the result into the file field. The
// folder chosen isn't committed until OK.
void TNewProjectForm::chooseDocument() {
  FileRequest r;
  r.title = "Save website to";
  r.filter = "Mirravane document|*.mrv";
  r.defaultSuffix = "mrv";
  r.save = true;
  r.confirmOverwrite = true;
  Naming->chooseFile(this, r);
}

void TNewProjectForm::okClicked() {
  // Must come before the checks: a URL typed but not yet added would otherwise be missing from the
  // list they look at.
  Naming->pendingUrlAndTitle();
  ErrorLines errors;
  // Read only after the pending URL is taken in, as that step works on the naming fields too.
  const bool noFile = DocumentNameEdt->text().isEmpty();
  // Each page has its own wording and order of checks. On page 0 with a type selected but no URL
  // and no file, the box lists the URL error as 1 and the file error as 2.
  if (PageIndex() == 0) {
    if (ProjectView->selectedItems().isEmpty())
      errors.add(". You must select the project type. Possible values: \"Blank Project\" or \"Project Wizard\".",
                 "\n\r");
    // An empty list counts as not valid too, so this also catches a project without a single start
    // URL.
    if (!UrlList->AllValid())
      errors.add(". No Start URL defined or one of the Start URL's is not valid. Please delete or correct "
                 "invalid URL's (marked in red).",
                 "\n\r");
    if (noFile) errors.add(". You must select a file name for this download project.", "\r\n");
  } else {
    if (TemplatesView->selectedItems().isEmpty())
      errors.add(". Please select the template you want to use for this project.", "\r\n");
    if (!UrlList->AllValid())
      errors.add(". No Start URL defined / one or more Start URL's not valid. Please delete or correct the "
                 "invalid URL's (marked in red).",
                 "\r\n");
    if (noFile) errors.add(". You must select a file name for this download project.", "\r\n");
  }
  // Shows the gathered lines in one box and returns true if there were any, which keeps the dialog
  // open for correction.
  if (errors.show(PageIndex() == 0 ? "Please correct the following errors"
                                   : "Please correct the following errors "))
    return;
  // Reached only when the checks have passed, so a refused or cancelled dialog doesn't commit the
  // folder.
  Naming->commitFolder();
  accept();
}

// The radios share this form as parent, so Qt keeps them exclusive. The form takes no action
// itself: it ends with accept or reject, and the caller reads which radio is set.
TNewProjectActForm::TNewProjectActForm(QWidget* parent) : QDialog(parent) {
  auto* layout = formLayout(this, "NewProjectActForm", Header, "What do you want to do next?", "Pick the action you want to follow");
  auto* body = new QVBoxLayout;
  body->setContentsMargins(16, 8, 16, 8);
  DownloadChk = new QRadioButton("Download the project now", this);
  DownloadChk->setObjectName("DownloadChk");
  PropertiesChk = new QRadioButton("Customize project filter settings first ", this);
  PropertiesChk->setObjectName("PropertiesChk");
  // Ticked from the start, so pressing Enter at once leads to the settings and not to a download.
  PropertiesChk->setChecked(true);
  body->addWidget(DownloadChk);
  body->addWidget(makeNote("Start downloading using default/template filters and settings", this));
  body->addWidget(PropertiesChk);
  body->addWidget(makeNote("Set up more properties before starting this download project", this));
  layout->addLayout(body);
  OkBtn = makeButton("&OK", this, "OkBtn");
  OkBtn->setDefault(true);
  CancelBtn = makeButton("&Cancel", this, "CancelBtn");
  addButtonRow(layout, {}, {OkBtn, CancelBtn});
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}
