/*
 * Fills a set of public fields that describe a project, taken from the file system and from the
 * container's settings. Read stamps the date and size, opens the container, loads the settings
 * text into the ini object, tests the password and only then fills the project's own fields. The
 * storage and ini objects are made once and serve every Read, so each Read first closes what the
 * last one left open.
 */
#include "document/quick_doc_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "document/project_file.h"
#include "document/project_format.h"
#include "foundation/ansi.h"
#include "foundation/html_escape.h"
#include "foundation/password_cipher.h"
#include "foundation/quick_ini.h"
#include "foundation/settings_summary.h"
#include "foundation/system_helpers.h"
#include "storage/vault_storage.h"

namespace mv {

namespace {

constexpr uint32_t kOpenExisting = 2;

// Indexed by tm_wday, so Sunday has to stay first.
constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

}  // namespace

// Month counts from 1 and WeekDay from 0 for Sunday. The caller supplies the weekday; it is not
// worked out from the date.
std::string FormatQuickDocDate(int Year, int Month, int Day, int WeekDay, int Hour, int Minute) {
  // Hours 0 and 12 both leave 0 and are shown as 12, while 14 gives 2. AM or PM is decided below
  // from the full Hour.
  int h12 = Hour % 12;
  if (h12 == 0) h12 = 12;
  std::string out = kDayNames[WeekDay % 7];
  out += ", ";
  out += kMonthNames[(Month - 1) % 12];
  out += ' ';
  out += std::to_string(Day);
  out += ", ";
  out += std::to_string(Year);
  out += ", ";
  out += std::to_string(h12);
  out += ':';
  // Two digits: "10:1" would read as ten past ten.
  if (Minute < 10) out += '0';
  out += std::to_string(Minute);
  out += Hour < 12 ? " AM" : " PM";
  return out;
}

std::optional<TQuickDocFileStamp> QuickDocFileStamp(const std::string& FileName) {
  struct stat st{};
  if (::stat(FileName.c_str(), &st) != 0) return std::nullopt;
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  // struct tm counts years from 1900 and months from 0: 126 and 11 become 2026 and 12.
  return TQuickDocFileStamp{FormatQuickDocDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday,
                                               local.tm_hour, local.tm_min),
                            std::int64_t(st.st_size)};
}

// Calls the foundation function whose name differs only in the case of its first letter, so this
// is no recursion.
std::string EscapeHtmlText(const std::string& Text) { return mv::escapeHtmlText(Text); }

TQuickDocReader::TQuickDocReader() : storage_(std::make_unique<TVaultStorage>()), ini_(std::make_unique<TNimbQuickIni>()) {
  storage_->SetCaseSensitive(false);
  storage_->SetPathSeparator(project::kPathSeparator);
}

// Close may throw, and an exception leaving a destructor would end the program.
TQuickDocReader::~TQuickDocReader() {
  try {
    if (storage_->Active()) storage_->Close();
  } catch (...) {
  }
}

bool TQuickDocReader::Read(const std::string& FileName_, const std::string& Password_) {
  FileName = FileName_;
  if (const auto stamp = QuickDocFileStamp(FileName_)) {
    FileDate = stamp->Date;
    FileSize = utf16ToAnsi(FormatByteSize(double(stamp->Size)));
  }
  try {
    if (storage_->Active()) storage_->Close();
    storage_->SetReadOnly(false);
    storage_->SetFileName(utf8ToUtf16(FileName_));
    // Read-only and open-existing: a missing name is an error, never a new file.
    storage_->SetReadOnly(true);
    storage_->Open(kOpenExisting);
    std::string text;
    ReadStorageFile(*storage_, std::u16string(project::kSettingsFile), text);
    ini_->LoadFromText(text);

    // Both are set before the tests, so after a password error they describe the new file while
    // ProjectName and the fields below still hold the last one's values.
    Password = DecryptPassword(ini_->ReadString("FGeneral", "GUI", ""));
    HasPassword = !Password.empty();
    // A missing password and a wrong one raise different messages. A password given for a project
    // that has none is ignored.
    if (HasPassword && Password_.empty()) throw Exception(kPasswordRequired);
    if (HasPassword && Password_ != Password) throw Exception(kInvalidPassword);

    // A missing count reads as 0 and falls back to the single key FBaseUrl; a count of 1 uses
    // FBaseUrl0. For larger counts only the number is shown.
    const int32_t n = ini_->ReadInteger("FGeneral", "FBaseUrlCount", 0);
    // The URLs come from the file and go into HTML: escaped.
    if (n == 0)
      StartURLs = "<LINK>" + EscapeHtmlText(ini_->ReadString("FGeneral", "FBaseUrl", "")) + "</LINK>";
    else if (n == 1)
      StartURLs = "<Link>" + EscapeHtmlText(ini_->ReadString("FGeneral", "FBaseUrl0", "http://")) + "</link>";
    else
      StartURLs = "<BR>" + std::to_string(n) + " starting url's selected";

    ProjectName = ini_->ReadString("FGeneral", "FProjectName", "");

    // Lines are appended below, so those of an earlier Read have to go first.
    Description.clear();
    // Every line has a key of its own: a count above the section's keys is damage.
    const int32_t d = std::min(ini_->ReadInteger("FGeneral", "DescriptionCount", 0), ini_->KeyCount("FGeneral"));
    // A negative count runs no pass, and a missing line is added as empty text.
    for (int32_t i = 0; i < d; ++i)
      Description.push_back(ini_->ReadString("FGeneral", "FDescription" + std::to_string(i), ""));
    // The heading and the closing blank line appear only when there is at least one line.
    if (!Description.empty()) {
      Description.insert(Description.begin(), "Description :");
      Description.emplace_back();
    }
    Description.emplace_back("Settings :");
    DescribeQuickIniSettings(*ini_, Description);

    ReadyLinks = ini_->ReadInteger("FQuickInfo", "FReadyLinks", 0);
    QueueLinks = ini_->ReadInteger("FQuickInfo", "FQueueLinks", 0);
    FailedLinks = ini_->ReadInteger("FQuickInfo", "FFailedLinks", 0);
    IgnoredLinks = ini_->ReadInteger("FQuickInfo", "FIgnoredLinks", 0);
    // The first operand is widened, which makes the whole sum 64-bit: four large int32 counts
    // cannot overflow it.
    TotalLinks = int64_t(ReadyLinks) + QueueLinks + FailedLinks + IgnoredLinks;
    return true;
  } catch (const std::exception& e) {
    // Callers need to catch one type only; the message is kept, which the comparison with the two
    // password texts relies on.
    throw Exception(e.what());
  }
}

}  // namespace mv
