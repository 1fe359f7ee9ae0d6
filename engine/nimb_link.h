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
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/engine_enums.h"
#include "foundation/url_toolbox.h"
#include "options/config_values.h"

class TNimbLink;
class TNimbBaseLinks;
struct TLinksIndexEntry;

using PNimbLink = std::shared_ptr<TNimbLink>;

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
  std::u16string RelativeLink() const;  // from the base page to the target
  std::u16string ServerPath() const;    // the target's path after the host

  // The list that holds the link; nullptr while it is in none.
  TNimbBaseLinks* Owner() const { return owner_.load(std::memory_order_acquire); }
  // Its entry in the owner's index; read and written under the index's lock.
  TLinksIndexEntry* IndexEntry() const { return indexEntry_; }

  // Set by an index while the link is in it; fired when the text changes. Read and
  // written under the owner's write lock.
  std::function<void(TNimbLink& Sender)> OnURLChange;

  TNimbPublishedTagsKind ElementKind = eptAnchor;  // element the link was found in
  std::atomic<void*> TreeNode{nullptr};            // view row showing the link
  std::atomic<std::int64_t> Size{0};               // bytes of the fetched resource
  std::u16string ContentType;
  std::u16string ErrorText;  // why the fetch failed
  std::u16string Reason;     // why the link was ignored
  mv::TDateTime Date = 0;
  std::atomic<std::int32_t> Level{0};  // 0 for starting URLs

private:
  friend class TNimbBaseLinks;
  friend class TLinksIndex;

  // Stores a decoded text (with Strip, without a leading "./" and surrounding
  // quotes), classifies it and fires OnURLChange. The caller holds the owner's lock.
  void storeText(std::u16string Text, bool Strip);
  void clearDerivedLocked();
  // Runs change under the text lock (and the indexed owner's write lock), clears
  // the derived URLs and fires OnURLChange.
  template <class Change>
  void changeAndRekey(Change change);
  void setOwner(TNimbBaseLinks* Owner) { owner_.store(Owner, std::memory_order_release); }

  mutable std::mutex textMutex_;  // guards the fields below
  // Never null; one text shared by the links of a page and their copies.
  std::shared_ptr<const std::u16string> baseURL_;
  std::u16string linkText_;
  TNimbLinkKind linkKind_ = lkRelative;
  mutable bool urlDone_ = false;
  mutable std::u16string url_;

  std::atomic<TNimbBaseLinks*> owner_{nullptr};
  TLinksIndexEntry* indexEntry_ = nullptr;
};
