/*
 * Builds four small modal dialogs: renaming a project, setting a password, confirming an autosave
 * and picking visited pages to download. Each constructor lays out its widgets and connects them,
 * and the caller fills them and reads them back around exec(). The autosave dialog answers Yes by
 * itself when its countdown runs out. The visited pages dialog stores a kind and an address on its
 * tree items, and the selection is later collected from those and the check marks alone.
 */
#include "dialogs/small_dialogs.h"

#include <algorithm>
#include <functional>
#include <map>

#include <QGridLayout>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidgetItemIterator>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "dialogs/dialog_kit.h"
#include "document/visited_urls.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/url_toolbox.h"
#include "foundation/message_dlg.h"

using namespace mv::dlg;
using mv::mrCancel;
using mv::mrNo;
using mv::mrOk;
using mv::mrYes;

namespace {

QLineEdit* readOnlyEdit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setReadOnly(true);
  return e;
}

}  // namespace

TRenameProjectForm::TRenameProjectForm(QWidget* parent) : QDialog(parent) {
  auto* layout = formLayout(this, "RenameProjectForm", Header, "Rename project",
                            "Please enter the new project name");
  auto* body = new QWidget(this);
  auto* grid = new QGridLayout(body);
  layout->addWidget(body, 1);
  PathEdt = readOnlyEdit(body, "PathEdt");
  OldNameEdt = readOnlyEdit(body, "OldNameEdt");
  NewNameEdt = new QLineEdit(body);
  NewNameEdt->setObjectName("NewNameEdt");
  // The validator judges pasted text as it judges typed keys: a name never
  // holds a path separator or a dot.
  NewNameEdt->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[A-Za-z0-9 ]*"), NewNameEdt));
  grid->addWidget(new QLabel("File location :", body), 0, 0);
  grid->addWidget(PathEdt, 0, 1);
  grid->addWidget(new QLabel("Old name :", body), 1, 0);
  grid->addWidget(OldNameEdt, 1, 1);
  grid->addWidget(new QLabel("New name :", body), 2, 0);
  grid->addWidget(NewNameEdt, 2, 1);

  addOkCancelRow(this, layout, OkBtn, CancelBtn);
  // textChanged fires only on a change, so the state for the empty field is set here by hand.
  OkBtn->setEnabled(false);
  connect(NewNameEdt, &QLineEdit::textChanged, this, [this] { nameChanged(); });
  NewNameEdt->setFocus();
}

// A name of blanks alone keeps OK disabled. The trimming is only for this test: " a " enables OK
// and stays in the edit with its blanks.
void TRenameProjectForm::nameChanged() { OkBtn->setEnabled(!NewNameEdt->text().trimmed().isEmpty()); }

TSetPasswordForm::TSetPasswordForm(QWidget* parent) : QDialog(parent) {
  auto* layout =
      formLayout(this, "SetPasswordForm", Header, "Set password", "Password protect your download");
  auto* body = new QWidget(this);
  auto* bl = new QVBoxLayout(body);
  layout->addWidget(body, 1);
  PassChk = new QCheckBox("Password protect web document", body);
  PassChk->setObjectName("PassChk");
  PassEdt = new QLineEdit(body);
  PassEdt->setObjectName("PassEdt");
  PassEdt->setEchoMode(QLineEdit::Password);
  // Matches the unticked box; the toggled signal below reports only later changes.
  PassEdt->setEnabled(false);
  bl->addWidget(PassChk);
  bl->addWidget(new QLabel("Type the password :", body));
  bl->addWidget(PassEdt);
  bl->addWidget(makeNote("Use this option if you want to protect you web archive using a password. To "
                         "open the web archive you have to use selected password.",
                         body, 0));
  bl->addWidget(
      makeNote("(Please save the document in order to apply the password protection setting.)", body, 0));

  addOkCancelRow(this, layout, OkBtn, CancelBtn);
  connect(PassChk, &QCheckBox::toggled, PassEdt, &QWidget::setEnabled);
  PassChk->setFocus();
}

// Ticking the box also enables the edit through the toggled connection. An empty password unticks
// it, so the dialog opens in the state the document has.
void TSetPasswordForm::setPassword(const QString& password) {
  PassEdt->setText(password);
  PassChk->setChecked(!password.isEmpty());
}

// Text typed before unticking stays in the edit but is not returned. A ticked box with an empty
// edit also gives an empty string, so the caller cannot tell it from no password.
QString TSetPasswordForm::Password() const { return PassChk->isChecked() ? PassEdt->text() : QString(); }

TAutoSaveDialog::TAutoSaveDialog(QWidget* parent) : QDialog(parent) {
  auto* layout =
      formLayout(this, "AutoSaveDialog", Header, "Autosave", "Mirravane us about to save your project");
  auto* body = new QWidget(this);
  auto* grid = new QGridLayout(body);
  layout->addWidget(body, 1);
  // Rich text is kept to the fixed sentences of this dialog. Project and document names go into
  // plain text labels, where a "<" shows as it is.
  auto richLabel = [body](const QString& text, const char* name) {
    auto* l = new QLabel(body);
    l->setObjectName(name);
    l->setTextFormat(Qt::RichText);
    l->setWordWrap(true);
    l->setText(text);
    return l;
  };
  InfoLbl = richLabel("Mirravane is about to save your document based on your <B>Autosave</B> options",
                      "InfoLbl");
  ConfirmLbl = richLabel("Press <B>Yes</b> to confirm that you want to save the document now, or "
                         "<B>No</B> to skip this operation",
                         "ConfirmLbl");
  ProjectNameLbl = new QLabel(body);
  ProjectNameLbl->setObjectName("ProjectNameLbl");
  ProjectNameLbl->setTextFormat(Qt::PlainText);
  ProjectUrlMemo = new QPlainTextEdit(body);
  ProjectUrlMemo->setObjectName("ProjectUrlMemo");
  ProjectUrlMemo->setReadOnly(true);
  ProjectUrlMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ProjectUrlMemo->setMaximumHeight(60);
  DocumentNameLbl = new QLabel(body);
  DocumentNameLbl->setObjectName("DocumentNameLbl");
  DocumentNameLbl->setTextFormat(Qt::PlainText);
  ShowConfirmationChk = new QCheckBox("&Allways show me confirmation dialog before save", body);
  ShowConfirmationChk->setObjectName("ShowConfirmationChk");
  ShowConfirmationChk->setChecked(true);
  DisableAutosaveChk = new QCheckBox("Disable Autosave option for this document", body);
  DisableAutosaveChk->setObjectName("DisableAutosaveChk");
  grid->addWidget(InfoLbl, 0, 0, 1, 2);
  grid->addWidget(new QLabel("ProjectName : ", body), 1, 0);
  grid->addWidget(ProjectNameLbl, 1, 1);
  grid->addWidget(new QLabel("Project Url :", body), 2, 0, Qt::AlignTop);
  grid->addWidget(ProjectUrlMemo, 2, 1);
  grid->addWidget(new QLabel("Document name :", body), 3, 0);
  grid->addWidget(DocumentNameLbl, 3, 1);
  grid->addWidget(ConfirmLbl, 4, 0, 1, 2);
  grid->addWidget(ShowConfirmationChk, 5, 0, 1, 2);
  grid->addWidget(DisableAutosaveChk, 6, 0, 1, 2);

  YesBtn = makeButton("&Yes (30s)", this, "YesBtn");
  YesBtn->setDefault(true);
  NoBtn = makeButton("&No", this, "NoBtn");
  HelpBtn = makeButton("&Help", this, "HelpBtn");
  addButtonRow(layout, {HelpBtn}, {YesBtn, NoBtn});
  // Both answers go through this class's done(), which stops the countdown.
  connect(YesBtn, &QPushButton::clicked, this, [this] { done(mrYes); });
  connect(NoBtn, &QPushButton::clicked, this, [this] { done(mrNo); });
  connect(HelpBtn, &QPushButton::clicked, this, [] { showHelpTopic("PropertiesProjectSavesecurity.html"); });

  Timer = new QTimer(this);
  // One timeout a second matches the seconds shown on the button. The timer is started by
  // showEvent(), not here, so building the dialog early costs no time from the countdown.
  Timer->setInterval(1000);
  connect(Timer, &QTimer::timeout, this, [this] { tick(); });
}

void TAutoSaveDialog::setProjectName(const QString& name) { ProjectNameLbl->setText(name); }

// One address to a line; the memo scrolls, so a long list does not stretch the dialog.
void TAutoSaveDialog::setProjectUrls(const QStringList& urls) { ProjectUrlMemo->setPlainText(urls.join('\n')); }

void TAutoSaveDialog::setDocumentName(const QString& name) { DocumentNameLbl->setText(name); }

// The countdown begins anew with each showing, so a dialog used again does not continue with the
// seconds left from before.
void TAutoSaveDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  counter_ = kCountdown;
  Timer->start();
}

// Yes, No, Escape and the countdown's end all arrive here, because QDialog's reject() calls done()
// as well. Stopping the timer first keeps a late tick from answering a dialog that is already
// closed.
void TAutoSaveDialog::done(int result) {
  Timer->stop();
  QDialog::done(result);
}

// With 2 seconds left, one tick shows "1s" and the next shows "0s" and closes with mrYes, so no
// answer counts as consent. The check at the top keeps a tick at zero from closing the dialog
// again.
void TAutoSaveDialog::tick() {
  if (counter_ <= 0) return;
  --counter_;
  YesBtn->setText("&Yes (" + QString::number(counter_) + "s)");
  if (counter_ == 0) done(mrYes);
}

// --- TRecentVisitedForm ---

namespace {

// Indexed by the numeric value of Kind, with the blank entry standing at 0. The order has to
// follow the enum, or files would appear under the wrong group caption.
const char* const kGroupNames[] = {"", "Archive", "Audio", "Images", "Text", "Video", "Others"};

// Sorts an address into a group by the project's extension filters, and the first filter that
// accepts it wins: an extension listed for both audio and video goes to Audio. Without a download
// there are no filters, and the result is either Text or Others.
TRecentVisitedForm::Kind groupOf(const TNimbDownload* download, const std::string& address) {
  using K = TRecentVisitedForm::Kind;
  const std::u16string url = mv::ansiToUtf16(address);
  if (download) {
    const mv::ProjectSettings& s = download->Settings();
    if (s.FilterArchiveFiles.AcceptsExtension(url, false)) return K::kArchive;
    if (s.FilterAudioFiles.AcceptsExtension(url, false)) return K::kAudio;
    if (s.FilterImagesFiles.AcceptsExtension(url, false)) return K::kImages;
  }
  // An address without a file name counts as a page and goes to Text. This test comes after the
  // first three filters, so those get their say even on such an address.
  if (mv::url::fileName(std::u16string_view(url)).empty()) return K::kText;
  if (download) {
    const mv::ProjectSettings& s = download->Settings();
    if (s.FilterTextFiles.AcceptsExtension(url, false)) return K::kText;
    if (s.FilterVideoFiles.AcceptsExtension(url, false)) return K::kVideo;
  }
  return K::kOthers;
}

}  // namespace

TRecentVisitedForm::TRecentVisitedForm(QWidget* parent) : QDialog(parent) {
  auto* layout = formLayout(this, "RecentVisitedForm", Header, "Recent visited webpages",
                            "Pick pages / elements you want to download");
  auto* body = new QWidget(this);
  auto* bl = new QVBoxLayout(body);
  layout->addWidget(body, 1);
  ElemTree = new QTreeWidget(body);
  ElemTree->setObjectName("ElemTree");
  ElemTree->setColumnCount(1);
  ElemTree->header()->hide();
  ElemTree->setSortingEnabled(false);  // children go in in their order
  bl->addWidget(ElemTree, 1);
  auto* row = new QHBoxLayout;
  CheckAllBtn = makeButton("&Check all", body, "CheckAllBtn");
  UncheckAllBtn = makeButton("&Uncheck all", body, "UncheckAllBtn");
  row->addWidget(CheckAllBtn);
  row->addWidget(UncheckAllBtn);
  row->addStretch(1);
  bl->addLayout(row);
  ClearHistoryChk = new QCheckBox("Clear this project's navigation history ", body);
  ClearHistoryChk->setObjectName("ClearHistoryChk");
  bl->addWidget(ClearHistoryChk);

  OkBtn = makeButton("&OK", this, "OkBtn");
  OkBtn->setDefault(true);
  CancelBtn = makeButton("&Cancel", this, "CancelBtn");
  HelpBtn = makeButton("&Help", this, "HelpBtn");
  addButtonRow(layout, {}, {OkBtn, CancelBtn, HelpBtn});
  connect(OkBtn, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(CheckAllBtn, &QPushButton::clicked, this, [this] { checkAll(true); });
  connect(UncheckAllBtn, &QPushButton::clicked, this, [this] { checkAll(false); });
  resize(520, 420);
}

// Rebuilds the tree as page, group, file, with everything ticked. Old items are deleted by
// clear(), so pointers to them must not be kept across a call.
void TRecentVisitedForm::LoadVisitedPages(const TVisitedURLS& Pages) {
  ElemTree->clear();
  const QIcon pageIcon = style()->standardIcon(QStyle::SP_FileDialogContentsView);
  const QIcon groupIcon = style()->standardIcon(QStyle::SP_DirIcon);
  const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
  for (int i = 0; i < Pages.Count(); ++i) {
    const TVisitedURL& page = Pages.Items(i);
    auto* pageItem = new QTreeWidgetItem(ElemTree);
    pageItem->setText(0, QString::fromStdString(page.Title + " (" + page.URL + ")"));
    // UserRole holds the kind and UserRole + 1 the address. Group items get a kind but no address,
    // so the collecting code must not read one from them.
    pageItem->setData(0, Qt::UserRole, int(kPage));
    pageItem->setData(0, Qt::UserRole + 1, QString::fromStdString(page.URL));
    pageItem->setIcon(0, pageIcon);
    pageItem->setBackground(0, palette().button());
    // With auto-tristate an item that has children takes its state from them: all ticked gives
    // Checked, some gives PartiallyChecked. Setting the parent's box passes the state down.
    pageItem->setFlags(pageItem->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
    pageItem->setCheckState(0, Qt::Checked);

    // Groups in kind order, files by their addresses byte by byte.
    std::map<int, std::vector<std::string>> groups;
    // A group comes into being with its first address, so empty groups never appear.
    for (const std::string& address : page.Links) groups[groupOf(Download, address)].push_back(address);
    for (auto& [kind, addresses] : groups) {
      // Byte order puts capitals before small letters, so "B.zip" comes ahead of "a.zip". An
      // address linked twice gets two rows here and is merged when the selection is read.
      std::sort(addresses.begin(), addresses.end());
      auto* groupItem = new QTreeWidgetItem(pageItem);
      groupItem->setText(0, kGroupNames[kind]);
      groupItem->setData(0, Qt::UserRole, kind);
      groupItem->setIcon(0, groupIcon);
      groupItem->setFlags(groupItem->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
      groupItem->setCheckState(0, Qt::Checked);
      for (const std::string& address : addresses) {
        auto* fileItem = new QTreeWidgetItem(groupItem);
        fileItem->setText(0, QString::fromStdString(address));
        fileItem->setData(0, Qt::UserRole, int(kFile));
        fileItem->setData(0, Qt::UserRole + 1, QString::fromStdString(address));
        fileItem->setIcon(0, fileIcon);
        fileItem->setFlags(fileItem->flags() | Qt::ItemIsUserCheckable);
        fileItem->setCheckState(0, Qt::Checked);
      }
    }
  }
  ElemTree->expandAll();
}

// Walks the tree from the top and returns the ticked addresses, each page ahead of its files. The
// caller owns the list. With files a and b under page P, all ticked gives P, a, b; unticking b
// leaves P partially checked and gives a alone.
std::unique_ptr<TCheckStrings> TRecentVisitedForm::GetCheckedUrls() const {
  auto out = std::make_unique<TCheckStrings>();
  std::vector<std::string> seen;
  auto add = [&](const QTreeWidgetItem* item) {
    const std::string url = item->data(0, Qt::UserRole + 1).toString().toStdString();
    // An address that sameText finds equal to an earlier one is dropped, so the first spelling is
    // kept. This happens across pages too, where several link to the same file. The scan is
    // linear, so the cost grows with the square of the selection.
    for (const std::string& s : seen)
      if (mv::sameText(s, url)) return;
    seen.push_back(url);
    out->Add()->Value = url;
  };
  // A std::function because the lambda calls itself by name, which a lambda held in auto cannot do
  // in its own initializer.
  std::function<void(const QTreeWidgetItem*)> visit = [&](const QTreeWidgetItem* item) {
    const int kind = item->data(0, Qt::UserRole).toInt();
    const Qt::CheckState state = item->checkState(0);
    if (kind == kPage) {
      // An unticked page has no ticked file below it, so the whole branch can be skipped.
      if (state == Qt::Unchecked) return;
      // A partially checked page is not added itself, but the walk goes on to its files.
      if (state == Qt::Checked) add(item);
    } else if (kind == kFile) {
      if (state == Qt::Checked) add(item);
      return;
    }
    // Reached for pages and groups. A group adds nothing of its own, and its files are judged one
    // by one.
    for (int i = 0; i < item->childCount(); ++i) visit(item->child(i));
  };
  for (int i = 0; i < ElemTree->topLevelItemCount(); ++i) visit(ElemTree->topLevelItem(i));
  return out;
}

void TRecentVisitedForm::checkAll(bool checked) {
  const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
  // The iterator visits parents before children, so auto-tristate has often set a child already
  // when its turn comes; setting the same state again changes nothing.
  for (QTreeWidgetItemIterator it(ElemTree); *it; ++it) (*it)->setCheckState(0, state);
  ElemTree->viewport()->update();
}
