/*
 * Shows the program's options in a dialog with a page tree and writes them back when the user
 * presses OK. The constructor builds the pages, fill() copies the options into the controls, and
 * the tree's selection chooses the page through showPage(). Closing with OK passes through done(),
 * which calls writeBack() and keeps the dialog open if a time is invalid. The application lists
 * and image filters are held as copies in the form until then. executeOptionsForm() runs the
 * dialog and saves the options afterwards, while the free functions translate hot keys, times,
 * delays and disk space between stored and displayed form.
 */
#include "dialogs/options_form.h"

#include <sys/statvfs.h>

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "dialogs/configure_filter_pages.h"
#include "dialogs/dialog_kit.h"
#include "dialogs/screen_fit.h"
#include "dialogs/file_scanner.h"
#include "dialogs/page_tree.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/system_helpers.h"
#include "options/external_program.h"
#include "options/options.h"

using namespace mv::dlg;

namespace {

// Indexed by page number. The empty pairs keep the places of numbers that have no content, so the
// entries after them stay aligned with the TOptionsForm constants.
const PageText kPageTexts[TOptionsForm::kPages] = {
    {"Internet - Connection", "Setup general internet settings"},
    {"Internet - DialUp", "Setup Mirravane to dial and disconnect your dial-up connection"},
    {"Internet - Disconnect and Exit", "Setup if and when Mirravane should stop your computer or just simply exit"},
    {"Proxy server - HTTP", "Setup a HTTP proxy serverto be used"},
    {"Proxy server - FTP", "Setup a FTP proxy serverto be used"},
    {"Tools - External Browsers", "Use external browsers to quickly browse downloaded content"},
    {"", ""},
    {"", ""},
    {"Advanced - Directories", "Setup default download folder"},
    {"Advanced - Integration", "Setup integration with MS Internet Explorer and clipboard monitoring"},
    {"Advanced - Confirmation",
     "Setup which confirmation dialogs you want to see in order to double check your operations"},
    {"Advanced - Export", "Setup CHM related export features"},
    {"Look and Style", "Setup how Mirravane should look like"},
    {"", ""},
    {"", ""},
    {"Image Viewer - Image filters", "Setup filters you may use to filter the images you see in internal image viewer"},
    {"Image Viewer - Thumbnails", "Setup how the thumbnails in internal image viewer should look like"},
    {"Image Viewer - Slideshow", "Setup how the internal image viewer's slideshow should work "},
};

// One row of the navigation tree; several rows may lead to the same page.
struct NodeSpec {
  const char* caption;
  const char* parent;  // nullptr: top level
  int page;
};

// A parent must stand before its children, because buildTree() looks it up in the tree as built so
// far. A group opens the page of its first child: "Internet" and "Connection" both show
// INTERNETCONNECTION.
const NodeSpec kNodes[] = {
    {"Internet", nullptr, TOptionsForm::INTERNETCONNECTION},
    {"Connection", "Internet", TOptionsForm::INTERNETCONNECTION},
    {"Dial-UP", "Internet", TOptionsForm::INTERNETDIALUP},
    {"Disconnect/Exit", "Internet", TOptionsForm::INTERNETDISCONNECT},
    {"Proxy Server", nullptr, TOptionsForm::PROXYHTTP},
    {"HTTP", "Proxy Server", TOptionsForm::PROXYHTTP},
    {"FTP", "Proxy Server", TOptionsForm::PROXYFTP},
    {"Tools", nullptr, TOptionsForm::TOOLSBROWSERS},
    {"External Browsers", "Tools", TOptionsForm::TOOLSBROWSERS},
    {"Advanced", nullptr, TOptionsForm::ADVANCEDDIRECTORIES},
    {"Directories", "Advanced", TOptionsForm::ADVANCEDDIRECTORIES},
    {"Integration", "Advanced", TOptionsForm::ADVANCEDINTEGRATION},
    {"Confirmation", "Advanced", TOptionsForm::ADVANCEDCONFIRMATION},
    {"Export", "Advanced", TOptionsForm::ADVANCEDEXPORT},
    {"Look and Style", nullptr, TOptionsForm::LOOKANDSTYLE},
    {"Image Viewer", nullptr, TOptionsForm::IMAGEFILTERS},
    {"Image filters", "Image Viewer", TOptionsForm::IMAGEFILTERS},
    {"Thumbnails", "Image Viewer", TOptionsForm::IMAGETHUMBNAILS},
    {"Slideshow", "Image Viewer", TOptionsForm::IMAGESLIDESHOW},
};


// Windows key codes of the keys a hot key can hold.
struct KeyCode {
  int key;
  uint8_t code;
};
// Holds only the keys that follow no pattern; letters, digits and function keys are calculated in
// keyOfCode() and codeOfKey(). Each key and each code appears once, so the table can be searched
// in both directions.
const KeyCode kKeyCodes[] = {
    {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},       {Qt::Key_Return, 0x0D},   {Qt::Key_Pause, 0x13},
    {Qt::Key_Escape, 0x1B},    {Qt::Key_Space, 0x20},     {Qt::Key_PageUp, 0x21},   {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},       {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},     {Qt::Key_Up, 0x26},
    {Qt::Key_Right, 0x27},     {Qt::Key_Down, 0x28},      {Qt::Key_Print, 0x2C},    {Qt::Key_Insert, 0x2D},
    {Qt::Key_Delete, 0x2E},    {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Equal, 0xBB},    {Qt::Key_Comma, 0xBC},
    {Qt::Key_Minus, 0xBD},     {Qt::Key_Period, 0xBE},    {Qt::Key_Slash, 0xBF},    {Qt::Key_QuoteLeft, 0xC0},
    {Qt::Key_BracketLeft, 0xDB}, {Qt::Key_Backslash, 0xDC}, {Qt::Key_BracketRight, 0xDD},
    {Qt::Key_Apostrophe, 0xDE},
};
// Bits of a hot key's high byte; the low byte holds the key code.
enum : uint8_t { kHotKeyShift = 1, kHotKeyControl = 2, kHotKeyAlt = 4 };

// Returns the Qt key for a code, or 0 if there is none. The three ranges run in step with Qt's
// numbering, so 0x74 is 4 past 0x70 and gives F5.
int keyOfCode(uint8_t code) {
  if (code >= 'A' && code <= 'Z') return Qt::Key_A + (code - 'A');
  if (code >= '0' && code <= '9') return Qt::Key_0 + (code - '0');
  if (code >= 0x70 && code <= 0x87) return Qt::Key_F1 + (code - 0x70);
  for (const KeyCode& k : kKeyCodes)
    if (k.code == code) return k.key;
  return 0;
}

// The reverse of keyOfCode(), again with 0 for a key that has no code.
uint8_t codeOfKey(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return uint8_t('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return uint8_t('0' + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return uint8_t(0x70 + (key - Qt::Key_F1));
  // The keypad's Enter shares the code of Return, so a hot key made with it comes back as Return.
  if (key == Qt::Key_Enter) return 0x0D;
  for (const KeyCode& k : kKeyCodes)
    if (k.key == key) return k.code;
  return 0;
}

// Parses one two-character part of a time: blanks around it allowed.
bool timePart(QString part, int& value) {
  // Underscores count as blanks, so a half-filled "1_" is read as 1, while "__" is empty and
  // refused.
  part.replace('_', ' ');
  part = part.trimmed();
  if (part.isEmpty()) return false;
  // isDigit() also accepts the digits of other scripts; the comparison with '9' keeps only the
  // ASCII ones.
  for (QChar c : part)
    if (!c.isDigit() || c.unicode() > '9') return false;
  value = part.toInt();
  return true;
}

// Tries the three folders in order and starts the first executable xdg-open it finds. If none has
// one, it throws, so callers must expect an exception.
void startXdgOpen(const std::string& address) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    const std::string program = std::string(dir) + "xdg-open";
    if (access(program.c_str(), X_OK) == 0) {
      mv::StartProgram(program, {address});
      return;
    }
  }
  throw Exception("Failed to execute program.  Error Code 2");
}

}  // namespace

namespace mv::dlg {

// Packs a key and its modifiers into 16 bits. Ctrl+F5 has code 0x74 and the flag 2, which gives
// 0x0274. The value 0 means no hot key.
uint16_t hotKeyFromKeySequence(const QKeySequence& Keys) {
  if (Keys.isEmpty()) return 0;
  // Only the first combination of a sequence can be stored; any that follow are dropped.
  const QKeyCombination k = Keys[0];
  const uint8_t code = codeOfKey(k.key());
  // A key without a code gives the same 0 as an empty sequence, even if modifiers are held.
  if (!code) return 0;
  // Shift, Ctrl and Alt are the only modifiers with a flag; others, such as Meta, are lost.
  uint8_t flags = 0;
  if (k.keyboardModifiers() & Qt::ShiftModifier) flags |= kHotKeyShift;
  if (k.keyboardModifiers() & Qt::ControlModifier) flags |= kHotKeyControl;
  if (k.keyboardModifiers() & Qt::AltModifier) flags |= kHotKeyAlt;
  return uint16_t(flags << 8 | code);
}

// Unpacks what hotKeyFromKeySequence() packed: 0x0274 splits into code 0x74 and flag 2, and
// becomes Ctrl+F5.
QKeySequence keySequenceFromHotKey(uint16_t HotKey) {
  const int key = keyOfCode(uint8_t(HotKey & 0xFF));
  // Without a known key the flags mean nothing, so the result is an empty sequence rather than a
  // lone modifier.
  if (!key) return {};
  Qt::KeyboardModifiers mods;
  const uint8_t flags = uint8_t(HotKey >> 8);
  if (flags & kHotKeyShift) mods |= Qt::ShiftModifier;
  if (flags & kHotKeyControl) mods |= Qt::ControlModifier;
  if (flags & kHotKeyAlt) mods |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(mods, Qt::Key(key)));
}

// Pads both parts to two digits, so 7:05 becomes "07:05", the five characters parseTimeText() asks
// for. Seconds are dropped.
QString timeText(TDateTime Time) {
  const DateTimeParts p = DecodeDateTime(Time);
  return QString("%1:%2").arg(p.hour, 2, 10, QChar('0')).arg(p.minute, 2, 10, QChar('0'));
}

// Reads the hours from the first two characters and the minutes from the last two. On failure it
// returns false and leaves Time as it was.
bool parseTimeText(const QString& Text, TDateTime& Time) {
  // The fixed positions used below, and the look at the first character of each part, rely on this
  // length.
  if (Text.size() != 5) return false;
  QString hours = Text.mid(0, 2);
  QString minutes = Text.mid(3, 2);
  if (hours[0] == '0') hours = hours.mid(1);
  if (minutes[0] == '0') minutes = minutes.mid(1);
  int h = 0, m = 0;
  if (!timePart(hours, h) || !timePart(minutes, m) || h > 23 || m > 59) return false;
  // A time is stored as a fraction of a day, which has 1440 minutes: 13:30 is 810 minutes and
  // gives 0.5625.
  Time = (h * 60 + m) / 1440.0;
  return true;
}

// Finds the slider position for a stored delay. The search needs kDelays in ascending order. A
// delay between two entries takes the longer one, and one beyond the end takes the last position.
int delayPosition(int32_t Milliseconds) {
  const auto& d = TOptionsForm::kDelays;
  const auto it = std::lower_bound(d.begin(), d.end(), Milliseconds);
  return it == d.end() ? int(d.size()) - 1 : int(it - d.begin());
}

// Gives the mount point and the free space of a folder, or the Failure text if the folder is empty
// or cannot be queried, for example because it does not exist.
QString freeSpaceText(const std::string& Folder, const QString& Failure) {
  struct statvfs vfs;
  if (Folder.empty() || statvfs(Folder.c_str(), &vfs) != 0) return Failure;
  // Symbolic links are resolved so that the mount point is that of the real folder. realpath()
  // allocates the result, which is why it is freed below; if it fails, the path is used as given,
  // and free() accepts the null pointer.
  char* real = realpath(Folder.c_str(), nullptr);
  const std::string path = real ? real : Folder;
  free(real);
  std::string mount = mountPointOf(readMountInfo(), path);
  if (mount.empty()) mount = "/";
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Both are made double
  // before multiplying, so a large disk cannot overflow an integer.
  const double bytes = double(vfs.f_bavail) * double(vfs.f_frsize);
  return "(" + QString::fromStdString(mount) + ") " + QString::fromStdU16String(FormatByteSize(bytes));
}

// Returns true once the user has accepted, even if saving failed: by then the options in memory
// hold the new values, and the message only reports that the file could not be written.
bool executeOptionsForm(mv::TOptions& Options, QWidget* Parent) {
  TOptionsForm form(Options, Parent);
  if (form.exec() != QDialog::Accepted) return false;
  try {
    // Only a save error is turned into a message here; other exceptions pass on to the caller.
    Options.Save();
  } catch (const mv::EOptionsSaveError& e) {
    ShowMessageDlg(mv::utf8ToAnsi(e.what()), mv::mtError, mv::mbOk, 0, "");
  }
  return true;
}

}  // namespace mv::dlg

// The form works on the caller's options object, not on a copy, so that object must outlive it.
// Within this body the name Options means the parameter, which is the same object.
TOptionsForm::TOptionsForm(mv::TOptions& Options, QWidget* Parent) : QDialog(Parent), Options(Options) {
  auto* layout = formLayout(this, "OptionsForm", Header, kPageTexts[0].caption, kPageTexts[0].comment);
  setWindowFlag(Qt::WindowContextHelpButtonHint, true);

  auto* body = new QHBoxLayout;
  body->setContentsMargins(8, 4, 8, 4);
  NavTree = makePageTree(this, "NavTree");
  NoteBook = new QStackedWidget(this);
  NoteBook->setObjectName("NoteBook");
  body->addWidget(NavTree);
  body->addWidget(scrollable(NoteBook), 1);
  layout->addLayout(body, 1);

  // In the order of the page numbers, with empty names where kPageTexts has empty texts.
  static const char* const kPageNames[kPages] = {
      "INTERNETCONNECTION", "INTERNETDIALUP",    "INTERNETDISCONNECT",   "PROXYHTTP",      "PROXYFTP",
      "TOOLSBROWSERS",      "",                  "",                     "ADVANCEDDIRECTORIES",
      "ADVANCEDINTEGRATION", "ADVANCEDCONFIRMATION", "ADVANCEDEXPORT",   "LOOKANDSTYLE",   "",
      "",                   "IMAGEFILTERS",      "IMAGETHUMBNAILS",      "IMAGESLIDESHOW"};
  std::array<QWidget*, kPages> pages{};
  // A widget is added for every number, used or not, so that a page's index in the stack equals
  // its number.
  for (int i = 0; i < kPages; ++i) {
    pages[i] = new QWidget(NoteBook);
    pages[i]->setObjectName(kPageNames[i]);
    NoteBook->addWidget(pages[i]);
  }
  // The builders create the controls that fill() sets, so all of them have to run before it.
  buildConnectionPage(pages[INTERNETCONNECTION]);
  buildDialUpPage(pages[INTERNETDIALUP]);
  buildDisconnectPage(pages[INTERNETDISCONNECT]);
  buildProxyPage(pages[PROXYHTTP], HttpProxy, false);
  buildProxyPage(pages[PROXYFTP], FtpProxy, true);
  buildBrowsersPage(pages[TOOLSBROWSERS]);
  buildDirectoriesPage(pages[ADVANCEDDIRECTORIES]);
  buildIntegrationPage(pages[ADVANCEDINTEGRATION]);
  buildConfirmationPage(pages[ADVANCEDCONFIRMATION]);
  buildExportPage(pages[ADVANCEDEXPORT]);
  buildLookPage(pages[LOOKANDSTYLE]);
  buildImagePages(pages[IMAGEFILTERS], pages[IMAGETHUMBNAILS]);
  buildSlideShowPage(pages[IMAGESLIDESHOW]);

  OkBtn = makeButton("&OK", this, "OkBtn");
  OkBtn->setDefault(true);
  CancelBtn = makeButton("&Cancel", this, "CancelBtn");
  HelpBtn = makeButton("&Help", this, "HelpBtn");
  addButtonRow(layout, {}, {OkBtn, CancelBtn, HelpBtn});
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(HelpBtn, &QPushButton::clicked, this, [] { showHelpTopic("Settings.html"); });

  // The opener is kept in a member, so a different function that takes an address can be put in
  // its place.
  OpenAddress = startXdgOpen;
  // The controls must exist before this call. The page is then shown explicitly, because
  // buildTree() selects its first entry without a signal.
  fill();
  buildTree();
  showPage(INTERNETCONNECTION);
  // Starts at 560 by 430 or at the size the layout asks for, whichever is larger in each
  // direction. Fitting to the screen comes last because it has to work on the final size.
  resize(std::max(560, sizeHint().width()), std::max(430, sizeHint().height()));
  keepOnScreen(this);
}

TOptionsForm::~TOptionsForm() = default;

void TOptionsForm::buildTree() {
  // The parent is found by its caption among the nodes already added; top-level rows pass no
  // parent.
  for (const NodeSpec& n : kNodes) addPageNode(NavTree, n.parent ? node(n.parent) : nullptr, n.caption, n.page);
  finishPageTree(NavTree);
  // Collapsing is refused: the tree stays fully expanded.
  connect(NavTree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { NavTree->expandItem(item); });
  connect(NavTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    // The item is null when the tree has no current entry; the page shown then stays.
    if (item) showPage(item->data(0, kPageRole).toInt());
  });
  // Signals are blocked because the constructor shows this page itself.
  QSignalBlocker block(NavTree);
  NavTree->setCurrentItem(node("Connection", "Internet"));
}

// The parent's caption narrows the search to one group; buildTree() leaves it out when it looks
// for a top-level entry.
QTreeWidgetItem* TOptionsForm::node(const QString& Caption, const QString& ParentCaption) const {
  return findPageNode(NavTree, Caption, ParentCaption);
}

// Numbers outside the page range are ignored, which also keeps the index into kPageTexts valid.
void TOptionsForm::showPage(int Page) {
  if (Page >= 0 && Page < kPages) showBookPage(NoteBook, Header, kPageTexts[Page], Page);
}

void TOptionsForm::fill() {
  mv::TOptions& o = Options;
  // Marks that the controls are being changed by the program and not by the user. It is cleared
  // again near the end, before browserSelected() runs.
  filling_ = true;

  // Connection
  const mv::TInternetConnection& c = *o.InternetConnection;
  IConUseIECookiesChk->setChecked(c.UseMSIECookies);
  IConLocalAccessChk->setChecked(c.AllowLocalConnectionOnly);
  // The list of standard identities covers the values below EaitCustom, and its row number is the
  // value itself. A stored value above EaitCustom selects no row, and writeBack() then stores
  // Eait50.
  if (c.AgentIdentify != mv::EaitCustom) {
    IConStandardIdentityRadio->setChecked(true);
    IConStandardIdentityCombo->setCurrentIndex(c.AgentIdentify < mv::EaitCustom ? int(c.AgentIdentify) : -1);
  } else {
    IConCustomIdentityRadio->setChecked(true);
    IConStandardIdentityCombo->setCurrentIndex(-1);
  }
  IConCustomIdentityEdt->setText(fromAnsi(c.CustomAgentIdentify));

  // Dial-up
  mv::TInternetDial& d = *o.InternetDialUp;
  IDialEnabledCHK->setChecked(d.Enabled);
  // The pause option is shown ticked only if dial-up itself is enabled, so a stored tick under a
  // disabled dial-up does not appear.
  IDialCheckCHK->setChecked(d.Enabled && d.PauseWhenNotConnected);
  dialUpRule();
  IDialConnectionsCombo->clear();
  // Declared outside the try block so that a failed read leaves an empty list and the rest of the
  // page is still filled.
  std::vector<std::string> entries;
  try {
    entries = d.GetEntries();
  } catch (const std::exception&) {
    // no phone book: no entries to offer
  }
  const QIcon connection = style()->standardIcon(QStyle::SP_DriveNetIcon);
  for (const std::string& e : entries) IDialConnectionsCombo->addItem(connection, fromAnsi(e));
  // The search ignores case. If the stored connection is not among the entries, nothing is
  // selected, and writeBack() then stores an empty name.
  IDialConnectionsCombo->setCurrentIndex(
      IDialConnectionsCombo->findText(fromAnsi(d.Connection), Qt::MatchFixedString));
  IDialUsernameEdt->setText(fromAnsi(d.Username));
  IDialPasswordEdt->setText(fromAnsi(d.Password));
  IDialRetrySpin->setValue(d.RetryBrokenConnection());
  IDialRetryIntervalSpin->setValue(d.IntervalBetweenRetries());

  // Disconnect and exit
  const mv::TDisconnectAndClose& x = *o.InternetDisconnect;
  IDisconectWhenDoneChk->setChecked(x.DisconnectWhenDownloadsComplete);
  IDisconectAtChk->setChecked(x.DisconnectAt);
  IDisconectAtTimeEdt->setText(timeText(x.DisconnectAtTime));
  // The time can be edited only while its check box is ticked; the exit time below follows the
  // same rule.
  IDisconectAtTimeEdt->setEnabled(x.DisconnectAt);
  IDisconectExitOnDone->setChecked(x.ExitWhenDownloadsComplete);
  IDisconectExitAtChk->setChecked(x.ExitAt);
  IDisconectExitAtTimeEdt->setText(timeText(x.ExitAtTime));
  IDisconectExitAtTimeEdt->setEnabled(x.ExitAt);
  IDisconectSaveDocChk->setChecked(x.SaveDownloadsBeforeExit);
  IDisconectShutDownChk->setChecked(x.ShutDownOnExit);

  // Proxies
  const mv::TProxyHTTP& h = *o.ProxyHTTP;
  fillProxy(HttpProxy, h.Version, h.Address, h.Port, h.User, h.Password);
  const mv::TProxyFTP& f = *o.ProxyFTP;
  fillProxy(FtpProxy, f.Version, f.Address, f.Port, f.User, f.Password);
  IPFTPPasvModeChk->setChecked(f.PasvMode);

  // Application lists
  Browsers.Assign(*o.ExtBrowsers);
  // The three lists are copies. Changes to them reach the options only when writeBack() assigns
  // them back.
  Viewers.Assign(*o.ExtViewers);
  Editors.Assign(*o.ExtEditors);
  TBrowsersList->clear();
  // Rows are added in list order, so row i of the widget belongs to entry i of Browsers.
  for (int i = 0; i < Browsers.Count(); ++i)
    addCheckRow(TBrowsersList, fromAnsi(Browsers.GetItem(i)->Caption), Browsers.GetItem(i)->Enabled);

  // Directories
  ADirEdt->setText(QString::fromStdString(o.Directories->DownDirectory()));
  ADirFreeSpaceEdt->setText(freeSpaceText(o.Directories->DownDirectory(), "unknown"));
  // The limit is clamped as a 64-bit value before it is made an int, so a huge number cannot wrap
  // around. A stored 2 appears as 5, and OK then stores 5.
  setSpin(ADirFreeSpin, 5, 1000, int(std::clamp<int64_t>(o.Directories->DiskSpaceLimit, 5, 1000)));
  setSpin(ADirUnsizedLimitSpin, 1, int(mv::kMaxUnsizedDownloadLimit),
          int(std::clamp<int64_t>(o.Directories->UnsizedDownloadLimit, 1, mv::kMaxUnsizedDownloadLimit)));

  // Integration, confirmations, compiler
  const mv::TIntegration& in = *o.Integration;
  AIntMonitorChk->setChecked(in.MonitorClipboard);
  AIntIEIntegrateChk->setChecked(in.IntegrateIE());
  AIntSelTemplateChk->setChecked(in.WhenAddSelTemplate);
  AIntStartDownChk->setChecked(in.WhenAddStartDownload);
  // A stored value outside the known range selects nothing, and writeBack() leaves the option
  // alone in that case.
  AIntFilterCombo->setCurrentIndex(in.ClipboardUsage <= mv::ecbfAcceptOnly ? int(in.ClipboardUsage) : -1);
  AIntFilterMemo->setPlainText(fromAnsi(in.ClipboardFilter));
  const mv::TConfirmations& cf = *o.Confirmation;
  AConCloseApp->setChecked(cf.ClosingApp);
  AConCloseWiz->setChecked(cf.QuittingWizard);
  AConDelFiles->setChecked(cf.DeletingFiles);
  AConHangConn->setChecked(cf.HaggingConnection);
  AConBaseUrlCh->setChecked(cf.BaseUrlChanged);
  CompilerNameEdt->setText(QString::fromStdString(o.HTMLCompiler->FileName));
  BuildContentsChk->setChecked(o.HTMLCompiler->FullSearch);

  // Look style
  VTNetRadio->setChecked(o.GUIStyle() == 2);
  // The three buttons stand for styles 2, 3 and 4; writeBack() maps them back and falls to 3 when
  // neither 2 nor 4 is ticked.
  VTXPRadio->setChecked(o.GUIStyle() == 3);
  VTOffice11Radio->setChecked(o.GUIStyle() == 4);

  // Slide show
  const mv::TViewerSlideShow& s = o.ImageViewer->SlideShow;
  IS_ForwardRadio->setChecked(s.Sequence == mv::SSForward);
  IS_ReverseRadio->setChecked(s.Sequence == mv::SSBackWard);
  Is_RandomRadio->setChecked(s.Sequence == mv::SSRandom);
  Is_RepeatChk->setChecked(s.AutoRepeat);
  // The slider holds a position in kDelays, not a time. A delay that is not in the table moves to
  // the next longer one, and OK stores that.
  IS_DelayTrack->setValue(delayPosition(s.Delay));
  IS_DelayFlip_Chk->setChecked(s.DelayTip);

  // Thumbnails, image filters, the preview
  Thumbnails->load(o.ImageViewer->Thumbnails);
  ImageFilters.Assign(o.ImageViewer->ImageFilters);
  // The editor is given a pointer to the form's copy, so it works on that copy and not on the
  // options.
  ImageFiltersEditor->setFilters(&ImageFilters);
  // Drawn after the thumbnail settings and the filters are loaded, so the preview starts from
  // current values.
  Thumbnails->DrawPreview();

  filling_ = false;
  // Called once filling_ is off, to bring the browser page in line with the list just loaded.
  browserSelected();
}

void TOptionsForm::fillProxy(ProxyControls& c, int version, const std::string& address, int port,
                             const std::string& user, const std::string& password) {
  // The version is the index of its radio button; a number outside 0 to 3 matches none of them.
  for (int i = 0; i < 4; ++i) c.Version[i]->setChecked(i == version);
  c.Address->setText(fromAnsi(address));
  // The port is brought into the spin box's range of 0 to 10000 first.
  setSpin(c.Port, 0, 10000, std::clamp(port, 0, 10000));
  c.User->setText(fromAnsi(user));
  c.Password->setText(fromAnsi(password));
}

// QDialog sends both accept() and reject() through here, so this one place guards each way of
// closing. Returning without calling the base leaves the dialog open; any result other than
// Accepted skips writeBack().
void TOptionsForm::done(int Result) {
  if (Result == Accepted && !writeBack()) return;
  QDialog::done(Result);
}

// Copies the controls into the options. It returns false only for an invalid time, and then before
// the first option is assigned.
bool TOptionsForm::writeBack() {
  mv::TOptions& o = Options;
  // Both times first: a refused one leaves every option as it was.
  mv::TDateTime disconnectAt = 0, exitAt = 0;
  struct TimeField {
    QLineEdit* edit;
    mv::TDateTime* value;
    const char* text;
  };
  // Checked in this order, and the first invalid one ends the check, so the user sees one message
  // at a time.
  const TimeField times[] = {
      {IDisconectAtTimeEdt, &disconnectAt,
       "Invalid value entered into \"Disconnect at\" field !\nPlease use Hour:Minutes format"},
      {IDisconectExitAtTimeEdt, &exitAt,
       "Invalid value enetered for \"Exit at\" field !\nPlease use Hour:Minutes format"},
  };
  for (const TimeField& t : times) {
    // Both times must be valid even if their check boxes are off, because both are stored below.
    if (parseTimeText(t.edit->displayText(), *t.value)) continue;
    // Selecting the tree entry brings up the page with the field, which has to be visible before
    // it can take the focus.
    NavTree->setCurrentItem(node("Disconnect/Exit", "Internet"));
    t.edit->setFocus();
    ShowMessageDlg(t.text, mv::mtError, mv::mbOk, 0, "Invalid Entry");
    return false;
  }

  mv::TInternetConnection& c = *o.InternetConnection;
  c.UseMSIECookies = IConUseIECookiesChk->isChecked();
  c.AllowLocalConnectionOnly = IConLocalAccessChk->isChecked();
  if (IConStandardIdentityRadio->isChecked()) {
    const int i = IConStandardIdentityCombo->currentIndex();
    // With no row selected the index is -1, and Eait50 is stored instead.
    c.AgentIdentify = i >= 0 && i < mv::EaitCustom ? mv::TNmibAgentIdentifyType(i) : mv::Eait50;
  } else {
    c.AgentIdentify = mv::EaitCustom;
  }
  // The custom text is stored even when a standard identity is chosen, so it is still there the
  // next time.
  c.CustomAgentIdentify = toAnsi(IConCustomIdentityEdt->text());

  mv::TInternetDial& d = *o.InternetDialUp;
  d.Enabled = IDialEnabledCHK->isChecked();
  d.PauseWhenNotConnected = IDialCheckCHK->isChecked();
  // Without a selected entry the name is stored empty.
  d.Connection = IDialConnectionsCombo->currentIndex() >= 0 ? toAnsi(IDialConnectionsCombo->currentText()) : "";
  d.Username = toAnsi(IDialUsernameEdt->text());
  d.Password = toAnsi(IDialPasswordEdt->text());
  d.SetRetryBrokenConnection(uint8_t(IDialRetrySpin->value()));
  d.SetIntervalBetweenRetries(IDialRetryIntervalSpin->value());

  mv::TDisconnectAndClose& x = *o.InternetDisconnect;
  x.DisconnectWhenDownloadsComplete = IDisconectWhenDoneChk->isChecked();
  x.DisconnectAt = IDisconectAtChk->isChecked();
  x.DisconnectAtTime = disconnectAt;
  x.ExitWhenDownloadsComplete = IDisconectExitOnDone->isChecked();
  x.ExitAt = IDisconectExitAtChk->isChecked();
  x.ExitAtTime = exitAt;
  x.SaveDownloadsBeforeExit = IDisconectSaveDocChk->isChecked();
  x.ShutDownOnExit = IDisconectShutDownChk->isChecked();

  // Used for both proxies through their common base. The first ticked button decides the version;
  // if none is ticked, the stored version stays as it was.
  auto storeProxy = [](const ProxyControls& p, mv::TProxy& proxy) {
    for (int i = 0; i < 4; ++i) {
      if (p.Version[i]->isChecked()) {
        proxy.Version = mv::TSocksVersion(i);
        break;
      }
    }
    proxy.Address = toAnsi(p.Address->text());
    proxy.Port = p.Port->value();
    proxy.User = toAnsi(p.User->text());
    proxy.Password = toAnsi(p.Password->text());
  };
  storeProxy(HttpProxy, *o.ProxyHTTP);
  storeProxy(FtpProxy, *o.ProxyFTP);
  // Passive mode exists only for FTP, so it is stored apart from the shared proxy fields.
  o.ProxyFTP->PasvMode = IPFTPPasvModeChk->isChecked();

  // Each list is emptied and then filled from the form's copy, so entries the user removed do not
  // remain.
  o.ExtBrowsers->Clear();
  o.ExtBrowsers->Assign(Browsers);
  o.ExtViewers->Clear();
  o.ExtViewers->Assign(Viewers);
  o.ExtEditors->Clear();
  o.ExtEditors->Assign(Editors);

  o.Directories->SetDownDirectory(ADirEdt->text().toStdString());
  o.Directories->DiskSpaceLimit = ADirFreeSpin->value();
  o.Directories->UnsizedDownloadLimit = ADirUnsizedLimitSpin->value();

  mv::TIntegration& in = *o.Integration;
  in.MonitorClipboard = AIntMonitorChk->isChecked();
  in.SetIntegrateIE(AIntIEIntegrateChk->isChecked());
  in.WhenAddSelTemplate = AIntSelTemplateChk->isChecked();
  in.WhenAddStartDownload = AIntStartDownChk->isChecked();
  // With nothing selected the stored mode is kept, which preserves a value that fill() could not
  // show.
  if (AIntFilterCombo->currentIndex() >= 0) in.ClipboardUsage = mv::TNimbClipBoardFilter(AIntFilterCombo->currentIndex());
  in.ClipboardFilter = toAnsi(AIntFilterMemo->toPlainText());

  mv::TConfirmations& cf = *o.Confirmation;
  cf.ClosingApp = AConCloseApp->isChecked();
  cf.QuittingWizard = AConCloseWiz->isChecked();
  cf.DeletingFiles = AConDelFiles->isChecked();
  cf.HaggingConnection = AConHangConn->isChecked();
  cf.BaseUrlChanged = AConBaseUrlCh->isChecked();

  o.HTMLCompiler->FileName = CompilerNameEdt->text().toStdString();
  o.HTMLCompiler->FullSearch = BuildContentsChk->isChecked();

  o.SetGUIStyle(VTNetRadio->isChecked() ? 2 : VTOffice11Radio->isChecked() ? 4 : 3);

  mv::TViewerSlideShow& s = o.ImageViewer->SlideShow;
  // Random is the remaining case, stored when neither of the other two is ticked.
  s.Sequence = IS_ForwardRadio->isChecked() ? mv::SSForward : IS_ReverseRadio->isChecked() ? mv::SSBackWard : mv::SSRandom;
  s.AutoRepeat = Is_RepeatChk->isChecked();
  // Turns the slider's position back into a delay. The slider's range must match kDelays, since
  // the index is not checked here.
  s.Delay = kDelays[size_t(IS_DelayTrack->value())];
  s.DelayTip = IS_DelayFlip_Chk->isChecked();

  Thumbnails->store(o.ImageViewer->Thumbnails);
  // The filters edited in the form's copy become part of the options only here.
  o.ImageViewer->ImageFilters.Assign(ImageFilters);
  return true;
}
