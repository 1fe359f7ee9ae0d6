/*
 * Implements settings groups that crawl threads read while other threads change them. Getters copy
 * a value out under the shared lock; setters store under the exclusive one and, where a group has
 * a change event, raise it after the lock is released so that a handler may call the getters.
 * Loading parses the ini into locals first and takes the lock only to store the results; saving
 * holds the shared lock throughout, so the values written belong together. The lock is not
 * recursive, so code that holds it uses the fields directly and never the group's public methods.
 */
#include "engine/settings_groups.h"

#include <algorithm>
#include <utility>

#include "foundation/password_cipher.h"

using namespace mv::settings;

// --- TGeneral ---------------------------------------------------------------

TGeneral::TGeneral(mv::SettingsLock* Lock) : TSettingsGroup(Lock), projectName_(kUntitled) {}

// An empty stored name reads as kUntitled, while the field itself stays empty.
std::string TGeneral::ProjectName() const {
  auto lock = readLock();
  return projectName_.empty() ? kUntitled : projectName_;
}

void TGeneral::SetProjectName(const std::string& Value) {
  {
    // The inner block ends the exclusive lock before the event below. A handler that called
    // ProjectName while it was held would wait on its own thread.
    auto lock = writeLock();
    projectName_ = Value;
  }
  // The handler gets the name as it was passed, so it can be empty where ProjectName would answer
  // kUntitled.
  if (OnProjectNameChange) OnProjectNameChange(*this, Value);
}

// Returns a copy, so the caller can walk the list without the lock while another thread replaces
// it.
std::vector<std::string> TGeneral::BaseURL() const {
  auto lock = readLock();
  return baseURL_;
}

// The caller's copy is made before the lock is taken, and under the lock the list is only moved.
void TGeneral::SetBaseURL(std::vector<std::string> Value) {
  auto lock = writeLock();
  baseURL_ = std::move(Value);
}

// Changes one starting URL only if it still is the one the caller saw. Test and store share one
// exclusive lock, so a list edited in between gives false and stays untouched. A negative Index is
// turned away before the cast to size_t, which would make it a huge number.
bool TGeneral::ReplaceBaseURL(int Index, const std::string& Expected, const std::string& Value) {
  auto lock = writeLock();
  if (Index < 0 || size_t(Index) >= baseURL_.size() || baseURL_[Index] != Expected) return false;
  baseURL_[Index] = Value;
  return true;
}

std::vector<std::string> TGeneral::Description() const {
  auto lock = readLock();
  return description_;
}

void TGeneral::SetDescription(std::vector<std::string> Value) {
  auto lock = writeLock();
  description_ = std::move(Value);
}

std::string TGeneral::Password() const {
  auto lock = readLock();
  return password_;
}

void TGeneral::SetPassword(const std::string& Value) {
  auto lock = writeLock();
  password_ = Value;
}

int32_t TGeneral::LevelLimit() const {
  auto lock = readLock();
  return levelLimit_;
}

void TGeneral::SetLevelLimit(int32_t Value) {
  auto lock = writeLock();
  levelLimit_ = Value;
}

TFileModificationCheck TGeneral::FileModificationCheck() const {
  auto lock = readLock();
  return fileModificationCheck_;
}

void TGeneral::SetFileModificationCheck(TFileModificationCheck Value) {
  auto lock = writeLock();
  fileModificationCheck_ = Value;
}

// Copies the name, starting URLs, level limit and modification check; description and password
// keep their values. The source is read into locals and its lock released before this group's is
// taken, because both groups may share one lock, and asking for it exclusively while holding it
// shared would never return.
void TGeneral::Assign(const TGeneral& Source) {
  if (&Source == this) return;
  // ProjectName takes the source's lock itself, so it has to be called before the block below. An
  // empty source name arrives here as kUntitled.
  const std::string name = Source.ProjectName();
  std::vector<std::string> baseURL;
  int32_t levelLimit;
  TFileModificationCheck check;
  {
    auto lock = Source.readLock();
    baseURL = Source.baseURL_;
    levelLimit = Source.levelLimit_;
    check = Source.fileModificationCheck_;
  }
  {
    auto lock = writeLock();
    baseURL_ = std::move(baseURL);
    levelLimit_ = levelLimit;
    fileModificationCheck_ = check;
  }
  // Comes last, outside the lock: it locks for itself and raises the name event, whose handler
  // then sees the other settings already copied.
  SetProjectName(name);
}

// With Template set, the name, starting URLs and description are neither read nor changed, and no
// event is raised. The password, level limit and modification check are loaded in both cases.
void TGeneral::LoadFromIni(const mv::MemIni& Ini, std::string_view Section, bool Template) {
  std::string name;
  std::vector<std::string> baseURL, description;
  if (!Template) {
    name = Ini.readString(Section, "FProjectName", "");
    if (Ini.valueExists(Section, "FBaseURLCount"))
      baseURL = readLines(Ini, Section, "FBaseUrlCount", "FBaseUrl", true);
    else if (Ini.valueExists(Section, "FBaseUrl"))  // the older single starting URL
      baseURL.push_back(Ini.readString(Section, "FBaseUrl", ""));
    // Passing false keeps a missing line as an empty string, so the lines after it hold their
    // places in the text. The starting URLs are read with true, which drops such gaps.
    description = readLines(Ini, Section, "DescriptionCount", "FDescription", false);
  }
  std::string password = DecryptPassword(Ini.readString(Section, "GUI", ""));
  const int32_t levelLimit = Ini.readInteger(Section, "FLevelLimit", 0);
  const auto check = readOrdinal(Ini, Section, "FFileModifCheck", fmcOnlyModified);
  {
    auto lock = writeLock();
    if (!Template) {
      // Copied rather than moved, because the event at the end still needs name.
      projectName_ = name;
      baseURL_ = std::move(baseURL);
      description_ = std::move(description);
    }
    // The former password ends up in the local, which outlives this block, so its memory is
    // released after the lock.
    password_.swap(password);
    levelLimit_ = levelLimit;
    fileModificationCheck_ = check;
  }
  if (!Template && OnProjectNameChange) OnProjectNameChange(*this, name);
}

// The fields are read directly, as the getters would take the lock a second time. For the name
// this also means an empty one is saved as empty, not as kUntitled. A template leaves out the same
// three settings that loading skips for it.
void TGeneral::SaveToIni(mv::MemIni& Ini, std::string_view Section, bool Template) const {
  auto lock = readLock();
  if (!Template) {
    Ini.writeString(Section, "FProjectName", projectName_);
    writeLines(Ini, Section, "FBaseUrlCount", "FBaseUrl", baseURL_);
    writeLines(Ini, Section, "DescriptionCount", "FDescription", description_);
  }
  // The password goes through EncryptPassword, and LoadFromIni passes the same key's text to
  // DecryptPassword.
  Ini.writeString(Section, "GUI", EncryptPassword(password_));
  Ini.writeInteger(Section, "FLevelLimit", levelLimit_);
  Ini.writeInteger(Section, "FFileModifCheck", fileModificationCheck_);
}

// --- TSystem ----------------------------------------------------------------

TSystem::TSystem(mv::SettingsLock* Lock) : TSettingsGroup(Lock) {}

TThreadPriority TSystem::ThreadsPriority() const {
  auto lock = readLock();
  return threadsPriority_;
}

void TSystem::SetThreadsPriority(TThreadPriority Value) {
  auto lock = writeLock();
  threadsPriority_ = Value;
}

uint8_t TSystem::ThreadsCount() const {
  auto lock = readLock();
  return threadsCount_;
}

// Takes a wider type than it stores so that the value can be limited before it is narrowed. Cast
// straight to uint8_t, 256 would become 0; clamped first, it becomes kMaxThreadsCount.
void TSystem::SetThreadsCount(int32_t Value) {
  const auto count = uint8_t(std::clamp(Value, kMinThreadsCount, kMaxThreadsCount));
  {
    auto lock = writeLock();
    threadsCount_ = count;
  }
  // The handler receives the limited count, not the number asked for. It is called on each set,
  // even when the count did not change.
  if (OnThreadsCountChange) OnThreadsCountChange(*this, count);
}

int32_t TSystem::ConnectionTimeout() const {
  auto lock = readLock();
  return connectionTimeout_;
}

void TSystem::SetConnectionTimeout(int32_t Value) {
  auto lock = writeLock();
  connectionTimeout_ = Value;
}

uint8_t TSystem::RetriesOnFailed() const {
  auto lock = readLock();
  return retriesOnFailed_;
}

void TSystem::SetRetriesOnFailed(uint8_t Value) {
  auto lock = writeLock();
  retriesOnFailed_ = Value;
}

bool TSystem::BuildIgnored() const {
  auto lock = readLock();
  return buildIgnored_;
}

// The event follows each call, whether or not the value differs, so a handler must cope with being
// told the same value again.
void TSystem::SetBuildIgnored(bool Value) {
  {
    auto lock = writeLock();
    buildIgnored_ = Value;
  }
  if (OnBuildIgnoredChange) OnBuildIgnoredChange(*this, Value);
}

bool TSystem::BuildEmails() const {
  auto lock = readLock();
  return buildEmails_;
}

void TSystem::SetBuildEmails(bool Value) {
  {
    auto lock = writeLock();
    buildEmails_ = Value;
  }
  if (OnBuildEmailsChange) OnBuildEmailsChange(*this, Value);
}

// Takes one consistent snapshot of Source, then applies it through the setters for the sake of
// their events. Each setter locks on its own, so a thread reading meanwhile may see some new
// values beside old ones.
void TSystem::Assign(const TSystem& Source) {
  if (&Source == this) return;
  TThreadPriority priority;
  uint8_t count, retries;
  int32_t timeout;
  bool ignored, emails;
  {
    auto lock = Source.readLock();
    priority = Source.threadsPriority_;
    count = Source.threadsCount_;
    timeout = Source.connectionTimeout_;
    retries = Source.retriesOnFailed_;
    ignored = Source.buildIgnored_;
    emails = Source.buildEmails_;
  }
  // Source's lock is already released here; the setters need the exclusive lock, which may be the
  // very same one.
  SetThreadsPriority(priority);
  SetThreadsCount(count);
  SetConnectionTimeout(timeout);
  SetRetriesOnFailed(retries);
  SetBuildIgnored(ignored);
  SetBuildEmails(emails);
}

// The template flag is ignored, since this group holds nothing that belongs to a single project.
// Priority, timeout and retries have no event and are stored together.
void TSystem::LoadFromIni(const mv::MemIni& Ini, std::string_view Section, bool) {
  const auto priority = readOrdinal(Ini, Section, "FThreadsPriority", tpIdle);
  const int32_t count =
      readClamped(Ini, Section, "FThreadsCount", 5, kMinThreadsCount, kMaxThreadsCount);
  const int32_t timeout = Ini.readInteger(Section, "FConnectionTimeout", 0);
  // Limited to 0..255 before the cast, so a stored 300 gives 255 and not the wrapped 44.
  const auto retries = uint8_t(readClamped(Ini, Section, "FRetriesOnFailed", 0, 0, 255));
  const bool ignored = Ini.readBool(Section, "FBuildIgnored", true);
  const bool emails = Ini.readBool(Section, "FBuildEmails", true);
  {
    auto lock = writeLock();
    threadsPriority_ = priority;
    connectionTimeout_ = timeout;
    retriesOnFailed_ = retries;
  }
  // These three go through their setters after the block has released the lock. They raise their
  // events on each load, even if the ini held the current values.
  SetThreadsCount(count);
  SetBuildIgnored(ignored);
  SetBuildEmails(emails);
}

void TSystem::SaveToIni(mv::MemIni& Ini, std::string_view Section, bool) const {
  auto lock = readLock();
  Ini.writeInteger(Section, "FThreadsPriority", threadsPriority_);
  Ini.writeInteger(Section, "FThreadsCount", threadsCount_);
  Ini.writeInteger(Section, "FConnectionTimeout", connectionTimeout_);
  Ini.writeInteger(Section, "FRetriesOnFailed", retriesOnFailed_);
  Ini.writeBool(Section, "FBuildIgnored", buildIgnored_);
  Ini.writeBool(Section, "FBuildEmails", buildEmails_);
}

// --- TNimbLinkTranslation ---------------------------------------------------

TNimbLinkTranslation::TNimbLinkTranslation(mv::SettingsLock* Lock) : TSettingsGroup(Lock) {}

TLinkTranslation TNimbLinkTranslation::Translatation() const {
  auto lock = readLock();
  return translatation_;
}

// Raises OnChage after the store on each call; SetEnabled changes its flag without an event.
void TNimbLinkTranslation::SetTranslatation(TLinkTranslation Value) {
  {
    auto lock = writeLock();
    translatation_ = Value;
  }
  if (OnChage) OnChage(*this);
}

bool TNimbLinkTranslation::Enabled() const {
  auto lock = readLock();
  return enabled_;
}

void TNimbLinkTranslation::SetEnabled(bool Value) {
  auto lock = writeLock();
  enabled_ = Value;
}

void TNimbLinkTranslation::LoadFromIni(const mv::MemIni& Ini, std::string_view Section, bool) {
  // The stored byte as it is: 3, or any other value, names no mode.
  const auto mode =
      TLinkTranslation(uint8_t(Ini.readInteger(Section, "Translatation", kUnsetTranslatation)));
  const bool enabled = Ini.readBool(Section, "Enabled", true);
  // Loading therefore raises OnChage as well, and both setters lock for themselves, so no lock may
  // be held here.
  SetTranslatation(mode);
  SetEnabled(enabled);
}

void TNimbLinkTranslation::SaveToIni(mv::MemIni& Ini, std::string_view Section, bool) const {
  auto lock = readLock();
  Ini.writeInteger(Section, "Translatation", translatation_);
  Ini.writeBool(Section, "Enabled", enabled_);
}

// --- TNimbTagsRecognition ---------------------------------------------------

namespace {

// Works on its own copy of the set and returns it without eptUnknown, leaving the caller's set as
// it was.
TNimbTagSensibility firstTagKinds(TNimbTagSensibility set) {
  set.exclude(eptUnknown);
  return set;
}

}  // namespace

// A new group recognises each tag kind but eptUnknown and eptRedirect. The redirect kind is only
// off by default: SetTagsSensibility accepts it.
TNimbTagsRecognition::TNimbTagsRecognition(mv::SettingsLock* Lock) : TSettingsGroup(Lock) {
  tagsSensibility_ = firstTagKinds(TNimbTagSensibility::all());
  tagsSensibility_.exclude(eptRedirect);
}

TNimbTagSensibility TNimbTagsRecognition::TagsSensibility() const {
  auto lock = readLock();
  return tagsSensibility_;
}

void TNimbTagsRecognition::SetTagsSensibility(TNimbTagSensibility Value) {
  auto lock = writeLock();
  tagsSensibility_ = firstTagKinds(Value);
}

TNimbRecognition TNimbTagsRecognition::Recognition() const {
  auto lock = readLock();
  return recognition_;
}

void TNimbTagsRecognition::SetRecognition(TNimbRecognition Value) {
  auto lock = writeLock();
  recognition_ = Value;
}

TNimbRecognitionMode TNimbTagsRecognition::RecognitionMode() const {
  auto lock = readLock();
  return recognitionMode_;
}

void TNimbTagsRecognition::SetRecognitionMode(TNimbRecognitionMode Value) {
  auto lock = writeLock();
  recognitionMode_ = Value;
}

// Goes through locals so that the two groups' locks are never held together. The three values are
// then stored under one lock, so a reader gets either the old set of them or the new.
void TNimbTagsRecognition::Assign(const TNimbTagsRecognition& Source) {
  if (&Source == this) return;
  TNimbTagSensibility tags;
  TNimbRecognition recognition;
  TNimbRecognitionMode mode;
  {
    auto lock = Source.readLock();
    tags = Source.tagsSensibility_;
    recognition = Source.recognition_;
    mode = Source.recognitionMode_;
  }
  auto lock = writeLock();
  tagsSensibility_ = tags;
  recognition_ = recognition;
  recognitionMode_ = mode;
}

// A missing set key reads as an empty text and so as an empty set, not as the constructor's
// default. In a stored text each position is a member's ordinal: "101" gives members 0 and 2.
void TNimbTagsRecognition::LoadFromIni(const mv::MemIni& Ini, std::string_view Section, bool) {
  const auto tags = setFromText<TNimbPublishedTagsKind>(
      Ini.readString(Section, "FTagsSensibility", ""), kTagKinds);
  const auto recognition = setFromText<TNimbRecognitionType>(
      Ini.readString(Section, "FRecognition", ""), kRecognitionTypes);
  const auto mode = readOrdinal(Ini, Section, "FRecognitionMode", erAggresive);
  auto lock = writeLock();
  tagsSensibility_ = tags;
  recognition_ = recognition;
  recognitionMode_ = mode;
}

void TNimbTagsRecognition::SaveToIni(mv::MemIni& Ini, std::string_view Section, bool) const {
  auto lock = readLock();
  // Writes one character per kind, "1" or "0", up to kTagKinds. Reordering the enumeration would
  // change the meaning of texts already saved.
  Ini.writeString(Section, "FTagsSensibility", setText(tagsSensibility_, kTagKinds));
  Ini.writeString(Section, "FRecognition", setText(recognition_, kRecognitionTypes));
  Ini.writeInteger(Section, "FRecognitionMode", recognitionMode_);
}

// --- TNimbPasswords ---------------------------------------------------------

TNimbPasswords::TNimbPasswords(mv::SettingsLock* Lock) : TSettingsGroup(Lock) {}

// Reuses the const overload so that the choice of list stands in one place. The cast is sound
// because this overload is called only on a non-const object.
TAuthorizations& TNimbPasswords::list(mv::LoginList Which) {
  return const_cast<TAuthorizations&>(std::as_const(*this).list(Which));
}

// Takes no lock and hands out a reference to the field itself, so the caller must hold the
// settings lock for as long as it uses the result.
const TAuthorizations& TNimbPasswords::list(mv::LoginList Which) const {
  switch (Which) {
    case mv::LoginList::Html: return FHTMLAuth;
    case mv::LoginList::Http: return FHTTPAuth;
    case mv::LoginList::Https: return FHTTPSAuth;
    // Leaves the switch for the final return, which gives the function an answer on each path.
    case mv::LoginList::Ftp: break;
  }
  return FFTPAuth;
}

// Fills the caller's list while the shared lock is held, so no reference to the guarded list gets
// out.
void TNimbPasswords::GetLogins(mv::LoginList Which, TAuthorizations& Dest) const {
  auto lock = readLock();
  Dest.Assign(list(Which));
}

void TNimbPasswords::SetLogins(mv::LoginList Which, const TAuthorizations& Source) {
  auto lock = writeLock();
  list(Which).Assign(Source);
}

// Adding the entry and filling it happen under one exclusive lock; a reader never meets the entry
// while it is still blank.
void TNimbPasswords::AddLogin(mv::LoginList Which, const TAuthorization& Login) {
  auto lock = writeLock();
  list(Which).Add()->Assign(&Login);
}

void TNimbPasswords::GetDefaultLogin(TAuthorization& Dest) const {
  auto lock = readLock();
  Dest.Assign(&defaultLogin_);
}

void TNimbPasswords::SetDefaultLogin(const TAuthorization& Source) {
  auto lock = writeLock();
  defaultLogin_.Assign(&Source);
}

TNimbAuthAction TNimbPasswords::NewPassAction() const {
  auto lock = readLock();
  return newPassAction_;
}

void TNimbPasswords::SetNewPassAction(TNimbAuthAction Value) {
  auto lock = writeLock();
  newPassAction_ = Value;
}

bool TNimbPasswords::Enabled() const {
  auto lock = readLock();
  return enabled_;
}

void TNimbPasswords::SetEnabled(bool Value) {
  auto lock = writeLock();
  enabled_ = Value;
}

bool TNimbPasswords::AutoAdd() const {
  auto lock = readLock();
  return autoAdd_;
}

void TNimbPasswords::SetAutoAdd(bool Value) {
  auto lock = writeLock();
  autoAdd_ = Value;
}

namespace {

struct LoginSection {
  mv::LoginList list;
  const char* section;
};

// Ties each list to its ini section. Loading and saving both walk this table, so a new list has to
// be added here as well as in list().
constexpr LoginSection kLoginSections[] = {
    {mv::LoginList::Html, TNimbPasswords::kHTMLAuthSection},
    {mv::LoginList::Http, TNimbPasswords::kHTTPAuthSection},
    {mv::LoginList::Https, TNimbPasswords::kHTTPSAuthSection},
    {mv::LoginList::Ftp, TNimbPasswords::kFTPAuthSection},
};

}  // namespace

// A missing "Enabled" reads as true and a missing "AutoAdd" as false.
void TNimbPasswords::LoadFromIni(const mv::MemIni& Ini, std::string_view Section, bool) {
  const auto action = readOrdinal(Ini, Section, "FNewPassAction", eaUseDefault);
  const bool autoAdd = Ini.readBool(Section, "AutoAdd", false);
  const bool enabled = Ini.readBool(Section, "Enabled", true);
  TAuthorization defaultLogin;
  defaultLogin.LoadFromIni(Ini, Section, "FDefaultLogin");
  // Entry i belongs to kLoginSections[i]; the second loop relies on the same index. Parsing into
  // these temporaries keeps the reading out of the exclusive lock.
  TAuthorizations lists[std::size(kLoginSections)];
  for (size_t i = 0; i < std::size(kLoginSections); ++i)
    lists[i].LoadFromIni(Ini, kLoginSections[i].section);
  // From here to the end everything is stored under one lock, so no thread sees new logins beside
  // the old action or default login.
  auto lock = writeLock();
  newPassAction_ = action;
  autoAdd_ = autoAdd;
  enabled_ = enabled;
  defaultLogin_.Assign(&defaultLogin);
  for (size_t i = 0; i < std::size(kLoginSections); ++i)
    list(kLoginSections[i].list).Assign(lists[i]);
}

void TNimbPasswords::SaveToIni(mv::MemIni& Ini, std::string_view Section, bool) const {
  auto lock = readLock();
  Ini.writeInteger(Section, "FNewPassAction", newPassAction_);
  Ini.writeBool(Section, "AutoAdd", autoAdd_);
  Ini.writeBool(Section, "Enabled", enabled_);
  // The default login lies in the group's own section under its prefix, while the four lists each
  // have a section of their own and ignore Section.
  defaultLogin_.SaveToIni(Ini, Section, "FDefaultLogin");
  for (const LoginSection& s : kLoginSections) list(s.list).SaveToIni(Ini, s.section);
}
