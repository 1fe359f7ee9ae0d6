#pragma once
// Small services every layer of the storage engine shares: the journal file
// name, the name check, the path splitter, joining a link's destination into a
// path, wildcard matching, the UTC clock as a date-time, and the shared
// pseudo-random generator with the storage id made from it.

#include <cstdint>
#include <string>
#include <string_view>

namespace mv {

// The older journal's name: the storage's name with the extension of its last
// path component replaced by ".log" (".log" appended when it has none).
std::u16string VaultJournalFileName(std::u16string_view storageName);

// A name is valid when no character is below 32 or one of "/\?*:<>|".
bool IsValidEntryName(std::u16string_view name);

// "\", "/", ":" and the storage's own separator.
bool IsPathSeparator(char16_t c, char16_t separator);

// Next component of a path from pos (0 for a new path). pos moves past the
// separators that follow; last is set when nothing but separators follows.
std::u16string NextPathComponent(std::u16string_view path, size_t& pos, char16_t separator, bool& last);

// Joins a link's destination into the path being resolved: dirPart (begins and
// ends with the separator), the destination, then the rest of the path.
// 0, or -20 for an empty component or ".." above the root.
[[nodiscard]] int32_t JoinLinkDestination(char16_t separator, std::u16string_view dirPart,
                                          std::u16string_view destination, std::u16string_view rest,
                                          std::u16string& out);

// The engine's greedy wildcard match ("?" one character, "*" a run). fold maps
// a character for case-insensitive comparison; nullptr compares exactly.
using CharFold = char16_t (*)(char16_t);
bool MatchesMask(std::u16string_view name, std::u16string_view mask, CharFold fold = nullptr);

// Days since 30 December 1899 with the time of day as the fraction; parts out
// of range give 0 for the date or the time part.
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond);
double CurrentUtcDateTime();

// The program's one shared linear congruential generator.
void SeedSharedRandom(uint32_t seed);
uint32_t SharedRandomSeed();
// Seeds from the current UTC time mixed with an address (a new context's).
void SeedSharedRandomFromClock(const void* address);
uint32_t SharedRandomBelow(uint32_t n);
// Three draws below 32768 folded into a 32-bit storage id.
uint32_t MakeStorageId();

}  // namespace mv
