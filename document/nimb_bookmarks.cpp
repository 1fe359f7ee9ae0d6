/*
 * Edits the bookmark tree in memory, carries it to and from the project's container, and lists the
 * stored pages it points at. A hidden root folder owns the tree through the child lists, while
 * Parent is a plain pointer back that has to be set at each insertion. Delete and CopyOrMove both
 * reduce their input to the topmost chosen nodes, in depth-first order, before they detach
 * anything. Loading parses into a fresh root and swaps it in afterwards, so a stream that raises
 * leaves the old tree and its Changed flag alone.
 */
#include "document/nimb_bookmarks.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "document/nimb_document.h"
#include "document/project_file.h"
#include "engine/nimb_download.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "storage/vault_storage.h"

namespace mv {
namespace {

// A bookmark stream larger than this is refused before it is read.
constexpr int64_t kMaxBookmarksFileSize = int64_t(64) << 20;

// Lists a node before its children and leaves out the starting node, so from the root index 0 is
// the first top-level node. For F1 { a, b }, d the order is F1, a, b, d.
void depthFirst(const TNimbBookmarkNode& node, std::vector<TNimbBookmarkNode*>& out) {
  for (const auto& child : node.Children) {
    out.push_back(child.get());
    depthFirst(*child, out);
  }
}

// Hands the node over with everything below it; it must have a parent, so the root cannot be
// passed. The position is looked up while the slot still holds the pointer, because Index compares
// addresses.
std::unique_ptr<TNimbBookmarkNode> detach(TNimbBookmarkNode& node) {
  TNimbBookmarkNode& parent = *node.Parent;
  auto it = parent.Children.begin() + std::ptrdiff_t(node.Index());
  std::unique_ptr<TNimbBookmarkNode> owned = std::move(*it);
  parent.Children.erase(it);
  owned->Parent = nullptr;
  return owned;
}

bool containsHtml(const std::u16string& type) { return asciiUpper(utf16ToAnsi(type)).find("TEXT/HTML") != std::string::npos; }

}  // namespace

std::unique_ptr<TNimbBookmarkNode> TNimbBookmarkNode::Clone() const {
  auto copy = std::make_unique<TNimbBookmarkNode>();
  copy->Name = Name;
  copy->URL = URL;
  copy->IsFolder = IsFolder;
  copy->Height = Height;
  copy->States = States;
  copy->Align = Align;
  copy->CheckState = CheckState;
  copy->CheckType = CheckType;
  for (const auto& child : Children) {
    copy->Children.push_back(child->Clone());
    // Clone returns a node without a parent, so the link upward is set here; only the topmost copy
    // keeps none.
    copy->Children.back()->Parent = copy.get();
  }
  return copy;
}

size_t TNimbBookmarkNode::Index() const {
  if (!Parent) return 0;
  for (size_t i = 0; i < Parent->Children.size(); ++i)
    if (Parent->Children[i].get() == this) return i;
  return 0;
}

bool TNimbBookmarkNode::Holds(const TNimbBookmarkNode* Node) const {
  for (; Node; Node = Node->Parent)
    if (Node == this) return true;
  return false;
}

TBookmarkDropEffect BookmarkDropEffect(bool Ctrl, bool Alt, bool Shift) {
  return Ctrl && !Alt && !Shift ? TBookmarkDropEffect::Copy : TBookmarkDropEffect::Move;
}

int CompareBookmarks(const TNimbBookmarkNode& A, const TNimbBookmarkNode& B) {
  if (A.IsFolder != B.IsFolder) return A.IsFolder ? -1 : 1;
  const int c = A.Name.compare(B.Name);  // bytes as unsigned characters
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Null as a folder stands for the root in AddBookmark, which refuses a parent that is not a
// folder, so the root has to be one.
TNimbBookmarks::TNimbBookmarks() : root_(std::make_unique<TNimbBookmarkNode>()) { root_->IsFolder = true; }

TNimbBookmarks::~TNimbBookmarks() = default;

TNimbBookmarkNode* TNimbBookmarks::AddBookmark(TNimbBookmarkNode* Folder, const std::string& Name,
                                               const std::string& URL) {
  TNimbBookmarkNode& parent = Folder ? *Folder : *root_;
  if (!parent.IsFolder) return nullptr;
  auto node = std::make_unique<TNimbBookmarkNode>();
  node->Name = Name;
  node->URL = URL;
  node->Parent = &parent;
  parent.Children.push_back(std::move(node));
  changed_ = true;
  // The local pointer was moved away, so the address is read back from the list. It stays valid
  // when the list grows, because the nodes are allocated on their own.
  return parent.Children.back().get();
}

TNimbBookmarkNode* TNimbBookmarks::NewFolder(TNimbBookmarkNode* Folder, const std::string& Name) {
  TNimbBookmarkNode* node = AddBookmark(Folder, Name, "");
  if (node) node->IsFolder = true;
  return node;
}

void TNimbBookmarks::Delete(const std::vector<TNimbBookmarkNode*>& Nodes) {
  // Every node first, then those that are still in the tree: a node below a
  // deleted one is gone with it.
  std::vector<TNimbBookmarkNode*> order = AllNodes();
  std::unordered_set<TNimbBookmarkNode*> wanted(Nodes.begin(), Nodes.end());
  std::vector<TNimbBookmarkNode*> top;
  for (TNimbBookmarkNode* n : order) {
    if (!wanted.count(n)) continue;
    bool under = false;
    // The whole chain is checked: with F and F/G/x given, x is left out although G itself was not
    // chosen. Otherwise x would be detached after F had been destroyed with it.
    for (TNimbBookmarkNode* p = n->Parent; p; p = p->Parent) under = under || wanted.count(p) > 0;
    if (!under) top.push_back(n);
  }
  // The returned owner is discarded, which destroys the subtree; pointers the caller holds into it
  // are dead from here.
  for (TNimbBookmarkNode* n : top) detach(*n);
  changed_ = true;
}

void TNimbBookmarks::Rename(TNimbBookmarkNode& Node, const std::string& Name) {
  Node.Name = Name;
  changed_ = true;
}

void TNimbBookmarks::CopyOrMove(const std::vector<TNimbBookmarkNode*>& Nodes, TNimbBookmarkNode& Target,
                                TBookmarkAttach Attach, TBookmarkDropEffect Effect) {
  changed_ = true;
  if (Attach == TBookmarkAttach::LastChild && !Target.IsFolder) return;
  // The root has no parent, so there is no place before or after it.
  if (Attach != TBookmarkAttach::LastChild && !Target.Parent) return;
  const bool move = Effect == TBookmarkDropEffect::Move;
  std::unordered_set<TNimbBookmarkNode*> wanted(Nodes.begin(), Nodes.end());
  std::vector<TNimbBookmarkNode*> chosen;
  for (TNimbBookmarkNode* n : AllNodes()) {
    if (!wanted.count(n)) continue;
    bool under = false;
    for (TNimbBookmarkNode* p = n->Parent; p; p = p->Parent) under = under || wanted.count(p) > 0;
    if (under) continue;                    // goes with its ancestor
    // Detaching a folder that holds the target would take the target out of the tree along with
    // it. Copies are let through, since a copy leaves the target where it is.
    if (move && n->Holds(&Target)) continue;  // never into itself
    chosen.push_back(n);
  }
  // The copies are taken before anything moves, so a folder copied into itself
  // holds its old content once.
  std::vector<std::unique_ptr<TNimbBookmarkNode>> placed;
  // Moved nodes leave their old places before any position is worked out, so the indexes below
  // already count the shortened lists.
  for (TNimbBookmarkNode* n : chosen) placed.push_back(move ? detach(*n) : n->Clone());
  TNimbBookmarkNode* after = nullptr;  // the last node placed, for the next one
  for (auto& owned : placed) {
    TNimbBookmarkNode* raw = owned.get();
    TNimbBookmarkNode* parent = Attach == TBookmarkAttach::LastChild ? &Target : Target.Parent;
    size_t at = 0;
    // Each further node goes right behind the last one, which keeps tree order. With a and d
    // dropped before c at index 0, a lands at 0, d at 1, and c ends at 2.
    if (after) {
      at = after->Index() + 1;
    } else if (Attach == TBookmarkAttach::LastChild) {
      at = parent->Children.size();
    } else {
      at = Target.Index() + (Attach == TBookmarkAttach::After ? 1 : 0);
    }
    owned->Parent = parent;
    parent->Children.insert(parent->Children.begin() + std::ptrdiff_t(at), std::move(owned));
    after = raw;
  }
}

void TNimbBookmarks::Sort(TNimbBookmarkNode* Node, bool Recursive) {
  TNimbBookmarkNode& n = Node ? *Node : *root_;
  // Stable, so nodes of the same kind and name keep their order.
  std::stable_sort(n.Children.begin(), n.Children.end(),
                   [](const auto& a, const auto& b) { return CompareBookmarks(*a, *b) < 0; });
  if (Recursive)
    for (auto& child : n.Children)
      if (child->IsFolder) Sort(child.get(), true);
}

TNimbBookmarkNode* TNimbBookmarks::NodeAt(size_t AbsoluteIndex) {
  std::vector<TNimbBookmarkNode*> all = AllNodes();
  return AbsoluteIndex < all.size() ? all[AbsoluteIndex] : nullptr;
}

std::vector<TNimbBookmarkNode*> TNimbBookmarks::AllNodes() const {
  std::vector<TNimbBookmarkNode*> out;
  depthFirst(*root_, out);
  return out;
}

void TNimbBookmarks::LoadFromStream(std::string_view Bytes) {
  auto fresh = std::make_unique<TNimbBookmarkNode>();
  fresh->IsFolder = true;
  ReadBookmarksStream(Bytes, *fresh);
  root_ = std::move(fresh);
  changed_ = false;
}

std::string TNimbBookmarks::SaveToStream() const { return WriteBookmarksStream(*root_); }

void TNimbBookmarks::LoadFromFile(TVaultStorage& Container, const std::u16string& FileName) {
  if (!Container.Active() || !Container.FileExists(FileName)) return;
  std::string bytes;
  {
    TVaultStream stream(Container, FileName, 0x20);
    const int64_t size = stream.GetSize64();
    // Checked before the buffer is allocated; the 64 MiB limit also keeps the size within the
    // int32_t that ReadBuffer is given.
    if (size > kMaxBookmarksFileSize) throw EBookmarksError("The bookmarks are damaged: the file is too large");
    bytes.resize(size_t(size));
    if (size > 0) stream.ReadBuffer(bytes.data(), int32_t(size));
    stream.Close();
  }
  // Read here, in the loading thread; the tree is replaced where the user
  // changes it.
  auto fresh = std::make_unique<TNimbBookmarkNode>();
  fresh->IsFolder = true;
  ReadBookmarksStream(bytes, *fresh);
  // The block works on this function's locals by reference, so it has to have run before invoke
  // returns.
  mainThreadInvoker().invoke([&] {
    root_ = std::move(fresh);
    changed_ = false;
  });
}

void TNimbBookmarks::SaveToFile(TVaultStorage& Container, const std::u16string& FileName) {
  std::string bytes;
  mainThreadInvoker().invoke([&] { bytes = SaveToStream(); });
  // Written beside the stored bookmarks and moved over them: a failed write
  // keeps them.
  WriteStorageFile(Container, bytes, FileName, false);
  // Reached only when the write went through; after a raise Changed stays as it was.
  mainThreadInvoker().invoke([&] { changed_ = false; });
}

void TNimbBookmarks::CollectOfflineURLs(std::vector<std::string>& List, bool WithPageLinks,
                                        const TNimbBookmarkNode* Node) const {
  TNimbDownload* download = NimbDownload;
  if (!download) return;
  // Without a document the pages themselves are still listed, but not their links.
  auto* document = download->ProjectDocument();
  std::vector<TNimbBookmarkNode*> nodes;
  depthFirst(Node ? *Node : *root_, nodes);
  for (const TNimbBookmarkNode* n : nodes) {
    if (n->IsFolder || n->URL.compare(0, kOfflinePrefix.size(), kOfflinePrefix) != 0) continue;
    const std::string site = n->URL.substr(kOfflinePrefix.size());
    const std::u16string siteURL = ansiToUtf16(site);
    if (download->Ready.IndexOf(siteURL) < 0) continue;
    List.push_back(site);
    if (!WithPageLinks || !document || !containsHtml(document->GetContentType(siteURL))) continue;
    const std::optional<std::string> content = document->GetContent(siteURL);
    if (!content) continue;
    // Drops repeats within one page only; a link shared by two pages is appended for both.
    std::set<std::string> seen;
    for (const std::string& link : readStoredPage(*content).Links) {
      if (!seen.insert(link).second) continue;
      const std::u16string url = ansiToUtf16(link);
      if (download->Ready.IndexOf(url) >= 0 && !containsHtml(document->GetContentType(url))) List.push_back(link);
    }
  }
}

}  // namespace mv
