#pragma once
// Value kinds of config.dat: integers, the two kinds of flag, texts, date-times and
// passwords, read and written through the in-memory INI object.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/mem_ini.h"

namespace mv {

// Days since 30 December 1899 with the time of day as the fraction (local time).
using TDateTime = double;

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second);
struct DateTimeParts {
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};
DateTimeParts DecodeDateTime(TDateTime value);
// The local date and time of the system clock.
TDateTime NowDateTime();

// "yyyy-mm-dd hh:nn:ss", the form config.dat is written in.
std::string FormatConfigDateTime(TDateTime value);
// Reads the written form (the time may be left out) and the short date-and-time
// forms of the user's locale (LC_TIME). False when the text is neither.
bool ParseConfigDateTime(std::string_view text, TDateTime& value);

namespace config {

int32_t readInt(const MemIni& ini, std::string_view section, std::string_view key, int32_t def);
// True only when the value reads as the integer 1.
bool readFlagIs1(const MemIni& ini, std::string_view section, std::string_view key, bool def);
// True when the value reads as an integer other than 0.
bool readFlagNot0(const MemIni& ini, std::string_view section, std::string_view key, bool def);
std::string readText(const MemIni& ini, std::string_view section, std::string_view key,
                     std::string_view def);
TDateTime readDateTime(const MemIni& ini, std::string_view section, std::string_view key,
                       TDateTime def);
// The deciphered password; a missing key gives the empty text.
std::string readPassword(const MemIni& ini, std::string_view section, std::string_view key);

void writeInt(MemIni& ini, std::string_view section, std::string_view key, int64_t value);
void writeFlag(MemIni& ini, std::string_view section, std::string_view key, bool value);
// Line breaks inside the value become ";" so that a value never starts a new line.
void writeText(MemIni& ini, std::string_view section, std::string_view key, std::string_view value);
void writeDateTime(MemIni& ini, std::string_view section, std::string_view key, TDateTime value);
void writePassword(MemIni& ini, std::string_view section, std::string_view key,
                   std::string_view password);

// The value with every line break (CR LF, CR or LF) replaced by ";".
std::string withoutLineBreaks(std::string_view value);

}  // namespace config
}  // namespace mv
