// The pages of the options dialog and the handlers of their controls.

#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "dialogs/compiler_finder.h"
#include "dialogs/configure_filter_pages.h"
#include "dialogs/dialog_kit.h"
#include "dialogs/options_form.h"
#include "foundation/message_dlg.h"
#include "foundation/system_helpers.h"
#include "foundation/ui/system_helpers_ui.h"
#include "options/options.h"

using namespace mv::dlg;

namespace {

// The box is created without a layout; each caller gives it one and places it on the page itself.
// A helpCtx of 0, the default, means that no help context is set on the box.
QGroupBox* group(const QString& caption, QWidget* page, int32_t helpCtx = 0) {
  auto* g = new QGroupBox(caption, page);
  if (helpCtx) setHelpContext(g, helpCtx);
  return g;
}

// An up-down whose number is changed only by its arrows.
QSpinBox* upDown(QWidget* parent, const char* name, int low, int high) {
  // The range is set here for each caller, so both limits are inclusive values the arrows can
  // reach, such as 0 and 100 for the dial-up retries.
  auto* s = named(new QSpinBox(parent), name);
  s->setRange(low, high);
  // Only the inner line edit is made read-only. Making the whole spin box read-only would also
  // switch off its arrows, and the number could then not be changed at all.
  if (auto* edit = s->findChild<QLineEdit*>()) edit->setReadOnly(true);
  return s;
}

// Password echo changes only what is drawn. text() still returns the typed characters, so code
// reading the field needs no conversion.
QLineEdit* passwordEdit(QWidget* parent, const char* name) {
  auto* e = named(new QLineEdit(parent), name);
  e->setEchoMode(QLineEdit::Password);
  return e;
}

QLineEdit* timeEdit(QWidget* parent, const char* name) {
  auto* e = named(new QLineEdit(parent), name);
  // In a Qt input mask 0 is an optional digit and 9 a required one, with _ drawn in empty places.
  // The first hour digit may therefore be left blank, as in _7:30, while the other three must be
  // filled.
  e->setInputMask("09:99;_");
  e->setMaximumWidth(60);
  return e;
}

// Array order becomes combo order, so index 0 is "Mirravane" and index 10 is "Anonymous".
// Inserting an entry shifts the index of every entry after it.
const char* const kIdentities[] = {
    "Mirravane",
    "Vemblort 2.6",
    "Quisdrane 3.0",
    "Netscape Navigator 3.0",
    "Netscape Comunicator 4.7",
    "Netscape 6.0",
    "Microsoft Internet Explorer 3.0",
    "Microsoft Internet Explorer 4.0",
    "Microsoft Internet Explorer 5.0",
    "Microsoft Internet Explorer 6.0",
    "Anonymous",
};

}  // namespace

// The controls are kept in members of the form, but each has a group box as parent, so Qt deletes
// them together with the page. The members must not be used before the page is built.
void TOptionsForm::buildConnectionPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* settings = group("Internet connection settings", page, 401);
  auto* sl = new QVBoxLayout(settings);
  IConUseIECookiesChk =
      named(new QCheckBox("Use Microsoft Internet Explorer cookies", settings), "IConUseIECookiesChk");
  sl->addWidget(IConUseIECookiesChk);
  layout->addWidget(settings);

  auto* server = group("Internal HTTP Server", page, 402);
  auto* vl = new QVBoxLayout(server);
  IConLocalAccessChk = named(new QCheckBox("Allow local access only", server), "IConLocalAccessChk");
  vl->addWidget(IConLocalAccessChk);
  layout->addWidget(server);

  auto* agent = group("Agent Identification", page, 403);
  auto* al = new QGridLayout(agent);
  // Both radio buttons have the agent box as parent, which is what makes them exclude each other.
  // Moving one to another parent would let both be checked at once.
  IConStandardIdentityRadio = named(new QRadioButton("Identify as :", agent), "IConStandardIdentityRadio");
  IConStandardIdentityCombo = named(new QComboBox(agent), "IConStandardIdentityCombo");
  for (const char* identity : kIdentities) IConStandardIdentityCombo->addItem(identity);
  IConCustomIdentityRadio = named(new QRadioButton("Use this Identification :", agent), "IConCustomIdentityRadio");
  IConCustomIdentityEdt = named(new QLineEdit(agent), "IConCustomIdentityEdt");
  al->addWidget(IConStandardIdentityRadio, 0, 0);
  al->addWidget(IConStandardIdentityCombo, 0, 1);
  al->addWidget(IConCustomIdentityRadio, 1, 0);
  al->addWidget(IConCustomIdentityEdt, 1, 1);
  al->setColumnStretch(1, 1);
  layout->addWidget(agent);
  layout->addStretch(1);
}

// Builds the dial-up controls in two groups. The Enabled box governs both of them through
// dialUpRule, including the check box in the lower group.
void TOptionsForm::buildDialUpPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* dial = group("Dial Up when downloading sites", page, 404);
  auto* dl = new QGridLayout(dial);
  IDialEnabledCHK = named(new QCheckBox("Enabled", dial), "IDialEnabledCHK");
  IDialConnectionsCombo = named(new QComboBox(dial), "IDialConnectionsCombo");
  IDialUsernameEdt = named(new QLineEdit(dial), "IDialUsernameEdt");
  IDialPasswordEdt = passwordEdit(dial, "IDialPasswordEdt");
  IDialRetrySpin = upDown(dial, "IDialRetrySpin", 0, 100);
  IDialRetryIntervalSpin = upDown(dial, "IDialRetryIntervalSpin", 0, 100);
  dl->addWidget(IDialEnabledCHK, 0, 0, 1, 3);
  dl->addWidget(new QLabel("Select connection :", dial), 1, 0);
  dl->addWidget(IDialConnectionsCombo, 1, 1, 1, 2);
  dl->addWidget(new QLabel("Login name :", dial), 2, 0);
  dl->addWidget(IDialUsernameEdt, 2, 1, 1, 2);
  dl->addWidget(new QLabel("Password :", dial), 3, 0);
  dl->addWidget(IDialPasswordEdt, 3, 1, 1, 2);
  dl->addWidget(makeNote("(leave these fields blank to use the  Windows dialup login info )", dial, 0), 4, 1, 1, 2);
  dl->addWidget(new QLabel("Retry broken connection :", dial), 5, 0);
  dl->addWidget(IDialRetrySpin, 5, 1);
  dl->addWidget(new QLabel("times", dial), 5, 2);
  dl->addWidget(new QLabel("Intervals between attempts :", dial), 6, 0);
  dl->addWidget(IDialRetryIntervalSpin, 6, 1);
  dl->addWidget(new QLabel("seconds", dial), 6, 2);
  dl->setColumnStretch(2, 1);
  layout->addWidget(dial);

  auto* misc = group("Miscellaneous", page);
  auto* ml = new QVBoxLayout(misc);
  IDialCheckCHK = named(new QCheckBox("Pause downloads if dial-up connection is lost", misc), "IDialCheckCHK");
  ml->addWidget(IDialCheckCHK);
  ml->addWidget(makeNote("Check this option only if you use a dial-up connection to connect to the internet. If you "
                         "are not using a dial-up connection and you check this option you'll be not able to "
                         "download any page.",
                         misc));
  layout->addWidget(misc);
  layout->addStretch(1);
  // toggled fires only when the state really changes. Setting an unchecked box to unchecked emits
  // nothing, so code that fills the page has to call dialUpRule itself to be sure the fields match
  // the box.
  connect(IDialEnabledCHK, &QCheckBox::toggled, this, [this] { dialUpRule(); });
}

// Reads the check box instead of taking the signal's argument, so it can be run at any time after
// the page is built. It changes only the enabled state; typed names, passwords and numbers stay in
// the fields.
void TOptionsForm::dialUpRule() {
  const bool on = IDialEnabledCHK->isChecked();
  // The list type is spelled out because the controls have different classes, and a bare braced
  // list of such pointers has no common type to deduce.
  for (QWidget* w : std::initializer_list<QWidget*>{IDialConnectionsCombo, IDialUsernameEdt, IDialPasswordEdt,
                                                    IDialRetrySpin, IDialRetryIntervalSpin, IDialCheckCHK})
    w->setEnabled(on);
}

void TOptionsForm::buildDisconnectPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  // Within this method the local name hides QObject::disconnect, and the variable exit below hides
  // the library function. Neither can be called by its plain name here, while connect is
  // unaffected.
  auto* disconnect = group("Disconnect", page, 405);
  auto* dl = new QGridLayout(disconnect);
  IDisconectWhenDoneChk = named(
      new QCheckBox("Disconnect modem connection when all downloads are complete", disconnect), "IDisconectWhenDoneChk");
  IDisconectAtChk = named(new QCheckBox("Disconnect at", disconnect), "IDisconectAtChk");
  IDisconectAtTimeEdt = timeEdit(disconnect, "IDisconectAtTimeEdt");
  dl->addWidget(IDisconectWhenDoneChk, 0, 0, 1, 3);
  dl->addWidget(IDisconectAtChk, 1, 0);
  dl->addWidget(IDisconectAtTimeEdt, 1, 1);
  dl->setColumnStretch(2, 1);
  layout->addWidget(disconnect);

  auto* exit = group("Program exit and system shutdown", page, 406);
  auto* el = new QGridLayout(exit);
  IDisconectExitOnDone =
      named(new QCheckBox("Exit Mirravane when all downloads are complete", exit), "IDisconectExitOnDone");
  IDisconectExitAtChk = named(new QCheckBox("Exit at", exit), "IDisconectExitAtChk");
  IDisconectExitAtTimeEdt = timeEdit(exit, "IDisconectExitAtTimeEdt");
  IDisconectSaveDocChk = named(new QCheckBox("Save download documents before exit", exit), "IDisconectSaveDocChk");
  IDisconectShutDownChk =
      named(new QCheckBox("Shutdown the system after Mirravane exit", exit), "IDisconectShutDownChk");
  el->addWidget(IDisconectExitOnDone, 0, 0, 1, 3);
  el->addWidget(IDisconectExitAtChk, 1, 0);
  el->addWidget(IDisconectExitAtTimeEdt, 1, 1);
  el->addWidget(IDisconectSaveDocChk, 2, 0, 1, 3);
  el->addWidget(IDisconectShutDownChk, 3, 0, 1, 3);
  el->setColumnStretch(2, 1);
  layout->addWidget(exit);
  layout->addStretch(1);
  // The bool carried by toggled goes straight into setEnabled, so no handler is needed. As the
  // signal comes only on a change, a box that starts unchecked leaves its time field enabled until
  // it is toggled or the field is set directly.
  connect(IDisconectAtChk, &QCheckBox::toggled, IDisconectAtTimeEdt, &QWidget::setEnabled);
  connect(IDisconectExitAtChk, &QCheckBox::toggled, IDisconectExitAtTimeEdt, &QWidget::setEnabled);
}

// Serves both proxy pages. The pointers go into the caller's ProxyControls, so each page needs its
// own instance; a second call with the same one would overwrite the first page's pointers.
void TOptionsForm::buildProxyPage(QWidget* page, ProxyControls& c, bool ftp) {
  // The prefix keeps object names distinct between the two pages: the address field is
  // IPFTPAddressEdt on one and IPHTTPAddressEdt on the other.
  const QString prefix = ftp ? "IPFTP" : "IPHTTP";
  auto* layout = new QVBoxLayout(page);
  auto* type = group("Proxy type", page, 407);
  auto* tl = new QHBoxLayout(type);
  // The position in this array is the index into c.Version and also the digit in the object name,
  // so Version[2] is "Socks 4A" and is named with the suffix VersionRadio2. Reordering the
  // captions changes what each index means.
  const char* const versions[] = {"No proxy", "Socks 4", "Socks 4A", "Socks 5"};
  // The bound has to agree with the number of captions and must not exceed the size of c.Version.
  // The buttons share the parent type, so only one of them can be checked.
  for (int i = 0; i < 4; ++i) {
    c.Version[i] = named(new QRadioButton(versions[i], type), prefix + "VersionRadio" + QString::number(i));
    tl->addWidget(c.Version[i]);
  }
  layout->addWidget(type);

  auto* server = group("Proxy server settings", page, 408);
  auto* sl = new QGridLayout(server);
  c.Address = named(new QLineEdit(server), prefix + "AddressEdt");
  c.Port = named(new QSpinBox(server), prefix + "PortSpin");
  // The range has to come before the value. A new QSpinBox allows 0 to 99, so setting 1080 or 100
  // first would be cut to 99 and would stay there after the range was widened.
  c.Port->setRange(0, 10000);
  c.Port->setValue(ftp ? 100 : 1080);
  sl->addWidget(new QLabel("Proxy Address : ", server), 0, 0);
  sl->addWidget(c.Address, 0, 1);
  sl->addWidget(new QLabel("Proxy Port : ", server), 1, 0);
  sl->addWidget(c.Port, 1, 1, Qt::AlignLeft);
  layout->addWidget(server);

  auto* auth = group("Proxy authentication (leave blank if not required)", page, 409);
  auto* al = new QGridLayout(auth);
  c.User = named(new QLineEdit(auth), prefix + "UserEdt");
  c.Password = passwordEdit(auth, "");
  // passwordEdit takes a plain C string, while the name here is joined as a QString, so the final
  // name is set after the field has been made.
  c.Password->setObjectName(prefix + "PasswordEdt");
  al->addWidget(new QLabel("Username : ", auth), 0, 0);
  al->addWidget(c.User, 0, 1);
  al->addWidget(new QLabel("Password :", auth), 1, 0);
  al->addWidget(c.Password, 1, 1);
  layout->addWidget(auth);

  // The PASV check box exists only on the FTP page and is held by the form, not by ProxyControls.
  // The HTTP call leaves IPFTPPasvModeChk untouched, so it may be used only once the FTP page has
  // been built.
  if (ftp) {
    auto* pasv = group("", page, 410);
    auto* pl = new QVBoxLayout(pasv);
    IPFTPPasvModeChk = named(new QCheckBox("PASV mode for FTP downloads", pasv), "IPFTPPasvModeChk");
    pl->addWidget(IPFTPPasvModeChk);
    layout->addWidget(pasv);
  }
  layout->addStretch(1);
}

// Row i of TBrowsersList stands for item i of Browsers, and the handlers below find the entry by
// row number alone. Anything that adds, removes or moves an entry must do the same in both, or
// edits will land on the wrong tool.
void TOptionsForm::buildBrowsersPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* box = group("When browsing a web site, display a choice between one of the tools", page, 411);
  auto* bl = new QGridLayout(box);
  TBrowsersList = named(new QListWidget(box), "TBrowsersList");
  TBrowserCaptionEdt = named(new QLineEdit(box), "TBrowserCaptionEdt");
  TBrowserFileEdt = named(new QLineEdit(box), "TBrowserFileEdt");
  // Read-only stops typing but not setText, which still emits textChanged. chooseBrowserFile
  // depends on that signal to get the chosen path into the entry.
  TBrowserFileEdt->setReadOnly(true);
  TBrowserFileBtn = makeButton("...", box, "TBrowserFileBtn");
  TBrowserHotKeyEdt = named(new QKeySequenceEdit(box), "TBrowserHotKeyEdt");
  TBrowserAddBtn = makeButton("<< &Add", box, "TBrowserAddBtn");
  TBrowserRemoveBtn = makeButton("&Remove >>", box, "TBrowserRemoveBtn");

  auto* editors = new QGridLayout;
  auto* captionLbl = new QLabel("&Caption : ", box);
  captionLbl->setBuddy(TBrowserCaptionEdt);
  auto* fileLbl = new QLabel("&File :", box);
  fileLbl->setBuddy(TBrowserFileEdt);
  auto* hotKeyLbl = new QLabel("&Hotkey : ", box);
  hotKeyLbl->setBuddy(TBrowserHotKeyEdt);
  editors->addWidget(captionLbl, 0, 0);
  editors->addWidget(TBrowserCaptionEdt, 0, 1, 1, 2);
  editors->addWidget(fileLbl, 1, 0);
  editors->addWidget(TBrowserFileEdt, 1, 1);
  editors->addWidget(TBrowserFileBtn, 1, 2);
  editors->addWidget(hotKeyLbl, 2, 0);
  editors->addWidget(TBrowserHotKeyEdt, 2, 1, 1, 2);
  editors->addWidget(TBrowserAddBtn, 3, 0);
  editors->addWidget(TBrowserRemoveBtn, 3, 1, Qt::AlignLeft);
  editors->setRowStretch(4, 1);
  bl->addWidget(TBrowsersList, 0, 0);
  bl->addLayout(editors, 0, 1);
  bl->setColumnStretch(0, 1);
  bl->setColumnStretch(1, 1);
  layout->addWidget(box, 1);

  connect(TBrowsersList, &QListWidget::itemSelectionChanged, this, [this] { browserSelected(); });
  // This signal comes for any change to a row, not just its check mark, so the handler copies the
  // state of all rows; repeating that does no harm. Testing both counts covers moments when the
  // list and Browsers differ in length, as during an add.
  connect(TBrowsersList, &QListWidget::itemChanged, this, [this] {
    for (int i = 0; i < TBrowsersList->count() && i < Browsers.Count(); ++i)
      Browsers.GetItem(i)->Enabled = TBrowsersList->item(i)->checkState() == Qt::Checked;
  });
  connect(TBrowserCaptionEdt, &QLineEdit::textChanged, this, [this](const QString& text) {
    // While filling_ is set the text comes from the entry itself, so there is nothing to store.
    // Otherwise each keystroke goes directly into the selected entry.
    mv::TUtilityApp* app = filling_ ? nullptr : selectedBrowser();
    if (!app) return;
    app->Caption = toAnsi(text);
    QListWidgetItem* line = TBrowsersList->currentItem();
    // Changing the row's text would emit itemChanged and run the handler above for every row.
    // Blocking the list's signals keeps a caption edit from touching the Enabled flags.
    QSignalBlocker block(TBrowsersList);
    line->setText(text);
  });
  connect(TBrowserFileEdt, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (mv::TUtilityApp* app = filling_ ? nullptr : selectedBrowser()) app->File = text.toStdString();
  });
  connect(TBrowserHotKeyEdt, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence& keys) {
    // QKeySequenceEdit can record several strokes in a row. For Ctrl+K, Ctrl+B the field is set
    // back to Ctrl+K, which emits this signal again with one key, and that nested call does the
    // storing. Hence the return here.
    if (keys.count() > 1) {  // one key only
      TBrowserHotKeyEdt->setKeySequence(QKeySequence(keys[0]));
      return;
    }
    if (mv::TUtilityApp* app = filling_ ? nullptr : selectedBrowser()) app->HotKey = hotKeyFromKeySequence(keys);
  });
  connect(TBrowserFileBtn, &QPushButton::clicked, this, [this] { chooseBrowserFile(); });
  connect(TBrowserAddBtn, &QPushButton::clicked, this, [this] {
    // The entry is added before its row, so that selectedBrowser already finds it when selecting
    // the new row triggers browserSelected. The new row must get the same index as the new entry.
    Browsers.Add();
    QListWidgetItem* line = addCheckRow(TBrowsersList, QString(), false);
    TBrowsersList->setCurrentItem(line);
    // Selecting the row may already have run this through the signal. A second run only copies the
    // entry into the fields again, so calling it directly is harmless and does not rely on the
    // signal.
    browserSelected();
  });
  connect(TBrowserRemoveBtn, &QPushButton::clicked, this, [this] {
    // The row number is taken before anything is removed, because both Browsers and the list are
    // addressed with it. The test that follows guarantees a selected row with a matching entry.
    const int row = TBrowsersList->currentRow();
    if (!selectedBrowser()) return;
    Browsers.Delete(row);
    {
      // Taking a row out makes the list pick another current row and report it. With signals
      // blocked, browserSelected does not run halfway through the removal.
      QSignalBlocker block(TBrowsersList);
      // takeItem hands the row over to the caller, so it has to be deleted here. With three rows,
      // removing row 1 turns the old row 2 into row 1 in both the list and Browsers.
      delete TBrowsersList->takeItem(row);
      TBrowsersList->setCurrentRow(-1);
      TBrowsersList->clearSelection();
    }
    // The block above swallowed the selection signal, so the editors are updated by hand. With
    // nothing selected, this empties and disables them.
    browserSelected();
  });
}

// The current item can lack a selection, for instance after clearSelection, so both are required.
// Returns nullptr when there is no such row or when Browsers has no entry at that index. The
// handlers look the entry up afresh each time instead of keeping the pointer, which a removal
// could leave stale.
mv::TUtilityApp* TOptionsForm::selectedBrowser() const {
  QListWidgetItem* line = TBrowsersList->currentItem();
  const int row = line && line->isSelected() ? TBrowsersList->row(line) : -1;
  return row >= 0 && row < Browsers.Count() ? Browsers.GetItem(row) : nullptr;
}

// Copies the selected entry into the editors, or empties and disables them when there is none. The
// Add button and the list are left alone, since they work without a selection.
void TOptionsForm::browserSelected() {
  const mv::TUtilityApp* app = selectedBrowser();
  for (QWidget* w : std::initializer_list<QWidget*>{TBrowserCaptionEdt, TBrowserFileEdt, TBrowserFileBtn,
                                                    TBrowserHotKeyEdt, TBrowserRemoveBtn})
    w->setEnabled(app != nullptr);
  // The old value is put back at the end instead of plain false, so that a caller which has
  // already set filling_ for a larger fill keeps its protection after this returns.
  const bool wasFilling = filling_;
  // Each setter below emits a change signal. Without the flag those handlers would write the
  // entry's own values back into it, passing the caption and hotkey through their conversions once
  // more.
  filling_ = true;
  TBrowserCaptionEdt->setText(app ? fromAnsi(app->Caption) : QString());
  TBrowserFileEdt->setText(app ? QString::fromStdString(app->File) : QString());
  TBrowserHotKeyEdt->setKeySequence(app ? keySequenceFromHotKey(app->HotKey) : QKeySequence());
  filling_ = wasFilling;
}

// Works only with an entry selected, and leaves it unchanged if no file is chosen.
void TOptionsForm::chooseBrowserFile() {
  mv::TUtilityApp* app = selectedBrowser();
  if (!app) return;
  FileRequest request;
  request.filter = "Application|*";
  request.initial = QString::fromStdString(app->File);
  request.save = false;
  const std::optional<QString> file = chooseFile(this, request);
  if (!file) return;
  // The entry is not written here: setText emits textChanged, and the handler connected in
  // buildBrowsersPage stores the path in File. Setting filling_ around this call would lose the
  // choice.
  TBrowserFileEdt->setText(*file);
  // Only an empty caption is replaced, so a name given by the user survives a change of file.
  // Choosing /usr/bin/viewer offers "viewer", which reaches the entry and its row through the
  // caption handler.
  if (TBrowserCaptionEdt->text().isEmpty()) TBrowserCaptionEdt->setText(QFileInfo(*file).fileName());
}

void TOptionsForm::buildDirectoriesPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* down = group("Download Directory", page, 412);
  auto* dl = new QVBoxLayout(down);
  ADirEdt = named(new QLineEdit(down), "ADirEdt");
  // The folder cannot be typed; it changes through the browse action, which also refreshes the
  // free space shown below.
  ADirEdt->setReadOnly(true);
  ADirBrowseAct = addBrowseAction(ADirEdt);
  dl->addWidget(ADirEdt);
  layout->addWidget(down);

  auto* space = group("Disk space", page, 413);
  auto* sl = new QGridLayout(space);
  ADirFreeSpaceEdt = named(new QLineEdit(space), "ADirFreeSpaceEdt");
  ADirFreeSpaceEdt->setReadOnly(true);
  ADirFreeSpin = upDown(space, "ADirFreeSpin", 5, 1000);
  sl->addWidget(new QLabel("Hard disk free space : ", space), 0, 0);
  sl->addWidget(ADirFreeSpaceEdt, 0, 1, 1, 2);
  sl->addWidget(new QLabel("Disk free space limit :", space), 1, 0);
  sl->addWidget(ADirFreeSpin, 1, 1);
  sl->addWidget(new QLabel("Mb", space), 1, 2);
  ADirUnsizedLimitSpin = named(new QSpinBox(space), "ADirUnsizedLimitSpin");
  // The upper limit is taken from the options code, so the control cannot offer more than that
  // constant. Starting at 1 rules out a limit of zero.
  ADirUnsizedLimitSpin->setRange(1, int(mv::kMaxUnsizedDownloadLimit));
  sl->addWidget(new QLabel("Download of unknown size limit :", space), 2, 0);
  sl->addWidget(ADirUnsizedLimitSpin, 2, 1);
  sl->addWidget(new QLabel("Mb", space), 2, 2);
  sl->setColumnStretch(2, 1);
  layout->addWidget(space);
  layout->addStretch(1);
  connect(ADirBrowseAct, &QAction::triggered, this, [this] { chooseDownloadFolder(); });
}

// The folder comes back through the reference argument. An empty string leaves both fields as they
// were; otherwise path and free space are replaced together, so the figure always belongs to the
// folder just chosen.
void TOptionsForm::chooseDownloadFolder() {
  QString folder;
  BrowseForFolder("Download Directory", 0, folder);
  if (folder.isEmpty()) return;
  ADirEdt->setText(folder);
  ADirFreeSpaceEdt->setText(freeSpaceText(folder.toStdString(), QString()));
}

void TOptionsForm::buildIntegrationPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* system = group("System", page);
  auto* sl = new QVBoxLayout(system);
  AIntMonitorChk = named(new QCheckBox("Monitor Clipboard", system), "AIntMonitorChk");
  setHelpContext(AIntMonitorChk, 414);
  AIntIEIntegrateChk =
      named(new QCheckBox("Integrate into MS Internet Explorer contextmenu", system), "AIntIEIntegrateChk");
  setHelpContext(AIntIEIntegrateChk, 415);
  sl->addWidget(AIntMonitorChk);
  sl->addWidget(AIntIEIntegrateChk);
  layout->addWidget(system);

  auto* adding = group("When adding an URL", page);
  auto* al = new QVBoxLayout(adding);
  AIntSelTemplateChk = named(new QCheckBox("Select a template to use", adding), "AIntSelTemplateChk");
  setHelpContext(AIntSelTemplateChk, 416);
  AIntStartDownChk = named(new QCheckBox("Start download automatically", adding), "AIntStartDownChk");
  setHelpContext(AIntStartDownChk, 417);
  al->addWidget(AIntSelTemplateChk);
  al->addWidget(AIntStartDownChk);
  layout->addWidget(adding);

  auto* filter = group("Clipboard URLs filter", page, 418);
  auto* fl = new QVBoxLayout(filter);
  AIntFilterCombo = named(new QComboBox(filter), "AIntFilterCombo");
  // Index 0 rejects and index 1 accepts. The choice reads as one sentence with the label under it:
  // "Accept only" followed by "URLs that end with".
  AIntFilterCombo->addItems({"Do not accept", "Accept only"});
  AIntFilterMemo = named(new QPlainTextEdit(filter), "AIntFilterMemo");
  fl->addWidget(AIntFilterCombo, 0, Qt::AlignLeft);
  fl->addWidget(new QLabel("URLs that end with (semicolon separated list) :", filter));
  fl->addWidget(AIntFilterMemo, 1);
  layout->addWidget(filter, 1);
}

void TOptionsForm::buildConfirmationPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* box = group("Confirmations", page, 419);
  auto* bl = new QVBoxLayout(box);
  AConCloseApp = named(new QCheckBox("When closing Mirravane", box), "AConCloseApp");
  AConCloseWiz = named(new QCheckBox("When quitting from wizards", box), "AConCloseWiz");
  AConDelFiles = named(new QCheckBox("When deleting files or folders", box), "AConDelFiles");
  AConHangConn = named(new QCheckBox("When hangging up a connection", box), "AConHangConn");
  AConBaseUrlCh = named(new QCheckBox("When Project URL is changed", box), "AConBaseUrlCh");
  // This box is kept out of the layout but still created, so its member points to a real control.
  // Without hide() it would appear with its parent, unplaced, over the other boxes.
  AConBaseUrlCh->hide();
  for (QCheckBox* c : {AConCloseApp, AConCloseWiz, AConDelFiles, AConHangConn}) bl->addWidget(c);
  layout->addWidget(box);
  layout->addStretch(1);
}

void TOptionsForm::buildExportPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* compiler = group("Compiler", page);
  auto* cl = new QGridLayout(compiler);
  CompilerNameEdt = named(new QLineEdit(compiler), "CompilerNameEdt");
  // The find button is an action drawn inside the right end of the edit, so it needs no place in
  // the grid, unlike the browse button beside the field.
  CompilerFindAct = CompilerNameEdt->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                               QLineEdit::TrailingPosition);
  CompilerFindAct->setObjectName("CompilerFindAct");
  CompilerBrowseBtn = makeButton("...", compiler, "CompilerBrowseBtn");
  CompilerBrowseBtn->setToolTip("Select compiler");
  cl->addWidget(new QLabel("HTML Help compiler (chmcmd)", compiler), 0, 0, 1, 2);
  cl->addWidget(CompilerNameEdt, 1, 0);
  cl->addWidget(CompilerBrowseBtn, 1, 1);
  cl->addWidget(makeNote("To build HTML Help (.chm) files through Export Wizard you need the chmcmd compiler "
                         "installed into your system.\nIf you are not sure if this is already installed "
                         "click The find button. ",
                         compiler, 0),
                2, 0, 1, 2);
  auto* download = new QHBoxLayout;
  download->addWidget(new QLabel("To get chmcmd (Debian package fp-utils) ", compiler));
  // The "#" target serves only to make the text a link. The label does not open links by itself,
  // so a click emits linkActivated, and the handler below supplies the real address.
  ClickHereLbl = named(new QLabel("<a href=\"#\">click here</a>", compiler), "ClickHereLbl");
  ClickHereLbl->setTextFormat(Qt::RichText);
  ClickHereLbl->setCursor(Qt::PointingHandCursor);
  download->addWidget(ClickHereLbl);
  download->addStretch(1);
  cl->addLayout(download, 3, 0, 1, 2);
  layout->addWidget(compiler);

  auto* options = group("Options", page, 420);
  auto* ol = new QVBoxLayout(options);
  BuildContentsChk =
      named(new QCheckBox("Compile Full-text Search Information (large size)", options), "BuildContentsChk");
  ol->addWidget(BuildContentsChk);
  layout->addWidget(options);
  layout->addStretch(1);

  connect(CompilerFindAct, &QAction::triggered, this, [this] { findCompiler(); });
  connect(CompilerBrowseBtn, &QPushButton::clicked, this, [this] { chooseCompiler(); });
  connect(ClickHereLbl, &QLabel::linkActivated, this, [this] {
    // An exception must not escape from a slot into Qt's event loop, so a failure to open the
    // address is caught and shown as a message.
    try {
      // OpenAddress is a replaceable hook and may be unset, in which case a click does nothing.
      if (OpenAddress) OpenAddress(kCompilerDownloadAddress);
    } catch (const std::exception& e) {
      ShowMessageDlg(e.what(), mv::mtError, mv::mbOk, 0, "");
    }
  });
}

// The finder runs modally, and the name field changes only if the dialog was accepted and a file
// was picked in it. Cancelling or accepting with no selection keeps the old name.
void TOptionsForm::findCompiler() {
  TFindCompilerForm finder(this);
  if (finder.exec() != QDialog::Accepted) return;
  const QString file = finder.SelectedFile();
  if (!file.isEmpty()) CompilerNameEdt->setText(file);
}

void TOptionsForm::chooseCompiler() {
  FileRequest request;
  // The adapter, or chmcmd itself, which the export runs through the adapter.
  request.filter = QString("HTML Help compiler (chmcmd)|") + mv::THTMLCompiler::CompilerFileName;
  // CompilerFileName is already in the filter, so a name equal to it is skipped and no pattern
  // appears twice. The std::string makes this a comparison of text, not of pointers. Further
  // patterns are joined with spaces.
  for (const char* name : {kCompilerAdapterName, kHelpCompilerName})
    if (std::string(mv::THTMLCompiler::CompilerFileName) != name) request.filter += QString(" ") + name;
  request.initial = CompilerNameEdt->text();
  request.save = false;
  if (const std::optional<QString> file = chooseFile(this, request)) CompilerNameEdt->setText(*file);
}

void TOptionsForm::buildLookPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* box = group("Look and style", page, 421);
  auto* bl = new QVBoxLayout(box);
  VTNetRadio = named(new QRadioButton(".NET", box), "VTNetRadio");
  VTOffice11Radio = named(new QRadioButton("Office 11", box), "VTOffice11Radio");
  VTXPRadio = named(new QRadioButton("XP", box), "VTXPRadio");
  // The common parent box makes the three styles exclusive; adding them to the layout only sets
  // their order from top to bottom.
  for (QRadioButton* r : {VTNetRadio, VTOffice11Radio, VTXPRadio}) bl->addWidget(r);
  layout->addWidget(box);
  layout->addStretch(1);
}

// Fills two separate pages in one call, so both must exist beforehand. The editor and the preview
// are whole widgets with their own controls, and this form only frames them and keeps their
// pointers.
void TOptionsForm::buildImagePages(QWidget* filtersPage, QWidget* thumbnailsPage) {
  auto* fl = new QVBoxLayout(filtersPage);
  auto* filters = group("Image filters", filtersPage, 422);
  auto* gl = new QVBoxLayout(filters);
  ImageFiltersEditor = new ImageFilterListEditor(filters);
  gl->addWidget(ImageFiltersEditor);
  fl->addWidget(filters, 1);

  auto* tl = new QVBoxLayout(thumbnailsPage);
  auto* thumbs = group("Thumbnail configuration", thumbnailsPage, 425);
  auto* hl = new QVBoxLayout(thumbs);
  Thumbnails = new ThumbnailPreview(thumbs);
  hl->addWidget(Thumbnails);
  tl->addWidget(thumbs, 1);
}

void TOptionsForm::buildSlideShowPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* sequence = group("Sequence", page);
  auto* sl = new QVBoxLayout(sequence);
  IS_ForwardRadio = named(new QRadioButton("Forward", sequence), "IS_ForwardRadio");
  IS_ReverseRadio = named(new QRadioButton("Reverse", sequence), "IS_ReverseRadio");
  Is_RandomRadio = named(new QRadioButton("Random", sequence), "Is_RandomRadio");
  // Repeat is a check box, so it stays outside the exclusive choice of the three radio buttons and
  // can be combined with any order.
  Is_RepeatChk = named(new QCheckBox("Repeat", sequence), "Is_RepeatChk");
  for (QWidget* w : std::initializer_list<QWidget*>{IS_ForwardRadio, IS_ReverseRadio, Is_RandomRadio, Is_RepeatChk})
    sl->addWidget(w);
  layout->addWidget(sequence);

  auto* timed = group("Times (automatic) slide show", page);
  auto* tl = new QVBoxLayout(timed);
  auto* delay = group("Delay", timed);
  auto* dl = new QGridLayout(delay);
  IS_DelayTrack = named(new QSlider(Qt::Horizontal, delay), "IS_DelayTrack");
  // The slider position is an index into kDelays, not a time. A longer table widens the range by
  // itself, but kDelays must never be empty, or the upper end would be -1.
  IS_DelayTrack->setRange(0, int(kDelays.size()) - 1);
  IS_DelayTrack->setTickPosition(QSlider::TicksBelow);
  // A new slider already stands at 0, so setting it to 0 emits nothing and this text and the
  // label's stay as written. They are right only while the first entry of kDelays is 0.
  IS_DelayEdt = named(new QLineEdit("0", delay), "IS_DelayEdt");
  IS_DelayEdt->setReadOnly(true);
  IS_DelayLbl = named(new QLabel("miliseconds (0 seconds)", delay), "IS_DelayLbl");
  IS_DelayLbl->setTextFormat(Qt::PlainText);
  dl->addWidget(IS_DelayTrack, 0, 0, 1, 2);
  dl->addWidget(IS_DelayEdt, 1, 0);
  dl->addWidget(IS_DelayLbl, 1, 1);
  dl->setColumnStretch(1, 1);
  tl->addWidget(delay);
  IS_DelayFlip_Chk =
      named(new QCheckBox("Delay flip until next image is fully loaded", timed), "IS_DelayFlip_Chk");
  tl->addWidget(IS_DelayFlip_Chk);
  layout->addWidget(timed);
  layout->addStretch(1);
  connect(IS_DelayTrack, &QSlider::valueChanged, this, [this](int position) { delayChanged(position); });
}

// Turns a slider position into the two texts shown under it. The clamp keeps the index inside the
// table even if the method is called with a position the slider could not produce.
void TOptionsForm::delayChanged(int position) {
  const int32_t delay = kDelays[size_t(std::clamp(position, 0, int(kDelays.size()) - 1))];
  IS_DelayEdt->setText(QString::number(delay));
  // Integer division passes whole seconds only, so a delay of 1500 would show 1500 in the edit but
  // be formatted as 1 second here, and 500 as 0. The edit holds the exact value.
  IS_DelayLbl->setText(QString("miliseconds (%1)").arg(QString::fromStdString(FormatDuration(delay / 1000))));
}
