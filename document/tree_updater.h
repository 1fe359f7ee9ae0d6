#pragma once
// Keeps the site tree in step with the crawl. Any thread queues add and
// delete jobs; a worker thread of the updater has the main thread apply them
// in slices of a few milliseconds, so the event loop runs between slices and
// worker threads never touch the tree. Passes start a little apart, so that
// the jobs of a busy crawl go in batches. The tree is saved into the project
// file and loaded back in the main thread too.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "document/site_tree.h"
#include "engine/crawl_seams.h"

namespace mv {

struct TTreeTiming {
  // How long one slice of a pass may apply jobs before it returns to the
  // event loop.
  std::chrono::milliseconds SliceTime{5};
  // The least time from the end of one pass to the start of the next: jobs
  // queued meanwhile go in one pass, and a crawl does not call the main thread
  // once per link.
  std::chrono::milliseconds PassGap{20};
  // A pass woken this soon after the last one ended starts this long after
  // it: jobs that trickle in (a paced crawl's, a page at a time) go several
  // pages to a pass. One woken after a longer quiet spell starts at once.
  std::chrono::milliseconds TrickleGap{250};
};

class TNimbTreeUpdater : public ITreeUpdater {
public:
  TNimbTreeUpdater();
  // Stops the worker (main thread).
  ~TNimbTreeUpdater() override;
  TNimbTreeUpdater(const TNimbTreeUpdater&) = delete;
  TNimbTreeUpdater& operator=(const TNimbTreeUpdater&) = delete;

  TSiteTree* Tree() const { return tree_; }
  // Main thread. The tree's nodes are then made by this updater's jobs or
  // loaded by it (the nodes it holds already count as loaded).
  void SetTree(TSiteTree* Value);
  bool Enabled() const { return enabled_.load(); }
  // True wakes the worker; false stops it (main thread).
  void SetEnabled(bool Value);
  // No pass is pending.
  bool Idle() const;
  // The tree changed since it was last loaded or saved.
  bool Modified() const { return modified_.load(); }

  // Any thread: queue a job for the link's absolute URL. A link's delete is
  // queued only when its URL may have a node of its own by then (one of the
  // nodes loaded or of the links added before it); else it would change
  // nothing.
  void AddLink(const PNimbLink& Link, int ImageIndex) override;
  void RemoveLink(const PNimbLink& Link) override { DeleteLink(Link); }
  void DeleteLink(const PNimbLink& Link);
  void DeleteURL(const std::u16string& URL);
  // Jobs queued and not applied yet (main thread).
  size_t PendingJobs() const;

  // Main thread.
  TSiteTreeNode* FindNode(const std::u16string& URL) const;
  // The captions from the top node down to Node, each followed by "/".
  std::string GetNodePath(const TSiteTreeNode* Node) const;

  // The saved tree; any thread, the tree is read and replaced in the main
  // thread. Loading raises ETreeBlobError for a blob it cannot read, or the
  // storage's error; saving ignores errors (Modified then stays set).
  void LoadFromFile(TVaultStorage& Container, const std::u16string& FileName) override;
  void SaveToFile(TVaultStorage& Container, const std::u16string& FileName) override;

  TTreeTiming Timing;
  // Raised nowhere; kept for the window's wiring.
  std::function<void(TNimbTreeUpdater& Sender)> OnUpdateStarted;
  std::function<void(TNimbTreeUpdater& Sender)> OnUpdateReady;

private:
  struct TTreeJob {
    bool Delete = false;
    int32_t ImageIndex = -1;
    std::u16string URL;
  };
  struct TUrlParts {
    std::u16string Host;
    std::vector<std::u16string> Folders;
    std::u16string File;
  };

  void queue(TTreeJob Job);
  void wakeLocked();
  void workerLoop();
  // Applies jobs for one slice; false when nothing is left to do.
  bool slice();
  void runJob(const TTreeJob& Job);
  // Takes and applies the first queued job; false when none is queued, or
  // when the queue's lock is busy and Busy is given (it is then set).
  bool runNextJob(bool* Busy = nullptr);
  // Drops the jobs queued and taken (main thread).
  void dropJobs();
  // Hands the applied jobs taken over to the release thread: once all are
  // applied, or All of them (main thread).
  void releaseTaken(bool All);
  void stopWorker();
  bool stopRequested();
  static bool urlParts(const std::u16string& URL, TUrlParts& Parts);
  // The keys of the nodes of Parts' levels, the host's first: a node's key
  // stands for its path of folded captions, as the tree matches them.
  static std::vector<std::uint64_t> levelKeys(const TUrlParts& Parts);
  // Records the key of every node of the tree (main thread).
  void learnTree();
  // The nodes of Parts' levels as far as they are found.
  std::vector<TSiteTreeNode*> nodePath(const TUrlParts& Parts) const;

  TSiteTree* tree_ = nullptr;
  std::atomic<bool> enabled_{true};
  std::atomic<bool> modified_{false};
  // Guarded by the lock shared by all updaters.
  std::vector<TTreeJob> jobs_;
  // A set of node keys, open-addressed: about 11 to 21 bytes a key where a
  // node set takes about 32.
  class TKeySet {
  public:
    void Insert(std::uint64_t Key);
    bool Contains(std::uint64_t Key) const;

  private:
    std::size_t slotOf(std::uint64_t Key) const;

    std::vector<std::uint64_t> slots_;  // 0: free (the key 0 is held aside)
    std::size_t count_ = 0;
    bool zero_ = false;
  };
  // The keys of every node the tree may hold: loaded, or on the path of a link
  // added. Only grows.
  TKeySet nodeKeys_;
  // Jobs the main thread took from jobs_ in one go; those from takenNext_ on
  // are still to apply, in order, before any job still queued. The applied ones
  // go to the release thread with their URLs, which other threads allocated
  // (main thread only).
  std::vector<TTreeJob> taken_;
  size_t takenNext_ = 0;
  bool idle_ = true;
  bool wake_ = false;
  bool stop_ = false;
  std::condition_variable wakeSignal_;
  std::thread worker_;
  std::atomic<bool> workerDone_{false};
  bool inSlice_ = false;  // main thread only
};

}  // namespace mv
