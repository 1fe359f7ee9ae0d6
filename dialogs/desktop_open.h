#pragma once
// Opening a file or folder in the desktop's program for it, with the answer
// of the opener rather than of its start.

#include <QString>
#include <chrono>

namespace mv::dlg {

// How long the opener's answer is awaited: one still running then has handed
// the target to a program that shows it.
inline constexpr std::chrono::milliseconds kOpenerAnswerWait{15000};

// Runs "xdg-open" (found on the search path) on Target and waits for its exit
// while the windows keep painting. False when there is no opener, it could not
// start, or it ended with an error (no program opens that kind of target).
bool openInDesktop(const QString& Target, std::chrono::milliseconds Wait = kOpenerAnswerWait);

}  // namespace mv::dlg
