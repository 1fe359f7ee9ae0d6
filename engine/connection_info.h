#pragma once
// A snapshot of one transfer (bytes done, time, speed, time left) with its texts
// for the views, made by the page fetcher for each progress report.

#include <string>

class TNimbConnectionInfo {
public:
  TNimbConnectionInfo() = default;
  // From the announced size, the milliseconds since the attempt began and the bytes
  // received.
  TNimbConnectionInfo(double Total, double ElapsedMs, double Done);

  void Assign(const TNimbConnectionInfo& Source) { *this = Source; }

  double Done = 0;
  double ElapsedSeconds = 0;
  double Total = 0;
  std::u16string SpeedText;
  double Speed = 0;  // bytes per second
  std::u16string ProgressText;
  std::u16string ElapsedText;
  std::u16string RemainingText;
  double RemainingSeconds = 0;
  std::u16string TotalText;
};
