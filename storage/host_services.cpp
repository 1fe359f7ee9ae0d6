/*
 * Provides text helpers, a UTC clock and a random generator as free functions. The name and path
 * functions work on their arguments alone. utcNow reads the system time once, and EncodeDateTime
 * turns its parts into one number. The generator keeps one seed guarded by randomLock: seeding
 * sets it and each draw advances it. That seed starts at 0, so draws made before seeding follow
 * the same sequence in every run.
 */
#include "storage/host_services.h"

#include <ctime>
#include <mutex>

namespace mv {

std::u16string VaultJournalFileName(std::u16string_view storageName) {
  size_t componentStart = storageName.find_last_of(u"/\\");
  componentStart = componentStart == std::u16string_view::npos ? 0 : componentStart + 1;
  size_t dot = storageName.rfind(u'.');
  std::u16string name(storageName);
  // A dot before the last component belongs to a folder, so C:\data.d\store just gains .log at its
  // end. A dot that starts the component counts, so /tmp/.hidden becomes /tmp/.log.
  if (dot != std::u16string_view::npos && dot >= componentStart) name.resize(dot);
  return name + u".log";
}

bool IsValidEntryName(std::u16string_view name) {
  for (char16_t c : name)
    if (c < 32 || std::u16string_view(u"/\\?*:<>|").find(c) != std::u16string_view::npos) return false;
  return true;
}

bool IsPathSeparator(char16_t c, char16_t separator) {
  return c == separator || c == u'\\' || c == u'/' || c == u':';
}

std::u16string NextPathComponent(std::u16string_view path, size_t& pos, char16_t separator, bool& last) {
  // Without this the first component of a rooted path would come out empty. Only one separator is
  // skipped, so a path that starts with two still gives an empty component first.
  if (pos == 0 && !path.empty() && (path[0] == u'\\' || path[0] == u'/' || path[0] == separator)) pos = 1;
  size_t start = pos;
  while (pos < path.size() && !IsPathSeparator(path[pos], separator)) ++pos;
  size_t end = pos;
  while (pos < path.size() && IsPathSeparator(path[pos], separator)) ++pos;
  last = pos >= path.size();
  return std::u16string(path.substr(start, end - start));
}

int32_t JoinLinkDestination(char16_t separator, std::u16string_view dirPart, std::u16string_view destination,
                            std::u16string_view rest, std::u16string& out) {
  out.clear();
  out.reserve(dirPart.size() + destination.size() + rest.size() + 1);
  size_t pos = 0;
  if (!destination.empty() && IsPathSeparator(destination[0], separator)) {
    out.push_back(separator);
    while (pos < destination.size() && IsPathSeparator(destination[pos], separator)) ++pos;
  } else {
    out.assign(dirPart);
  }
  while (pos < destination.size()) {
    size_t start = pos;
    while (pos < destination.size() && !IsPathSeparator(destination[pos], separator)) ++pos;
    std::u16string_view part = destination.substr(start, pos - start);
    if (pos < destination.size()) ++pos;  // the separator after the component
    if (part.empty()) return -20;
    if (part == u".") continue;
    if (part == u"..") {
      if (out.size() <= 1) return -20;
      out.pop_back();
      while (!out.empty() && !IsPathSeparator(out.back(), separator)) out.pop_back();
      continue;
    }
    out.append(part);
    if (pos < destination.size()) out.push_back(separator);
  }
  out.append(rest);
  return 0;
}

bool MatchesMask(std::u16string_view name, std::u16string_view mask, CharFold fold) {
  auto same = [fold](char16_t a, char16_t b) { return fold ? fold(a) == fold(b) : a == b; };
  size_t i = 0, j = 0;
  const size_t n = name.size(), m = mask.size();
  bool dotSeen = false;
  bool starMet = false;
  size_t starAt = 0, starTaken = 0;
  while (i < n) {
    // Notes only the dots at which the outer loop stops. Those jumped over by the scan after a
    // star go unseen, so x.y matches *y. but not x*. as a mask.
    if (name[i] == u'.') dotSeen = true;
    if (j < m && mask[j] == u'?') {
      ++i;
      ++j;
    } else if (j < m && mask[j] == u'*') {
      starMet = true;
      starAt = j++;
      starTaken = 0;
      while (j < m && (mask[j] == u'?' || mask[j] == u'*')) {
        if (mask[j] == u'?') {
          if (i >= n) break;
          ++i;
          ++starTaken;
        }
        ++j;
      }
      if (j < m) {
        while (i < n && !same(name[i], mask[j])) ++i;
      } else {
        i = n;
      }
    } else if (j < m && same(name[i], mask[j])) {
      ++i;
      ++j;
    } else if (starMet) {
      // Returns to the star but keeps the name position, less what its question marks took, since
      // the star takes them again. The literal after the star had matched, so each retry starts at
      // least one character further on and the loop ends. Earlier starts are not tried: aaab fails
      // against *aab.
      j = starAt;
      i -= starTaken;
    } else {
      return false;
    }
  }
  while (j < m && mask[j] == u'*') ++j;
  std::u16string_view rest = mask.substr(j);
  return rest.empty() || rest == u".*" || (rest == u"." && !dotSeen);
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  double date = 0;
  if (year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
      day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
    int dayOfYear = day;
    for (int mo = 1; mo < month; ++mo) dayOfYear += kDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
    int y = year - 1;
    // Days of the full years before this one, plus the day of the year, shifted to the epoch. For
    // 1 January 1900, y is 1899: 693135 + 474 - 18 + 4 + 1 - 693594 = 2.
    date = double(365 * y + y / 4 - y / 100 + y / 400 + dayOfYear - 693594);
  }
  double time = 0;
  if (hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && millisecond >= 0 &&
      millisecond < 1000)
    time = double(hour * 3600000 + minute * 60000 + second * 1000 + millisecond) / 86400000.0;
  return date + time;
}

namespace {

struct UtcNow {
  std::tm tm{};
  int millisecond = 0;
};

UtcNow utcNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  UtcNow now;
  time_t seconds = ts.tv_sec;
  gmtime_r(&seconds, &now.tm);
  now.millisecond = int(ts.tv_nsec / 1000000);
  return now;
}

std::mutex randomLock;
uint32_t randomSeed = 0;

}  // namespace

double CurrentUtcDateTime() {
  UtcNow now = utcNow();
  return EncodeDateTime(now.tm.tm_year + 1900, now.tm.tm_mon + 1, now.tm.tm_mday, now.tm.tm_hour, now.tm.tm_min,
                        now.tm.tm_sec, now.millisecond);
}

void SeedSharedRandom(uint32_t seed) {
  std::lock_guard<std::mutex> g(randomLock);
  randomSeed = seed;
}

uint32_t SharedRandomSeed() {
  std::lock_guard<std::mutex> g(randomLock);
  return randomSeed;
}

void SeedSharedRandomFromClock(const void* address) {
  UtcNow now = utcNow();
  uint32_t year = uint32_t(now.tm.tm_year + 1900), month = uint32_t(now.tm.tm_mon + 1);
  uint32_t seed = month + uint32_t(now.tm.tm_mday) + ((year + uint32_t(now.tm.tm_wday)) << 16) +
                  ((uint32_t(now.tm.tm_hour) + uint32_t(now.tm.tm_sec)) << 16) + uint32_t(now.tm.tm_min) +
                  uint32_t(now.millisecond);
  SeedSharedRandom(seed ^ uint32_t(reinterpret_cast<uintptr_t>(address)));
}

uint32_t SharedRandomBelow(uint32_t n) {
  std::lock_guard<std::mutex> g(randomLock);
  randomSeed = randomSeed * 134775813u + 1u;
  // The high half of the product scales the 32-bit state to the range 0 to n - 1; n = 0 gives 0. A
  // state of 134775814 with n = 100 gives 3.
  return uint32_t((uint64_t(randomSeed) * n) >> 32);
}

uint32_t MakeStorageId() {
  uint32_t a = SharedRandomBelow(32768), b = SharedRandomBelow(32768), c = SharedRandomBelow(32768);
  // The first draw fills bits 17 to 31, the second bits 2 to 16, the third bits 0 and 1. The lock
  // is released between draws, so another thread may draw in between.
  return (a << 17) | ((b & 0x7FFF) << 2) | (c & 3);
}

}  // namespace mv
