#pragma once
// Shared by the tests of the project window: its surroundings in a test, with
// short crawl pauses, a local server on a port range of this process, no
// auto-save timer and no attached document.

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine/crawl_test_fakes.h"
#include "shell/www_doc_form.h"

namespace mv::test {

inline TWWWDocFormEnvironment TestWindowEnvironment(const std::string& ControlsFile) {
  using namespace std::chrono_literals;
  TWWWDocFormEnvironment e;
  e.Timing.StepPeriod = 2ms;
  e.Timing.AfterGetPause = 0ms;
  e.Timing.BulkLinkPause = 0ms;
  e.Server.FirstPort = 20000 + int(getpid() % 20000);
  e.Server.LastPort = e.Server.FirstPort + 2000;
  e.Server.AdapterPresent = [] { return true; };
  e.MakeAutoSaveTimer = [] { return std::make_unique<NullTimer>(); };
  e.AttachDocument = false;
  e.ControlsFile = ControlsFile;
  return e;
}

}  // namespace mv::test
