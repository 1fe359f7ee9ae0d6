/*
 * Stands in for the main window by answering the options' events from plain lists that a test
 * fills and inspects. Bind installs the handlers; each one first logs its event and sender, then
 * reads or changes the lists. Closing a project removes it from the same list that answers the
 * count and lookup queries, so a caller that loops over open projects sees the effect at once.
 */
#pragma once
// The main window's handlers of the options' events, as a fake for tests: open
// projects are plain records, every call is logged with its sender.

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "options/options.h"

namespace mv {

struct FakeProject {
  std::string FileName;
  bool Downloading = false;
  bool SaveFails = false;  // a failed save keeps the window open
  // Counts attempts, by auto-save or by a close request, including those that fail.
  int Saves = 0;
};

class FakeMainWindow {
public:
  struct Call {
    std::string Event;
    void* Sender = nullptr;
  };
  // Shared by both kinds of link event: a list of links fills Lines and leaves Text empty, a
  // clipboard link does the reverse.
  struct Links {
    void* Sender = nullptr;
    TLinkLines Lines;
    std::u16string Text;  // clipboard links
    bool AddSelTemplate = false;
    bool AddStartDownload = false;
  };

  // Not owned; the test keeps the records alive as long as they are listed.
  std::vector<FakeProject*> Projects;  // open project windows, in tab order
  std::vector<std::string> Recent;
  std::vector<std::string> Opened;
  std::vector<Links> LinkLists;
  std::vector<uint8_t> Styles;
  std::vector<Call> Calls;
  bool ShutDownCalled = false;
  int StopCalls = 0;

  // Binds every handler, as the main window does after creating the options.
  void Bind(TOptions& o) {
    // The handlers capture this object, so it must outlive their use by the options. Binding a
    // second TOptions redirects options_, which the toolbar handler reads.
    options_ = &o;
    o.OnDocCount = [this](void* s, int32_t& Count) {
      log("OnDocCount", s);
      Count = static_cast<int32_t>(Projects.size());
    };
    o.OnDocInfoNeeded = [this](void* s, int32_t Index, void*& Doc) {
      log("OnDocInfoNeeded", s);
      // An index outside the list gives null, never a stale pointer.
      Doc = Index >= 0 && static_cast<size_t>(Index) < Projects.size() ? Projects[static_cast<size_t>(Index)] : nullptr;
    };
    o.OnDocNeedToClose = [this](void* s, void* Doc) {
      log("OnDocNeedToClose", s);
      auto it = std::find(Projects.begin(), Projects.end(), static_cast<FakeProject*>(Doc));
      if (it == Projects.end()) return;
      // Counted before the failure check, so a project that refuses to close still shows how often
      // it was asked.
      ++(*it)->Saves;
      if (!(*it)->SaveFails) Projects.erase(it);
    };
    o.OnDocNeedToOpen = [this](void* s, const std::string& f) { log("OnDocNeedToOpen", s); Opened.push_back(f); };
    o.OnIntegrationOpenFile = [this](void* s, const std::string& f) {
      log("OnIntegrationOpenFile", s);
      Opened.push_back(f);
    };
    o.OnAskIfDownloads = [this](void* s, bool& InProgress) {
      log("OnAskIfDownloads", s);
      InProgress = std::any_of(Projects.begin(), Projects.end(), [](FakeProject* p) { return p->Downloading; });
    };
    o.OnStopDownloads = [this](void* s) {
      log("OnStopDownloads", s);
      // The projects keep their Downloading flag, so a later query still reports a download.
      ++StopCalls;
    };
    o.OnAutoSave = [this](void* s, TAutoSavedDocs& Saved) {
      log("OnAutoSave", s);
      for (FakeProject* p : Projects) {
        ++p->Saves;
        Saved.Add()->FileName = p->FileName;
      }
    };
    o.OnShutDown = [this](void* s) {
      log("OnShutDown", s);
      ShutDownCalled = true;
    };
    o.OnToolbarStyle = [this](void* s) {
      log("OnToolbarStyle", s);
      Styles.push_back(options_->GUIStyle());
    };
    o.OnLoadMRU = [this](void* s, MemIni& Ini) {
      log("OnLoadMRU", s);
      Recent.clear();
      int32_t n = Ini.readInteger("Recent", "Count", 0);
      for (int32_t i = 0; i < n; ++i) {
        std::string f = Ini.readString("Recent", "File" + std::to_string(i), "");
        // Entries whose file no longer exists are dropped while loading, so the list can be
        // shorter than the stored count.
        struct stat st {};
        if (!f.empty() && ::stat(f.c_str(), &st) == 0) Recent.push_back(f);
      }
    };
    o.OnSaveMRU = [this](void* s, MemIni& Ini) {
      log("OnSaveMRU", s);
      // Erased first because a shorter list would otherwise leave old keys behind: going from five
      // files to two would keep File2 to File4.
      if (Ini.sectionExists("Recent")) Ini.eraseSection("Recent");
      Ini.writeInteger("Recent", "Count", static_cast<int32_t>(Recent.size()));
      for (size_t i = 0; i < Recent.size(); ++i) Ini.writeString("Recent", "File" + std::to_string(i), Recent[i]);
    };
    o.IntegrationOnIELinks = [this](void* s, const TLinkLines& l, bool t, bool d) {
      log("IntegrationOnIELinks", s);
      LinkLists.push_back(Links{s, l, {}, t, d});
    };
    o.IntegrationOnClipboardLink = [this](void* s, const std::u16string& text, bool t, bool d) {
      log("IntegrationOnClipboardLink", s);
      LinkLists.push_back(Links{s, {}, text, t, d});
    };
  }

  // The senders with which one event was raised, in order.
  std::vector<void*> SendersOf(const std::string& event) const {
    std::vector<void*> out;
    for (const auto& c : Calls)
      if (c.Event == event) out.push_back(c.Sender);
    return out;
  }

private:
  void log(const char* event, void* sender) { Calls.push_back(Call{event, sender}); }
  TOptions* options_ = nullptr;
};

}  // namespace mv
