#pragma once
// Reads what a project file says about itself (name, starting URLs,
// description, settings summary, link counts, date, size, password) from its
// "settings.dat" alone, without opening the project. The file is opened
// read-only and must exist: reading never creates or changes a file.

#include <cstdint>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "foundation/exception.h"

class TNimbQuickIni;

namespace mv {

class TVaultStorage;

// The messages of the two password errors; callers compare what() with them.
inline constexpr const char* kPasswordRequired = "PASSWORD_REQUIRED";
inline constexpr const char* kInvalidPassword = "INVALID_PASSWORD";

class TQuickDocReader {
public:
  TQuickDocReader();
  ~TQuickDocReader();
  TQuickDocReader(const TQuickDocReader&) = delete;
  TQuickDocReader& operator=(const TQuickDocReader&) = delete;

  // FileName is a UTF-8 path; Password is compared exactly with the stored
  // one when the project has one. True on success; every failure raises
  // Exception with its message (kPasswordRequired, kInvalidPassword, the
  // storage engine's text). A failed password test leaves the fields after
  // Password as they were. The file stays open until the next Read.
  bool Read(const std::string& FileName, const std::string& Password);

  std::string FileName;
  // "Monday, December 14, 2026, 2:05 AM"; kept from the last Read when the
  // file cannot be found on disk.
  std::string FileDate;
  std::string FileSize;  // FormatByteSize
  // A short HTML text for the welcome page; the URLs in it are escaped.
  std::string StartURLs;
  std::string ProjectName;
  std::string Password;
  bool HasPassword = false;
  int32_t ReadyLinks = 0, QueueLinks = 0, FailedLinks = 0, IgnoredLinks = 0;
  int64_t TotalLinks = 0;
  std::vector<std::string> Description;

private:
  std::unique_ptr<TVaultStorage> storage_;
  std::unique_ptr<TNimbQuickIni> ini_;
};

// The reader's date form: "dddd, mmmmm d, yyyy, h:nn ampm" with English names.
std::string FormatQuickDocDate(int Year, int Month, int Day, int WeekDay, int Hour, int Minute);
// A file's modification date as FormatQuickDocDate writes it (local time) and its
// size; none when the file cannot be read.
struct TQuickDocFileStamp {
  std::string Date;
  std::int64_t Size = 0;
};
std::optional<TQuickDocFileStamp> QuickDocFileStamp(const std::string& FileName);

// & < > " as HTML character references.
std::string EscapeHtmlText(const std::string& Text);

}  // namespace mv
