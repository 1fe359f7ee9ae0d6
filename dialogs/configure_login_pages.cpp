/*
 * Moves link translation settings and site logins between the engine's objects and the widgets of
 * two pages: fill reads them into the widgets and store writes them back. PasswordsPage owns the
 * login lists as private copies, and a LoginListPage holds a reference to one of them, so add,
 * change, remove and a tick alter that copy at once while the engine's lists wait for store. Row i
 * and login i must stay paired, so code that alters the rows blocks the list's signals and then
 * refreshes the edits itself where needed.
 */
#include "dialogs/configure_login_pages.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/configure_filter_pages.h"
#include "dialogs/dialog_kit.h"
#include "engine/settings_groups.h"

namespace mv::dlg {

namespace {

// The echo mode masks the display alone; text() still returns the real password, which the pages'
// fill and store code relies on.
QLineEdit* secretEdit(QWidget* parent, const QString& name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setEchoMode(QLineEdit::Password);
  return e;
}

}  // namespace

// --- LinkTranslationPage ---

LinkTranslationPage::LinkTranslationPage(QWidget* Parent) : QWidget(Parent) {
  auto* layout = new QVBoxLayout(this);
  AdvLnk = new QGroupBox("Links translation", this);
  AdvLnk->setObjectName("AdvLnk");
  auto* gl = new QVBoxLayout(AdvLnk);
  auto* group = new QButtonGroup(this);
  // Adds a radio button with its explanation below it, so the order of the calls is the order on
  // screen. The lambda captures locals by reference and must not outlive the constructor.
  auto mode = [&](const QString& text, const char* name, const QString& explanation) {
    auto* r = new QRadioButton(text, AdvLnk);
    r->setObjectName(name);
    group->addButton(r);
    gl->addWidget(r);
    gl->addWidget(makeNote(explanation, AdvLnk));
    return r;
  };
  AdvLinkDoNot = mode("Online mode", "AdvLinkDoNot",
                      "Create a mirror copy of a Web site with all original links.\n"
                      "(Warning: it might be impossible to browse a Project offline\n"
                      "if it was dwonloaded using this mode.)");
  AdvLinkMixed = mode("Mixed mode (recommended)", "AdvLinkMixed",
                      "Only the links that are allowed for download will point to offline\n"
                      "location. Restricted links (because of insufficient Level settings,\n"
                      "URL Filters limitations, etc) will point to their original online\n"
                      "documents and files.");
  AdvLinkOffline = mode("Offline mode", "AdvLinkOffline",
                        "All links in downloaded files point to offline locations regardless of wheather "
                        "they were downloaded or not.");
  gl->addWidget(makeNote("The links translation option applies to all pages download so far and the pages "
                         "you'll download from that point. You can switch anytime since it applies backwards.",
                         AdvLnk, 0));
  gl->addStretch(1);
  layout->addWidget(AdvLnk);
}

void LinkTranslationPage::fill(const TNimbLinkTranslation& Translation) {
  switch (Translation.Translatation()) {
    case eltNone: AdvLinkDoNot->setChecked(true); break;
    case eltOnline: AdvLinkMixed->setChecked(true); break;
    case EltOffline: AdvLinkOffline->setChecked(true); break;
    default: break;  // no mode selected
  }
  AdvLnk->setEnabled(Translation.Enabled());
}

// The last branch also covers a page with no button checked: a translation that fill could not
// match to a button is stored as EltOffline.
void LinkTranslationPage::store(TNimbLinkTranslation& Translation) const {
  Translation.SetTranslatation(AdvLinkDoNot->isChecked()   ? eltNone
                               : AdvLinkMixed->isChecked() ? eltOnline
                                                           : EltOffline);
  // isEnabledTo(this) looks at the group's own state and ignores a disabled page or dialog around
  // it; isEnabled() would then report false and switch the translation off.
  Translation.SetEnabled(AdvLnk->isEnabledTo(this));
}

// --- LoginListPage ---

LoginListPage::LoginListPage(const QString& Name, const QString& Example, TAuthorizations& Logins,
                             const bool& FillingGuard, QWidget* Parent)
    : QWidget(Parent), logins_(Logins), fillingGuard_(FillingGuard) {
  const QString p = "AdvPass" + Name;
  auto* g = new QGridLayout(this);
  List = new QListWidget(this);
  List->setObjectName(p + "List");
  List->setSelectionMode(QAbstractItemView::SingleSelection);
  Address = new QLineEdit(this);
  Address->setObjectName(p + "Address");
  User = new QLineEdit(this);
  User->setObjectName(p + "User");
  Pass = secretEdit(this, p + "Pass");
  Add = makeButton("<< &Add", this, "");
  Add->setObjectName(p + "Add");
  Change = makeButton("&Change", this, "");
  Change->setObjectName(p + "Change");
  Remove = makeButton("&Remove >>", this, "");
  Remove->setObjectName(p + "Remove");

  auto* server = new QLabel(this);
  setPlainText(server, "Server :  " + Example);
  g->addWidget(server, 0, 0);
  g->addWidget(Address, 1, 0);
  g->addWidget(new QLabel("User :", this), 2, 0);
  g->addWidget(User, 3, 0);
  g->addWidget(new QLabel("Password :", this), 4, 0);
  g->addWidget(Pass, 5, 0);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Add);
  buttons->addWidget(Change);
  buttons->addWidget(Remove);
  g->addLayout(buttons, 6, 0);
  g->setRowStretch(7, 1);
  // The list spans grid rows 0 to 7. Row 7 holds nothing else and takes the spare height, so the
  // edits and buttons stay together at the top.
  g->addWidget(List, 0, 1, 8, 1);

  connect(List, &QListWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
  // itemChanged fires for a new text as well as for a tick, and for changes made by code, hence
  // the signal blockers in the methods below.
  connect(List, &QListWidget::itemChanged, this, [this] { ticked(); });
  connect(Add, &QPushButton::clicked, this, [this] { add(); });
  connect(Change, &QPushButton::clicked, this, [this] { change(); });
  connect(Remove, &QPushButton::clicked, this, [this] { remove(); });
  // Sets the starting state: with no row selected the edits are empty and Change and Remove are
  // disabled.
  selectionChanged();
}

// Rebuilds the rows from the copy, which must already be loaded. Signals are blocked so that
// ticked cannot write the state of half-built rows back into the copy; the edits are therefore
// refreshed by hand afterwards.
void LoginListPage::fill() {
  {
    QSignalBlocker block(List);
    List->clear();
    for (int i = 0; i < logins_.Count(); ++i)
      addCheckRow(List, fromAnsi(logins_.Items(i)->Address), logins_.Items(i)->Enabled);
  }
  selectionChanged();
}

// Asks for the selection, not the current row, because a list can keep a current row after its
// selection is cleared. Returns -1 when nothing is selected.
int LoginListPage::selectedRow() const {
  const auto sel = List->selectedItems();
  return sel.isEmpty() ? -1 : List->row(sel.first());
}

// Loads the selected login into the edits, replacing whatever was typed there. With no selection,
// or a row beyond the copy, login is null and the edits are emptied.
void LoginListPage::selectionChanged() {
  const int row = selectedRow();
  const TAuthorization* login = row >= 0 && row < logins_.Count() ? logins_.Items(row) : nullptr;
  Address->setText(login ? fromAnsi(login->Address) : QString());
  User->setText(login ? fromAnsi(login->User) : QString());
  Pass->setText(login ? fromAnsi(login->Password) : QString());
  Change->setEnabled(row >= 0);
  Remove->setEnabled(row >= 0);
}

// Drops the current row together with the selection. The signals are blocked meanwhile, so
// selectionChanged is called once at the end to empty the edits and disable Change and Remove.
void LoginListPage::clearSelection() {
  {
    QSignalBlocker block(List);
    List->clearSelection();
    List->setCurrentRow(-1);
  }
  selectionChanged();
}

// Stops at the first empty field, so one message is shown at a time: with the address typed and
// the other two empty, it is "Username is required!".
bool LoginListPage::editsFilled() {
  const std::pair<QLineEdit*, const char*> checks[] = {{Address, "URL Address is required !"},
                                                       {User, "Username is required!"},
                                                       {Pass, "Password is required !"}};
  for (const auto& [edit, text] : checks) {
    if (edit->text().isEmpty()) {
      showMissingField(edit, text);
      return false;
    }
  }
  return true;
}

// Appends to the copy and to the list alike, which keeps rows and logins paired. Addresses are not
// compared, so a second login for the same address is accepted. A missing field returns false
// before anything is altered.
bool LoginListPage::add() {
  if (!editsFilled()) return false;
  TAuthorization* login = logins_.Add();
  login->Address = toAnsi(Address->text());
  login->User = toAnsi(User->text());
  login->Password = toAnsi(Pass->text());
  login->Enabled = true;
  {
    QSignalBlocker block(List);
    addCheckRow(List, Address->text(), true);
  }
  clearSelection();
  return true;
}

// The row is checked before the fields, so no message appears when nothing is selected. The login
// keeps its place and its Enabled flag, and the row stays selected.
bool LoginListPage::change() {
  const int row = selectedRow();
  if (row < 0 || row >= logins_.Count() || !editsFilled()) return false;
  TAuthorization* login = logins_.Items(row);
  login->Address = toAnsi(Address->text());
  login->User = toAnsi(User->text());
  login->Password = toAnsi(Pass->text());
  // Without the blocker setText would fire itemChanged and run ticked over the whole list.
  QSignalBlocker block(List);
  List->item(row)->setText(Address->text());
  List->item(row)->setCheckState(login->Enabled ? Qt::Checked : Qt::Unchecked);
  return true;
}

void LoginListPage::remove() {
  const int row = selectedRow();
  if (row >= 0) {
    // The login goes first and the row second, at the same index, so later entries move up by one
    // in both. In between the two are out of step: after deleting login 0 of 2, row 1 has no
    // login, so a selection signal from takeItem must not get through.
    if (row < logins_.Count()) logins_.Delete(row);
    QSignalBlocker block(List);
    // takeItem hands the item over to the caller, who has to delete it.
    delete List->takeItem(row);
  }
  clearSelection();
}

// The signal does not say here which row changed, so the ticks of all paired rows are copied; the
// smaller count keeps the index valid in both lists. The guard is a reference, so its present
// value is read on each call.
void LoginListPage::ticked() {
  if (fillingGuard_) return;
  const int n = std::min(List->count(), logins_.Count());
  for (int i = 0; i < n; ++i) logins_.Items(i)->Enabled = List->item(i)->checkState() == Qt::Checked;
}

// --- PasswordsPage ---

PasswordsPage::PasswordsPage(const bool& FillingGuard, QWidget* Parent) : QWidget(Parent) {
  auto* layout = new QVBoxLayout(this);
  AdvPassGroup1 = new QGroupBox("Passwords", this);
  AdvPassGroup1->setObjectName("AdvPassGroup1");
  auto* g1 = new QGridLayout(AdvPassGroup1);
  AdvancedAuthSelCombo = new QComboBox(AdvPassGroup1);
  AdvancedAuthSelCombo->setObjectName("AdvancedAuthSelCombo");
  // The entries stand in the order of the first three LoginPage values, because the combo's index
  // is used directly as the page index. HtmlPage has no entry, yet its logins are loaded and
  // stored with the rest.
  AdvancedAuthSelCombo->addItems({"HTTP 1.1 login", "HTTPS login", "FTP"});
  AdvPassAutoAdd = new QCheckBox("Automatically add the new login", AdvPassGroup1);
  AdvPassAutoAdd->setObjectName("AdvPassAutoAdd");
  // The two radio buttons exclude each other because they share a parent; no button group does it
  // for them.
  AdvPassPromptChk = new QRadioButton("Prompt for password if not listed below", AdvPassGroup1);
  AdvPassPromptChk->setObjectName("AdvPassPromptChk");
  AdvPassDefaultChk = new QRadioButton("Use default login", AdvPassGroup1);
  AdvPassDefaultChk->setObjectName("AdvPassDefaultChk");
  AdvancedAuthSelNotebook = new QStackedWidget(AdvPassGroup1);
  AdvancedAuthSelNotebook->setObjectName("AdvancedAuthSelNotebook");
  struct Spec {
    const char* name;
    const char* example;
  };
  const Spec specs[kLoginPages] = {{"HTTP", "http://www.site.com"},
                                   {"HTTPS", "https://www.site.com"},
                                   {"FTP", "ftp://ftp.site.com"},
                                   {"HTML", "http://www.site.com"}};
  for (int i = 0; i < kLoginPages; ++i) {
    // The index i ties together the page, its copy and its place in the stack. The page keeps a
    // reference to copies_[i], which stays valid because the array is a member of fixed size.
    Logins[i] = new LoginListPage(specs[i].name, specs[i].example, copies_[i], FillingGuard, AdvancedAuthSelNotebook);
    AdvancedAuthSelNotebook->addWidget(Logins[i]);
  }
  g1->addWidget(new QLabel("Select type of login to view", AdvPassGroup1), 0, 0);
  g1->addWidget(AdvancedAuthSelCombo, 0, 1);
  g1->addWidget(AdvPassAutoAdd, 1, 0, 1, 2);
  g1->addWidget(AdvPassPromptChk, 2, 0);
  g1->addWidget(AdvPassDefaultChk, 2, 1);
  g1->addWidget(AdvancedAuthSelNotebook, 3, 0, 1, 2);
  layout->addWidget(AdvPassGroup1, 1);

  AdvPassGroup2 = new QGroupBox("Default login", this);
  AdvPassGroup2->setObjectName("AdvPassGroup2");
  auto* g2 = new QHBoxLayout(AdvPassGroup2);
  AdvPassDefUserEdt = new QLineEdit(AdvPassGroup2);
  AdvPassDefUserEdt->setObjectName("AdvPassDefUserEdt");
  AdvPassDefPassEdt = secretEdit(AdvPassGroup2, "AdvPassDefPassEdt");
  g2->addWidget(new QLabel("Username : ", AdvPassGroup2));
  g2->addWidget(AdvPassDefUserEdt, 1);
  g2->addWidget(new QLabel("Password :", AdvPassGroup2));
  g2->addWidget(AdvPassDefPassEdt, 1);
  layout->addWidget(AdvPassGroup2);

  connect(AdvancedAuthSelCombo, &QComboBox::currentIndexChanged, AdvancedAuthSelNotebook,
          &QStackedWidget::setCurrentIndex);
}

namespace {

LoginList listOf(PasswordsPage::LoginPage page) {
  switch (page) {
    case PasswordsPage::HttpPage: return LoginList::Http;
    case PasswordsPage::HttpsPage: return LoginList::Https;
    case PasswordsPage::FtpPage: return LoginList::Ftp;
    default: return LoginList::Html;
  }
}

}  // namespace

// Each copy is loaded before its page builds rows from it. An action other than eaUseDefault
// checks the prompt button, so one of the two is checked afterwards.
void PasswordsPage::fill(const TNimbPasswords& Passwords) {
  for (int i = 0; i < kLoginPages; ++i) {
    Passwords.GetLogins(listOf(LoginPage(i)), copies_[i]);
    Logins[i]->fill();
  }
  AdvPassAutoAdd->setChecked(Passwords.AutoAdd());
  (Passwords.NewPassAction() == eaUseDefault ? AdvPassDefaultChk : AdvPassPromptChk)->setChecked(true);
  TAuthorization def;
  Passwords.GetDefaultLogin(def);
  AdvPassDefUserEdt->setText(fromAnsi(def.User));
  AdvPassDefPassEdt->setText(fromAnsi(def.Password));
  // This disables the first group alone; the default login can be edited even while the logins are
  // switched off.
  AdvPassGroup1->setEnabled(Passwords.Enabled());
  AdvancedAuthSelCombo->setCurrentIndex(0);
  // Setting the combo to the index it already has emits no signal, so the stack is set directly as
  // well.
  AdvancedAuthSelNotebook->setCurrentIndex(0);
}

// Writes what the widgets hold even when the first group is disabled, and records that state
// through SetEnabled at the end.
void PasswordsPage::store(TNimbPasswords& Passwords) const {
  for (LoginPage page : {HtmlPage, HttpPage, HttpsPage, FtpPage}) Passwords.SetLogins(listOf(page), copies_[page]);
  Passwords.SetAutoAdd(AdvPassAutoAdd->isChecked());
  Passwords.SetNewPassAction(AdvPassPromptChk->isChecked() ? eaPrompt : eaUseDefault);
  // The stored login is read first because the page edits just its user and password; starting
  // from a blank one would lose its address and Enabled flag.
  TAuthorization def;
  Passwords.GetDefaultLogin(def);
  def.User = toAnsi(AdvPassDefUserEdt->text());
  def.Password = toAnsi(AdvPassDefPassEdt->text());
  Passwords.SetDefaultLogin(def);
  Passwords.SetEnabled(AdvPassGroup1->isEnabledTo(this));
}

}  // namespace mv::dlg
