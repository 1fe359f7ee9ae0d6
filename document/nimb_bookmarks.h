#pragma once
// The bookmark tree of a project: folders, and bookmarks with a caption and a
// URL. The project window's panel is a view over this model; the crawl
// controller loads and saves it with the project as "Bookmarks.dat". A bookmark
// of a stored page carries "(Offline)-" followed by the page's site URL.
//
// The tree is changed in the main thread only; LoadFromFile and SaveToFile may
// run in the document's load and save threads and reach the tree through the
// main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crawl_seams.h"
#include "foundation/exception.h"

class TNimbDownload;

namespace mv {

class ResourceModule;

// A damaged bookmark stream.
class EBookmarksError : public Exception {
public:
  using Exception::Exception;
};

// The view state bits a node keeps in the stream.
enum TBookmarkNodeState : uint16_t {
  bnsInitialized = 0x0001,
  bnsExpanded = 0x0020,
  bnsHasChildren = 0x0040,
  bnsVisible = 0x0080,
};
// Bits that are never written.
inline constexpr uint16_t kBookmarkStatesNotSaved = 0x2216;
inline constexpr int32_t kBookmarkDefaultHeight = 18;
inline constexpr uint8_t kBookmarkDefaultAlign = 50;

// The prefix of a bookmark that points at a stored page.
inline constexpr std::string_view kOfflinePrefix = "(Offline)-";

struct TNimbBookmarkNode {
  // 8-bit text.
  std::string Name;
  std::string URL;  // empty for a folder
  bool IsFolder = false;

  // The view's state, kept through a load and a save.
  int32_t Height = kBookmarkDefaultHeight;
  uint16_t States = bnsInitialized | bnsVisible;
  uint8_t Align = kBookmarkDefaultAlign;
  uint8_t CheckState = 0;
  uint8_t CheckType = 0;

  TNimbBookmarkNode* Parent = nullptr;  // the root has none
  std::vector<std::unique_ptr<TNimbBookmarkNode>> Children;

  // A deep copy without a parent.
  std::unique_ptr<TNimbBookmarkNode> Clone() const;
  // Position among the parent's children.
  size_t Index() const;
  // True when Node is this node or lies below it.
  bool Holds(const TNimbBookmarkNode* Node) const;
};

// Where copied or moved nodes go, relative to the target node.
enum class TBookmarkAttach : uint8_t { Before, After, LastChild };

// What a drop does, from the keys held: Ctrl alone copies, anything else moves
// (a link asked with Alt is carried out as a move).
enum class TBookmarkDropEffect : uint8_t { Copy, Move };
TBookmarkDropEffect BookmarkDropEffect(bool Ctrl, bool Alt, bool Shift);

// Folders before bookmarks, then names by character code: <0, 0 or >0.
int CompareBookmarks(const TNimbBookmarkNode& A, const TNimbBookmarkNode& B);

// "Bookmarks.dat": the stream of the tree below Root (Root's own fields are not
// written). Reading raises EBookmarksError for a damaged stream and fills Root
// only when the whole stream was read.
std::string WriteBookmarksStream(const TNimbBookmarkNode& Root);
void ReadBookmarksStream(std::string_view Bytes, TNimbBookmarkNode& Root);

// What an export hands to the bookmark page.
struct TBookmarkPageExport {
  // The images as numbered resources ("/995"...) rather than files.
  bool NumberedImages = false;
  // The exported file's local name of a site URL, or nullopt when the export
  // does not hold it.
  std::function<std::optional<std::string>(const std::string& SiteURL)> LocalName;
};

class TNimbBookmarks : public IBookmarks {
public:
  TNimbBookmarks();
  ~TNimbBookmarks() override;
  TNimbBookmarks(const TNimbBookmarks&) = delete;
  TNimbBookmarks& operator=(const TNimbBookmarks&) = delete;

  // The invisible root; its children are the top-level nodes.
  TNimbBookmarkNode& Root() { return *root_; }
  const TNimbBookmarkNode& Root() const { return *root_; }

  // Set by every change the user makes; false after a load or a save.
  bool Changed() const { return changed_; }
  void SetChanged(bool Value) { changed_ = Value; }

  // The project's crawl controller, through which the tree reaches the Ready
  // list, the document and the project name. Not owned.
  TNimbDownload* NimbDownload = nullptr;
  // Where the bookmark page's template comes from; none: the program's own
  // resources.
  const ResourceModule* Resources = nullptr;

  // A bookmark (or a folder) appended to Folder (the root for none); sets
  // Changed. Nothing when Folder is a bookmark.
  TNimbBookmarkNode* AddBookmark(TNimbBookmarkNode* Folder, const std::string& Name, const std::string& URL);
  TNimbBookmarkNode* NewFolder(TNimbBookmarkNode* Folder, const std::string& Name);
  // Removes the nodes (with everything below them); sets Changed.
  void Delete(const std::vector<TNimbBookmarkNode*>& Nodes);
  void Rename(TNimbBookmarkNode& Node, const std::string& Name);
  // Copies or moves Nodes, in tree order, to Attach of Target. A node below
  // another one of Nodes goes with it; a node is never moved into itself.
  // LastChild of a bookmark places nothing. Sets Changed in every case.
  void CopyOrMove(const std::vector<TNimbBookmarkNode*>& Nodes, TNimbBookmarkNode& Target, TBookmarkAttach Attach,
                  TBookmarkDropEffect Effect);
  // Sorts the children of Node (the root for none), and with Recursive every
  // folder below it, by CompareBookmarks.
  void Sort(TNimbBookmarkNode* Node = nullptr, bool Recursive = true);
  // The node at a depth-first index (0 is the first top-level node), or none.
  TNimbBookmarkNode* NodeAt(size_t AbsoluteIndex);
  // Every node in depth-first order.
  std::vector<TNimbBookmarkNode*> AllNodes() const;

  // Replaces the tree by the one in Bytes; Changed becomes false. Raises
  // EBookmarksError and keeps the tree when the stream is damaged.
  void LoadFromStream(std::string_view Bytes);
  std::string SaveToStream() const;

  // The container's FileName is read (a missing one leaves the tree as it is)
  // and the tree replaced in the main thread; Changed becomes false. Raises for
  // a damaged or unreadable file.
  void LoadFromFile(TVaultStorage& Container, const std::u16string& FileName) override;
  // The tree is written in the main thread into bytes that replace FileName in
  // the container; Changed becomes false. Raises when it cannot be written.
  void SaveToFile(TVaultStorage& Container, const std::u16string& FileName) override;

  // Appends to List the site URLs of the offline bookmarks below Node (the
  // whole tree for none) whose pages are in the Ready list, and with
  // WithPageLinks the links of such an HTML page that are in the Ready list and
  // are not HTML themselves. Nothing without a crawl controller or document.
  void CollectOfflineURLs(std::vector<std::string>& List, bool WithPageLinks,
                          const TNimbBookmarkNode* Node = nullptr) const;

  // The export's bookmark page: a script-built folding tree (ScriptMode) or an
  // HTML Help sitemap, appended to Lines. Raises when the page template is
  // missing.
  void WriteBookmarkPage(std::vector<std::string>& Lines, const TBookmarkPageExport& Export, bool ScriptMode) const;

private:
  std::unique_ptr<TNimbBookmarkNode> root_;
  bool changed_ = false;
};

}  // namespace mv
