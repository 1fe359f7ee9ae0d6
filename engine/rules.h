#pragma once
// The three rules a project judges discovered links by: the directory rule, the
// file rule and the server rule, each with keyword lists of masks.
//
// A check answers a TNimbLinkValidation and, when it rejects, writes a readable
// reason into the link's Reason; "*FILETYPE*" in a reason is later replaced by the
// name of the file kind. Hosts are Libraries.UrlHost(url, false, true) (scheme kept,
// "www." added), directories Libraries.UrlDirectory. The checks hold the project's
// settings lock shared while they run, and take no other lock but the link's.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/nimb_link.h"
#include "engine/settings_group.h"
#include "foundation/check_strings.h"
#include "foundation/engine_enums.h"
#include "foundation/mem_ini.h"

namespace mv {

// The keyword mask match: Text and Mask upper-cased (windows-1252 letters); "*"
// stands for any run of characters. A mask without "*" matches only the whole
// text; otherwise the end of the text is not anchored ("*.htm" matches
// "a.html", "*word" any text holding "word").
bool MaskMatch(std::string_view Text, std::string_view Mask);

// The starting URLs a check compares a link with (the project's BaseURL).
using StartURLs = std::vector<std::string>;

}  // namespace mv

class TNimbRules : public TSettingsGroup {
public:
  explicit TNimbRules(mv::SettingsLock* Lock, bool Enabled);

  bool Enabled() const;  // the keyword lists apply
  void SetEnabled(bool Value);
  void GetIncludedKeywords(TCheckStrings& Dest) const;
  void SetIncludedKeywords(const TCheckStrings& Source);
  void GetExcludedKeywords(TCheckStrings& Dest) const;
  void SetExcludedKeywords(const TCheckStrings& Source);

  // The keyword check: elvOk when not Enabled; else elvMust when a checked
  // included mask matches Text, elvNo when a checked excluded one does, else elvOk.
  TNimbLinkValidation Check(std::string_view Text) const;
  // The rule's check against every starting URL; elvNo for an empty list.
  virtual TNimbLinkValidation CheckAll(const mv::StartURLs& StartURLs, TNimbLink& Link) const = 0;

  virtual void LoadFromIni(const mv::MemIni& Ini, std::string_view Section);
  virtual void SaveToIni(mv::MemIni& Ini, std::string_view Section) const;

protected:
  // The caller holds the settings lock.
  TNimbLinkValidation checkLocked(std::string_view Text) const;
  void loadRuleKeys(const mv::MemIni& Ini, std::string_view Section);
  void saveRuleKeys(mv::MemIni& Ini, std::string_view Section) const;

private:
  TCheckStrings includedKeywords_;
  TCheckStrings excludedKeywords_;
  bool enabled_;
};

// A rule whose kind is one ordinal, kept under KindKey before the keyword keys.
template <class Kind>
class TNimbKindRules : public TNimbRules {
public:
  void LoadFromIni(const mv::MemIni& Ini, std::string_view Section) override;
  void SaveToIni(mv::MemIni& Ini, std::string_view Section) const override;

protected:
  TNimbKindRules(mv::SettingsLock* Lock, bool Enabled, const char* KindKey, Kind Default);
  Kind kind() const;
  void setKind(Kind Value);

  Kind kind_;  // under the settings lock

private:
  const char* kindKey_;
  Kind default_;
};

class TNimbDirectoryRules : public TNimbKindRules<TNimbDirRules> {
public:
  // Enabled, edrOnlyStartingDirectory, no keywords.
  explicit TNimbDirectoryRules(mv::SettingsLock* Lock = nullptr);

  TNimbDirRules DirectoryRules() const { return kind(); }
  void SetDirectoryRules(TNimbDirRules Value) { setKind(Value); }

  // Stops at the first elvOk; otherwise the last answer.
  TNimbLinkValidation CheckAll(const mv::StartURLs& StartURLs, TNimbLink& Link) const override;
};

class TNimbFileRules : public TNimbKindRules<TNimbFilesRules> {
public:
  // Not enabled, efrAll, no keywords.
  explicit TNimbFileRules(mv::SettingsLock* Lock = nullptr);

  TNimbFilesRules FileRules() const { return kind(); }
  void SetFileRules(TNimbFilesRules Value) { setKind(Value); }

  // The starting URLs play no part but for an empty list; the first elvOk, else
  // the last answer.
  TNimbLinkValidation CheckAll(const mv::StartURLs& StartURLs, TNimbLink& Link) const override;
};

extern template class TNimbKindRules<TNimbDirRules>;
extern template class TNimbKindRules<TNimbFilesRules>;

class TNimbServerRules : public TNimbRules {
public:
  // Not enabled, esrAll, every switch off, no keywords.
  explicit TNimbServerRules(mv::SettingsLock* Lock = nullptr);

  bool FollowApropiateDomains() const;
  void SetFollowApropiateDomains(bool Value);
  bool HTTP() const;
  void SetHTTP(bool Value);
  bool HTTPS() const;
  void SetHTTPS(bool Value);
  bool FTP() const;
  void SetFTP(bool Value);
  TNimbServersRules ServerRules() const;
  void SetServerRules(TNimbServersRules Value);

  // Stops at the first elvOk or elvMust; otherwise the last answer.
  TNimbLinkValidation CheckAll(const mv::StartURLs& StartURLs, TNimbLink& Link) const override;

  void LoadFromIni(const mv::MemIni& Ini, std::string_view Section) override;
  void SaveToIni(mv::MemIni& Ini, std::string_view Section) const override;

private:
  bool followApropiateDomains_ = false;
  bool http_ = false;
  bool https_ = false;
  bool ftp_ = false;
  TNimbServersRules serverRules_ = esrAll;
};

namespace mv {

// The parts of a URL the rules and filters compare, in the forms they compare.
struct UrlParts {
  explicit UrlParts(const std::u16string& Url);
  UrlParts(const std::u16string& Url, const std::u16string& Spelling);

  std::u16string url;
  // Of the URL's one spelling (url::serverSpelling).
  std::u16string host;       // Libraries.UrlHost(url, false, true); empty without a URL
  std::u16string directory;  // Libraries.UrlDirectory
  TUrlProtocolKind protocol;
  std::string upperHost;       // upperUrlText(host)
  std::string upperDirectory;  // upperUrlText(directory)
};

// Hosts compared ignoring case; a link without a URL is on no start's host.
bool sameHost(const UrlParts& Link, const UrlParts& Start);
// Text upper-cased in its 8-bit URL form, for comparisons ignoring case.
std::string upperUrlText(std::u16string_view Text);

// The parts of Url, made once for the calling thread's checks of one link.
std::shared_ptr<const UrlParts> urlPartsOf(const std::u16string& Url);
// The parts of each starting URL, made once while they stay the same.
std::shared_ptr<const std::vector<UrlParts>> startPartsOf(const StartURLs& Starts);

}  // namespace mv
