/*
 * Decides whether a link's file is of a kind the project downloads, whether it comes from an
 * accepted place and whether its size fits. The three questions are answered apart: AcceptsFileExt
 * goes by extension, CheckLocation by the starting URLs or the server rule, CheckSize by bytes,
 * and the last two may write a reason into the link. Getters and checks read the settings under
 * the group's read lock; setters and LoadFromIni change them under its write lock. The private
 * methods ending in Locked take no lock themselves.
 */
#include "engine/file_filters.h"

#include "foundation/ansi.h"
#include "foundation/url_toolbox.h"

using namespace mv::settings;

// ServerRules is kept as a plain pointer, so the rules must outlive this object, and later changes
// to them show in the next CheckLocation.
TNimbFileFilters::TNimbFileFilters(mv::SettingsLock* Lock, const TNimbServerRules* ServerRules)
    : TSettingsGroup(Lock), serverRules_(ServerRules) {}

TFileFiltersLocation TNimbFileFilters::FileLocation() const {
  auto lock = readLock();
  return fileLocation_;
}

void TNimbFileFilters::SetFileLocation(TFileFiltersLocation Value) {
  auto lock = writeLock();
  fileLocation_ = Value;
}

TFileFiltersExtension TNimbFileFilters::FileExtensionsUsage() const {
  auto lock = readLock();
  return fileExtensionsUsage_;
}

void TNimbFileFilters::SetFileExtensionsUsage(TFileFiltersExtension Value) {
  auto lock = writeLock();
  fileExtensionsUsage_ = Value;
}

void TNimbFileFilters::GetFileExtensions(TCheckStrings& Dest) const {
  auto lock = readLock();
  copyCheckStrings(fileExtensions_, Dest);
}

void TNimbFileFilters::SetFileExtensions(const TCheckStrings& Source) {
  auto lock = writeLock();
  copyCheckStrings(Source, fileExtensions_);
}

std::string TNimbFileFilters::FileExtensionsText() const {
  auto lock = readLock();
  return fileExtensions_.Text();
}

void TNimbFileFilters::SetFileExtensionsText(std::string_view Value) {
  auto lock = writeLock();
  fileExtensions_.SetText(Value);
}

TNimbFileSize TNimbFileFilters::FileMinSize() const {
  auto lock = readLock();
  return fileMinSize_;
}

// Not compared with the maximum: with both bounds enabled and the minimum above the maximum,
// CheckSize refuses every size under ffsSelected.
void TNimbFileFilters::SetFileMinSize(TNimbFileSize Value) {
  auto lock = writeLock();
  fileMinSize_ = Value;
}

TNimbFileSize TNimbFileFilters::FileMaxSize() const {
  auto lock = readLock();
  return fileMaxSize_;
}

void TNimbFileFilters::SetFileMaxSize(TNimbFileSize Value) {
  auto lock = writeLock();
  fileMaxSize_ = Value;
}

TFileFiltersSize TNimbFileFilters::FileSizeUsage() const {
  auto lock = readLock();
  return fileSizeUsage_;
}

void TNimbFileFilters::SetFileSizeUsage(TFileFiltersSize Value) {
  auto lock = writeLock();
  fileSizeUsage_ = Value;
}

bool TNimbFileFilters::Download() const {
  auto lock = readLock();
  return download_;
}

void TNimbFileFilters::SetDownload(bool Value) {
  auto lock = writeLock();
  download_ = Value;
}

bool TNimbFileFilters::AcceptsExtension(const std::u16string& URL, bool Force) const {
  return AcceptsFileExt(mv::urlTextToAnsi(Libraries.UrlFileExt(URL)), Force);
}

bool TNimbFileFilters::AcceptsFileExt(std::string_view ext, bool Force) const {
  // Tested ahead of the list, because a "*" entry would otherwise match a URL without an
  // extension.
  if (ext.empty()) return false;
  auto lock = readLock();
  // Stands before the entries, so Force overrides an entry's check mark but not a switched-off
  // Download.
  if (!download_) return false;
  for (int i = 0; i < fileExtensions_.Count(); ++i) {
    const TCheckString* entry = fileExtensions_.Items(i);
    const bool applies = entry->Value == "*" || mv::sameText(entry->Value, ext);
    // A match that does not count lets the search go on: under ffeSelected, an unchecked zip
    // followed by a checked * still accepts zip.
    if (applies && (Force || fileExtensionsUsage_ == ffeAll || entry->Checked)) return true;
  }
  return false;
}

bool TNimbFileFilters::AcceptsLink(const TNimbLink& Link) const {
  return AcceptsExtension(Link.URL(), false);
}

int TNimbFileFilters::IndexOfExtension(std::string_view Ext) const {
  auto lock = readLock();
  return indexOfExtensionLocked(Ext);
}

// Here "*" is compared as plain text and does not stand for other extensions, unlike in
// AcceptsFileExt.
int TNimbFileFilters::indexOfExtensionLocked(std::string_view Ext) const {
  for (int i = 0; i < fileExtensions_.Count(); ++i)
    if (mv::sameText(fileExtensions_.Items(i)->Value, Ext)) return i;
  return -1;
}

// Appends without looking for an equal entry; indexOfExtensionLocked can tell the caller first,
// under the same lock. That must be the write lock, since the list changes.
void TNimbFileFilters::addExtensionLocked(std::string_view Ext) {
  TCheckString* entry = fileExtensions_.Add();
  entry->Value = std::string(Ext);
  entry->Checked = true;
}

TNimbLinkValidation TNimbFileFilters::CheckLocation(const mv::StartURLs& StartURLs,
                                                    TNimbLink& Link) const {
  // FileLocation() gives its lock back before returning, so this method holds none while the
  // server rule runs.
  if (FileLocation() == fflAySite) {
    if (serverRules_ == nullptr) return elvNo;
    const TNimbLinkValidation answer = serverRules_->CheckAll(StartURLs, Link);
    // Other answers, such as elvNotThisType, become elvNo, so the caller gets a definite decision.
    return answer == elvOk || answer == elvMust ? answer : elvNo;
  }
  const auto starts = mv::startPartsOf(StartURLs);
  const auto parts = mv::urlPartsOf(Link.URL());
  const mv::UrlParts& link = *parts;
  auto lock = readLock();
  // One matching start is enough. A start that fails writes its reason and a later match does not
  // clear it, so a link can be accepted and still carry a refusal text. Without starts the answer
  // is elvNo and the reason stays as it was.
  for (const mv::UrlParts& start : *starts) {
    const bool sameHost = mv::sameHost(link, start);
    if (fileLocation_ == fflStartingServer) {
      if (sameHost) return elvOk;
      Link.SetReason(u"Downloading *FILETYPE* files only from the starting server");
    } else {
      // An empty start directory admits the whole host. Otherwise the start's directory may occur
      // anywhere in the link's, ignoring case: start /dir/ accepts /dir/sub/ and also /x/DIR/.
      if (sameHost && (start.directory.empty() ||
                       link.upperDirectory.find(start.upperDirectory) != std::string::npos))
        return elvOk;
      Link.SetReason(u"*FILETYPE* not on starting directory or below");
    }
  }
  return elvNo;
}

TNimbLinkValidation TNimbFileFilters::CheckSize(TNimbLink& Link) const {
  // Read once, so both bounds judge the same value.
  const int64_t size = Link.Size.load();
  bool inRange = true;
  {
    auto lock = readLock();
    // Both bounds are inclusive: a minimum of 10 KB is 10240 bytes, so 10240 passes and 10239 does
    // not.
    if (fileSizeUsage_ == ffsSelected) {
      // Kilobytes times 1024 overflows 32 bits from 2 GiB on.
      if (fileMinSize_.Enabled && int64_t(fileMinSize_.Size) * 1024 > size) inRange = false;
      if (fileMaxSize_.Enabled && int64_t(fileMaxSize_.Size) * 1024 < size) inRange = false;
    }
  }
  if (inRange) return elvOk;
  Link.SetReason(kSizeOutReason);
  return elvNo;
}

namespace {

// Prefix "FFileMinSize" gives the keys FFileMinSizeSize and FFileMinSizeEnabled. A missing Enabled
// key reads as true, although a new TNimbFileSize starts disabled.
void loadSize(const mv::MemIni& Ini, std::string_view Section, const std::string& Prefix,
              TNimbFileSize& Size) {
  Size.Size = Ini.readInteger(Section, Prefix + "Size", 0);
  Size.Enabled = Ini.readBool(Section, Prefix + "Enabled", true);
}

void saveSize(mv::MemIni& Ini, std::string_view Section, const std::string& Prefix,
              const TNimbFileSize& Size) {
  Ini.writeInteger(Section, Prefix + "Size", Size.Size);
  Ini.writeBool(Section, Prefix + "Enabled", Size.Enabled);
}

}  // namespace

void TNimbFileFilters::LoadFromIni(const mv::MemIni& Ini, std::string_view Section) {
  // One write lock spans all the keys, so readers do not see a mixture of old and new settings.
  auto lock = writeLock();
  fileLocation_ = readOrdinal(Ini, Section, "FFileLocation", fflStartingServer);
  fileExtensionsUsage_ = readOrdinal(Ini, Section, "FFileExtensionsUsage", ffeAll);
  fileExtensions_.LoadFromIni(Ini, Section, "FFileExtensions");
  loadSize(Ini, Section, "FFileMinSize", fileMinSize_);
  loadSize(Ini, Section, "FFileMaxSize", fileMaxSize_);
  fileSizeUsage_ = readOrdinal(Ini, Section, "FFileSizeUsage", ffsAll);
  download_ = Ini.readBool(Section, "FDownload", true);
}

void TNimbFileFilters::SaveToIni(mv::MemIni& Ini, std::string_view Section) const {
  auto lock = readLock();
  // Enums are stored as their numbers, so renumbering them would change the meaning of projects
  // already saved.
  Ini.writeInteger(Section, "FFileLocation", fileLocation_);
  Ini.writeInteger(Section, "FFileExtensionsUsage", fileExtensionsUsage_);
  fileExtensions_.SaveToIni(Ini, Section, "FFileExtensions");
  saveSize(Ini, Section, "FFileMinSize", fileMinSize_);
  saveSize(Ini, Section, "FFileMaxSize", fileMaxSize_);
  Ini.writeInteger(Section, "FFileSizeUsage", fileSizeUsage_);
  Ini.writeBool(Section, "FDownload", download_);
}
