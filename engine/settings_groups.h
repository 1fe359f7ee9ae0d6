#pragma once
// A project's general, system, link-translation, tag and login settings, each held,
// copied, and written to and read from its section of "settings.dat".
//
// Every group reads and changes its values under the project's settings lock (see
// settings_group.h); getters answer copies. A setter that has a change event raises
// it on every set, after the lock is released, in the thread that set the value.
// Booleans are bool in memory and the integers 1 and 0 in the text; enumerations
// are stored as ordinals (one outside the type reads as the key's read default);
// sets as strings of "1" and "0".

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/settings_group.h"
#include "foundation/authorizations.h"
#include "foundation/engine_enums.h"
#include "foundation/mem_ini.h"

enum TThreadPriority : uint8_t {
  tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical
};

namespace mv {

template <>
struct EnumNames<TThreadPriority> {
  static constexpr std::string_view list[] = {"tpIdle",   "tpLowest",  "tpLower",       "tpNormal",
                                              "tpHigher", "tpHighest", "tpTimeCritical"};
  static constexpr int count = int(sizeof list / sizeof list[0]);
};

}  // namespace mv

class TGeneral;
using TGeneralProjectNameChange = std::function<void(TGeneral& Sender, const std::string& Name)>;

class TGeneral : public TSettingsGroup {
public:
  static constexpr const char* kUntitled = "Untitled";

  // Project name "Untitled", LevelLimit 10, everything else empty.
  explicit TGeneral(mv::SettingsLock* Lock = nullptr);

  // "Untitled" when the stored name is empty.
  std::string ProjectName() const;
  // Raises OnProjectNameChange with the name set.
  void SetProjectName(const std::string& Value);
  // The starting URLs, one per line.
  std::vector<std::string> BaseURL() const;
  void SetBaseURL(std::vector<std::string> Value);
  // Replaces the starting URL at Index by Value when it still reads Expected; false
  // (nothing changed) when it does not or Index is out of range.
  bool ReplaceBaseURL(int Index, const std::string& Expected, const std::string& Value);
  std::vector<std::string> Description() const;
  void SetDescription(std::vector<std::string> Value);
  // The project password, plain in memory only.
  std::string Password() const;
  void SetPassword(const std::string& Value);
  int32_t LevelLimit() const;
  void SetLevelLimit(int32_t Value);
  TFileModificationCheck FileModificationCheck() const;
  void SetFileModificationCheck(TFileModificationCheck Value);

  // Copies the project name (as read, through the setter), the starting URLs, the
  // level limit and the modification check; not the description nor the password.
  void Assign(const TGeneral& Source);

  // A template holds neither the name, the starting URLs nor the description.
  void LoadFromIni(const mv::MemIni& Ini, std::string_view Section, bool Template);
  void SaveToIni(mv::MemIni& Ini, std::string_view Section, bool Template) const;

  TGeneralProjectNameChange OnProjectNameChange;

private:
  std::string projectName_;
  std::vector<std::string> baseURL_;
  std::vector<std::string> description_;
  std::string password_;
  int32_t levelLimit_ = 10;
  TFileModificationCheck fileModificationCheck_ = fmcOnlyModified;
};

class TSystem : public TSettingsGroup {
public:
  // The connection count stays in the properties dialog's range.
  static constexpr int32_t kMinThreadsCount = 1, kMaxThreadsCount = 100;

  // tpIdle, 5 connections, no time-out, 3 retries, ignored links and e-mail
  // addresses collected.
  explicit TSystem(mv::SettingsLock* Lock = nullptr);

  TThreadPriority ThreadsPriority() const;
  void SetThreadsPriority(TThreadPriority Value);
  uint8_t ThreadsCount() const;
  // Kept in [kMinThreadsCount, kMaxThreadsCount]; raises OnThreadsCountChange.
  void SetThreadsCount(int32_t Value);
  int32_t ConnectionTimeout() const;  // seconds
  void SetConnectionTimeout(int32_t Value);
  uint8_t RetriesOnFailed() const;
  void SetRetriesOnFailed(uint8_t Value);
  bool BuildIgnored() const;
  void SetBuildIgnored(bool Value);  // raises OnBuildIgnoredChange
  bool BuildEmails() const;
  void SetBuildEmails(bool Value);  // raises OnBuildEmailsChange

  // Copies all six values through the setters (their events fire).
  void Assign(const TSystem& Source);

  void LoadFromIni(const mv::MemIni& Ini, std::string_view Section, bool Template);
  void SaveToIni(mv::MemIni& Ini, std::string_view Section, bool Template) const;

  std::function<void(TSystem& Sender, uint8_t Value)> OnThreadsCountChange;
  std::function<void(TSystem& Sender, bool Value)> OnBuildIgnoredChange;
  std::function<void(TSystem& Sender, bool Value)> OnBuildEmailsChange;

private:
  TThreadPriority threadsPriority_ = tpIdle;
  uint8_t threadsCount_ = 5;
  int32_t connectionTimeout_ = 0;
  uint8_t retriesOnFailed_ = 3;
  bool buildIgnored_ = true;
  bool buildEmails_ = true;
};

class TNimbLinkTranslation : public TSettingsGroup {
public:
  // A missing "Translatation" reads as this number, which names no mode; it is
  // kept as it is, and readers treat it as any mode they do not test for.
  static constexpr uint8_t kUnsetTranslatation = 3;

  // eltOnline, enabled.
  explicit TNimbLinkTranslation(mv::SettingsLock* Lock = nullptr);

  TLinkTranslation Translatation() const;
  void SetTranslatation(TLinkTranslation Value);  // raises OnChage
  bool Enabled() const;
  void SetEnabled(bool Value);

  void LoadFromIni(const mv::MemIni& Ini, std::string_view Section, bool Template);
  void SaveToIni(mv::MemIni& Ini, std::string_view Section, bool Template) const;

  std::function<void(TNimbLinkTranslation& Sender)> OnChage;

private:
  TLinkTranslation translatation_ = eltOnline;
  bool enabled_ = true;
};

class TNimbTagsRecognition : public TSettingsGroup {
public:
  // TagsSensibility holds the first 24 kinds of TNimbPublishedTagsKind only.
  static constexpr int kTagKinds = 24;
  static constexpr int kRecognitionTypes = 3;

  // All 24 kinds but eptRedirect, all three recognition types, erAggresive.
  explicit TNimbTagsRecognition(mv::SettingsLock* Lock = nullptr);

  TNimbTagSensibility TagsSensibility() const;
  void SetTagsSensibility(TNimbTagSensibility Value);  // eptUnknown is left out
  TNimbRecognition Recognition() const;
  void SetRecognition(TNimbRecognition Value);
  TNimbRecognitionMode RecognitionMode() const;
  void SetRecognitionMode(TNimbRecognitionMode Value);

  void Assign(const TNimbTagsRecognition& Source);

  void LoadFromIni(const mv::MemIni& Ini, std::string_view Section, bool Template);
  void SaveToIni(mv::MemIni& Ini, std::string_view Section, bool Template) const;

private:
  TNimbTagSensibility tagsSensibility_;
  TNimbRecognition recognition_ = TNimbRecognition::all();
  TNimbRecognitionMode recognitionMode_ = erAggresive;
};

namespace mv {

// The login lists of a project, each stored in a section of its own.
enum class LoginList : uint8_t { Html, Http, Https, Ftp };

}  // namespace mv

namespace mv {

// A login handed to a fetch, by value.
struct SiteLogin {
  std::string User;
  std::string Password;
};

// What the login window is given and what it answers.
struct LoginPromptRequest {
  std::string Caption;         // the site's host form, scheme kept and "www." added
  std::string AuthText;        // the parameters of the server's authentication request
  const TAuthorizations* Logins = nullptr;  // the stored logins of the URL's protocol
};
struct LoginPromptAnswer {
  bool Ok = false;
  std::string User;
  std::string Password;
  bool SavePassword = false;
  bool DoNotPrompt = false;
};
// Shows the login window; run in the main thread.
using LoginPrompt = std::function<LoginPromptAnswer(const LoginPromptRequest& Request)>;

}  // namespace mv

class TNimbPasswords : public TSettingsGroup {
public:
  // Sections of the four login lists.
  static constexpr const char* kHTMLAuthSection = "FHTMLAuth";
  static constexpr const char* kHTTPAuthSection = "FHTTPAuth";
  static constexpr const char* kHTTPSAuthSection = "FHTTPSAuth";
  static constexpr const char* kFTPAuthSection = "FFTPAuth";

  // No logins, eaPrompt, enabled, no automatic adding.
  explicit TNimbPasswords(mv::SettingsLock* Lock = nullptr);

  // Copies of a login list and of the default login, and their replacements.
  void GetLogins(mv::LoginList Which, TAuthorizations& Dest) const;
  void SetLogins(mv::LoginList Which, const TAuthorizations& Source);
  // Appends a copy of Login to a list.
  void AddLogin(mv::LoginList Which, const TAuthorization& Login);
  void GetDefaultLogin(TAuthorization& Dest) const;
  void SetDefaultLogin(const TAuthorization& Source);

  TNimbAuthAction NewPassAction() const;
  void SetNewPassAction(TNimbAuthAction Value);
  bool Enabled() const;  // logins are used at all
  void SetEnabled(bool Value);
  bool AutoAdd() const;
  void SetAutoAdd(bool Value);

  // The login for a fetch of URL. Without Challenge (before the first request) only
  // a stored login of the URL's host is given, never the default login; after the
  // server asked for credentials (Challenge) a host without a stored login gets the
  // default login or, with eaPrompt, the window of Prompt. Disabled logins: empty.
  // Every look-up of the process runs under one lock, the window included; the
  // window alone runs in the main thread. Any thread.
  mv::SiteLogin GetLogin(const std::u16string& URL, bool Challenge, const std::string& AuthText = {});
  // The login window; unset: a prompt answers Cancel. Set before a crawl starts.
  mv::LoginPrompt Prompt;

  // Section holds the flags and the default login; the four lists go to their own
  // sections (erased and written again).
  void LoadFromIni(const mv::MemIni& Ini, std::string_view Section, bool Template);
  void SaveToIni(mv::MemIni& Ini, std::string_view Section, bool Template) const;

private:
  TAuthorizations& list(mv::LoginList Which);
  const TAuthorizations& list(mv::LoginList Which) const;

  TAuthorizations FHTMLAuth;
  TAuthorizations FHTTPAuth;
  TAuthorizations FHTTPSAuth;
  TAuthorizations FFTPAuth;
  TAuthorization defaultLogin_;
  TNimbAuthAction newPassAction_ = eaPrompt;
  bool enabled_ = true;
  bool autoAdd_ = false;
};
