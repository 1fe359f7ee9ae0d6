/*
 * Works out a transfer's figures and their display texts once, in the constructor. The order
 * matters: speed needs the elapsed seconds, and the time left needs the speed. Both durations go
 * through one helper that rounds to whole seconds.
 */
#include "engine/connection_info.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/ansi.h"
#include "foundation/system_helpers.h"

namespace {

std::u16string durationText(double Seconds) {
  const double rounded = std::round(Seconds);
  const double cap = double(std::numeric_limits<std::int32_t>::max());
  // The negated test also sends NaN to 0, and the cap comes before the cast because converting an
  // out-of-range double to an integer is undefined.
  const std::int32_t whole = !(rounded > 0) ? 0 : rounded > cap ? std::numeric_limits<std::int32_t>::max()
                                                                 : std::int32_t(rounded);
  return mv::ansiToUtf16(FormatDuration(whole));
}

}  // namespace

TNimbConnectionInfo::TNimbConnectionInfo(double Total_, double ElapsedMs, double Done_)
    : Done(Done_), Total(Total_) {
  ProgressText = FormatByteSize(Done);
  if (Total > 0) {
    const double part = Done / Total;
    // One bar per tenth: 100 of 300 gives lround(3.33) = 3 bars and 33%.
    const long bars = std::lround(part * 10);
    std::u16string text(std::size_t(bars > 0 ? bars : 0), u'|');
    text += mv::ansiToUtf16(std::to_string(std::lround(part * 100))) + u"%";
    ProgressText = text;
  }
  TotalText = FormatByteSize(Total);
  ElapsedSeconds = ElapsedMs / 1000;
  ElapsedText = durationText(ElapsedSeconds);
  if (ElapsedSeconds == 0) {
    Speed = 0;
    SpeedText = u"O Bytes/s";
  } else {
    Speed = Done / ElapsedSeconds;
    SpeedText = FormatByteSize(Speed) + u"/sec";
  }
  // Zero speed would divide by zero below.
  if (ElapsedSeconds == 0 || Total == 0 || Speed == 0) {
    RemainingSeconds = 0;
    RemainingText = u"Unknown";
  } else {
    RemainingSeconds = (Total - Done) / Speed;
    RemainingText = durationText(RemainingSeconds);
  }
}
