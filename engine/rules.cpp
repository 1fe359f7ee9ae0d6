/*
 * Judges whether a link is wanted by its directory, its file name and its server, set against the
 * starting URLs. The directory and server checks take the split-up link and starts from two
 * per-thread caches, then go through the starts under the group's read lock until one accepts the
 * link. All three checks can fall back on the same keyword masks, which answer elvMust, elvNo or
 * elvOk. Settings change through setters or an ini section under the write lock; checkLocked,
 * loadRuleKeys and saveRuleKeys take no lock themselves and rely on the caller holding it.
 */
#include "engine/rules.h"

#include "foundation/ansi.h"
#include "foundation/url_toolbox.h"

using namespace mv::settings;

namespace mv {

// Compares without regard to case. A mask without '*' has to equal the whole text. Otherwise the
// pieces between the stars are looked for from left to right, each at its first place after the
// one before. Text left over once the mask is used up is accepted: "*.zip" on "a.zip?x" finds
// ".ZIP" at 1, leaves "?X" and returns true.
bool MaskMatch(std::string_view Text, std::string_view Mask) {
  const std::string text = ansiUpper(Text);
  const std::string mask = Mask == "*.*" ? std::string(Mask) : ansiUpper(Mask);
  if (mask == text) return true;
  if (mask.find('*') == std::string::npos) return false;
  std::string_view t = text, m = mask;
  for (;;) {
    if (m.empty() || m == "*") return true;
    if (m.front() == '*') {
      m.remove_prefix(1);
      const std::string_view segment = m.substr(0, m.find('*'));
      const size_t at = t.find(segment);
      if (at == std::string_view::npos) return false;
      t.remove_prefix(at + segment.size());
      m.remove_prefix(segment.size());
    } else {
      // Reached only for a piece before the first star, which must stand at the very start of the
      // text: after a star's piece is cut off, the mask is empty or begins with the next star.
      const std::string_view segment = m.substr(0, m.find('*'));
      if (!t.starts_with(segment)) return false;
      t.remove_prefix(segment.size());
      m.remove_prefix(segment.size());
    }
  }
}

// A server under another spelling (its default port written, its host in
// its ASCII form) is the same server: the parts are those of its one spelling.
UrlParts::UrlParts(const std::u16string& Url) : UrlParts(Url, url::serverSpelling(Url)) {}

// The host and directory come from Spelling, while url and protocol come from Url as given;
// urlPartsOf relies on url being unchanged. The upper-case members are built from host and
// directory, so the class must declare those two first, as members are initialised in order of
// declaration.
UrlParts::UrlParts(const std::u16string& Url, const std::u16string& Spelling)
    : url(Url),
      host(Url.empty() ? std::u16string() : Libraries.UrlHost(Spelling, false, true)),
      directory(Url.empty() ? std::u16string() : Libraries.UrlDirectory(Spelling)),
      protocol(Libraries.UrlProtocol(Url)),
      upperHost(upperUrlText(host)),
      upperDirectory(upperUrlText(directory)) {}

std::string upperUrlText(std::u16string_view Text) { return ansiUpper(urlTextToAnsi(Text)); }

// A link with an empty URL has an empty host too, so without the first test it would count as
// being on the host of an empty start.
bool sameHost(const UrlParts& Link, const UrlParts& Start) {
  return !Link.url.empty() && Link.upperHost == Start.upperHost;
}

// The cache holds one URL per thread and so needs no lock. The caller's shared pointer keeps its
// parts alive when a later call replaces the cached ones.
std::shared_ptr<const UrlParts> urlPartsOf(const std::u16string& Url) {
  // A link passes several checks in a row: the last URL's parts serve them all.
  thread_local std::shared_ptr<const UrlParts> last;
  if (!last || last->url != Url) last = std::make_shared<const UrlParts>(Url);
  return last;
}

std::shared_ptr<const std::vector<UrlParts>> startPartsOf(const StartURLs& Starts) {
  thread_local StartURLs lastStarts;
  thread_local std::shared_ptr<const std::vector<UrlParts>> last;
  // One list is remembered per thread, and lastStarts must stay the list that last was built from.
  // The parts are finished before either is replaced, and they keep the order of Starts.
  if (!last || lastStarts != Starts) {
    auto parts = std::make_shared<std::vector<UrlParts>>();
    parts->reserve(Starts.size());
    for (const std::string& url : Starts) parts->emplace_back(ansiToUtf16(url));
    last = std::move(parts);
    lastStarts = Starts;
  }
  return last;
}

}  // namespace mv

namespace {

// The host form without its scheme: the text after "//".
std::u16string hostWithoutScheme(const std::u16string& host) {
  const size_t p = host.find(u"//");
  return p == std::u16string::npos ? host : host.substr(p + 2);
}

}  // namespace

// --- TNimbRules -------------------------------------------------------------

TNimbRules::TNimbRules(mv::SettingsLock* Lock, bool Enabled)
    : TSettingsGroup(Lock), enabled_(Enabled) {}

bool TNimbRules::Enabled() const {
  auto lock = readLock();
  return enabled_;
}

void TNimbRules::SetEnabled(bool Value) {
  auto lock = writeLock();
  enabled_ = Value;
}

void TNimbRules::GetIncludedKeywords(TCheckStrings& Dest) const {
  auto lock = readLock();
  copyCheckStrings(includedKeywords_, Dest);
}

void TNimbRules::SetIncludedKeywords(const TCheckStrings& Source) {
  auto lock = writeLock();
  copyCheckStrings(Source, includedKeywords_);
}

void TNimbRules::GetExcludedKeywords(TCheckStrings& Dest) const {
  auto lock = readLock();
  copyCheckStrings(excludedKeywords_, Dest);
}

void TNimbRules::SetExcludedKeywords(const TCheckStrings& Source) {
  auto lock = writeLock();
  copyCheckStrings(Source, excludedKeywords_);
}

TNimbLinkValidation TNimbRules::Check(std::string_view Text) const {
  auto lock = readLock();
  return checkLocked(Text);
}

// The caller holds the lock. Unchecked masks are skipped, and the included list is tried first, so
// it wins: with "*.zip" included and "*a*" excluded, "data.zip" gives elvMust. Text that no mask
// matches gives elvOk, as does any text while the rules are disabled.
TNimbLinkValidation TNimbRules::checkLocked(std::string_view Text) const {
  if (!enabled_) return elvOk;
  auto matches = [Text](const TCheckStrings& masks) {
    for (int i = 0; i < masks.Count(); ++i) {
      const TCheckString* mask = masks.Items(i);
      if (mask->Checked && mv::MaskMatch(Text, mask->Value)) return true;
    }
    return false;
  };
  if (matches(includedKeywords_)) return elvMust;
  if (matches(excludedKeywords_)) return elvNo;
  return elvOk;
}

void TNimbRules::LoadFromIni(const mv::MemIni& Ini, std::string_view Section) {
  auto lock = writeLock();
  loadRuleKeys(Ini, Section);
}

void TNimbRules::SaveToIni(mv::MemIni& Ini, std::string_view Section) const {
  auto lock = readLock();
  saveRuleKeys(Ini, Section);
}

// Needs the write lock held by the caller, so that a derived class can load its own keys and these
// under one lock. Without an "Enabled" key the rules are turned on, even in a group constructed
// disabled.
void TNimbRules::loadRuleKeys(const mv::MemIni& Ini, std::string_view Section) {
  enabled_ = Ini.readBool(Section, "Enabled", true);
  includedKeywords_.LoadFromIni(Ini, Section, "Included");
  excludedKeywords_.LoadFromIni(Ini, Section, "Excluded");
}

void TNimbRules::saveRuleKeys(mv::MemIni& Ini, std::string_view Section) const {
  Ini.writeBool(Section, "Enabled", enabled_);
  includedKeywords_.SaveToIni(Ini, Section, "Included");
  excludedKeywords_.SaveToIni(Ini, Section, "Excluded");
}

// --- TNimbKindRules ---------------------------------------------------------

template <class Kind>
TNimbKindRules<Kind>::TNimbKindRules(mv::SettingsLock* Lock, bool Enabled, const char* KindKey,
                                     Kind Default)
    : TNimbRules(Lock, Enabled), kind_(Default), kindKey_(KindKey), default_(Default) {}

template <class Kind>
Kind TNimbKindRules<Kind>::kind() const {
  auto lock = readLock();
  return kind_;
}

template <class Kind>
void TNimbKindRules<Kind>::setKind(Kind Value) {
  auto lock = writeLock();
  kind_ = Value;
}

// A missing kind falls back to the default given to the constructor. The kind and the keyword
// lists change under one lock, so a check can't see the new kind with the old lists.
template <class Kind>
void TNimbKindRules<Kind>::LoadFromIni(const mv::MemIni& Ini, std::string_view Section) {
  auto lock = writeLock();
  kind_ = readOrdinal(Ini, Section, kindKey_, default_);
  loadRuleKeys(Ini, Section);
}

template <class Kind>
void TNimbKindRules<Kind>::SaveToIni(mv::MemIni& Ini, std::string_view Section) const {
  auto lock = readLock();
  Ini.writeInteger(Section, kindKey_, kind_);
  saveRuleKeys(Ini, Section);
}

// The member templates are defined in this source file, so a kind used from elsewhere needs its
// instantiation here or linking fails.
template class TNimbKindRules<TNimbDirRules>;
template class TNimbKindRules<TNimbFilesRules>;

// --- TNimbDirectoryRules ----------------------------------------------------

TNimbDirectoryRules::TNimbDirectoryRules(mv::SettingsLock* Lock)
    : TNimbKindRules(Lock, true, "DirectoryRules", edrOnlyStartingDirectory) {}

// With edrOnlyStartingDirectory one fitting start is enough: same host, and a directory that
// begins with the start's, as "/DOCS/A/" does with "/DOCS/". The other two kinds answer alike for
// each start, so elvMust needs no early exit. An empty start list gives elvNo without a reason. A
// reason set for one start isn't cleared here when a later start accepts the link, so callers
// should go by the answer.
TNimbLinkValidation TNimbDirectoryRules::CheckAll(const mv::StartURLs& StartURLs,
                                                  TNimbLink& Link) const {
  const auto starts = mv::startPartsOf(StartURLs);
  const auto parts = mv::urlPartsOf(Link.URL());
  const mv::UrlParts& link = *parts;
  // The URLs are split before this, so the lock isn't held during that work.
  auto lock = readLock();
  TNimbLinkValidation answer = elvNo;
  for (const mv::UrlParts& start : *starts) {
    switch (kind_) {
      case edrOnlyStartingDirectory:
        if (mv::sameHost(link, start) && link.upperDirectory.starts_with(start.upperDirectory)) {
          answer = elvOk;
        } else {
          answer = elvNo;
          Link.SetReason(u"*FILETYPE* not on starting directory or below");
        }
        break;
      case edrAll:
        answer = elvOk;
        break;
      case edrKeywords:
        answer = checkLocked(mv::urlTextToAnsi(link.directory));
        if (answer == elvNo) Link.SetReason(u"Ignored *FILETYPE* applying directory keywords");
        break;
    }
    if (answer == elvOk) break;
  }
  return answer;
}

// --- TNimbFileRules ---------------------------------------------------------

TNimbFileRules::TNimbFileRules(mv::SettingsLock* Lock)
    : TNimbKindRules(Lock, false, "Kind", efrAll) {}

// Keywords count only when the kind is efrKeywords and the rules are enabled as well; checkLocked
// tests the latter.
TNimbLinkValidation TNimbFileRules::CheckAll(const mv::StartURLs& StartURLs,
                                             TNimbLink& Link) const {
  if (StartURLs.empty()) return elvNo;
  // The single check does not look at the starting URL: every start answers alike.
  const std::u16string url = Link.URL();
  // The masks see the file name with its query behind it. "*.zip" still matches then, since
  // MaskMatch ignores what follows the last piece.
  const std::string text =
      mv::urlTextToAnsi(Libraries.UrlFileName(url) + Libraries.UrlQuery(url));
  auto lock = readLock();
  if (kind_ != efrKeywords) return elvOk;
  const TNimbLinkValidation answer = checkLocked(text);
  if (answer == elvNo) Link.SetReason(u"Ignored file applying filename keywords");
  return answer;
}

// --- TNimbServerRules -------------------------------------------------------

TNimbServerRules::TNimbServerRules(mv::SettingsLock* Lock) : TNimbRules(Lock, false) {}

bool TNimbServerRules::FollowApropiateDomains() const {
  auto lock = readLock();
  return followApropiateDomains_;
}

void TNimbServerRules::SetFollowApropiateDomains(bool Value) {
  auto lock = writeLock();
  followApropiateDomains_ = Value;
}

bool TNimbServerRules::HTTP() const {
  auto lock = readLock();
  return http_;
}

void TNimbServerRules::SetHTTP(bool Value) {
  auto lock = writeLock();
  http_ = Value;
}

bool TNimbServerRules::HTTPS() const {
  auto lock = readLock();
  return https_;
}

void TNimbServerRules::SetHTTPS(bool Value) {
  auto lock = writeLock();
  https_ = Value;
}

bool TNimbServerRules::FTP() const {
  auto lock = readLock();
  return ftp_;
}

void TNimbServerRules::SetFTP(bool Value) {
  auto lock = writeLock();
  ftp_ = Value;
}

TNimbServersRules TNimbServerRules::ServerRules() const {
  auto lock = readLock();
  return serverRules_;
}

void TNimbServerRules::SetServerRules(TNimbServersRules Value) {
  auto lock = writeLock();
  serverRules_ = Value;
}

// For each start the protocol is tested first, then the domain, then the keywords, so an included
// keyword (elvMust) can't bring back a link that the protocol or domain test refused. The first
// start giving elvOk or elvMust ends the search; otherwise the last start's answer stands, and an
// empty list gives elvNo.
TNimbLinkValidation TNimbServerRules::CheckAll(const mv::StartURLs& StartURLs,
                                               TNimbLink& Link) const {
  const auto starts = mv::startPartsOf(StartURLs);
  const auto parts = mv::urlPartsOf(Link.URL());
  const mv::UrlParts& link = *parts;
  const std::string linkHost = mv::urlTextToAnsi(link.host);
  // The keyword masks are matched against the host without its scheme, whereas IsSameSite gets the
  // host form as it is.
  const std::string keywordText = mv::urlTextToAnsi(hostWithoutScheme(link.host));
  auto lock = readLock();
  // A link with the start's own protocol passes whatever the switches say; they matter only for a
  // change of protocol. From an http start, an https link needs https_. A mail link passes only
  // from a mail start.
  auto protocolAllowed = [&](const mv::UrlParts& start) {
    if (link.protocol == start.protocol) return true;
    switch (link.protocol) {
      case upkHttp: return http_;
      case upkHttps: return https_;
      case upkFtp: return ftp_;
      case upkMail: break;
    }
    return false;
  };
  TNimbLinkValidation answer = elvNo;
  for (const mv::UrlParts& start : *starts) {
    answer = elvOk;
    if (serverRules_ == esrStartingProtocol && link.protocol != start.protocol) {
      answer = elvNo;
      Link.SetReason(u"Downloading *FILETYPE* files just from starting protocol");
    } else if (serverRules_ == esrStartingProtocolAnd && !protocolAllowed(start)) {
      answer = elvNo;
      Link.SetReason(u"Protocol for downloading *FILETYPE* files not allowed");
    } else if (link.host != start.host && followApropiateDomains_ &&
               !IsSameSite(mv::urlTextToAnsi(start.host), linkHost)) {
      answer = elvNo;
      Link.SetReason(u"*FILETYPE* not hosted on an appropiate domain name");
    } else {
      answer = checkLocked(keywordText);  // a keyword rejection writes no reason
    }
    if (answer == elvOk || answer == elvMust) break;
  }
  return answer;
}

// One write lock covers the shared rule keys and the server's own, so a check sees either the old
// settings or the new. Missing switches are read as off, and a missing server rule as esrAll,
// under which no link is refused for its protocol.
void TNimbServerRules::LoadFromIni(const mv::MemIni& Ini, std::string_view Section) {
  auto lock = writeLock();
  loadRuleKeys(Ini, Section);
  followApropiateDomains_ = Ini.readBool(Section, "FFAD", false);
  http_ = Ini.readBool(Section, "FHTTP", false);
  https_ = Ini.readBool(Section, "FHTTPS", false);
  ftp_ = Ini.readBool(Section, "FFTP", false);
  serverRules_ = readOrdinal(Ini, Section, "FServerRules", esrAll);
}

// The key names must match those in LoadFromIni: a key renamed on one side alone would be read
// back as its default.
void TNimbServerRules::SaveToIni(mv::MemIni& Ini, std::string_view Section) const {
  auto lock = readLock();
  saveRuleKeys(Ini, Section);
  Ini.writeBool(Section, "FFAD", followApropiateDomains_);
  Ini.writeBool(Section, "FHTTP", http_);
  Ini.writeBool(Section, "FHTTPS", https_);
  Ini.writeBool(Section, "FFTP", ftp_);
  Ini.writeInteger(Section, "FServerRules", serverRules_);
}
