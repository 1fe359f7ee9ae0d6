#include "engine/nimb_link.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include <utility>

#include "engine/base_links.h"
#include "foundation/ansi.h"
#include "engine/links_index.h"
#include "engine/recent_results.h"
#include "foundation/brief_lock.h"

namespace {

// Holds the lock of the list that holds a link, taken again when the link moved to
// another list while this thread waited.
class OwnerLock {
public:
  enum Mode { Read, Write };

  // The list is known only here: the analysis cannot follow the hold.
  OwnerLock(const TNimbLink& Link, Mode mode, bool indexedOnly) MV_NO_THREAD_SAFETY_ANALYSIS : mode_(mode) {
    for (;;) {
      TNimbBaseLinks* owner = Link.Owner();
      if (owner == nullptr || (indexedOnly && !owner->Indexed())) return;
      take(owner);
      if (Link.Owner() == owner) {
        owner_ = owner;
        return;
      }
      release(owner);
    }
  }
  ~OwnerLock() MV_NO_THREAD_SAFETY_ANALYSIS {
    if (owner_ != nullptr) release(owner_);
  }
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;

private:
  void take(TNimbBaseLinks* owner) MV_NO_THREAD_SAFETY_ANALYSIS {
    if (mode_ == Write)
      owner->BeginWrite();
    else
      owner->BeginRead();
  }
  void release(TNimbBaseLinks* owner) MV_NO_THREAD_SAFETY_ANALYSIS {
    if (mode_ == Write)
      owner->EndWrite();
    else
      owner->EndRead();
  }

  Mode mode_;
  TNimbBaseLinks* owner_ = nullptr;
};

// What the links of one page read from its base URL, worked out once per base
// in each thread (a page's links come one after another with the same base).
struct BaseParts {
  std::u16string base;
  std::string ansi;     // the base in 8-bit form
  std::u16string host;  // its host, for rooted links
  std::u16string page;  // without query and fragment, for relative links
  // The host and the paths after it of the base and of page, in 8-bit form.
  std::string ansiHost, ansiBasePath, ansiPagePath;
  bool hostDone = false;
  std::string upperHost;  // the host as ClassifyLink reads it
  bool upperHostDone = false;
  // The numbers of what a link's kind reads of the base (see classify), and of
  // what its URL reads, by the link's kind (relative, rooted) and the first
  // character of its text (see urlKey).
  std::uint32_t kindContext = 0, rootContext[2] = {}, folderContext[2] = {};
  bool kindDone = false, urlDone = false;
};

// A key: a context number (seven bits a byte, the last byte's high bit
// clear), then the text: one byte a character after 'n' when each fits in one,
// else two after 'w'. Most keys are short enough to need no memory of their own.
void makeKey(std::string& Key, std::uint32_t Context, const std::u16string& Text) {
  Key.clear();
  for (; Context >= 0x80; Context >>= 7) Key += char(0x80 | (Context & 0x7F));
  Key += char(Context);
  const bool narrow = std::all_of(Text.begin(), Text.end(), [](char16_t c) { return c <= 0xFF; });
  Key += narrow ? 'n' : 'w';
  for (char16_t c : Text) {
    Key += char(c & 0xFF);
    if (!narrow) Key += char(c >> 8);
  }
}

// The results a thread keeps in each generation (see RecentResults) and the
// contexts it numbers, each at most so many bytes: every fetch thread keeps its
// own, and most of a cache's hits are on the texts of the last pages (twice
// these bytes crawled no faster and cost each connection ~100 KB more).
constexpr std::size_t kKeptResults = 1024, kKeptContexts = 1024;
constexpr std::size_t kKeptKindBytes = std::size_t(16) << 10, kKeptURLBytes = std::size_t(32) << 10,
                      kKeptContextBytes = std::size_t(16) << 10;

// Contexts by number, so that keys are short. A number is never given twice:
// once the thread has seen many contexts it forgets them, and a context seen
// again gets a new number (its old keys are never looked up again). They are
// kept in key form, no more of them than a generation of results.
std::uint32_t contextNumber(const std::u16string& Context) {
  struct Numbers {
    std::unordered_map<std::string, std::uint32_t> of;
    std::size_t bytes = 0;  // of the keys kept
    std::uint32_t last = 0;
    std::string key;
  };
  thread_local Numbers numbers;
  makeKey(numbers.key, 0, Context);
  if (auto it = numbers.of.find(numbers.key); it != numbers.of.end()) return it->second;
  if (numbers.of.size() >= kKeptContexts || numbers.bytes >= kKeptContextBytes) {
    numbers.of.clear();
    numbers.bytes = 0;
  }
  numbers.bytes += numbers.key.size() + sizeof(decltype(numbers.of)::value_type);
  return numbers.of.emplace(numbers.key, ++numbers.last).first->second;
}

BaseParts& basePartsOf(const std::u16string& base) {
  thread_local BaseParts parts;
  // Compared as bytes: a page's links ask with the same base one after another.
  const bool same = parts.base.size() == base.size() &&
                    std::memcmp(parts.base.data(), base.data(), base.size() * sizeof(char16_t)) == 0;
  if (!same || parts.ansi.empty()) {
    parts.ansi = mv::urlTextToAnsi(base);
    parts.base = base;
    parts.hostDone = parts.kindDone = parts.urlDone = parts.upperHostDone = false;
  }
  return parts;
}

void appendBytes(std::u16string& To, std::string_view Bytes) {
  for (char b : Bytes) To += char16_t(static_cast<unsigned char>(b));
}

// The kind of a stored text. A network-path text ("//host/x") names another host:
// it is absolute in the base URL's scheme (FTP on an FTP base), not rooted.
TNimbLinkKind classifyNow(const std::u16string& text, const std::u16string& base) {
  BaseParts& parts = basePartsOf(base);
  if (!parts.upperHostDone) {
    parts.upperHost = mv::ansiUpper(mv::url::host(parts.ansi, false, true));
    parts.upperHostDone = true;
  }
  TNimbLinkKind kind = ClassifyLinkOnHost(mv::urlTextToAnsi(text), parts.upperHost);
  if (kind == lkRooted && text.starts_with(u"//"))
    kind = Libraries.UrlProtocol(base) == upkFtp ? lkFTP : lkAbsolute;
  return kind;
}

// ClassifyLink reads the base's host alone, and the network-path rule its scheme.
TNimbLinkKind classify(const std::u16string& text, const std::u16string& base) {
  BaseParts& parts = basePartsOf(base);
  thread_local mv::RecentResults<TNimbLinkKind, kKeptResults, std::string> recent(kKeptKindBytes);
  if (!recent.Sampled()) return classifyNow(text, base);
  if (!parts.kindDone) {
    std::u16string context = u"K";
    appendBytes(context, mv::ansiUpper(mv::url::host(parts.ansi, false, true)));
    context += Libraries.UrlProtocol(base) == upkFtp ? u'F' : u'-';
    parts.kindContext = contextNumber(context);
    parts.kindDone = true;
  }
  thread_local std::string key;
  makeKey(key, parts.kindContext, text);
  if (const TNimbLinkKind* known = recent.Find(key)) return *known;
  return recent.Put(key, classifyNow(text, base));
}

bool isNetworkPath(const std::u16string& text) { return text.starts_with(u"//"); }

std::u16string networkPathScheme(const std::u16string& base) {
  switch (Libraries.UrlProtocol(base)) {
    case upkHttps: return u"https";
    case upkFtp: return u"ftp";
    default: return u"http";
  }
}

// An absolute text in the one spelling of its server and path; a network path
// ("//host/x") in that of its base's scheme.
std::u16string serverSpelling(std::u16string text, const std::u16string& base) {
  if (!isNetworkPath(text)) return mv::url::serverSpelling(text);
  const std::u16string scheme = networkPathScheme(base) + u":";
  return mv::url::serverSpelling(scheme + text).substr(scheme.size());
}

bool startsWithMailto(const std::u16string& text) {
  static constexpr std::u16string_view kMailto = u"MAILTO:";
  if (text.size() < kMailto.size()) return false;
  for (size_t i = 0; i < kMailto.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    if (c != kMailto[i]) return false;
  }
  return true;
}

// The key of a relative or rooted text's URL, false when none is kept for it:
// ResolveLink reads the host, and of the base's path after it (before "?" or
// "#") nothing for a text from the root ("/x"), the folder for a text that
// starts with another ASCII character, and all of it otherwise ("?q", "#f", a
// non-ASCII start: such a text is the page's own).
bool urlKey(std::string& Key, BaseParts& Parts, TNimbLinkKind Kind, const std::u16string& Text) {
  const char16_t first = Text.front();
  const bool rooted = first == u'/';
  if (!rooted && (first >= 0x80 || first == u'?' || first == u'#')) return false;
  if (!Parts.urlDone) {
    for (int k = 0; k < 2; ++k) {
      const std::u16string& from = k == 0 ? Parts.page : Parts.base;
      // The base up to its folder's last "/" as it is written (all of it before
      // "?" or "#" when it has no path).
      const std::u16string_view cut = std::u16string_view(from).substr(0, from.find_first_of(u"?#"));
      const std::size_t authority = cut.find(u"://");
      const bool hasPath = cut.find(u'/', authority == std::u16string_view::npos ? 0 : authority + 3) !=
                           std::u16string_view::npos;
      std::u16string context = {char16_t(k == 0 ? u'r' : u'R')};
      context += Parts.host;
      Parts.rootContext[k] = contextNumber(context + u'/');
      context += hasPath ? u'S' : u'N';
      context += cut.substr(0, hasPath ? cut.rfind(u'/') + 1 : cut.size());
      Parts.folderContext[k] = contextNumber(context);
    }
    Parts.urlDone = true;
  }
  const int k = Kind == lkRelative ? 0 : 1;
  makeKey(Key, rooted ? Parts.rootContext[k] : Parts.folderContext[k], Text);
  return true;
}

std::u16string deriveURL(TNimbLinkKind kind, const std::u16string& text, const std::u16string& base) {
  switch (kind) {
    case lkRelative:
    case lkRooted: {
      if (text.empty()) return {};
      BaseParts& parts = basePartsOf(base);
      if (!parts.hostDone) {
        parts.host = Libraries.UrlHost(base, false, true);
        parts.page = Libraries.StripQueryAndFragment(base);
        const std::size_t hostSize = parts.host.size();
        parts.ansiHost = mv::urlTextToAnsi(parts.host);
        parts.ansiBasePath = mv::urlTextToAnsi(std::u16string_view(base).substr(std::min(hostSize, base.size())));
        parts.ansiPagePath =
            mv::urlTextToAnsi(std::u16string_view(parts.page).substr(std::min(hostSize, parts.page.size())));
        parts.hostDone = true;
      }
      const std::string& fromPath = kind == lkRelative ? parts.ansiPagePath : parts.ansiBasePath;
      // The URLs kept in one or two bytes a character.
      thread_local mv::RecentResults<mv::TLinkTexts, kKeptResults, std::string> recent(kKeptURLBytes);
      thread_local std::string key;
      if (!recent.Sampled() || !urlKey(key, parts, kind, text))
        return Libraries.ResolveAndNormalize(parts.ansiHost, fromPath, text);
      if (const mv::TLinkTexts* known = recent.Find(key)) return known->Text();
      std::u16string url = Libraries.ResolveAndNormalize(parts.ansiHost, fromPath, text);
      mv::TLinkTexts kept = mv::TLinkTexts::Make(url);
      const std::size_t bytes = kept.Bytes();
      recent.Put(key, std::move(kept), bytes);
      return url;
    }
    case lkAbsolute:
    case lkFTP:
      return isNetworkPath(text) ? networkPathScheme(base) + u":" + text : text;
    case lkMail: {
      std::u16string address = startsWithMailto(text) ? text.substr(7) : text;
      if (address.find(u'?') != std::u16string::npos)
        address = Libraries.StripQueryAndFragment(address);
      return address;
    }
    case lkAnchor:
      return base;
    case lkScript:
    case lkEmpty:
    default:
      return {};
  }
}

}  // namespace

namespace mv {

struct TSharedText::Block {
  explicit Block(std::u16string_view Value) : text(Value) {}
  std::atomic<std::uint32_t> refs{1};
  const std::u16string text;
};

void TSharedText::retain(Block* B) noexcept {
  if (B != nullptr) B->refs.fetch_add(1, std::memory_order_relaxed);
}

void TSharedText::release(Block* B) noexcept {
  if (B != nullptr && B->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete B;
}

TSharedText& TSharedText::operator=(const TSharedText& Other) noexcept {
  retain(Other.block_);
  release(block_);
  block_ = Other.block_;
  return *this;
}

const std::u16string& TSharedText::Get() const {
  static const std::u16string empty;
  return block_ != nullptr ? block_->text : empty;
}

void TSharedText::Set(std::u16string_view Value) {
  if (block_ != nullptr && block_->text == Value) return;
  if (Value.empty()) {
    release(block_);
    block_ = nullptr;
    return;
  }
  // The last texts this thread set: a crawl sets a handful of values over and
  // over (a fetch sets the server's content type, then the stored one).
  struct Recent {
    TSharedText texts[16];
    unsigned next = 0;
  };
  thread_local Recent recent;
  for (const TSharedText& text : recent.texts)
    if (text.block_ != nullptr && text.block_->text == Value) {
      *this = text;
      return;
    }
  Block* made = new Block(Value);
  release(block_);
  block_ = made;
  recent.texts[recent.next++ % std::size(recent.texts)] = *this;
}

struct TLinkTexts::Block {
  std::atomic<std::uint32_t> refs{1};
  std::uint32_t textLength = 0;
  // The characters of a URL stored after the text; or, when composed, the
  // characters of the base before the text.
  std::uint32_t urlLength = 0;
  bool wide = false, hasURL = false, composed = false;

  std::size_t unit() const { return wide ? 2 : 1; }
  const unsigned char* chars() const { return reinterpret_cast<const unsigned char*>(this + 1); }
  unsigned char* chars() { return reinterpret_cast<unsigned char*>(this + 1); }
  void append(std::u16string& To, std::size_t From, std::size_t Length) const {
    const std::size_t at = To.size();
    To.resize(at + Length);
    if (wide)
      std::memcpy(To.data() + at, chars() + From * 2, Length * 2);
    else
      std::copy_n(chars() + From, Length, To.data() + at);
  }
  void store(std::size_t At, std::u16string_view Value) {
    if (wide)
      std::memcpy(chars() + At * 2, Value.data(), Value.size() * 2);
    else
      for (std::size_t i = 0; i < Value.size(); ++i) chars()[At + i] = static_cast<unsigned char>(Value[i]);
  }
};

namespace {

bool fitsInBytes(std::u16string_view Value) {
  return std::all_of(Value.begin(), Value.end(), [](char16_t c) { return c <= 0xFF; });
}

std::uint32_t textLength(std::size_t Length) {
  if (Length > UINT32_MAX / 2) throw std::length_error("link text too long");
  return std::uint32_t(Length);
}

}  // namespace

void TLinkTexts::retain(Block* B) noexcept {
  if (B != nullptr) B->refs.fetch_add(1, std::memory_order_relaxed);
}

void TLinkTexts::release(Block* B) noexcept {
  if (B != nullptr && B->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    B->~Block();
    ::operator delete(B);
  }
}

TLinkTexts& TLinkTexts::operator=(const TLinkTexts& Other) noexcept {
  retain(Other.block_);
  release(block_);
  block_ = Other.block_;
  return *this;
}

TLinkTexts TLinkTexts::Make(std::u16string_view Text) {
  TLinkTexts made;
  if (Text.empty()) return made;
  const bool wide = !fitsInBytes(Text);
  const std::uint32_t length = textLength(Text.size());
  made.block_ = new (::operator new(sizeof(Block) + Text.size() * (wide ? 2 : 1))) Block;
  made.block_->textLength = length;
  made.block_->wide = wide;
  made.block_->store(0, Text);
  return made;
}

TLinkTexts TLinkTexts::Make(std::u16string_view Text, std::u16string_view URL, std::u16string_view Base) {
  // Composed when the URL is the start of the base followed by the text.
  const std::size_t from = URL.size() - std::min(URL.size(), Text.size());
  const bool composed = URL.size() >= Text.size() && URL.substr(from) == Text && from <= Base.size() &&
                        URL.substr(0, from) == Base.substr(0, from);
  const std::u16string_view stored = composed ? std::u16string_view() : URL;
  const bool wide = !fitsInBytes(Text) || !fitsInBytes(stored);
  const std::uint32_t length = textLength(Text.size());
  const std::uint32_t urlLength = textLength(composed ? from : stored.size());
  TLinkTexts made;
  made.block_ = new (::operator new(sizeof(Block) + (Text.size() + stored.size()) * (wide ? 2 : 1))) Block;
  made.block_->textLength = length;
  made.block_->urlLength = urlLength;
  made.block_->wide = wide;
  made.block_->hasURL = true;
  made.block_->composed = composed;
  made.block_->store(0, Text);
  made.block_->store(Text.size(), stored);
  return made;
}

std::u16string TLinkTexts::Text() const {
  std::u16string text;
  if (block_ != nullptr) block_->append(text, 0, block_->textLength);
  return text;
}

std::size_t TLinkTexts::Bytes() const {
  if (block_ == nullptr) return 0;
  return sizeof(Block) + (block_->textLength + (block_->composed ? 0 : block_->urlLength)) * block_->unit();
}

bool TLinkTexts::TextEmpty() const { return block_ == nullptr || block_->textLength == 0; }

bool TLinkTexts::HasURL() const { return block_ != nullptr && block_->hasURL; }

std::u16string TLinkTexts::URL(std::u16string_view Base) const {
  std::u16string url;
  if (!HasURL()) return url;
  if (block_->composed) {
    url.reserve(block_->urlLength + block_->textLength);
    url.assign(Base.substr(0, block_->urlLength));
    block_->append(url, 0, block_->textLength);
  } else {
    block_->append(url, block_->textLength, block_->urlLength);
  }
  return url;
}

TLinkTexts TLinkTexts::WithoutURL() const { return HasURL() ? Make(Text()) : *this; }

}  // namespace mv

// The links of one page, made one after the other on one thread, share one
// copy of their base URL.
TNimbLink::TNimbLink(const std::u16string& BaseURL) { baseURL_.Set(BaseURL); }

PNimbLink TNimbLink::Create(const std::u16string& BaseURL) {
  return std::make_shared<TNimbLink>(BaseURL);
}

PNimbLink TNimbLink::CreateFrom(const TNimbLink& Source) {
  PNimbLink link = Create(std::u16string());
  // The copy shares its source's base text.
  std::lock_guard<std::mutex> guard(Source.textMutex());
  link->baseURL_ = Source.baseURL_;
  return link;
}

void TNimbLink::clearDerivedLocked() { texts_ = texts_.WithoutURL(); }

void TNimbLink::storeText(std::u16string Text, bool Strip, bool SchemeWritten) {
  {
    std::lock_guard<std::mutex> guard(textMutex());
    if (Strip) {
      if (Text.starts_with(u"./")) Text.erase(0, 2);
      for (char16_t quote : {u'"', u'\''}) {
        if (!Text.empty() && Text.front() == quote) {
          Text.erase(0, 1);
          if (!Text.empty() && Text.back() == quote) Text.pop_back();
        }
      }
      // A path whose first segment holds a ":" (written "./a:b" or "a%3Ab")
      // keeps its "./": read alone it would name a scheme.
      if (!SchemeWritten && mv::url::startsWithScheme(Text)) Text.insert(0, u"./");
    }
    if (!baseURL_.Get().empty() && !Text.empty()) linkKind_ = classify(Text, baseURL_.Get());
    if (Strip && (linkKind_ == lkAbsolute || linkKind_ == lkFTP))
      Text = serverSpelling(std::move(Text), baseURL_.Get());
    // The URLs follow the new text, and the index re-keys the link by them.
    texts_ = mv::TLinkTexts::Make(Text);
  }
  rekey();
}

void TNimbLink::rekey() {
  if (TLinksIndexEntry* entry = indexEntry_) entry->Index->Reindex(*this);
}

std::mutex& TNimbLink::textMutex() const {
  struct alignas(64) Lock {
    std::mutex mutex;
  };
  static Lock locks[256];
  const auto at = reinterpret_cast<std::uintptr_t>(this);
  return locks[((at >> 6) ^ (at >> 14)) % 256].mutex;
}

namespace {

// "http://host" and "http://host?q" name the server's root as "http://host/" does
// (browsers ask for "/"): one spelling, so one link.
void addRootPath(std::u16string& Text) {
  std::size_t from = 0;
  for (std::u16string_view scheme : {u"http://", u"https://", u"ftp://"}) {
    if (Text.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), Text.begin(),
                   [](char16_t a, char16_t b) { return a == (b >= u'A' && b <= u'Z' ? b + 32 : b); })) {
      from = scheme.size();
      break;
    }
  }
  if (from == 0 || from == Text.size()) return;  // no server named
  const std::size_t end = Text.find_first_of(u"/?#", from);
  if (end == from) return;
  if (end == std::u16string::npos)
    Text += u'/';
  else if (Text[end] != u'/')
    Text.insert(end, 1, u'/');
}

}  // namespace

void TNimbLink::SetLinkText(const std::u16string& Text) {
  // Read as a browser reads a link: tabs and line ends taken out, a backslash
  // before the query a "/" (unless the link names a scheme of its own).
  std::u16string text = Text;
  std::erase_if(text, [](char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r'; });
  std::u16string_view written(text);
  if (!written.empty() && (written.front() == u'"' || written.front() == u'\'')) written.remove_prefix(1);
  // A scheme is what the link begins with as written, before its escapes are read.
  const bool schemeWritten = mv::url::startsWithScheme(written);
  const std::string scheme =
      schemeWritten ? mv::asciiLower(mv::urlTextToAnsi(written.substr(0, written.find(u':')))) : std::string();
  if (scheme.empty() || scheme == "http" || scheme == "https" || scheme == "ftp")
    for (char16_t& c : text) {
      if (c == u'?' || c == u'#') break;
      if (c == u'\\') c = u'/';
    }
  // Raises before anything changed.
  std::u16string decoded = mv::safecall([&] { return mv::url::decodeLinkText(text); });
  if (schemeWritten) addRootPath(decoded);
  OwnerLock lock(*this, OwnerLock::Write, true);
  storeText(std::move(decoded), true, schemeWritten);
}

void TNimbLink::SetStoredLinkText(const std::u16string& Text) {
  OwnerLock lock(*this, OwnerLock::Write, true);
  storeText(Text, false, true);
}

void TNimbLink::SetResolvedText(std::u16string Text, TNimbLinkKind Kind, std::u16string URL) {
  OwnerLock lock(*this, OwnerLock::Write, true);
  {
    std::lock_guard<std::mutex> guard(textMutex());
    linkKind_ = Kind;
    texts_ = mv::TLinkTexts::Make(Text, URL, baseURL_.Get());
  }
  rekey();
}

void TNimbLink::Assign(const TNimbLink& Source) {
  OwnerLock own(*this, OwnerLock::Write, false);
  OwnerLock source(Source, OwnerLock::Read, false);
  mv::TLinkTexts texts;
  TNimbLinkKind kind;
  mv::TSharedText base;
  {
    std::lock_guard<std::mutex> guard(Source.textMutex());
    texts = Source.texts_;
    kind = Source.linkKind_;
    base = Source.baseURL_;
  }
  ElementKind = Source.ElementKind;
  TreeNode.store(Source.TreeNode.load());
  Size.store(Source.Size.load());
  if (&Source != this) {
    contentType_ = Source.contentType_;
    errorText_ = Source.errorText_;
    reason_ = Source.reason_;
  }
  Date = Source.Date;
  Level.store(Source.Level.load());
  {
    std::lock_guard<std::mutex> guard(textMutex());
    // The stored text is taken as it is: stripping "./" or quotes again would
    // give the copy another URL than its source. Its kind follows this link's base.
    linkKind_ = kind;
    if (!baseURL_.Get().empty() && !texts.TextEmpty()) linkKind_ = classify(texts.Text(), baseURL_.Get());
    // A copy with its source's base keeps the URL derived already.
    const bool sameURL = texts.HasURL() && linkKind_ == kind && baseURL_.Get() == base.Get();
    texts_ = sameURL ? texts : texts.WithoutURL();
  }
  rekey();
}

std::u16string TNimbLink::BaseURL() const {
  std::lock_guard<std::mutex> guard(textMutex());
  return baseURL_.Get();
}

template <class Change>
void TNimbLink::changeAndRekey(Change change) {
  OwnerLock lock(*this, OwnerLock::Write, true);
  {
    std::lock_guard<std::mutex> guard(textMutex());
    change();
    clearDerivedLocked();
  }
  rekey();
}

void TNimbLink::SetBaseURL(const std::u16string& Value) {
  changeAndRekey([&] { baseURL_.Set(Value); });
}

std::u16string TNimbLink::LinkText() const {
  std::lock_guard<std::mutex> guard(textMutex());
  return texts_.Text();
}

TNimbLinkKind TNimbLink::LinkKind() const {
  std::lock_guard<std::mutex> guard(textMutex());
  return linkKind_;
}

void TNimbLink::SetLinkKind(TNimbLinkKind Value) {
  changeAndRekey([&] { linkKind_ = Value; });
}

std::u16string TNimbLink::keptURL() const {
  const std::u16string& base = baseURL_.Get();
  if (texts_.HasURL()) return texts_.URL(base);
  const std::u16string text = texts_.Text();
  std::u16string url = deriveURL(linkKind_, text, base);
  texts_ = mv::TLinkTexts::Make(text, url, base);
  return url;
}

std::u16string TNimbLink::URL() const {
  std::lock_guard<std::mutex> guard(textMutex());
  return keptURL();
}

bool TNimbLink::TryURLAndBaseURL(std::u16string& URL, std::u16string& BaseURL) const {
  if (!mv::tryLockBriefly(textMutex())) return false;
  std::unique_lock<std::mutex> guard(textMutex(), std::adopt_lock);
  URL = keptURL();
  BaseURL = baseURL_.Get();
  return true;
}

// Derived on each read: few callers ask, and a cached copy would cost every link.
std::u16string TNimbLink::RelativeLink() const {
  std::lock_guard<std::mutex> guard(textMutex());
  switch (linkKind_) {
    case lkRelative:
      return texts_.Text();
    case lkRooted:
    case lkAbsolute:
      return Libraries.MakeRelativeUrl(Libraries.StripQueryAndFragment(baseURL_.Get()),
                                       deriveURL(linkKind_, texts_.Text(), baseURL_.Get()), u"index.htm", false);
    default:
      return {};
  }
}

std::u16string TNimbLink::ServerPath() const {
  std::lock_guard<std::mutex> guard(textMutex());
  switch (linkKind_) {
    case lkRelative:
    case lkAbsolute:
    case lkAnchor:
      return Libraries.UrlServerPath(deriveURL(linkKind_, texts_.Text(), baseURL_.Get()));
    case lkRooted:
      return texts_.Text();
    default:
      return {};
  }
}
