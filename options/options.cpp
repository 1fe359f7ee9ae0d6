/*
 * Builds the option groups, wires their events to the owner's handlers and moves the settings
 * between config.dat and the groups. The constructor reads the file into Ini, makes the groups and
 * binds them; Load copies Ini into the groups, and Save copies them back and writes Ini as a
 * whole, so sections that no group knows survive. ReadError_ links the two directions: once
 * reading or loading has failed, Save refuses to write.
 */
#include "options/options.h"

#include <utility>

#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/libraries_files.h"
#include "options/browser_entries.h"
#include "foundation/password_cipher.h"
#include "platform/dde_protocol.h"
#include "platform/file_layer.h"
#include "platform/registry_store.h"
#include "platform/user_folders.h"

namespace mv {

namespace {

// Shows the busy window for one scope; it is hidden however the scope ends.
class BusyScope {
public:
  // Keeps a reference to the function, which must therefore outlive the scope; an empty function
  // makes the scope do nothing.
  explicit BusyScope(const std::function<void(bool)>& show) : show_(show) {
    if (show_) show_(true);
  }
  ~BusyScope() {
    if (!show_) return;
    // A destructor is noexcept, so an exception leaving it would end the program; a failure to
    // hide the window is dropped instead.
    try {
      show_(false);
    } catch (...) {
    }
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

private:
  const std::function<void(bool)>& show_;
};

// A forwarder: raises target with the group's arguments when target is bound.
template <class... A>
std::function<void(void*, A...)> forwardTo(const std::function<void(void*, A...)>& target) {
  // The target is held by reference and tested at the moment of the call, so a handler that the
  // owner assigns long after bindEvents is still reached.
  return [&target](void* Sender, A... args) {
    if (target) target(Sender, std::forward<A>(args)...);
  };
}

}  // namespace

TOptions::TOptions(OptionsEnvironment Environment) : Env_(std::move(Environment)) {
  // Trailing slashes go, but a lone "/" stays: "/home/u/cfg//" gives "/home/u/cfg/config.dat".
  std::string folder = Env_.ConfigFolder.empty() ? applicationDataFolder() + "/Mirravane" : Env_.ConfigFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  Files_ = Env_.Files ? Env_.Files : &systemFileLayer();
  try {
    Files_->makeFolder(folder);
  } catch (const ESystemError&) {
    // Save reports it.
  }
  ConfigFile_ = folder + "/config.dat";
  try {
    if (auto content = Files_->read(ConfigFile_)) Ini.loadFromBytes(content->bytes);
  } catch (const ESystemError& e) {
    // Clears whatever was read so far; the text and errno are kept for Save to pass on.
    Ini.clear();
    ReadError_ = e.what();
    ReadErrno_ = e.error();
  }

  Registry_ = Env_.Registry ? Env_.Registry : &RegistryStore::user();
  InternetConnection = std::make_unique<TInternetConnection>();
  InternetDialUp = std::make_unique<TInternetDial>(Env_.DialUp);
  InternetDisconnect =
      std::make_unique<TDisconnectAndClose>(Env_.Now, Env_.MakeTimer ? Env_.MakeTimer() : nullptr);
  // A plain pointer: InternetDialUp must exist by now, and being declared first it is destroyed
  // after InternetDisconnect.
  InternetDisconnect->NimbInternetDialer = InternetDialUp.get();
  InternetDisconnect->Power = Env_.Power;
  ProxyFTP = std::make_unique<TProxyFTP>();
  ProxyFTP->Registry = Registry_;
  ProxyHTTP = std::make_unique<TProxyHTTP>();
  ProxyHTTP->Registry = Registry_;
  ExtBrowsers = std::make_unique<TUtilityApps>();
  ExtEditors = std::make_unique<TUtilityApps>();
  ExtViewers = std::make_unique<TUtilityApps>();
  TroubleShooter = std::make_unique<TTroubleShooter>();
  Confirmation = std::make_unique<TConfirmations>();
  Directories = std::make_unique<TDirectories>();
  Directories->DocumentsFolder = Env_.DocumentsFolder;
  DropBox = std::make_unique<TDropBox>();
  Integration = std::make_unique<TIntegration>();
  HTMLCompiler = std::make_unique<THTMLCompiler>();
  ImageViewer = std::make_unique<TImageViewer>();
  ImageViewer->Now = Env_.Now;
  // Both bind methods dereference the groups, so they run once all of them are made.
  bindEvents();
  bindIntegration();
  // No handler can be bound yet, so this just sets the value: the same 4 that Load gets from its
  // fallback, 2 + 2.
  SetGUIStyle(4);
}

TOptions::~TOptions() = default;

void TOptions::bindEvents() {
  TDisconnectAndClose& d = *InternetDisconnect;
  d.OnAskIfDownloads = forwardTo(OnAskIfDownloads);
  d.OnDocCount = forwardTo(OnDocCount);
  d.OnDocInfoNeeded = forwardTo(OnDocInfoNeeded);
  d.OnNeedToClose = forwardTo(OnDocNeedToClose);
  d.OnNeedToOpen = forwardTo(OnDocNeedToOpen);
  d.OnStopDownloads = forwardTo(OnStopDownloads);
  d.OnAutoSave = forwardTo(OnAutoSave);
  // Without the main window's handler the exit ends the application itself.
  d.OnShutDown = [this](void* Sender) {
    if (OnShutDown)
      OnShutDown(Sender);
    else if (InternetDisconnect->EndApplication)
      InternetDisconnect->EndApplication();
  };
  DropBox->OnLinks = forwardTo(IntegrationOnIELinks);
  Integration->OnClipboardLink = forwardTo(IntegrationOnClipboardLink);
  Integration->OnIELinks = forwardTo(IntegrationOnIELinks);
  // The open-file forwarder names the options object as the sender.
  Integration->OnOpenFile = [this](void*, const std::string& FileName) {
    if (OnIntegrationOpenFile) OnIntegrationOpenFile(this, FileName);
  };
}

void TOptions::bindIntegration() {
  // Filled in first, because the browser entries, the association offer and the DDE service name
  // all use it.
  if (Env_.ProgramPath.empty()) Env_.ProgramPath = programPath();
  Integration->applyBrowserEntries = [this](bool On) { SetBrowserEntries(*Registry_, On, Env_.ProgramPath); };
  Integration->offerAssociation = [this](TIntegration& i) {
    FileAssociationOffer offer;
    offer.Registry = Registry_;
    offer.ProgramPath = Env_.ProgramPath;
    offer.IsAdministrator = Env_.IsAdministrator ? Env_.IsAdministrator : [] { return isUserAdministrator(); };
    offer.Ask = Env_.AskAssociate;
    OfferFileAssociation(i, offer);
  };
  if (Env_.DropBoxWindow) DropBox->AttachWindow(Env_.DropBoxWindow);
  if (Env_.Clipboard && Env_.ClipboardTimer) Integration->AttachClipboard(Env_.Clipboard, Env_.ClipboardTimer);
  if (Env_.ServeDde)
    Integration->StartDdeServer(ddeServiceNameFromProgram(Env_.ProgramPath),
                                Env_.Invoker ? *Env_.Invoker : mainThreadInvoker());
}

void TOptions::SetGUIStyle(uint8_t Style) {
  // An equal style returns early, so a handler that sets the same style again does not recurse.
  if (Style == GUIStyle_) return;
  GUIStyle_ = Style;
  if (OnToolbarStyle) OnToolbarStyle(this);
}

void TOptions::loadGroups() {
  InternetConnection->LoadFromIni(Ini, "FInternetConnection");
  InternetDialUp->LoadFromIni(Ini, "FInternetDialUP");
  InternetDisconnect->LoadFromIni(Ini, "FInternetDisconnect", "FAutoSaved");
  ProxyFTP->LoadFromIni(Ini, "FProxyFTP");
  ProxyHTTP->LoadFromIni(Ini, "FProxyHTTP");
  ExtBrowsers->LoadFromIni(Ini, "FExtBrowsers");
  ExtEditors->LoadFromIni(Ini, "FExtEditors");
  ExtViewers->LoadFromIni(Ini, "FExtViewers");
  TroubleShooter->LoadFromIni(Ini, "FNimbTroubleShooter");
  Directories->LoadFromIni(Ini, "FDirectories");
  Integration->LoadFromIni(Ini, "FIntegration");
  Confirmation->LoadFromIni(Ini, "FConfirmation");
  HTMLCompiler->LoadFromIni(Ini, "FHTMLCompiler");
  DropBox->LoadFromIni(Ini, "FDropBox");
  ImageViewer->LoadFromIni(Ini, "FImageViewer");
}

void TOptions::saveGroups() {
  // In a new file the sections appear in the order of these calls; sections already in Ini keep
  // their place unless a group erases and rewrites them.
  InternetConnection->SaveToIni(Ini, "FInternetConnection");
  InternetDialUp->SaveToIni(Ini, "FInternetDialUP");
  InternetDisconnect->SaveToIni(Ini, "FInternetDisconnect", "FAutoSaved");
  ProxyFTP->SaveToIni(Ini, "FProxyFTP");
  ProxyHTTP->SaveToIni(Ini, "FProxyHTTP");
  ExtBrowsers->SaveToIni(Ini, "FExtBrowsers");
  ExtEditors->SaveToIni(Ini, "FExtEditors");
  ExtViewers->SaveToIni(Ini, "FExtViewers");
  TroubleShooter->SaveToIni(Ini, "FNimbTroubleShooter");
  Directories->SaveToIni(Ini, "FDirectories");
  Integration->SaveToIni(Ini, "FIntegration");
  Confirmation->SaveToIni(Ini, "FConfirmation");
  HTMLCompiler->SaveToIni(Ini, "FHTMLCompiler");
  DropBox->SaveToIni(Ini, "FDropBox");
  ImageViewer->SaveToIni(Ini, "FImageViewer");
}

void TOptions::Load() {
  BusyScope busy(Env_.ShowBusy);
  // Stored passwords are read with it, so it comes first.
  setCipherPassphrase(Ini.readString("FSecurity", "CipherPassphrase", kDefaultCipherPassphrase));
  try {
    loadGroups();
    if (OnLoadMRU) OnLoadMRU(this, Ini);
    SetLanguageName(ansiToUtf16(Ini.readString("FLanguage", "Language", "")));
    // The file holds the style minus 2, so a stored 1 gives 3; Save subtracts the 2 again.
    SetGUIStyle(static_cast<uint8_t>(Ini.readInteger("GUIStyle", "GUIStyle", 2) + 2));
  } catch (const std::exception& e) {
    // The groups after the failing one hold their defaults: saving them would
    // replace the user's settings.
    if (ReadError_.empty()) {
      // The first cause wins: a read failure noted by the constructor is not replaced.
      ReadError_ = "The settings in " + ConfigFile_ + " could not be read completely: " + e.what();
      ReadErrno_ = 0;
      if (const auto* sys = dynamic_cast<const ESystemError*>(&e)) ReadErrno_ = sys->error();
    }
    throw;
  }
}

void TOptions::Save() {
  BusyScope busy(Env_.ShowBusy);
  // Tested before the groups are saved, so Ini stays untouched as well.
  if (!ReadError_.empty())
    throw EOptionsSaveError(ReadError_ + " It was not written over, so that the settings in it are kept.",
                            ReadErrno_);
  try {
    saveGroups();
    if (OnSaveMRU) OnSaveMRU(this, Ini);
    config::writeText(Ini, "FLanguage", "Language", utf16ToAnsi(LanguageName_));
    config::writeInt(Ini, "GUIStyle", "GUIStyle", static_cast<int>(GUIStyle_) - 2);
    // The one step that touches the disk comes last, so a group or handler that throws leaves the
    // old file as it was.
    Files_->write(ConfigFile_, Ini.toBytes(), 0600);
  } catch (const ESystemError& e) {
    // This handler stands before the general one, which would report errno 0 and lose the system's
    // code.
    throw EOptionsSaveError(e.what(), e.error());
  } catch (const std::exception& e) {
    throw EOptionsSaveError(e.what(), 0);
  } catch (...) {
    throw EOptionsSaveError("Unknown error.", 0);
  }
}

}  // namespace mv
