#pragma once
// The file-type filters of a project (text, images, video, audio, archives): which
// extensions belong to a kind, whether the kind is downloaded, where its files may
// come from and which sizes are accepted.
//
// Checks hold the project's settings lock shared while they run (see rules.h for
// hosts, directories and reasons).

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/nimb_link.h"
#include "engine/rules.h"
#include "engine/settings_group.h"
#include "foundation/check_strings.h"
#include "foundation/engine_enums.h"
#include "foundation/mem_ini.h"

// The reason of a link whose size is outside the limits.
inline constexpr char16_t kSizeOutReason[] = u"The file size is out of range";

namespace mv {
class ProjectSettings;
}  // namespace mv

// A size bound in kilobytes of 1024 bytes.
struct TNimbFileSize {
  int32_t Size = 0;
  bool Enabled = false;

  bool operator==(const TNimbFileSize&) const = default;
};

class TNimbFileFilters : public TSettingsGroup {
public:
  // ServerRules: the project's server rule, which judges the location of a kind
  // that may come from any site (not owned; nullptr: such a location is refused).
  // fflStartingServer, ffeAll, no extensions, no size bounds, downloaded.
  explicit TNimbFileFilters(mv::SettingsLock* Lock = nullptr,
                            const TNimbServerRules* ServerRules = nullptr);

  TFileFiltersLocation FileLocation() const;
  void SetFileLocation(TFileFiltersLocation Value);
  TFileFiltersExtension FileExtensionsUsage() const;
  void SetFileExtensionsUsage(TFileFiltersExtension Value);
  void GetFileExtensions(TCheckStrings& Dest) const;
  void SetFileExtensions(const TCheckStrings& Source);
  // The ";"-separated form; every extension set this way is checked.
  std::string FileExtensionsText() const;
  void SetFileExtensionsText(std::string_view Value);
  TNimbFileSize FileMinSize() const;
  void SetFileMinSize(TNimbFileSize Value);
  TNimbFileSize FileMaxSize() const;
  void SetFileMaxSize(TNimbFileSize Value);
  TFileFiltersSize FileSizeUsage() const;
  void SetFileSizeUsage(TFileFiltersSize Value);
  bool Download() const;  // files of this kind are downloaded at all
  void SetDownload(bool Value);

  // True when Download is on and an entry counts for the URL's extension: the
  // first entry equal to it (ignoring case) or "*" that counts decides; an entry
  // counts when Force, or with ffeAll, or when it is checked. No extension, no.
  bool AcceptsExtension(const std::u16string& URL, bool Force) const;
  bool AcceptsLink(const TNimbLink& Link) const;
  // The same for an extension read from the URL beforehand (8-bit text).
  bool AcceptsFileExt(std::string_view Ext, bool Force = false) const;
  // Position of the first entry equal to Ext ignoring case, checked or not; -1.
  int IndexOfExtension(std::string_view Ext) const;
  // Where files of this kind may come from, against every starting URL: the first
  // elvOk or elvMust, else elvNo.
  TNimbLinkValidation CheckLocation(const mv::StartURLs& StartURLs, TNimbLink& Link) const;
  // The size bounds against the link's Size (bytes), with ffsSelected.
  TNimbLinkValidation CheckSize(TNimbLink& Link) const;

  void LoadFromIni(const mv::MemIni& Ini, std::string_view Section);
  void SaveToIni(mv::MemIni& Ini, std::string_view Section) const;

private:
  friend class mv::ProjectSettings;

  // The caller holds the settings lock.
  int indexOfExtensionLocked(std::string_view Ext) const;
  void addExtensionLocked(std::string_view Ext);

  const TNimbServerRules* serverRules_;
  TFileFiltersLocation fileLocation_ = fflStartingServer;
  TFileFiltersExtension fileExtensionsUsage_ = ffeAll;
  TCheckStrings fileExtensions_;
  TNimbFileSize fileMinSize_;
  TNimbFileSize fileMaxSize_;
  TFileFiltersSize fileSizeUsage_ = ffsAll;
  bool download_ = true;
};
