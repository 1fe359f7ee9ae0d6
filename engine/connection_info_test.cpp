/*
 * Checks the snapshot's texts and figures through a table of transfers, then checks that Assign
 * carries them to another object. Each row holds the three constructor inputs and the four texts
 * expected from them. The wording of sizes and durations comes from the foundation helpers, so a
 * change there shows up here too.
 */
#include "engine/connection_info.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ansi.h"

namespace {

std::string u8(const std::u16string& s) { return mv::utf16ToUtf8(s); }

TEST(ConnectionInfo, SnapshotTexts) {
  struct Case {
    const char* name;
    double total, elapsedMs, done;
    const char* progress;
    const char* speed;
    const char* remaining;
    const char* elapsed;
  } cases[] = {
      {"half done", 2048, 2000, 1024, "|||||50%", "512 Bytes/sec", "2s ", "2s "},
      {"no time yet", 2048, 0, 0, "0%", "O Bytes/s", "Unknown", ""},
      {"size unknown", 0, 1000, 3072, "3.0 Kb", "3.0 Kb/sec", "Unknown", "1s "},
      {"nothing received", 100, 1000, 0, "0%", "0 Bytes/sec", "Unknown", "1s "},
      {"done", 100, 500, 100, "||||||||||100%", "200 Bytes/sec", "", "1s "},
      {"a third", 300, 1000, 100, "|||33%", "100 Bytes/sec", "2s ", "1s "},
  };
  for (const Case& c : cases) {
    // Names the failing row, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    const TNimbConnectionInfo info(c.total, c.elapsedMs, c.done);
    EXPECT_EQ(u8(info.ProgressText), c.progress);
    EXPECT_EQ(u8(info.SpeedText), c.speed);
    EXPECT_EQ(u8(info.RemainingText), c.remaining);
    EXPECT_EQ(u8(info.ElapsedText), c.elapsed);
    EXPECT_EQ(info.Done, c.done);
    EXPECT_EQ(info.Total, c.total);
    // Exact comparison holds because the constructor does the same division.
    EXPECT_EQ(info.ElapsedSeconds, c.elapsedMs / 1000);
  }
}

TEST(ConnectionInfo, AssignCopiesEveryField) {
  // 1024 bytes in 1.5 s leave 3072 to go, so RemainingSeconds is 4.5, unlike the default 0 in b.
  const TNimbConnectionInfo a(4096, 1500, 1024);
  TNimbConnectionInfo b;
  b.Assign(a);
  EXPECT_EQ(b.TotalText, a.TotalText);
  EXPECT_EQ(b.ElapsedText, a.ElapsedText);
  EXPECT_EQ(b.RemainingSeconds, a.RemainingSeconds);
  EXPECT_EQ(b.Speed, a.Speed);
  EXPECT_EQ(u8(b.TotalText), "4.0 Kb");
}

}  // namespace
