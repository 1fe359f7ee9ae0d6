#pragma once
// A fixture for crawls on loopback into real projects.

#include <gtest/gtest.h>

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
#include "foundation/message_dlg.h"
#include "foundation/temp_folder_test_support.h"

namespace mv::test {

// Crawls on loopback into projects: the XDG folders in a temporary folder, a queue
// invoker, message boxes answered OK and kept in told, and projects with the real
// pool and admission, two connections and no pauses.
class LoopbackProjectTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME"}) {
      if (const char* old = getenv(var)) saved_.emplace_back(var, old);
      setenv(var, (dir / var).c_str(), 1);
    }
    setMainThreadInvoker(&invoker);
    setMessageDlgPresenter([&](const std::string& text, uint8_t, uint16_t, int32_t, const std::string&,
                               bool&) -> uint16_t {
      told.push_back(text);
      return 1;
    });
  }
  void TearDown() override {
    invoker.processPending();
    setMainThreadInvoker(nullptr);
    setMessageDlgPresenter({});
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME"}) unsetenv(var);
    for (const auto& [var, value] : saved_) setenv(var.c_str(), value.c_str(), 1);
  }

  struct Project {
    std::unique_ptr<TNimbDownload> dl;
    std::unique_ptr<TNimbDocument> doc;
  };
  // The crawl's timing without pauses.
  static CrawlTiming unpacedTiming() {
    using namespace std::chrono_literals;
    CrawlTiming t;
    t.StepPeriod = 2ms;
    t.AfterGetPause = 0ms;
    t.BulkLinkPause = 0ms;
    t.ShortRetryPause = t.LongRetryPause = 0ms;
    return t;
  }
  Project project() {
    using namespace std::chrono_literals;
    const CrawlTiming t = unpacedTiming();
    Project p;
    p.doc = std::make_unique<TNimbDocument>(false);
    p.doc->Timing.SaveWaitStep = 5ms;
    p.dl = std::make_unique<TNimbDownload>(
        [t](TNimbDownload& owner) { return std::make_unique<TDownloadThreadManager>(owner, t); }, t,
        std::make_unique<NullTimer>());
    InstallAdmission(*p.dl, t);
    p.dl->SetNimbDocument(p.doc.get());
    p.dl->Settings().System.SetThreadsCount(2);
    return p;
  }

  TempFolder dir;
  QueueInvoker invoker;
  std::vector<std::string> told;

private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace mv::test
