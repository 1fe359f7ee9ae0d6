#pragma once
// Integration with the desktop: the clipboard monitor, the browser entries, the
// file-association offer, the DDE conversation through which macros reach the
// program from outside, and the drop window. The registry side plugs in through
// the two hooks below (bound by TOptions); an empty hook does nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/mem_ini.h"
#include "options/clipboard_monitor.h"
#include "options/dde_integration.h"
#include "options/options_events.h"

namespace mv {

enum TNimbClipBoardFilter : uint8_t { ecbfDoNotAccept, ecbfAcceptOnly };

class TIntegration {
public:
  // Names the DDE conversation and its item and binds the conversation to
  // ExecuteMacro; serving starts with StartDdeServer.
  TIntegration();
  // Stops the clipboard timer and withdraws the DDE topic.
  ~TIntegration();
  TIntegration(const TIntegration&) = delete;
  TIntegration& operator=(const TIntegration&) = delete;

  TDdeServerItem DdeServerItem;
  TDdeServerConv DdeServerConv;

  std::u16string LastClipboardText;
  bool MonitorClipboard = false;
  TNimbClipBoardFilter ClipboardUsage = ecbfDoNotAccept;  // kept as read, also out of range
  std::string ClipboardFilter = "zip;arj;rar;mp3;mpeg;mpg";
  bool WhenAddSelTemplate = false;
  bool WhenAddStartDownload = true;
  bool NotShowAssociate = false;

  bool IntegrateIE() const { return IntegrateIE_; }
  // Stores the option and writes or removes the browser entries.
  void SetIntegrateIE(bool Value);

  TNimbOnClipboardLinkEvent OnClipboardLink;
  TNimbOnIELinksEvent OnIELinks;
  TNimbOnOpenFile OnOpenFile;

  // Writes (true) or removes (false) the browser entries.
  std::function<void(bool)> applyBrowserEntries;
  // The file-association offer, run after the section is read.
  std::function<void(TIntegration&)> offerAssociation;

  // A macro from outside: "OpenFile=" at the very start of the first line opens
  // the rest of that line; anything else is a link list.
  void ExecuteMacro(void* Sender, const TLinkLines& Lines);
  void DoClipboardLink(const std::u16string& Text);

  // Serves the DDE conversation under Service. A failure (another instance
  // serves, the socket cannot be made) leaves the program without a server and
  // is kept in DdeServerError.
  void StartDdeServer(const std::string& Service, MainThreadInvoker& Invoker);
  const std::string& DdeServerError() const { return DdeServerError_; }

  // Binds the clipboard and the monitor's timer (not owned; they must outlive
  // this object or be detached with nullptr) and starts the timer.
  void AttachClipboard(ClipboardSource* Clipboard, TickTimer* Timer);
  // The timer's tick: hands the URLs newly copied to the clipboard on through
  // OnClipboardLink when MonitorClipboard is on. Errors are swallowed.
  void ClipboardTimer();

  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;

private:
  void detachClipboard();

  bool IntegrateIE_ = true;
  ClipboardSource* Clipboard_ = nullptr;
  TickTimer* Timer_ = nullptr;
  std::string DdeServerError_;
};

// The drop window's three calls.
class DropWindow {
public:
  virtual ~DropWindow() = default;
  // Shows or hides the window; throws Exception when it cannot.
  virtual void ShowDropBox(bool Show) = 0;
  // Called once per dropped URL.
  virtual void SetCallBackProc(std::function<void(const char* Url)> Proc) = 0;
  // Called when the window hides itself at the user's request.
  virtual void SetHideCallBackProc(std::function<void()> Proc) = 0;
};

class TDropBox {
public:
  TDropBox() = default;
  TDropBox(const TDropBox&) = delete;
  TDropBox& operator=(const TDropBox&) = delete;
  // Hides the window.
  ~TDropBox();

  // Registers the callbacks with the window (not owned; it must outlive this
  // object or be detached with nullptr). Without a window only Visible changes.
  void AttachWindow(DropWindow* Window);

  bool Visible() const { return Visible_; }
  // On failure the error is shown in the message dialog and Visible keeps its value.
  void SetVisible(bool Value);

  TNimbOnIELinksEvent OnLinks;

  void DropBoxUrl(const char* Url);
  void DropBoxHidden() { SetVisible(false); }

  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  void SaveToIni(MemIni& Ini, std::string_view Section) const;

private:
  DropWindow* Window_ = nullptr;
  bool Visible_ = false;
};

}  // namespace mv
