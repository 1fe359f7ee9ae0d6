#include "document/tree_updater.h"

#include <algorithm>

#include "document/project_file.h"
#include "document/tree_blob.h"
#include "foundation/ansi.h"
#include "foundation/brief_lock.h"
#include "foundation/deferred_release.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/named_thread.h"
#include "foundation/url_toolbox.h"
#include "storage/vault_storage.h"

namespace mv {

namespace {

// The lock shared by all updaters.
std::mutex& updaterLock() {
  static std::mutex lock;
  return lock;
}

// One leading "/" dropped; a name per "/", no empty last name.
std::vector<std::u16string> splitPath(std::u16string_view path) {
  std::vector<std::u16string> names;
  if (!path.empty() && path.front() == u'/') path.remove_prefix(1);
  while (!path.empty()) {
    const size_t slash = path.find(u'/');
    names.emplace_back(path.substr(0, slash));
    if (slash == std::u16string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

// The key of a node whose parent's key is Parent (0 for a top node): its
// path of folded captions, as the tree matches captions.
std::uint64_t levelKey(std::uint64_t Parent, std::u16string_view Caption) {
  const std::uint64_t h = std::hash<std::string>()(TSiteTree::FoldCaption(Caption));
  return (Parent ^ h) * 0x9E3779B97F4A7C15ull + (Parent >> 29) + 1;
}

}  // namespace

std::size_t TNimbTreeUpdater::TKeySet::slotOf(std::uint64_t Key) const {
  // The keys are spread already; the high bits of a product pick the first slot.
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = std::size_t((Key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  while (slots_[at] != 0 && slots_[at] != Key) at = (at + 1) & mask;
  return at;
}

void TNimbTreeUpdater::TKeySet::Insert(std::uint64_t Key) {
  if (Key == 0) {
    zero_ = true;
    return;
  }
  // At most three quarters full.
  if ((count_ + 1) * 4 > slots_.size() * 3) {
    std::vector<std::uint64_t> old(std::max<std::size_t>(16, slots_.size() * 2), 0);
    old.swap(slots_);
    for (const std::uint64_t key : old)
      if (key != 0) slots_[slotOf(key)] = key;
  }
  std::uint64_t& slot = slots_[slotOf(Key)];
  if (slot == 0) {
    slot = Key;
    ++count_;
  }
}

bool TNimbTreeUpdater::TKeySet::Contains(std::uint64_t Key) const {
  if (Key == 0) return zero_;
  return !slots_.empty() && slots_[slotOf(Key)] == Key;
}

TNimbTreeUpdater::TNimbTreeUpdater() = default;

TNimbTreeUpdater::~TNimbTreeUpdater() {
  enabled_.store(false);
  stopWorker();
  if (worker_.joinable()) worker_.join();
}

bool TNimbTreeUpdater::Idle() const {
  std::lock_guard guard(updaterLock());
  return idle_;
}

void TNimbTreeUpdater::SetEnabled(bool Value) {
  enabled_.store(Value);
  if (Value) {
    std::lock_guard guard(updaterLock());
    wakeLocked();
  } else {
    stopWorker();
  }
}

void TNimbTreeUpdater::SetTree(TSiteTree* Value) {
  tree_ = Value;
  learnTree();
}

size_t TNimbTreeUpdater::PendingJobs() const {
  std::lock_guard guard(updaterLock());
  return jobs_.size() + taken_.size() - takenNext_;
}

void TNimbTreeUpdater::AddLink(const PNimbLink& Link, int ImageIndex) {
  if (!Link) return;
  TTreeJob job{false, ImageIndex, Link->URL()};
  std::vector<std::uint64_t> keys;
  TUrlParts parts;
  try {
    if (urlParts(job.URL, parts)) keys = levelKeys(parts);
  } catch (const std::exception&) {
    // Applying it will fail as well: it makes no node.
  }
  std::lock_guard guard(updaterLock());
  for (const std::uint64_t key : keys) nodeKeys_.Insert(key);
  jobs_.push_back(std::move(job));
  if (enabled_.load()) wakeLocked();
}

void TNimbTreeUpdater::DeleteLink(const PNimbLink& Link) {
  if (!Link) return;
  TTreeJob job{true, -1, Link->URL()};
  TUrlParts parts;
  try {
    if (!urlParts(job.URL, parts)) return;
  } catch (const std::exception&) {
    return;  // applying it would fail as well
  }
  const std::uint64_t key = levelKeys(parts).back();
  std::lock_guard guard(updaterLock());
  // Without a node of its own when it is applied, a delete changes nothing;
  // the jobs before it are all in nodeKeys_ already.
  if (!nodeKeys_.Contains(key)) return;
  jobs_.push_back(std::move(job));
  if (enabled_.load()) wakeLocked();
}

void TNimbTreeUpdater::DeleteURL(const std::u16string& URL) { queue({true, -1, URL}); }

void TNimbTreeUpdater::queue(TTreeJob Job) {
  std::lock_guard guard(updaterLock());
  jobs_.push_back(std::move(Job));
  if (enabled_.load()) wakeLocked();
}

void TNimbTreeUpdater::wakeLocked() {
  if (!idle_ || jobs_.empty() || !enabled_.load()) return;
  // A worker stopped from inside a slice has ended on its own.
  if (worker_.joinable() && workerDone_.load()) worker_.join();
  if (!worker_.joinable()) {
    stop_ = false;
    workerDone_.store(false);
    worker_ = mv::startNamedThread("mv-tree-update", [this] { workerLoop(); });
  }
  idle_ = false;
  wake_ = true;
  wakeSignal_.notify_all();
}

void TNimbTreeUpdater::workerLoop() {
  std::unique_lock lock(updaterLock());
  auto passEnd = std::chrono::steady_clock::now() - Timing.PassGap - Timing.TrickleGap;
  for (;;) {
    wakeSignal_.wait(lock, [this] { return wake_ || stop_; });
    wake_ = false;
    if (stop_) break;
    // Not idle while it waits: jobs queued meanwhile join this pass unsignalled.
    auto start = passEnd + Timing.PassGap;
    if (std::chrono::steady_clock::now() < passEnd + Timing.TrickleGap)
      start = std::max(start, passEnd + Timing.TrickleGap);
    wakeSignal_.wait_until(lock, start, [this] { return stop_; });
    if (stop_) break;
    // A pass: slices in the main thread until no job is left. A job queued
    // after the last slice but before the updater went idle is seen here.
    for (;;) {
      lock.unlock();
      bool more = true;
      try {
        while (more && !stopRequested())
          mainThreadInvoker().invoke([&] {
            inSlice_ = true;
            try {
              more = slice();
            } catch (...) {
              inSlice_ = false;
              throw;
            }
            inSlice_ = false;
          });
      } catch (...) {
        more = false;
      }
      lock.lock();
      passEnd = std::chrono::steady_clock::now();
      if (stop_ || jobs_.empty() || !enabled_.load()) break;
      wakeSignal_.wait_until(lock, passEnd + Timing.PassGap, [this] { return stop_; });
      if (stop_) break;
    }
    idle_ = true;
    if (stop_) break;
  }
  lock.unlock();
  workerDone_.store(true);
  notifyMainThreadWork();
}

bool TNimbTreeUpdater::stopRequested() {
  std::lock_guard guard(updaterLock());
  return stop_;
}

bool TNimbTreeUpdater::slice() {
  const auto end = std::chrono::steady_clock::now() + Timing.SliceTime;
  for (;;) {
    // Switched off during the pass: what is still queued is dropped.
    if (!tree_ || !enabled_.load()) {
      dropJobs();
      return false;
    }
    bool busy = false;
    if (!runNextJob(&busy)) return busy;
    if (std::chrono::steady_clock::now() >= end) return true;
  }
}

void TNimbTreeUpdater::dropJobs() {
  std::vector<TTreeJob> dropped;
  {
    std::lock_guard guard(updaterLock());
    dropped.swap(jobs_);
  }
  if (!dropped.empty()) deferredRelease().Give(std::move(dropped));
  releaseTaken(true);
}

void TNimbTreeUpdater::releaseTaken(bool All) {
  if (!All && takenNext_ < taken_.size()) return;
  if (!taken_.empty()) deferredRelease().Give(std::move(taken_));
  taken_ = {};
  takenNext_ = 0;
}

bool TNimbTreeUpdater::runNextJob(bool* Busy) {
  if (takenNext_ == taken_.size()) {
    releaseTaken(false);
    // All queued jobs in one step: the threads that queue meet the main
    // thread on the lock once per batch, not once per job. A slice does not
    // wait for the lock: a connection thread of low priority that holds it
    // may wait long for a processor; the next slice comes back for them.
    std::unique_lock guard(updaterLock(), std::defer_lock);
    if (!Busy) {
      guard.lock();
    } else if (tryLockBriefly(updaterLock())) {
      guard = std::unique_lock(updaterLock(), std::adopt_lock);
    } else {
      *Busy = true;
      return false;
    }
    if (jobs_.empty()) return false;
    taken_.swap(jobs_);
  }
  const TTreeJob& job = taken_[takenNext_++];
  try {
    runJob(job);
  } catch (const std::exception&) {
    // A job that cannot be applied changes nothing.
  }
  modified_.store(true);
  return true;
}

bool TNimbTreeUpdater::urlParts(const std::u16string& URL, TUrlParts& Parts) {
  if (URL.empty()) return false;
  TLibraries lib;
  Parts.Host = lib.UrlHost(URL, false, true);
  Parts.Folders = splitPath(lib.UrlDirectory(URL));
  Parts.File = lib.UrlFileName(URL) + lib.UrlQuery(URL);
  return true;
}

std::vector<std::uint64_t> TNimbTreeUpdater::levelKeys(const TUrlParts& Parts) {
  std::vector<std::uint64_t> keys;
  keys.reserve(Parts.Folders.size() + 2);
  std::uint64_t key = 0;
  auto level = [&](const std::u16string& Caption) {
    key = levelKey(key, Caption);
    keys.push_back(key);
  };
  level(Parts.Host);
  for (const std::u16string& name : Parts.Folders) level(name);
  if (!Parts.File.empty()) level(Parts.File);
  return keys;
}

void TNimbTreeUpdater::learnTree() {
  if (!tree_) return;
  std::vector<std::uint64_t> keys;
  std::function<void(const std::vector<std::unique_ptr<TSiteTreeNode>>&, std::uint64_t)> walk =
      [&](const std::vector<std::unique_ptr<TSiteTreeNode>>& Nodes, std::uint64_t Parent) {
        for (const auto& node : Nodes) {
          const std::uint64_t key = levelKey(Parent, node->Caption());
          keys.push_back(key);
          walk(node->Children(), key);
        }
      };
  walk(tree_->TopNodes(), 0);
  std::lock_guard guard(updaterLock());
  for (const std::uint64_t key : keys) nodeKeys_.Insert(key);
}

std::vector<TSiteTreeNode*> TNimbTreeUpdater::nodePath(const TUrlParts& Parts) const {
  std::vector<TSiteTreeNode*> path;
  TSiteTreeNode* node = tree_->FindChild(nullptr, Parts.Host);
  if (!node) return path;
  path.push_back(node);
  for (const std::u16string& name : Parts.Folders) {
    node = tree_->FindChild(node, name);
    if (!node) return path;
    path.push_back(node);
  }
  if (!Parts.File.empty()) {
    if (TSiteTreeNode* file = tree_->FindChild(node, Parts.File)) path.push_back(file);
  }
  return path;
}

void TNimbTreeUpdater::runJob(const TTreeJob& Job) {
  TUrlParts parts;
  if (!urlParts(Job.URL, parts)) return;
  if (!Job.Delete) {
    TSiteTreeNode* node = tree_->FindChild(nullptr, parts.Host);
    if (!node) node = tree_->AddChild(nullptr, {parts.Host, 5, 5, 5});
    for (const std::u16string& name : parts.Folders) {
      TSiteTreeNode* child = tree_->FindChild(node, name);
      node = child ? child : tree_->AddChild(node, {name, 6, 7, 7});
    }
    if (parts.File.empty()) return;
    if (TSiteTreeNode* file = tree_->FindChild(node, parts.File))
      tree_->SetIndices(file, Job.ImageIndex, Job.ImageIndex);
    else
      tree_->AddChild(node, {parts.File, Job.ImageIndex, Job.ImageIndex, Job.ImageIndex});
    return;
  }
  // The URL's own node and then its folders and host, the deepest first, go
  // while they have no child left. A URL without a node of its own removes
  // nothing: a link that leaves the Queue must not take with it the node of
  // a stored page of its folder ("http://host/dir/").
  std::vector<TSiteTreeNode*> path = nodePath(parts);
  if (path.size() != 1 + parts.Folders.size() + (parts.File.empty() ? 0 : 1)) return;
  while (!path.empty()) {
    TSiteTreeNode* last = path.back();
    if (last->HasChildren()) break;
    tree_->DeleteNode(last);
    path.pop_back();
  }
}

TSiteTreeNode* TNimbTreeUpdater::FindNode(const std::u16string& URL) const {
  if (!tree_) return nullptr;
  try {
    TUrlParts parts;
    if (!urlParts(URL, parts)) return nullptr;
    const std::vector<TSiteTreeNode*> path = nodePath(parts);
    const size_t full = 1 + parts.Folders.size() + (parts.File.empty() ? 0 : 1);
    return path.size() == full ? path.back() : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string TNimbTreeUpdater::GetNodePath(const TSiteTreeNode* Node) const {
  std::lock_guard guard(updaterLock());
  std::string path;
  for (; Node; Node = Node->Parent()) path = utf16ToAnsi(Node->Caption()) + "/" + path;
  return path;
}

void TNimbTreeUpdater::LoadFromFile(TVaultStorage& Container, const std::u16string& FileName) {
  std::string blob;
  bool found = false;
  if (Container.Active() && StorageFileExists(Container, FileName)) {
    ReadStorageFile(Container, FileName, blob);
    found = true;
  }
  std::exception_ptr error;
  mainThreadInvoker().invoke([&] {
    try {
      if (found && tree_) {
        LoadTreeBlob(*tree_, blob);
        std::string().swap(blob);
        learnTree();
      }
    } catch (...) {
      error = std::current_exception();
    }
    modified_.store(false);
  });
  if (error) std::rethrow_exception(error);
}

void TNimbTreeUpdater::SaveToFile(TVaultStorage& Container, const std::u16string& FileName) {
  std::string blob;
  bool write = false;
  mainThreadInvoker().invoke([&] {
    if (!tree_) return;
    // The links queued so far are in the saved tree, even those still waiting
    // for a slice: their pages may be saved with this tree.
    while (runNextJob()) {
    }
    if (!modified_.load()) return;
    blob = WriteTreeBlob(*tree_);
    write = true;
  });
  if (!write || !Container.Active()) return;
  // Written beside the old tree and moved over it: a failed write keeps the
  // old one, stays modified for the next save and fails this one.
  WriteStorageFile(Container, blob, FileName, false);
  modified_.store(false);
}

void TNimbTreeUpdater::stopWorker() {
  {
    std::lock_guard guard(updaterLock());
    if (!worker_.joinable()) return;
    stop_ = true;
    wakeSignal_.notify_all();
    // Switched off by a handler inside a slice: the worker ends once the
    // slice returns, and is joined by the next wake or the destructor.
    if (inSlice_) return;
  }
  // The worker may wait for the main thread: run its work meanwhile.
  while (!pumpingWait([this] { return workerDone_.load(); }, std::chrono::seconds(60), std::chrono::seconds(60))) {
  }
  worker_.join();
  std::lock_guard guard(updaterLock());
  idle_ = true;
  wake_ = false;
  // Taken for a pass that stopped: they wait, first, with the jobs still queued.
  jobs_.insert(jobs_.begin(), std::make_move_iterator(taken_.begin() + ptrdiff_t(takenNext_)),
               std::make_move_iterator(taken_.end()));
  taken_.clear();
  takenNext_ = 0;
}

}  // namespace mv
