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

constexpr std::u16string_view kNotListed = u"This file type is not listed into one of the filters area";
constexpr std::u16string_view kTagOut = u"Tag out of Tags Sensibility list";
constexpr std::u16string_view kLevelOut = u"Level exceeds the level limit";
constexpr std::u16string_view kFileTypePlaceholder = u"*FILETYPE*";

void replaceAll(std::u16string& text, std::u16string_view what, std::u16string_view with) {
  for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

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

constexpr int kImagesPosition = 2;
constexpr int kTextPosition = 3;

// A page's style sheet or script: stored from where its images may come from.
bool isPageRequisite(const TNimbLink& Link, std::string_view Ext) {
  return Link.ElementKind == eptScript || Ext == "css" || Ext == "js";
}

// The URL's file extension as the filters read it (8-bit text, lower case).
std::string fileExtOf(const std::u16string& Url) { return urlTextToAnsi(Libraries.UrlFileExt(Url)); }

struct Judgement {
  bool Admitted = false;
  int Position = kNoFilter;
};

// Steps from the filters' location checks to the last decision: reasons are
// written into Link, nothing else changes.
Judgement judge(ProjectSettings& settings, TNimbLink& Link, bool hasFileName, std::string_view ext) {
  LinkValidations answers;
  answers.fill(elvNotThisType);
  int position = kNoFilter;
  const StartURLs starts = settings.General.BaseURL();
  const auto filters = settings.FiltersByPosition();
  // The location that applies to the link: its filter's, a requisite's that of the
  // images filter.
  TFileFiltersLocation location = fflStartingDirectory;
  if (hasFileName) {
    const bool requisite = isPageRequisite(Link, ext);
    for (int i = 0; i < int(filters.size()); ++i) {
      if (filters[i]->AcceptsFileExt(ext)) {
        const TNimbFileFilters* judging = requisite && i == kTextPosition ? filters[kImagesPosition] : filters[i];
        answers[i] = judging->CheckLocation(starts, Link);
        location = judging->FileLocation();
        position = i;
      }
    }
    if (position == kNoFilter) Link.SetReason(kNotListed);
  } else {
    answers[5] = settings.ServerRules.CheckAll(starts, Link);
    answers[6] = settings.FileRules.CheckAll(starts, Link);
    answers[7] = settings.DirectoryRules.CheckAll(starts, Link);
    position = kLocationPosition;
  }

  bool admitted = DecideLink(settings, Link, answers);
  if (admitted) {
    const bool anyLocation = position >= 0 && position < int(filters.size()) && location == fflAySite;
    if (anyLocation) answers[5] = settings.ServerRules.CheckAll(starts, Link);
    answers[6] = settings.FileRules.CheckAll(starts, Link);
    // A file that may come from any location is not held to the starting
    // directory; directory keywords still apply to it.
    if (!anyLocation || settings.DirectoryRules.DirectoryRules() != edrOnlyStartingDirectory)
      answers[7] = settings.DirectoryRules.CheckAll(starts, Link);
    admitted = DecideLink(settings, Link, answers);
  }
  return {admitted, position};
}

// Where a link of URL url goes, not an e-mail's: judged, and when admitted
// ignored all the same if its file type is not downloaded. A refusal's
// reason is written into Link.
TLinkPlace placeOf(ProjectSettings& settings, TNimbLink& Link, const std::u16string& url) {
  const bool hasFileName = !Libraries.UrlFileName(url).empty();
  const std::string ext = hasFileName ? fileExtOf(url) : std::string();
  if (hasFileName && !url.ends_with(u'/')) settings.ListExtension(ext);
  const Judgement j = judge(settings, Link, hasFileName, ext);
  if (j.Admitted) {
    bool accepted = !hasFileName;
    for (const TNimbFileFilters* filter : settings.FiltersByPosition())
      accepted = accepted || filter->AcceptsFileExt(ext);
    if (accepted) return TLinkPlace::Queue;
    Link.SetReason(kNotListed);
  } else if (j.Position != kNoFilter) {
    std::u16string reason = Link.Reason();
    replaceAll(reason, kFileTypePlaceholder, fileTypeName(j.Position));
    Link.SetReason(reason);
  }
  return settings.System.BuildIgnored() ? TLinkPlace::Ignored : TLinkPlace::Dropped;
}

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
      return held != nullptr && held->Level > Link.Level && (!RefusedForLevelOnly || held->Reason() == kLevelOut);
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
  switch (placeOf(settings, *Link, url)) {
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
  const bool hasFileName = !Libraries.UrlFileName(url).empty();
  return judge(settings, *probe, hasFileName, hasFileName ? fileExtOf(url) : std::string()).Admitted;
}

}  // namespace

std::u16string fileTypeName(int FilterPosition) {
  static constexpr std::u16string_view names[] = {u"arhive", u"audio", u"images", u"text", u"video", u"Location"};
  if (FilterPosition < 0 || FilterPosition >= int(std::size(names))) return {};
  return std::u16string(names[FilterPosition]);
}

TLinkPlace PlaceNewLink(ProjectSettings& Settings, TNimbLink& Link) {
  if (Link.LinkKind() == lkMail) return Settings.System.BuildEmails() ? TLinkPlace::Email : TLinkPlace::Dropped;
  const std::u16string url = Link.URL();
  return url.empty() ? TLinkPlace::Dropped : placeOf(Settings, Link, url);
}

bool DecideLink(const ProjectSettings& Settings, TNimbLink& Link, const LinkValidations& Answers) {
  bool allowed = false;
  for (TNimbLinkValidation answer : Answers) {
    if (answer == elvMust) return true;
    if (answer == elvNo) return false;
    allowed = allowed || answer == elvOk;
  }
  if (allowed && !Settings.TagsRecognition.TagsSensibility().contains(Link.ElementKind)) {
    Link.SetReason(kTagOut);
    allowed = false;
  }
  if (Link.Level > Settings.General.LevelLimit()) {
    Link.SetReason(kLevelOut);
    return false;
  }
  return allowed;
}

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
