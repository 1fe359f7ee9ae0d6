#pragma once
// One URL known to the crawl engine: a starting URL, a link found in a page, a page
// being fetched or stored, a failed or ignored link, an e-mail address.
//
// Links are shared: a list holds a PNimbLink, and whoever takes one from a list (a
// delete handler, a fetcher, a pending event) keeps it alive after the list let go.
// The texts (base URL, link text, kind and the URLs derived from them) are guarded
// by the link itself; the other fields belong to whoever works on the link.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/engine_enums.h"
#include "foundation/url_toolbox.h"
#include "options/config_values.h"

class TNimbLink;
class TNimbBaseLinks;
struct TLinksIndexEntry;

using PNimbLink = std::shared_ptr<TNimbLink>;

namespace mv {

// A text many links hold the same value of (a base URL, a content type, a
// reason): one counted copy, which a thread gives again to the next link it
// sets to that value. An empty text takes no memory.
class TSharedText {
public:
  TSharedText() = default;
  TSharedText(const TSharedText& Other) noexcept : block_(Other.block_) { retain(block_); }
  TSharedText& operator=(const TSharedText& Other) noexcept;
  ~TSharedText() { release(block_); }

  const std::u16string& Get() const;
  void Set(std::u16string_view Value);

private:
  struct Block;
  static void retain(Block* B) noexcept;
  static void release(Block* B) noexcept;

  Block* block_ = nullptr;
};

// A link's stored text and the URL derived from it, in one counted block that
// the link's copies share; one byte a character when every character fits in
// one. A URL that is the start of the base URL followed by the text (the
// usual link) is not stored twice: it is put together on each read.
class TLinkTexts {
public:
  TLinkTexts() = default;
  TLinkTexts(const TLinkTexts& Other) noexcept : block_(Other.block_) { retain(block_); }
  TLinkTexts& operator=(const TLinkTexts& Other) noexcept;
  ~TLinkTexts() { release(block_); }

  // The text alone, or with its URL as derived against Base.
  static TLinkTexts Make(std::u16string_view Text);
  static TLinkTexts Make(std::u16string_view Text, std::u16string_view URL, std::u16string_view Base);

  std::u16string Text() const;
  bool TextEmpty() const;
  bool HasURL() const;
  // The URL kept (HasURL), against the base it was derived with.
  std::u16string URL(std::u16string_view Base) const;
  // The same text without the URL.
  TLinkTexts WithoutURL() const;
  // The bytes of its block (none when empty).
  std::size_t Bytes() const;

private:
  struct Block;
  static void retain(Block* B) noexcept;
  static void release(Block* B) noexcept;

  Block* block_ = nullptr;
};

}  // namespace mv

// The stored state of a link: the list it belongs to. 5 is not used; the Working
// list is never stored.
enum TNimbLinkState : std::uint8_t {
  lsReady = 0,
  lsQueue = 1,
  lsFailed = 2,
  lsIgnored = 3,
  lsEmail = 4,
  lsDeleted = 6,
};

class TNimbLink {
public:
  explicit TNimbLink(const std::u16string& BaseURL);
  TNimbLink(const TNimbLink&) = delete;
  TNimbLink& operator=(const TNimbLink&) = delete;

  static PNimbLink Create(const std::u16string& BaseURL);
  // A new link with Source's base URL only; the caller then calls Assign(Source).
  static PNimbLink CreateFrom(const TNimbLink& Source);

  // Copies the kind, the text (as stored, not decoded again) and the plain fields of
  // Source, under this link's owner's write lock and Source's owner's read lock.
  void Assign(const TNimbLink& Source);

  // Decodes the escapes a browser would (mv::url::decodeLinkText) and stores the text: a leading "./"
  // and one pair of surrounding double, then single quotes are dropped, and the
  // kind is classified against the base URL (a network path, "//host/x", is
  // absolute in the base's scheme). A bad escape raises the decoder's
  // error and leaves the link unchanged. Re-keys the link in its owner's index.
  void SetLinkText(const std::u16string& Text);
  // The text a link was stored with (a URL read back from a project), taken as
  // it is: decoding its escapes again would give it another URL.
  void SetStoredLinkText(const std::u16string& Text);
  // A text as stored, its kind and its URL as SetLinkText gave them to a link of
  // the same base: nothing is decoded, classified or derived again. Re-keys the
  // link in its owner's index.
  void SetResolvedText(std::u16string Text, TNimbLinkKind Kind, std::u16string URL);

  std::u16string BaseURL() const;
  // Clears the derived URLs; re-keys the link in its owner's index.
  void SetBaseURL(const std::u16string& Value);
  std::u16string LinkText() const;
  TNimbLinkKind LinkKind() const;
  // Clears the derived URLs; re-keys the link in its owner's index.
  void SetLinkKind(TNimbLinkKind Value);

  // Derived from the kind, the text and the base URL: the URL on first read, then
  // kept until one of them changes; the other two on each read.
  std::u16string URL() const;           // absolute URL (address alone for e-mail)
  // URL and BaseURL in one look, only when the text lock is free at once: the
  // main thread does not wait for a worker of low priority that holds it.
  bool TryURLAndBaseURL(std::u16string& URL, std::u16string& BaseURL) const;
  // Tests: holds the text lock, as a worker that lost its processor meanwhile.
  std::unique_lock<std::mutex> HoldTextLockForTest() const { return std::unique_lock<std::mutex>(textMutex()); }
  std::u16string RelativeLink() const;  // from the base page to the target
  std::u16string ServerPath() const;    // the target's path after the host

  // The list that holds the link; nullptr while it is in none.
  TNimbBaseLinks* Owner() const { return owner_.load(std::memory_order_acquire); }
  // Its entry in the owner's index, which re-keys it when its text changes; read
  // and written under the owner's write lock.
  TLinksIndexEntry* IndexEntry() const { return indexEntry_; }

  // Set and read by whoever works on the link, as its other plain fields.
  const std::u16string& ContentType() const { return contentType_.Get(); }
  void SetContentType(std::u16string_view Value) { contentType_.Set(Value); }
  // Why the fetch failed.
  const std::u16string& ErrorText() const { return errorText_.Get(); }
  void SetErrorText(std::u16string_view Value) { errorText_.Set(Value); }
  // Why the link was ignored.
  const std::u16string& Reason() const { return reason_.Get(); }
  void SetReason(std::u16string_view Value) { reason_.Set(Value); }

  std::atomic<void*> TreeNode{nullptr};  // view row showing the link
  std::atomic<std::int64_t> Size{0};     // bytes of the fetched resource
  mv::TDateTime Date = 0;
  std::atomic<std::int32_t> Level{0};              // 0 for starting URLs
  TNimbPublishedTagsKind ElementKind = eptAnchor;  // element the link was found in

private:
  friend class TNimbBaseLinks;
  friend class TLinksIndex;

  // Stores a decoded text (with Strip, without a leading "./" and surrounding
  // quotes, unless SchemeWritten is clear and the text would then read as a
  // scheme; an absolute one in the one spelling of its server), classifies it
  // and re-keys the link. The caller holds the owner's lock.
  void storeText(std::u16string Text, bool Strip, bool SchemeWritten);
  void clearDerivedLocked();
  // Runs change under the text lock (and the indexed owner's write lock), clears
  // the derived URLs and re-keys the link.
  template <class Change>
  void changeAndRekey(Change change);
  // Moves the link's entry to its new URL's key in the index that holds it.
  void rekey();
  void setOwner(TNimbBaseLinks* Owner) { owner_.store(Owner, std::memory_order_release); }
  // Guards the fields below; one of a fixed set of locks, shared with other links
  // (no thread holds two links' text locks at once).
  std::mutex& textMutex() const;
  // The URL, derived on first read and kept (under the text lock).
  std::u16string keptURL() const;

  // Guarded by the text lock, as the fields below it up to texts_; placed
  // here to share a word with the fields above.
  TNimbLinkKind linkKind_ = lkRelative;
  // One text shared by the links of a page and their copies.
  mv::TSharedText baseURL_;
  // The text and, once derived, the URL (under the text lock).
  mutable mv::TLinkTexts texts_;

  mv::TSharedText contentType_, errorText_, reason_;
  std::atomic<TNimbBaseLinks*> owner_{nullptr};
  TLinksIndexEntry* indexEntry_ = nullptr;
};
