#pragma once
// The application options dialog: every option group a user sets by hand, on
// pages chosen in a navigation tree. The controls are filled once when the
// dialog is made; OK writes them back in one pass, Cancel, Escape and the close
// box write nothing. The external programs and the image filters are edited on
// working copies that OK copies back.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeySequence>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "dialogs/image_filter_forms.h"
#include "foundation/ui/wizard_header.h"
#include "options/config_values.h"
#include "options/image_viewer.h"
#include "options/utility_apps.h"

namespace mv {
class TOptions;
}

class TOptionsForm : public QDialog {
  Q_OBJECT
public:
  // Pages of NoteBook; 6, 7, 13 and 14 are never shown.
  enum Page {
    INTERNETCONNECTION = 0,
    INTERNETDIALUP = 1,
    INTERNETDISCONNECT = 2,
    PROXYHTTP = 3,
    PROXYFTP = 4,
    TOOLSBROWSERS = 5,
    ADVANCEDDIRECTORIES = 8,
    ADVANCEDINTEGRATION = 9,
    ADVANCEDCONFIRMATION = 10,
    ADVANCEDEXPORT = 11,
    LOOKANDSTYLE = 12,
    IMAGEFILTERS = 15,
    IMAGETHUMBNAILS = 16,
    IMAGESLIDESHOW = 17,
    kPages = 18
  };
  // The slide-show delays of the track's positions, in milliseconds.
  static constexpr std::array<int32_t, 37> kDelays = {
      0,       30,      100,     500,     1000,    2000,     3000,     4000,     5000,    6000,
      7000,    8000,    9000,    10000,   15000,   20000,    30000,    45000,    60000,   120000,
      180000,  240000,  300000,  360000,  420000,  480000,   540000,   600000,   1200000, 1800000,
      2400000, 3600000, 7200000, 14400000, 28800000, 86400000, 864000000};
  // Where "click here" leads: the package of the HTML Help compiler.
  static constexpr const char* kCompilerDownloadAddress = "https://packages.debian.org/stable/fp-utils";

  // Fills every page from Options; page 0 is shown.
  explicit TOptionsForm(mv::TOptions& Options, QWidget* Parent = nullptr);
  ~TOptionsForm() override;

  mv::TOptions& Options;
  // The working copies.
  mv::TUtilityApps Browsers;
  mv::TUtilityApps Viewers;
  mv::TUtilityApps Editors;
  mv::TViewerImageFilters ImageFilters;

  mv::WizardHeader* Header;
  QTreeWidget* NavTree;
  QStackedWidget* NoteBook;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
  QPushButton* HelpBtn;

  // Internet - Connection
  QCheckBox* IConUseIECookiesChk;
  QCheckBox* IConLocalAccessChk;
  QRadioButton* IConStandardIdentityRadio;
  QComboBox* IConStandardIdentityCombo;
  QRadioButton* IConCustomIdentityRadio;
  QLineEdit* IConCustomIdentityEdt;
  // Internet - DialUp
  QCheckBox* IDialEnabledCHK;
  QComboBox* IDialConnectionsCombo;
  QLineEdit* IDialUsernameEdt;
  QLineEdit* IDialPasswordEdt;
  QSpinBox* IDialRetrySpin;
  QSpinBox* IDialRetryIntervalSpin;
  QCheckBox* IDialCheckCHK;
  // Internet - Disconnect and Exit
  QCheckBox* IDisconectWhenDoneChk;
  QCheckBox* IDisconectAtChk;
  QLineEdit* IDisconectAtTimeEdt;
  QCheckBox* IDisconectExitOnDone;
  QCheckBox* IDisconectExitAtChk;
  QLineEdit* IDisconectExitAtTimeEdt;
  QCheckBox* IDisconectSaveDocChk;
  QCheckBox* IDisconectShutDownChk;
  // Proxy server - HTTP and FTP
  struct ProxyControls {
    std::array<QRadioButton*, 4> Version{};  // no proxy, Socks 4, Socks 4A, Socks 5
    QLineEdit* Address = nullptr;
    QSpinBox* Port = nullptr;
    QLineEdit* User = nullptr;
    QLineEdit* Password = nullptr;
  };
  ProxyControls HttpProxy;
  ProxyControls FtpProxy;
  QCheckBox* IPFTPPasvModeChk;
  // Tools - External Browsers
  QListWidget* TBrowsersList;
  QLineEdit* TBrowserCaptionEdt;
  QLineEdit* TBrowserFileEdt;
  QPushButton* TBrowserFileBtn;
  QKeySequenceEdit* TBrowserHotKeyEdt;
  QPushButton* TBrowserAddBtn;
  QPushButton* TBrowserRemoveBtn;
  // Advanced - Directories
  QLineEdit* ADirEdt;
  QAction* ADirBrowseAct;
  QLineEdit* ADirFreeSpaceEdt;
  QSpinBox* ADirFreeSpin;
  QSpinBox* ADirUnsizedLimitSpin;
  // Advanced - Integration
  QCheckBox* AIntMonitorChk;
  QCheckBox* AIntIEIntegrateChk;
  QCheckBox* AIntSelTemplateChk;
  QCheckBox* AIntStartDownChk;
  QComboBox* AIntFilterCombo;
  QPlainTextEdit* AIntFilterMemo;
  // Advanced - Confirmation
  QCheckBox* AConCloseApp;
  QCheckBox* AConCloseWiz;
  QCheckBox* AConDelFiles;
  QCheckBox* AConHangConn;
  QCheckBox* AConBaseUrlCh;  // hidden
  // Advanced - Export
  QLineEdit* CompilerNameEdt;
  QAction* CompilerFindAct;
  QPushButton* CompilerBrowseBtn;
  QCheckBox* BuildContentsChk;
  QLabel* ClickHereLbl;
  // Look and Style
  QRadioButton* VTNetRadio;
  QRadioButton* VTOffice11Radio;
  QRadioButton* VTXPRadio;
  // Image Viewer - Image filters and Thumbnails
  ImageFilterListEditor* ImageFiltersEditor;
  ThumbnailPreview* Thumbnails;
  // Image Viewer - Slideshow
  QRadioButton* IS_ForwardRadio;
  QRadioButton* IS_ReverseRadio;
  QRadioButton* Is_RandomRadio;
  QCheckBox* Is_RepeatChk;
  QSlider* IS_DelayTrack;
  QLineEdit* IS_DelayEdt;
  QLabel* IS_DelayLbl;
  QCheckBox* IS_DelayFlip_Chk;

  // Opens an internet address; empty: xdg-open.
  std::function<void(const std::string& Address)> OpenAddress;

  // The tree node with Caption (under ParentCaption when given).
  QTreeWidgetItem* node(const QString& Caption, const QString& ParentCaption = {}) const;
  // Shows a page and its header texts.
  void showPage(int Page);

  // OK writes every setting back unless a time is refused.
  void done(int Result) override;

private:
  void buildTree();
  void buildConnectionPage(QWidget* page);
  void buildDialUpPage(QWidget* page);
  void buildDisconnectPage(QWidget* page);
  void buildProxyPage(QWidget* page, ProxyControls& c, bool ftp);
  void buildBrowsersPage(QWidget* page);
  void buildDirectoriesPage(QWidget* page);
  void buildIntegrationPage(QWidget* page);
  void buildConfirmationPage(QWidget* page);
  void buildExportPage(QWidget* page);
  void buildLookPage(QWidget* page);
  void buildImagePages(QWidget* filtersPage, QWidget* thumbnailsPage);
  void buildSlideShowPage(QWidget* page);

  void fill();
  void fillProxy(ProxyControls& c, int version, const std::string& address, int port, const std::string& user,
                 const std::string& password);
  void dialUpRule();
  mv::TUtilityApp* selectedBrowser() const;
  void browserSelected();
  void chooseBrowserFile();
  void chooseDownloadFolder();
  void findCompiler();
  void chooseCompiler();
  void delayChanged(int position);
  bool writeBack();

  bool filling_ = false;  // the application editors store nothing meanwhile
};

namespace mv::dlg {

// Shows the options dialog on Options. After OK the options are saved; a failure
// to save is shown as an error (the changes stay in Options). True after OK.
bool executeOptionsForm(mv::TOptions& Options, QWidget* Parent);

// A one-key shortcut as a 16-bit hot key (key code in the low byte, modifier
// flags shift 1, control 2, alt 4 in the high byte) and back; 0: none or a key
// without a code.
uint16_t hotKeyFromKeySequence(const QKeySequence& Keys);
QKeySequence keySequenceFromHotKey(uint16_t HotKey);

// "hh:nn" of a time of day.
QString timeText(TDateTime Time);
// The time of a masked "hh:nn" edit text (blanks as "_" or " "); false for an
// hour above 23, a minute above 59 or a part that is not a number.
bool parseTimeText(const QString& Text, TDateTime& Time);
// The delay track's position for a delay: the first entry at or above it.
int delayPosition(int32_t Milliseconds);
// "(" + mount point + ") " + the free space of the folder's file system;
// Failure when it cannot be read.
QString freeSpaceText(const std::string& Folder, const QString& Failure);

}  // namespace mv::dlg
