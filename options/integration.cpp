/*
 * Takes links and commands from the clipboard, the DDE conversation and the drop window and passes
 * them to event handlers, which may be empty. TIntegration turns timer ticks into OnClipboardLink
 * and macros into OnOpenFile or OnIELinks; TDropBox turns a dropped URL into a link list. Loading
 * does more than read values: it runs the browser and association hooks and can show or hide the
 * drop window, so whatever should react must be bound before it.
 */
#include "options/integration.h"

#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "options/config_values.h"
#include "platform/dde_protocol.h"

namespace mv {

// The first line with a matching name wins. Splitting at the first "=" keeps later ones in the
// value: "URL0=a?b=c" gives "a?b=c". A missing name and an empty value both return an empty
// string.
std::string linkLineValue(const TLinkLines& lines, std::string_view name) {
  for (const auto& l : lines) {
    size_t eq = l.find('=');
    if (eq != std::string::npos && sameText(std::string_view(l).substr(0, eq), name))
      return l.substr(eq + 1);
  }
  return {};
}

TIntegration::TIntegration() {
  DdeServerItem.Name = kDdeItem;
  DdeServerConv.Name = kDdeTopic;
  DdeServerConv.OnExecuteMacro = [this](void* Sender, const TLinkLines& Lines) { ExecuteMacro(Sender, Lines); };
  DdeServerConv.Item = &DdeServerItem;
}

TIntegration::~TIntegration() {
  // An exception leaving a destructor would end the program. Swallowing it here also lets
  // StopServing run.
  try {
    detachClipboard();
  } catch (...) {
  }
  DdeServerConv.StopServing();
}

void TIntegration::StartDdeServer(const std::string& Service, MainThreadInvoker& Invoker) {
  // Cleared first, so that a successful retry does not leave the earlier error standing.
  DdeServerError_.clear();
  try {
    DdeServerConv.Serve(Service, Invoker);
  } catch (const std::exception& e) {
    DdeServerError_ = e.what();
  }
}

void TIntegration::detachClipboard() {
  if (Timer_) {
    Timer_->SetEnabled(false);
    Timer_->SetOnTimer({});
  }
  Timer_ = nullptr;
  Clipboard_ = nullptr;
}

void TIntegration::AttachClipboard(ClipboardSource* Clipboard, TickTimer* Timer) {
  // Unhooks the previous timer, which would otherwise go on calling this object beside the new
  // one.
  detachClipboard();
  Clipboard_ = Clipboard;
  Timer_ = Timer;
  if (!Timer_) return;
  Timer_->SetOnTimer([this] { ClipboardTimer(); });
  Timer_->SetEnabled(true);
}

void TIntegration::ClipboardTimer() {
  // Stopped during the tick, so a slow handler cannot enter it again.
  if (Timer_) Timer_->SetEnabled(false);
  try {
    if (Clipboard_) {
      std::u16string text;
      // Stays true when the clipboard holds no text. With monitoring on, the empty text then
      // replaces LastClipboardText, so the same URL copied again later counts as new.
      bool go = true;
      try {
        if (Clipboard_->HasText()) {
          text = Clipboard_->Text();
          go = text != LastClipboardText;
        }
      } catch (...) {
        // An unreadable clipboard ends the work of this tick but keeps LastClipboardText, so the
        // next tick tries again.
        go = false;
      }
      if (go && MonitorClipboard) {
        const std::vector<std::u16string> lines = SplitTextLines(text);
        // Remembered before filtering and handing on, so a text that is rejected, or whose handler
        // throws, does not come up again at the next tick.
        LastClipboardText = text;
        const std::u16string urls = AcceptedClipboardUrls(lines, ClipboardUsage, ClipboardFilter);
        if (!urls.empty() && OnClipboardLink) DoClipboardLink(urls);
      }
    }
  } catch (...) {
    // Clipboard and filter errors are swallowed; the timer goes on.
  }
  // Reached after errors too. Timer_ is tested again because a handler may have detached it during
  // the tick.
  if (Timer_) Timer_->SetEnabled(true);
}

void TIntegration::SetIntegrateIE(bool Value) {
  // The old value is not compared, so the hook runs even when nothing changes, also on each load.
  IntegrateIE_ = Value;
  if (applyBrowserEntries) applyBrowserEntries(Value);
}

void TIntegration::ExecuteMacro(void* Sender, const TLinkLines& Lines) {
  static constexpr std::string_view kOpenFile = "OpenFile=";
  std::string_view first = Lines.empty() ? std::string_view() : std::string_view(Lines.front());
  // Case counts, and a line shorter than the prefix simply does not match. "OpenFile=a.mrv" opens
  // "a.mrv"; "openfile=a.mrv" goes on as a link list, as does an empty Lines.
  if (first.substr(0, kOpenFile.size()) == kOpenFile) {
    if (OnOpenFile) OnOpenFile(this, std::string(first.substr(kOpenFile.size())));
    return;
  }
  if (OnIELinks) OnIELinks(Sender, Lines, WhenAddSelTemplate, WhenAddStartDownload);
}

void TIntegration::DoClipboardLink(const std::u16string& Text) {
  if (OnClipboardLink) OnClipboardLink(this, Text, WhenAddSelTemplate, WhenAddStartDownload);
}

void TIntegration::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  MonitorClipboard = config::readFlagIs1(Ini, Section, "FMonitorClipboard", false);
  ClipboardUsage = static_cast<TNimbClipBoardFilter>(
      static_cast<uint8_t>(config::readInt(Ini, Section, "FClipboardUsage", ecbfDoNotAccept)));
  ClipboardFilter = config::readText(Ini, Section, "FClipboardFilter", "zip;arj;rar;mp3;mpeg;mpg");
  SetIntegrateIE(config::readFlagIs1(Ini, Section, "FIntegrateIE", true));
  WhenAddSelTemplate = config::readFlagIs1(Ini, Section, "FWhenAddSelTemplate", false);
  WhenAddStartDownload = config::readFlagIs1(Ini, Section, "FWhenAddStartDownload", true);
  NotShowAssociate = config::readFlagNot0(Ini, Section, "FNotShowAssociate", false);
  // Comes last because the hook is given this object and must find NotShowAssociate already read.
  if (offerAssociation) offerAssociation(*this);
}

void TIntegration::SaveToIni(MemIni& Ini, std::string_view Section) const {
  config::writeFlag(Ini, Section, "FIntegrateIE", IntegrateIE_);
  config::writeFlag(Ini, Section, "FMonitorClipboard", MonitorClipboard);
  config::writeInt(Ini, Section, "FClipboardUsage", ClipboardUsage);
  config::writeText(Ini, Section, "FClipboardFilter", ClipboardFilter);
  config::writeFlag(Ini, Section, "FWhenAddSelTemplate", WhenAddSelTemplate);
  config::writeFlag(Ini, Section, "FWhenAddStartDownload", WhenAddStartDownload);
  config::writeFlag(Ini, Section, "FNotShowAssociate", NotShowAssociate);
}

TDropBox::~TDropBox() {
  if (!Window_) return;
  try {
    // Calls the window directly, since SetVisible would answer a failure with a message dialog in
    // the middle of destruction.
    if (Visible_) Window_->ShowDropBox(false);
    Window_->SetCallBackProc({});
    Window_->SetHideCallBackProc({});
  } catch (...) {
  }
}

void TDropBox::AttachWindow(DropWindow* Window) {
  if (Window_ && Window_ != Window) {
    Window_->SetCallBackProc({});
    Window_->SetHideCallBackProc({});
  }
  Window_ = Window;
  if (!Window_) return;
  Window_->SetCallBackProc([this](const char* Url) { DropBoxUrl(Url); });
  Window_->SetHideCallBackProc([this] { DropBoxHidden(); });
}

void TDropBox::SetVisible(bool Value) {
  if (Value == Visible_) return;
  try {
    if (Window_) Window_->ShowDropBox(Value);
    // Set only once the window has obeyed, so after a failure SaveToIni still writes the former
    // state.
    Visible_ = Value;
  } catch (const std::exception& e) {
    ShowMessageDlg(std::string("Mirravane was unable to show the dropbox. The following error occured : ") +
                       e.what(),
                   mtError, mbOk, 0, "Unable to show drop box");
  }
}

void TDropBox::DropBoxUrl(const char* Url) {
  // Building a string from a null pointer is undefined, so null becomes an empty URL, which is
  // still passed on with a count of 1.
  std::string url = Url ? Url : "";
  TLinkLines links{url, "URLCount=1", "URL0=" + url};
  // Both flags are fixed here, whereas TIntegration passes WhenAddSelTemplate and
  // WhenAddStartDownload in these places.
  if (OnLinks) OnLinks(this, links, true, true);
}

void TDropBox::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  // Visible_ starts as false, so the default of true makes a first load show an attached window.
  SetVisible(config::readFlagNot0(Ini, Section, "DropBox", true));
}

void TDropBox::SaveToIni(MemIni& Ini, std::string_view Section) const {
  config::writeFlag(Ini, Section, "DropBox", Visible_);
}

}  // namespace mv
