// Settings read by crawl threads while others change them. Run this under
// ThreadSanitizer to see the lock at work: without it, a starting URL or an
// extension list changed under a reader is a data race (and sometimes a crash).

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/project_settings.h"
#include "foundation/main_thread_invoker.h"

namespace {

// Both overrides are empty: a callback given to Start is dropped, so nothing in this test runs
// from a timer.
class IdleTimer : public mv::RepeatingTimer {
public:
  void Start(std::chrono::milliseconds, std::function<void()>) override {}
  void Stop() override {}
};

TEST(SettingsThreads, AWriterAndReadersOfStartingURLsAndTheTextFilterList) {
  mv::QueueInvoker invoker;
  mv::setMainThreadInvoker(&invoker);
  {
    mv::ProjectSettings s(std::make_unique<IdleTimer>(), [] { return 45000.0; });
    mv::applyNewProjectDefaults(s);
    s.General.SetBaseURL({"http://www.site.com/dir/"});
    s.FilterTextFiles.SetFileLocation(fflStartingDirectory);

    constexpr int kWrites = 1500;
    std::atomic<bool> done{false};
    std::atomic<int> checks{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
      readers.emplace_back([&, r] {
        PNimbLink link = TNimbLink::Create(u"http://www.site.com/dir/sub/page.htm");
        link->SetLinkText(u"http://www.site.com/dir/sub/page.htm");
        while (!done.load()) {
          // The starting URLs are fetched once per pass, so CheckLocation and CheckAll judge by
          // the same list even when the writer changes the setting between the two calls.
          const mv::StartURLs starts = s.General.BaseURL();
          const TNimbLinkValidation location = s.FilterTextFiles.CheckLocation(starts, *link);
          EXPECT_TRUE(location == elvOk || location == elvNo);
          EXPECT_TRUE(s.FilterTextFiles.AcceptsLink(*link));
          // The writer lists e0, e1 and e2 in its first three passes, so this look-up can rightly
          // miss or hit; only the reading itself matters.
          s.FilterTextFiles.IndexOfExtension("e" + std::to_string(r));
          s.DirectoryRules.CheckAll(starts, *link);
          ++checks;
        }
      });

    std::thread writer([&] {
      for (int i = 0; i < kWrites; ++i) {
        // An even pass sets two URLs and the odd pass after it replaces the second, naming its old
        // text: i = 0 writes x0/, i = 1 turns x0/ into the site's root. The last pass, 1499, is
        // odd, hence the final back() check.
        if (i % 2 == 0)
          s.General.SetBaseURL({"http://www.site.com/dir/", "http://www.other.com/x" +
                                                                std::to_string(i) + "/"});
        else
          s.General.ReplaceBaseURL(1, "http://www.other.com/x" + std::to_string(i - 1) + "/",
                                   "http://www.site.com/");
        s.ListExtension("e" + std::to_string(i));
      }
      // Set after the last write, so the readers keep running through all the changes.
      done = true;
    });
    writer.join();
    for (std::thread& t : readers) t.join();

    EXPECT_GT(checks.load(), 0);
    TCheckStrings text;
    s.FilterTextFiles.GetFileExtensions(text);
    // The names e0 to e1499 are all different, so each adds one entry to the 15 from before: 1515.
    EXPECT_EQ(text.Count(), 15 + kWrites);
    EXPECT_EQ(s.General.BaseURL().back(), "http://www.site.com/");
  }
  // The inner block has already destroyed the settings, which thus had an invoker for their whole
  // life; the pointer is cleared before the local invoker goes.
  mv::setMainThreadInvoker(nullptr);
}

}  // namespace
