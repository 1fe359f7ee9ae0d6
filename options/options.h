#pragma once
// The application's options object: every option group, config.dat in memory,
// and the events through which the options reach the main window.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/exception.h"
#include "foundation/mem_ini.h"
#include "options/config_values.h"
#include "options/confirmations.h"
#include "options/directories.h"
#include "options/disconnect_and_close.h"
#include "options/file_association.h"
#include "options/image_viewer.h"
#include "options/integration.h"
#include "options/internet_connection.h"
#include "options/internet_dial.h"
#include "options/options_events.h"
#include "options/proxy.h"
#include "options/utility_apps.h"

namespace mv {

class DialUpBackend;
class FileLayer;
class MainThreadInvoker;
class RegistryStore;
class SystemPower;

// A failure of TOptions::Save: "The options could not be saved." followed by the
// cause; error() is the errno of the failed system call (0 when the cause was none).
class EOptionsSaveError : public Exception {
public:
  EOptionsSaveError(const std::string& cause, int error)
      : Exception("The options could not be saved. " + cause), error_(error) {}
  int error() const { return error_; }

private:
  int error_;
};

// What the options take from their surroundings; every member may stay empty.
struct OptionsEnvironment {
  // The folder of config.dat; empty: $XDG_CONFIG_HOME/Mirravane.
  std::string ConfigFolder;
  // The files config.dat is read from and written to; none: the system's.
  FileLayer* Files = nullptr;
  // The registry stand-in; none: the user's store.
  RegistryStore* Registry = nullptr;
  // The local date and time; empty: the system clock.
  std::function<TDateTime()> Now;
  // Shows (true) or hides (false) the busy window.
  std::function<void(bool)> ShowBusy;
  // The personal-documents folder; empty: the XDG documents folder.
  std::function<std::string()> DocumentsFolder;
  // The program's full path, written into the registry entries and giving the
  // DDE service name; empty: this executable.
  std::string ProgramPath;
  // Serve DDE requests from other processes (the application does).
  bool ServeDde = false;
  // Where DDE requests are run; none: the process-wide invoker.
  MainThreadInvoker* Invoker = nullptr;
  // The administrator test of the association offer; empty: the system's.
  std::function<bool()> IsAdministrator;
  // The association dialog; empty: the association is never offered.
  TFileAssociatePrompt AskAssociate;
  // The drop window, the clipboard and the monitor's timer (not owned; they
  // must outlive the options). None: the drop box only keeps its option, the
  // clipboard is not watched.
  DropWindow* DropBoxWindow = nullptr;
  ClipboardSource* Clipboard = nullptr;
  TickTimer* ClipboardTimer = nullptr;
  // The dial-up backend; none: the system's.
  DialUpBackend* DialUp = nullptr;
  // Powers the machine off for the scheduled exit; none: makeSystemPower().
  SystemPower* Power = nullptr;
  // The timer of the scheduled disconnect and exit; empty: a PostingTimer.
  std::function<std::unique_ptr<RepeatingTimer>()> MakeTimer;
};

class TOptions {
public:
  // Makes the config folder (mode 0700) and reads config.dat into memory; a
  // missing file gives an empty one. A file that exists but cannot be read
  // (permissions, I/O error) gives an empty one too, and ReadError tells why:
  // the options then work from their defaults in memory, and Save refuses to
  // write over the file, so the settings in it are not lost. The groups hold
  // their constructor values until Load.
  explicit TOptions(OptionsEnvironment Environment = {});
  ~TOptions();
  TOptions(const TOptions&) = delete;
  TOptions& operator=(const TOptions&) = delete;

  const std::string& ConfigFileName() const { return ConfigFile_; }
  // Why config.dat could not be read ("Cannot read file ..." with the system's
  // text); empty when it was read or does not exist. The caller shows it.
  const std::string& ReadError() const { return ReadError_; }
  // The registry stand-in the options read and write.
  RegistryStore& Registry() const { return *Registry_; }

  std::unique_ptr<TTroubleShooter> TroubleShooter;
  MemIni Ini;
  std::unique_ptr<TInternetConnection> InternetConnection;
  std::unique_ptr<TInternetDial> InternetDialUp;
  std::unique_ptr<TDisconnectAndClose> InternetDisconnect;
  std::unique_ptr<TProxyFTP> ProxyFTP;
  std::unique_ptr<TProxyHTTP> ProxyHTTP;
  std::unique_ptr<TUtilityApps> ExtBrowsers;
  std::unique_ptr<TUtilityApps> ExtEditors;
  std::unique_ptr<TUtilityApps> ExtViewers;
  std::unique_ptr<TConfirmations> Confirmation;
  std::unique_ptr<TDirectories> Directories;
  std::unique_ptr<TDropBox> DropBox;
  std::unique_ptr<TIntegration> Integration;
  std::unique_ptr<THTMLCompiler> HTMLCompiler;
  std::unique_ptr<TImageViewer> ImageViewer;

  uint8_t GUIStyle() const { return GUIStyle_; }
  // Raises OnToolbarStyle when Style differs from GUIStyle; no range check.
  void SetGUIStyle(uint8_t Style);
  const std::u16string& LanguageName() const { return LanguageName_; }
  void SetLanguageName(const std::u16string& Name) { LanguageName_ = Name; }

  // Hands the cipher passphrase to foundation, then reads every group, the
  // recent files, the language and the style. The busy window is shown meanwhile.
  // A failure partway is thrown and kept as ReadError, so Save then refuses to
  // write the unread groups' defaults over the file.
  void Load();
  // Writes every group, the recent files, the language and the style, then the
  // whole file (mode 0600, through a temporary file). Any failure is thrown as
  // EOptionsSaveError carrying its cause; the file on disk then stays as it was.
  // When config.dat could not be read (ReadError) nothing is written: Save throws
  // EOptionsSaveError with that reason.
  void Save();

  TNimbOnClipboardLinkEvent IntegrationOnClipboardLink;
  TNimbOnIELinksEvent IntegrationOnIELinks;
  TNimbOnAskIfDownloads OnAskIfDownloads;
  TNimbOnAutoSave OnAutoSave;
  TNimbOptionsOnDocCount OnDocCount;
  TNimbOptionsOnDocInfo OnDocInfoNeeded;
  TNimbOptionsOnNeedToCloseDoc OnDocNeedToClose;
  TNimbOptionsOnNeedToOpenDoc OnDocNeedToOpen;
  TNotifyEvent OnStopDownloads;
  TMRUEvent OnLoadMRU;
  TMRUEvent OnSaveMRU;
  TNimbOnOpenFile OnIntegrationOpenFile;
  TNotifyEvent OnShutDown;
  TNotifyEvent OnToolbarStyle;

private:
  void bindEvents();
  void bindIntegration();
  void loadGroups();
  void saveGroups();

  OptionsEnvironment Env_;
  FileLayer* Files_ = nullptr;
  RegistryStore* Registry_ = nullptr;
  std::string ConfigFile_;
  std::string ReadError_;
  int ReadErrno_ = 0;
  uint8_t GUIStyle_ = 0;
  std::u16string LanguageName_;
};

}  // namespace mv
