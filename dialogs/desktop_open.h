#pragma once
// Opening a file or folder in the desktop's program for it, with the answer
// of the opener rather than of its start. The caller does not wait: the
// answer comes later, through the event loop.

#include <QString>
#include <chrono>
#include <functional>

namespace mv::dlg {

// How long the opener's answer is awaited: one still running then has handed
// the target to a program that shows it.
inline constexpr std::chrono::milliseconds kOpenerAnswerWait{15000};

// Runs "xdg-open" (found on the search path) on Target and returns at once.
// Answered runs once, later, in the main thread: false when there is
// no opener, it could not start, or it ended with an error (no program opens
// that kind of target); true when it ended well or still runs after Wait.
void openInDesktop(const QString& Target, std::function<void(bool Opened)> Answered,
                   std::chrono::milliseconds Wait = kOpenerAnswerWait);

}  // namespace mv::dlg
