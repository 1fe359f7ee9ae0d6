#pragma once
// Shared by the shell's tests: a project window's environment that crawls fast
// and keeps its files in the test's folder, and a wait that runs the events.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "engine/crawl_test_fakes.h"
#include "foundation/ui/ui_test_support.h"
#include "shell/www_doc_form.h"

namespace mv::test {

// Ports from PortBase on (offset by the process, so parallel runs differ);
// no document attached; no auto-save ticks.
inline TWWWDocFormEnvironment projectEnvironment(const std::string& ControlsFile, int PortBase) {
  using namespace std::chrono_literals;
  TWWWDocFormEnvironment e;
  e.Timing.StepPeriod = 2ms;
  e.Timing.AfterGetPause = 0ms;
  e.Timing.BulkLinkPause = 0ms;
  e.Server.FirstPort = PortBase + int(getpid() % 20000);
  e.Server.LastPort = e.Server.FirstPort + 2000;
  e.Server.AdapterPresent = [] { return true; };
  e.MakeAutoSaveTimer = [] { return std::make_unique<NullTimer>(); };
  e.AttachDocument = false;
  e.ControlsFile = ControlsFile;
  return e;
}

// Runs the events until done or the limit; false on the limit.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return pumpEventsUntil(done, limit);
}

}  // namespace mv::test
