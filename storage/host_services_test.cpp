/*
 * Checks the shared helpers and the byte-order functions against fixed examples. The text helpers
 * run through inputs paired with expected results, and the clock is compared with std::time within
 * a few seconds. The random test sets the seed before it draws, because that state belongs to the
 * whole process and would otherwise depend on whatever drew earlier.
 */
#include "storage/host_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "foundation/ansi.h"
#include "storage/byte_order.h"

namespace mv {
namespace {

TEST(JournalFileName, ReplacesTheExtensionOfTheLastComponentOnly) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"C:\\Projects\\site.dat", u"C:\\Projects\\site.log"},
      {u"store", u"store.log"},
      {u"/home/u/site.mrv", u"/home/u/site.log"},
      {u"/home/u/a.b.c", u"/home/u/a.b.log"},
      // A dot in a folder name never decides the journal's name.
      {u"/home/u.v/store", u"/home/u.v/store.log"},
      {u"C:\\data.d\\store", u"C:\\data.d\\store.log"},
      {u"/tmp/.hidden", u"/tmp/.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(VaultJournalFileName(c.in), c.out);
}

TEST(EntryName, RefusesReservedAndControlCharacters) {
  EXPECT_TRUE(IsValidEntryName(u""));
  EXPECT_TRUE(IsValidEntryName(u"index.html"));
  EXPECT_TRUE(IsValidEntryName(u"\u00e4\u00f6 space"));
  // Space, 32, is the lowest character accepted above, and 0x1f, 31, is the highest control
  // character refused here.
  for (const char16_t* bad : {u"a:b", u"a\tb", u"a/b", u"a\\b", u"a?", u"*", u"<", u">", u"|", u"\x1f"})
    EXPECT_FALSE(IsValidEntryName(bad)) << utf16ToUtf8(bad);
}

// Mixed and repeated separators end a single component. The first call passes both backslashes
// after a, so the second starts at bc, and the colon splits just as a slash does.
TEST(PathSplitter, WalksComponentsAndFlagsTheLast) {
  std::u16string path = u"/a\\\\bc:d//";
  size_t pos = 0;
  bool last = false;
  EXPECT_EQ(NextPathComponent(path, pos, u'/', last), u"a");
  EXPECT_FALSE(last);
  EXPECT_EQ(NextPathComponent(path, pos, u'/', last), u"bc");
  EXPECT_FALSE(last);
  EXPECT_EQ(NextPathComponent(path, pos, u'/', last), u"d");
  EXPECT_TRUE(last);  // only separators follow
}

TEST(PathSplitter, UsesTheStorageSeparator) {
  std::u16string path = u"|x|y";
  size_t pos = 0;
  bool last = false;
  EXPECT_EQ(NextPathComponent(path, pos, u'|', last), u"x");
  EXPECT_EQ(NextPathComponent(path, pos, u'|', last), u"y");
  EXPECT_TRUE(last);
}

TEST(LinkJoin, ResolvesTheDestinationAgainstTheDirectory) {
  struct Case {
    std::u16string dir, dest, rest;
    int32_t rc;
    std::u16string out;
  } cases[] = {
      {u"\\a\\b\\", u"..\\x", u"", 0, u"\\a\\x"},
      {u"\\a\\b\\", u"\\y", u"", 0, u"\\y"},
      {u"\\", u"..", u"", -20, u""},
      {u"\\a\\", u".x", u"", 0, u"\\a\\.x"},
      {u"\\a\\", u".\\x\\y", u"\\z", 0, u"\\a\\x\\y\\z"},
      {u"\\a\\", u"x\\\\y", u"", -20, u""},
      {u"\\a\\", u"\\\\\\top", u"", 0, u"\\top"},
  };
  for (const Case& c : cases) {
    std::u16string out;
    EXPECT_EQ(JoinLinkDestination(u'\\', c.dir, c.dest, c.rest, out), c.rc);
    // After a failure out may hold a half-built path, so it is compared only when the join
    // succeeded.
    if (c.rc == 0) {
      EXPECT_EQ(out, c.out);
    }
  }
}

// A star stops at the nearest match, and after a mismatch the walk goes on from there. With aab
// and *ab, the second a becomes the new start and matches. With aaab and *aab, two letters are
// used up before the mismatch, the walk restarts at the third, and no second a is left.
TEST(WildcardMatch, FollowsTheGreedyWalk) {
  struct Case {
    const char16_t* name;
    const char16_t* mask;
    bool match;
  } cases[] = {
      {u"abc", u"abc.*", true},  {u"abc", u"abc.", true},  {u"a.c", u"a.c.", false},
      {u"abc", u"*.*", true},    {u"a.b", u"*.*", true},   {u"", u"*", true},
      {u"abc", u"*", true},      {u"aab", u"*ab", true},   {u"aaab", u"*aab", false},
      {u"x.y", u"*y.", true},    {u"x.y", u"x*.", false},  {u"abc", u"a?c", true},
      {u"abc", u"a?d", false},   {u"abc", u"ab", false},   {u"ab", u"abc", false},
      {u"index.html", u"*.htm?", true}, {u"readme", u"*.txt", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << utf16ToUtf8(c.name) << " ~ " << utf16ToUtf8(c.mask);
}

TEST(WildcardMatch, FoldsCaseWhenAsked) {
  auto lower = [](char16_t c) -> char16_t { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  EXPECT_FALSE(MatchesMask(u"ABC.TXT", u"*.txt"));
  // The unary plus turns the lambda, which captures nothing, into the plain function pointer that
  // CharFold stands for.
  EXPECT_TRUE(MatchesMask(u"ABC.TXT", u"*.txt", +lower));
}

TEST(ByteOrder, SwapsAndStoresExplicitly) {
  EXPECT_EQ(swap16(0x1234), 0x3412);
  EXPECT_EQ(swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(swap64(0x0102030405060708ull), 0x0807060504030201ull);
  EXPECT_EQ(swapDouble(swapDouble(1.5)), 1.5);
  uint8_t b[8] = {};
  storeLE32(b, 0x11223344u);
  EXPECT_EQ(b[0], 0x44);
  storeBE32(b, 0x11223344u);
  EXPECT_EQ(b[0], 0x11);
  EXPECT_EQ(loadBE32(b), 0x11223344u);
  storeLEDouble(b, 2.25);
  EXPECT_EQ(loadLEDouble(b), 2.25);
}

TEST(DateTime, CountsDaysSinceTheEpochOf1899) {
  EXPECT_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
  EXPECT_EQ(EncodeDateTime(1900, 1, 1, 0, 0, 0, 0), 2.0);
  EXPECT_EQ(EncodeDateTime(2000, 1, 1, 12, 0, 0, 0), 36526.5);
  EXPECT_EQ(EncodeDateTime(2024, 2, 29, 0, 0, 0, 0), 45351.0);
  EXPECT_EQ(EncodeDateTime(2023, 2, 29, 6, 0, 0, 0), 0.25);  // no such date: time part only
  EXPECT_EQ(EncodeDateTime(2023, 3, 1, 24, 0, 0, 0), 44986.0);  // no such time: date part only
  double now = CurrentUtcDateTime();
  // Day 25569 is 1 January 1970, where std::time starts on POSIX systems. The clock is read twice,
  // so five seconds of difference are allowed.
  double expected = double(std::time(nullptr)) / 86400.0 + 25569.0;
  EXPECT_NEAR(now, expected, 5.0 / 86400.0);
}

TEST(SharedRandom, IsThePlatformsLinearCongruentialGenerator) {
  SeedSharedRandom(0);
  EXPECT_EQ(SharedRandomBelow(0x10000), 0u);  // seed 1
  EXPECT_EQ(SharedRandomSeed(), 1u);
  // The state is now 1 * 134775813 + 1 = 134775814, and the high half of its product with 100 is
  // 3.
  EXPECT_EQ(SharedRandomBelow(100), uint32_t((uint64_t(134775814u) * 100) >> 32));
  SeedSharedRandom(12345);
  uint32_t s = 12345;
  uint32_t draws[3];
  for (uint32_t& d : draws) {
    s = s * 134775813u + 1u;
    d = uint32_t((uint64_t(s) * 32768) >> 32);
  }
  // The loop above repeats the generator's step by hand from the same seed, so this also fixes the
  // order in which the three draws are used.
  EXPECT_EQ(MakeStorageId(), (draws[0] << 17) | ((draws[1] & 0x7FFF) << 2) | (draws[2] & 3));
}

}  // namespace
}  // namespace mv
