#pragma once
// Test helpers for a project document used as the program uses it: a home of
// its own (cache, documents and state folders in a temporary folder), the
// main-thread queue pumped by the test, the messages shown kept, and a crawl
// controller with the real pool and admission attached to a document.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/nimb_document.h"
#include "engine/admission.h"
#include "engine/crawl_test_fakes.h"
#include "engine/download_thread_manager.h"
#include "engine/nimb_download.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg_test_support.h"
#include "foundation/temp_folder_test_support.h"

namespace mv::test {

class ProjectHome {
public:
  ProjectHome() {
    for (const char* var : kVars) {
      if (const char* old = std::getenv(var)) saved_.emplace_back(var, old);
      setenv(var, (dir / var).c_str(), 1);
    }
    setMainThreadInvoker(&invoker);
  }
  ~ProjectHome() {
    invoker.processPending();
    setMainThreadInvoker(nullptr);
    for (const char* var : kVars) unsetenv(var);
    for (const auto& [var, value] : saved_) setenv(var.c_str(), value.c_str(), 1);
  }
  ProjectHome(const ProjectHome&) = delete;
  ProjectHome& operator=(const ProjectHome&) = delete;

  TempFolder dir;
  QueueInvoker invoker;

private:
  KeptMessages kept_;

public:
  std::vector<std::string>& told = kept_.told;  // the messages shown

private:
  static constexpr const char* kVars[] = {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

// A crawl controller with two fetchers, the real pool and admission, and no
// pauses, its document attached.
struct CrawlProject {
  CrawlProject() {
    using namespace std::chrono_literals;
    CrawlTiming t;
    t.StepPeriod = 2ms;
    t.AfterGetPause = 0ms;
    t.BulkLinkPause = 0ms;
    t.ShortRetryPause = t.LongRetryPause = 0ms;
    doc = std::make_unique<TNimbDocument>(false);
    doc->Timing.SaveWaitStep = 5ms;
    dl = std::make_unique<TNimbDownload>(
        [t](TNimbDownload& owner) { return std::make_unique<TDownloadThreadManager>(owner, t); }, t,
        std::make_unique<NullTimer>());
    InstallAdmission(*dl, t);
    dl->SetNimbDocument(doc.get());
    dl->Settings().System.SetThreadsCount(2);
  }
  // The download has ended and no admission runs.
  bool Ended() const { return dl->State() == edsReady && !dl->Admitting(); }

  std::unique_ptr<TNimbDownload> dl;
  std::unique_ptr<TNimbDocument> doc;
};

}  // namespace mv::test
