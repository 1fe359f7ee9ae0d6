#pragma once
// The full-text search of a project's stored pages: the search list of the
// project window runs it. One thread per search walks the project's Ready pages,
// takes the visible text of every HTML page and reports each page whose text
// holds the search text, with its title and the text piece that matched. Rows,
// progress and the end reach the main thread through mainThreadInvoker().invoke;
// the search thread waits for them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

class TNimbDownload;

namespace mv {

// One page found.
struct TSearchFound {
  std::string URL;      // 8-bit
  std::string Title;    // 8-bit, "(no title)" for a page without one
  std::string Snippet;  // 8-bit, at most kSnippetLength characters
  uint32_t Color = 0;   // the URL's colour, blue-green-red
};

inline constexpr size_t kSnippetLength = 250;
inline constexpr uint32_t kFoundColor = 0xFF0000;  // pure blue
inline constexpr std::string_view kNoTitle = "(no title)";

class TContentSearch {
public:
  TContentSearch();
  // Stops a running search first.
  ~TContentSearch();
  TContentSearch(const TContentSearch&) = delete;
  TContentSearch& operator=(const TContentSearch&) = delete;

  // The project's crawl controller, through which the pages are read. Not owned.
  TNimbDownload* NimbDownload = nullptr;

  bool Idle() const { return idle_.load(); }
  const std::u16string& SearchText() const { return searchText_; }

  // Starts a search for Text; nothing while one runs or from inside one of
  // the events. Main thread.
  void Search(const std::u16string& Text);
  // Ends a running search after the page being checked and waits for its
  // thread, running the main-thread work it waits for meanwhile. Main thread,
  // not from inside one of the events (there it only asks the search to end).
  void Stop();

  // Events, all in the main thread.
  std::function<void(TContentSearch& Sender)> OnSearchBegin;
  // At most once per whole percent, rising; Stop set ends the search after
  // this page.
  std::function<void(TContentSearch& Sender, int Percent, bool& Stop, const std::string& URL)> OnSearchProgress;
  std::function<void(TContentSearch& Sender, const TSearchFound& Found)> OnFound;
  std::function<void(TContentSearch& Sender)> OnSearchEnd;

  // Checks one stored page for Text (the search thread's step, here for the
  // benchmark): true when its visible text holds Text, with Found's title and
  // snippet filled.
  bool CheckPage(std::string_view Stored, const std::u16string& Text, TSearchFound& Found);

private:
  struct Parsers;

  void run();
  // Runs fn in the main thread, marked as inside an event.
  void inMainThread(const std::function<void()>& fn);

  std::unique_ptr<Parsers> parsers_;
  std::thread thread_;
  std::atomic<bool> idle_{true};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> done_{true};
  bool inEvent_ = false;  // main thread only
  std::u16string searchText_;
};

}  // namespace mv
