#include "engine/admission.h"

#include "engine/bulk_links_file.h"
#include "engine/nimb_download.h"
#include "engine/nimb_page.h"
#include "foundation/url_toolbox.h"
#include "foundation/work_queue.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace mv {
namespace {

// Deletes the first Count links of Taken from the front of Bulk, in order, while
// they are there (nobody took them meanwhile); those that moved on to the Queue
// have left it already. Under one hold of the lock.
void deleteFirst(TNimbBaseLinks& Bulk, const std::vector<PNimbLink>& Taken, size_t Count) {
  TLinksWriteGuard guard(Bulk);
  for (size_t i = 0; i < Count; ++i) {
    if (Taken[i]->Owner() != &Bulk) continue;
    if (Bulk.Count() == 0 || Bulk.Items(0) != Taken[i]) break;
    Bulk.Delete(0);
  }
}

// A copy of a Bulk link for a list other than the Queue.
PNimbLink copyOf(const PNimbLink& Link) {
  PNimbLink copy = TNimbLink::CreateFrom(*Link);
  copy->Assign(*Link);
  return copy;
}

// Up to Most of the first Bulk links, in order, past those at its front that
// Skip holds, under one hold of the lock.
std::vector<PNimbLink> firstOf(const TNimbBaseLinks& Bulk, int Most,
                               const std::unordered_set<const TNimbLink*>& Skip = {}) {
  TLinksReadGuard guard(Bulk);
  int from = 0;
  while (from < Bulk.Count() && Skip.count(Bulk.Items(from).get()) != 0) ++from;
  const int count = std::min(Bulk.Count() - from, Most);
  std::vector<PNimbLink> links;
  links.reserve(size_t(count));
  for (int i = 0; i < count; ++i) links.push_back(Bulk.Items(from + i));
  return links;
}

// The links a burst of Bulk links admits to the Queue, moved there together
// (one write of their records, then one hold of the Queue's and Bulk's locks)
// before the rest of the burst leaves Bulk. A link whose URL may be one of them
// (the same key without query and fragment) makes them join first, so every
// check sees the lists as a link-by-link admission would.
class QueueRun {
public:
  QueueRun(TNimbBaseLinks& Queue, TNimbBaseLinks& Bulk) : queue_(Queue), bulk_(Bulk) {}
  bool MayHold(const LinkUrlKeys& Keys) const { return hashes_.count(hashOf(Keys)) != 0; }
  void Add(const PNimbLink& Link, const LinkUrlKeys& Keys) {
    links_.push_back(Link);
    keys_.push_back(Keys);
    hashes_.insert(hashOf(Keys));
  }
  void Flush() {
    if (links_.empty()) return;
    std::vector<PNimbLink> links;
    std::vector<LinkUrlKeys> keys;
    links.swap(links_);
    keys.swap(keys_);
    hashes_.clear();
    queue_.MoveKeyedRun(bulk_, links, keys);
  }
  // Hands the run's links, keys and key hashes over, leaving it empty.
  void Take(std::vector<PNimbLink>& Links, std::vector<LinkUrlKeys>& Keys, std::unordered_set<size_t>& Hashes) {
    Links.swap(links_);
    Keys.swap(keys_);
    Hashes.swap(hashes_);
    links_.clear();
    keys_.clear();
    hashes_.clear();
  }
  static size_t hashOf(const LinkUrlKeys& Keys) { return std::hash<std::string_view>{}(Keys.Of(erBasic)); }

private:
  TNimbBaseLinks& queue_;
  TNimbBaseLinks& bulk_;
  std::vector<PNimbLink> links_;
  std::vector<LinkUrlKeys> keys_;
  std::unordered_set<size_t> hashes_;
};

// Files a judged burst on a thread of its own while the admission judges the
// next one: the burst's queued links move to the Queue (their records first)
// and the rest of it leaves Bulk. One burst at a time, in order; until it is
// filed its links stay at the front of Bulk, where the next burst is taken
// past them, and a link that may be one of its queued links waits for it.
class BurstFiler {
public:
  explicit BurstFiler(TNimbDownload& Owner)
      : owner_(Owner), queue_("mv-burst-filer", [&Owner] {
          // At the priority of the admission it works for.
          SetCurrentThreadPriority(Owner.Settings().System.ThreadsPriority());
        }) {}
  BurstFiler(const BurstFiler&) = delete;
  BurstFiler& operator=(const BurstFiler&) = delete;

  // Whether the burst being filed may queue a link of these keys.
  bool MayHold(const LinkUrlKeys& Keys) const { return hashes_.count(QueueRun::hashOf(Keys)) != 0; }
  // The judged links of the burst being filed.
  const std::unordered_set<const TNimbLink*>& Judged() const { return judged_; }

  // Files the first Done links of Burst, Run's links among them; the run is left empty.
  void Submit(QueueRun& Run, std::vector<PNimbLink> Burst, size_t Done) {
    auto job = std::make_shared<Job>();
    std::unordered_set<size_t> hashes;
    Run.Take(job->links, job->keys, hashes);
    // What the records need beforehand is made here while the burst before is filed.
    IDocument* doc = owner_.NimbDocument();
    if (doc != nullptr && doc->Status() != dsLoading && !job->links.empty()) {
      std::vector<std::u16string> urls;
      urls.reserve(job->links.size());
      for (const PNimbLink& link : job->links) urls.push_back(link->URL());
      doc->PrepareFieldsRun(urls);
    }
    Wait();
    hashes_.swap(hashes);
    for (size_t i = 0; i < Done; ++i) judged_.insert(Burst[i].get());
    job->burst = std::move(Burst);
    job->done = Done;
    // A thread that fails to start raises here and leaves nothing to wait for.
    queue_.Post([this, job] { file(*job); });
  }

  // Until the burst being filed is filed; raises what filing it raised.
  void Wait() {
    (void)queue_.WaitPending(0);
    judged_.clear();
    hashes_.clear();
    // Written by the filing work before it ended.
    if (std::exception_ptr error = std::exchange(error_, nullptr)) {
      raised_ = true;
      std::rethrow_exception(error);
    }
  }
  // Whether a Wait raised what filing a burst raised.
  bool Raised() const { return raised_; }

private:
  struct Job {
    std::vector<PNimbLink> links;
    std::vector<LinkUrlKeys> keys;
    std::vector<PNimbLink> burst;
    size_t done = 0;
  };

  // In the filing thread.
  void file(Job& Job) {
    try {
      if (!Job.links.empty()) owner_.Queue.MoveKeyedRun(owner_.Bulk, Job.links, Job.keys);
      deleteFirst(owner_.Bulk, Job.burst, Job.done);
    } catch (...) {
      // As a burst filed in the admission's own thread: the burst leaves Bulk.
      error_ = std::current_exception();
      try {
        deleteFirst(owner_.Bulk, Job.burst, std::min(Job.done + 1, Job.burst.size()));
      } catch (...) {
      }
    }
  }

  TNimbDownload& owner_;
  // The admission thread's own.
  std::unordered_set<size_t> hashes_;
  std::unordered_set<const TNimbLink*> judged_;
  bool raised_ = false;
  // Set by the filing work, read once it ended (the queue's wait orders them).
  std::exception_ptr error_;
  // Last: joined first, once the burst it files is filed.
  mv::WorkQueue queue_;
};

// A link refused for its level, or queued at a deeper level, gives way to a copy
// found at a lower level within the limit: which page is fetched first must not
// decide what the crawl reaches.
void dropDeeperCopies(TNimbDownload& Owner, const TNimbLink& Link, const std::u16string& url,
                      const LinkUrlKeys& Keys) {
  ProjectSettings& settings = Owner.Settings();
  if (Link.Level > settings.General.LevelLimit()) return;
  const TNimbRecognitionMode mode = settings.TagsRecognition.RecognitionMode();
  if (url.empty()) return;
  auto drop = [&](TNimbBaseLinks& List, bool RefusedForLevelOnly) {
    if (List.Index()->Empty()) return;
    auto deeper = [&] {
      const TNimbLink* held = List.Index()->FindLink(mode, Keys);
      return held != nullptr && held->Level > Link.Level && (!RefusedForLevelOnly || held->Reason() == kLevelOutReason);
    };
    bool found = false;
    {
      TLinksReadGuard guard(List);
      found = deeper();
    }
    if (!found) return;
    {
      TLinksWriteGuard guard(List);
      if (deeper()) {
        const int at = List.IndexOfURL(mode, url);
        if (at >= 0) List.Delete(at);
      }
    }
  };
  drop(Owner.Ignored, true);
  drop(Owner.Queue, false);
}

// One Bulk link's way through the checks: queued, it moves on from Bulk; a
// copy goes to the other lists.
void admit(TNimbDownload& Owner, QueueRun& Run, BurstFiler* Filer, const PNimbLink& Link) {
  ProjectSettings& settings = Owner.Settings();
  // The URL's key is made once for all the look-ups below.
  const std::u16string url = Link->URL();
  const LinkUrlKeys keys(url);
  if (Filer != nullptr && Filer->MayHold(keys)) Filer->Wait();
  if (Run.MayHold(keys)) {
    if (Filer != nullptr) Filer->Wait();
    Run.Flush();
  }
  dropDeeperCopies(Owner, *Link, url, keys);
  if (!Owner.IsNewLink(keys, true)) return;
  if (Link->LinkKind() == lkMail) {
    if (settings.System.BuildEmails() && !Owner.Emails.ContainsURL(erAggresive, keys)) Owner.Emails.Add(copyOf(Link));
    return;
  }
  if (url.empty()) return;
  switch (PlaceLinkOf(settings, *Link, url)) {
    case TLinkPlace::Queue: Run.Add(Link, keys); break;
    case TLinkPlace::Ignored: Owner.Ignored.AddKeyed(copyOf(Link), keys); break;
    default: break;
  }
}

// Reasons a fetch gives: the link was reached, so no rule brings it back.
constexpr std::u16string_view kSkipped = u"Skipped by user";

// Whether a link the admission run ignored would be admitted now.
bool admissibleNow(ProjectSettings& settings, const TNimbLink& Ignored) {
  if (Ignored.LinkKind() == lkMail || Ignored.Reason() == kSizeOutReason || Ignored.Reason() == kSkipped) return false;
  PNimbLink probe = TNimbLink::CreateFrom(Ignored);
  probe->Assign(Ignored);
  const std::u16string url = probe->URL();
  if (url.empty()) return false;
  return AdmitsLink(settings, *probe, url);
}

}  // namespace

void AdmitBulkLinks(TNimbDownload& Owner, const CrawlTiming& Timing) {
  // A zero pause with the real sleeper would only yield the processor.
  const bool paced = Timing.BulkLinkPause.count() > 0 || Timing.Sleeper;
  QueueRun run(Owner.Queue, Owner.Bulk);
  // Full bursts are filed in a thread of its own while the next is judged.
  std::optional<BurstFiler> filer;
  const std::unordered_set<const TNimbLink*> none;
  const int fullBurst = std::max(1, Timing.AdmissionBurst);
  while (Owner.State() == edsDownload) {
    std::vector<PNimbLink> burst = firstOf(Owner.Bulk, fullBurst, filer ? filer->Judged() : none);
    if (burst.empty()) break;
    size_t done = 0;
    try {
      // One pause for the burst, as long as a pause per link: the links wait
      // as they did, without a wake per link.
      if (paced) Timing.sleep(Timing.BulkLinkPause * std::ssize(burst));
      for (; done < burst.size() && (done == 0 || Owner.State() == edsDownload); ++done)
        admit(Owner, run, filer ? &*filer : nullptr, burst[done]);
      if (done == size_t(fullBurst) && Owner.State() == edsDownload) {
        if (!filer) filer.emplace(Owner);
        filer->Submit(run, std::move(burst), done);
        continue;
      }
      if (filer) filer->Wait();
      run.Flush();
    } catch (...) {
      // Filing an earlier burst failed: the run ends there, this burst waits in Bulk.
      if (filer && filer->Raised()) throw;
      // The link that failed leaves Bulk with those before it; the links
      // admitted before it join the Queue first.
      try {
        if (filer) filer->Wait();
      } catch (...) {
      }
      try {
        run.Flush();
      } catch (...) {
      }
      deleteFirst(Owner.Bulk, burst, std::min(done + 1, burst.size()));
      throw;
    }
    deleteFirst(Owner.Bulk, burst, done);
  }
  if (filer) filer->Wait();
}

int ReadmitIgnoredLinks(TNimbDownload& Owner) {
  ProjectSettings& settings = Owner.Settings();
  std::vector<PNimbLink> readmitted;
  {
    TLinksReadGuard guard(Owner.Ignored);
    for (int i = 0; i < Owner.Ignored.Count(); ++i) {
      const PNimbLink link = Owner.Ignored.Items(i);
      if (admissibleNow(settings, *link)) readmitted.push_back(link);
    }
  }
  if (readmitted.empty()) return 0;
  // One pass: each readmitted link leaves Ignored if it is still there. Its
  // record stays ignored until its admission files it: a crash before then
  // finds it ignored, to be readmitted again, rather than nowhere.
  std::unordered_set<const TNimbLink*> leaving;
  for (const PNimbLink& link : readmitted) leaving.insert(link.get());
  {
    TLinksWriteGuard guard(Owner.Ignored);
    for (int i = Owner.Ignored.Count() - 1; i >= 0; --i)
      if (leaving.count(Owner.Ignored.Items(i).get()) != 0) Owner.DeleteKeepingRecord(Owner.Ignored, i);
  }
  for (const PNimbLink& link : readmitted) {
    PNimbLink copy = TNimbLink::CreateFrom(*link);
    copy->Assign(*link);
    copy->SetReason({});
    Owner.Bulk.Add(copy);
  }
  return int(readmitted.size());
}

void InstallAdmission(TNimbDownload& Owner, CrawlTiming Timing) {
  Owner.AdmitBulkLinks = [Timing = std::move(Timing)](TNimbDownload& o) { AdmitBulkLinks(o, Timing); };
  Owner.SaveBulkLinks = [](TNimbDownload& o, TVaultStorage& Container) { SaveBulkLinks(o.Bulk, Container); };
  Owner.LoadBulkLinks = [](TNimbDownload& o, TVaultStorage& Container) { LoadBulkLinks(o.Bulk, Container); };
  Owner.ReadmitIgnored = [](TNimbDownload& o) { ReadmitIgnoredLinks(o); };
}

}  // namespace mv
