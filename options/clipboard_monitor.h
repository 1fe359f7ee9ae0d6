#pragma once
// What the clipboard monitor needs of the desktop (the clipboard and a
// repeating timer), and its URL tests.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

enum TNimbClipBoardFilter : uint8_t;

// The system clipboard as the monitor reads it. Runs in the main thread.
class ClipboardSource {
public:
  virtual ~ClipboardSource() = default;
  virtual bool HasText() = 0;
  // Throws when the text cannot be read.
  virtual std::u16string Text() = 0;
};

// A repeating timer of the main thread (one tick a second for the monitor).
class TickTimer {
public:
  virtual ~TickTimer() = default;
  virtual void SetOnTimer(std::function<void()> OnTimer) = 0;
  virtual void SetEnabled(bool Enabled) = 0;
};

// The upper-cased text begins with "HTTP://", "HTTPS://" or "FTP://".
bool IsUrlText(std::u16string_view Text);
// Every line passes IsUrlText; a list without lines passes.
bool AllLinesAreUrls(const std::vector<std::u16string>& Lines);
// Lines split at CR LF, LF or CR; a break at the very end opens no further line.
std::vector<std::u16string> SplitTextLines(std::u16string_view Text);

// The URLs of the clipboard text that pass the extension filter, in normal form,
// each followed by CR LF; empty when a line is not a URL or none passes.
std::u16string AcceptedClipboardUrls(const std::vector<std::u16string>& Lines, TNimbClipBoardFilter Usage,
                                     const std::string& Filter);

}  // namespace mv
