/*
 * Converts INI values between stored text and integers, flags, date-times and passwords. Dates
 * pass through a day count: EncodeDateTime turns calendar parts into whole days plus a fraction,
 * and DecodeDateTime takes such a number apart again for FormatConfigDateTime. ParseConfigDateTime
 * tries the fixed written form first and then the formats of the environment's locale. Readers
 * that take a default return it when the key is missing or the value can't be read, and writeText
 * strips line breaks so that an entry stays on one line.
 */
#include "options/config_values.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/password_cipher.h"

namespace mv {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, so the leap day ends the
  // counted year. For 1899-12-30: era 4, yoe 299, doy 304, doe 109511, and 584388 + 109511 -
  // 719468 = -25569.
  y -= m <= 2;
  // Integer division truncates towards zero; the shift by 399 makes negative years round down,
  // which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reverses daysFromCivil. Day -25569 becomes z = 693899, era 4, doe 109511, yoe 299, doy 304 and
// mp 9 (months counted from March), which gives back 1899-12-30.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

const int64_t kDelphiEpoch = daysFromCivil(1899, 12, 30);

bool validParts(int y, int mo, int d, int h, int mi, int s) {
  // The month has to pass here before it indexes mdays below. Second 60 is refused, so a leap
  // second doesn't parse.
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      s < 0 || s > 59)
    return false;
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The leap-year test is a bool added as 0 or 1: February 2024 ends on 29, February 1900 on 28.
  int last = mdays[mo - 1] + (mo == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0));
  return d <= last;
}

std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// yyyy-mm-dd[ hh:nn[:ss]]
bool parseIso(const std::string& t, TDateTime& value) {
  int y, mo, d, h = 0, mi = 0, s = 0, n = 0;
  // Each %n overwrites n with the characters consumed so far, and %n doesn't count towards got. A
  // date alone gives got 3 and n 10.
  int got = std::sscanf(t.c_str(), "%4d-%2d-%2d%n %2d:%2d%n:%2d%n", &y, &mo, &d, &n, &h, &mi, &n, &s, &n);
  // n must reach the end of the text, so "2026-12-13 14:05:09x" fails with n 19 against size 20.
  // An hour without minutes gives got 4 and is refused.
  if (got < 3 || static_cast<size_t>(n) != t.size() || got == 4) return false;
  if (!validParts(y, mo, d, h, mi, s)) return false;
  value = EncodeDateTime(y, mo, d, h, mi, s);
  return true;
}

bool parseWithFormat(const std::string& t, const std::string& fmt, locale_t loc, TDateTime& value) {
  if (fmt.empty()) return false;
  struct tm tm {};
  // Fields the format doesn't mention keep their initial values; a day of 0 would fail validParts.
  tm.tm_mday = 1;
  const char* end = ::strptime_l(t.c_str(), fmt.c_str(), &tm, loc);
  // The format must consume the whole text, so a date-only format can't accept a text with a time
  // and drop the time.
  if (!end || *end != '\0') return false;
  int y = tm.tm_year + 1900, mo = tm.tm_mon + 1;
  if (!validParts(y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec)) return false;
  value = EncodeDateTime(y, mo, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return true;
}

bool parseLocale(const std::string& t, TDateTime& value) {
  locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  // An environment naming a locale that isn't installed makes the first call fail; the C locale
  // then serves.
  if (!loc) loc = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  if (!loc) return false;
  std::string dfmt = ::nl_langinfo_l(D_FMT, loc);
  std::string tfmt = ::nl_langinfo_l(T_FMT, loc);
  std::string ampm = ::nl_langinfo_l(T_FMT_AMPM, loc);
  std::string dt = ::nl_langinfo_l(D_T_FMT, loc);
  // The first format that fits the whole text wins. The result is kept in ok so that the locale is
  // freed on either outcome.
  bool ok = parseWithFormat(t, dfmt + " " + tfmt, loc, value) ||
            parseWithFormat(t, dfmt + " %H:%M", loc, value) ||
            (!ampm.empty() && parseWithFormat(t, dfmt + " " + ampm, loc, value)) ||
            parseWithFormat(t, dt, loc, value) || parseWithFormat(t, dfmt, loc, value);
  ::freelocale(loc);
  return ok;
}

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second) {
  double days = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month),
                                                  static_cast<unsigned>(day)) - kDelphiEpoch);
  double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  // The fraction is the time of day on both sides of the epoch, so it is subtracted before it:
  // 1899-12-29 06:00 is -1 - 0.25 = -1.25, not -0.75. The parts aren't checked here; the parsers
  // call validParts first.
  return days >= 0 ? days + time : days - time;
}

DateTimeParts DecodeDateTime(TDateTime value) {
  DateTimeParts p;
  // NaN and infinities have no date and give the default parts, 1899-12-30 00:00:00.
  if (!std::isfinite(value)) return p;
  double whole = std::trunc(value);
  // Rounding to milliseconds absorbs floating-point error, so a fraction a hair below 14:05:09
  // still gives second 9. Cutting straight to seconds could give 8.
  int64_t ms = std::llround(std::fabs(value - whole) * 86400000.0);
  int64_t days = static_cast<int64_t>(whole);
  // A fraction such as 0.999999999 rounds up to a full day of 86400000 ms; without the carry the
  // hour would come out as 24.
  if (ms >= 86400000) {
    ms -= 86400000;
    days += value < 0 ? -1 : 1;
  }
  civilFromDays(days + kDelphiEpoch, p.year, p.month, p.day);
  int64_t secs = ms / 1000;
  p.hour = static_cast<int>(secs / 3600);
  p.minute = static_cast<int>(secs / 60 % 60);
  p.second = static_cast<int>(secs % 60);
  return p;
}

TDateTime NowDateTime() {
  time_t t = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec);
}

std::string FormatConfigDateTime(TDateTime value) {
  DateTimeParts p = DecodeDateTime(value);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return buf;
}

// Blanks and tabs around the text are ignored. On failure value keeps what the caller put in it,
// because the parsers assign it only after every check has passed.
bool ParseConfigDateTime(std::string_view text, TDateTime& value) {
  std::string t = trimmed(text);
  if (t.empty()) return false;
  return parseIso(t, value) || parseLocale(t, value);
}

namespace config {

int32_t readInt(const MemIni& ini, std::string_view section, std::string_view key, int32_t def) {
  return ini.readInteger(section, key, def);
}

bool readFlagIs1(const MemIni& ini, std::string_view section, std::string_view key, bool def) {
  // The default goes through the same comparison as a stored number. A stored 2 is false here but
  // true in readFlagNot0.
  return ini.readInteger(section, key, def ? 1 : 0) == 1;
}

bool readFlagNot0(const MemIni& ini, std::string_view section, std::string_view key, bool def) {
  return ini.readInteger(section, key, def ? 1 : 0) != 0;
}

std::string readText(const MemIni& ini, std::string_view section, std::string_view key,
                     std::string_view def) {
  return ini.readString(section, key, def);
}

TDateTime readDateTime(const MemIni& ini, std::string_view section, std::string_view key,
                       TDateTime def) {
  if (!ini.valueExists(section, key)) return def;
  TDateTime v = def;
  return ParseConfigDateTime(ini.readString(section, key, ""), v) ? v : def;
}

std::string readPassword(const MemIni& ini, std::string_view section, std::string_view key) {
  return DecryptPassword(ini.readString(section, key, ""));
}

void writeInt(MemIni& ini, std::string_view section, std::string_view key, int64_t value) {
  ini.writeInt64(section, key, value);
}

void writeFlag(MemIni& ini, std::string_view section, std::string_view key, bool value) {
  ini.writeString(section, key, value ? "1" : "0");
}

std::string withoutLineBreaks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r' || c == '\n') {
      // CR LF is one break and gives one ";", so the LF is skipped. A CR or LF alone also gives
      // one.
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out += ';';
    } else {
      out += c;
    }
  }
  return out;
}

void writeText(MemIni& ini, std::string_view section, std::string_view key, std::string_view value) {
  ini.writeString(section, key, withoutLineBreaks(value));
}

void writeDateTime(MemIni& ini, std::string_view section, std::string_view key, TDateTime value) {
  ini.writeString(section, key, FormatConfigDateTime(value));
}

void writePassword(MemIni& ini, std::string_view section, std::string_view key,
                   std::string_view password) {
  ini.writeString(section, key, EncryptPassword(std::string(password)));
}

}  // namespace config
}  // namespace mv
