/*
 * Formats a date-time with the date and time patterns of the environment's locale and converts
 * UTF-8 results to 8-bit text, falling back to the config form when no locale or no text can be
 * had.
 */
#include "options/date_time_text.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <cstring>

#include "foundation/ansi.h"

namespace mv {

std::string DateTimeToText(TDateTime Value) {
  const DateTimeParts p = DecodeDateTime(Value);
  struct tm tm {};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  tm.tm_isdst = -1;
  const bool midnight = p.hour == 0 && p.minute == 0 && p.second == 0;

  // LC_CTYPE is included because CODESET below is taken from it.
  locale_t loc = ::newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (!loc) loc = ::newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  if (!loc) return FormatConfigDateTime(Value);
  std::string format = ::nl_langinfo_l(D_FMT, loc);
  if (!midnight) format += std::string(" ") + ::nl_langinfo_l(T_FMT, loc);
  const bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, loc), "UTF-8") == 0;
  char text[256];
  const size_t n = ::strftime_l(text, sizeof text, format.c_str(), &tm, loc);
  ::freelocale(loc);
  // strftime_l returns 0 when the result doesn't fit the buffer, whose contents are then
  // unspecified.
  if (n == 0) return FormatConfigDateTime(Value);
  return utf8 ? utf8ToAnsi(std::string_view(text, n)) : std::string(text, n);
}

}  // namespace mv
