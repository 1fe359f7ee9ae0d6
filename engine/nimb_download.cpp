#include "engine/nimb_download.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "engine/fetch_content.h"
#include "engine/links_index.h"
#include "engine/nimb_page.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/named_thread.h"
#include "foundation/url_toolbox.h"
#include "options/options.h"

namespace {

const char16_t kSkippedByUser[] = u"Skipped by user";

// The last link of a list, or none.
PNimbLink lastOf(const TNimbBaseLinks& List) {
  TLinksReadGuard guard(List);
  const int count = List.Count();
  return count > 0 ? List.Items(count - 1) : nullptr;
}

// A listed link's record fields: its state, level and parent page.
IDocument::TLinkFields recordFields(const TNimbLink& Link, TNimbLinkState State) {
  IDocument::TLinkFields fields;
  fields.State = State;
  fields.Level = Link.Level;
  fields.ParentURL = Link.BaseURL();
  return fields;
}

// A Ready page's record fields besides its state.
IDocument::TLinkFields readyFields(const TNimbLink& Link) {
  IDocument::TLinkFields fields;
  fields.Level = Link.Level;
  fields.ParentURL = Link.BaseURL();
  fields.Size = Link.Size;
  return fields;
}

// The pool of a controller given none: it starts nothing.
class NoPool : public IConnectionPool {
public:
  int Count() const override { return 0; }
  bool StartConnection(const PNimbLink&, const mv::FetchSettings&) override { return false; }
  void StopLink(const PNimbLink&, TStopCause) override {}
  void Shutdown() override {}
};

// Runs fn after a pumping wait until done() holds.
void pumpUntil(const mv::CrawlTiming& timing, const std::function<bool()>& done) {
  mv::MainThreadInvoker& invoker = mv::mainThreadInvoker();
  const bool main = invoker.isMainThread();
  while (!done()) {
    if (main) invoker.processPending();
    if (done()) break;
    timing.sleep(timing.StepPeriod);
  }
}

std::vector<std::u16string> urlsOf(const std::vector<PNimbLink>& Links) {
  std::vector<std::u16string> urls;
  urls.reserve(Links.size());
  for (const PNimbLink& link : Links) urls.push_back(link->URL());
  return urls;
}

}  // namespace

struct TNimbDownload::DownloadThread {
  std::atomic<bool> terminate{false};
  std::atomic<bool> finished{false};
  std::thread thread;
};

TNimbDownload::TNimbDownload(PoolFactory MakePool, mv::CrawlTiming Timing,
                             std::unique_ptr<mv::RepeatingTimer> AutoSaveTimer)
    : timing_(std::move(Timing)), settings_(std::move(AutoSaveTimer)) {
  mv::applyNewProjectDefaults(settings_);
  settings_.System.OnThreadsCountChange = [this](TSystem&, uint8_t) {
    WakeStep();  // more connections may start
    events_.ThreadsCount(this);
  };
  settings_.System.OnBuildIgnoredChange = [this](TSystem&, bool Value) {
    if (OnBuildIgnored) OnBuildIgnored(*this, Value);
  };
  settings_.System.OnBuildEmailsChange = [this](TSystem&, bool Value) {
    if (OnBuildEmails) OnBuildEmails(*this, Value);
  };
  settings_.LinksTranslation.OnChage = [this](TNimbLinkTranslation&) {
    if (OnLinkTranslation) OnLinkTranslation(*this);
  };
  settings_.General.OnProjectNameChange = [this](TGeneral& Sender, const std::string& Name) {
    if (OnProjectNameChange) OnProjectNameChange(Sender, Name);
  };
  settings_.AutoSave.OnAutoSaveEvent = [this](TAutoSave& Sender, int32_t& ModalResult,
                                              bool& Disable, bool& Confirm) {
    if (OnAutoSaveEvent) OnAutoSaveEvent(Sender, ModalResult, Disable, Confirm);
  };
  for (TNimbBaseLinks* list : {&Ready, &Working, &Queue, &Failed, &Emails, &Ignored, &Deleted}) {
    list->OnAdd = [this](TNimbBaseLinks& List, const PNimbLink& Link) { linkAdded(List, Link, RecordWrite::Now); };
    if (list == &Queue) {
      list->OnAdding = [this](TNimbBaseLinks&, const PNimbLink& Link) { queueLinkAdding(*Link); };
      list->OnAddingRun = [this](TNimbBaseLinks&, const std::vector<PNimbLink>& Links) { queueLinksAdding(Links); };
    }
    list->OnDelete = [this](TNimbBaseLinks& List, const PNimbLink& Link) {
      linkDeleted(List, Link, RecordWrite::Now);
    };
  }
  pool_ = MakePool ? MakePool(*this) : nullptr;
  if (!pool_) pool_ = std::make_unique<NoPool>();
}

TNimbDownload::~TNimbDownload() {
  *alive_ = false;
  try {
    // No fetch may outlive the pool: stop them all and join their threads first.
    if (State() == edsDownload) {
      canceled_ = true;
      SetState(edsCancel);
    }
    pool_->Shutdown();
    Stop(CrNone);
    stopDownloadThread();
    joinFilterThread();
    pool_->Shutdown();
  } catch (...) {
    // A destructor does not throw; the workers are joined below whatever happened.
  }
  if (download_ && download_->thread.joinable()) download_->thread.join();
  {
    std::lock_guard<std::mutex> lock(filterMutex_);
    filterQuit_ = true;
  }
  filterWake_.notify_all();
  if (filterThread_.joinable()) filterThread_.join();
}

void TNimbDownload::SetState(TNimbState Value) {
  // Whoever sees the new state has seen the list changes made before it.
  if (state_.load() != Value && !mv::mainThreadInvoker().isMainThread()) events_.Flush();
  if (state_.exchange(Value) == Value) return;
  WakeStep();
  settings_.AutoSave.SetActive(Value == edsDownload);
  events_.State(this, Value);
}

void TNimbDownload::SetNimbDocument(IDocument* Value) {
  document_ = Value;
  settings_.AutoSave.SetDocument(Value);
  if (!Value) return;
  TDocumentHooks hooks;
  hooks.OnLoadSettings = [this](const mv::MemIni& Ini, bool Template) { settings_.LoadSettings(Ini, Template); };
  hooks.OnSaveSettings = [this](mv::MemIni& Ini, bool Template) {
    mv::QuickInfoCounts counts;
    counts.ReadyLinks = Ready.Count();
    counts.QueueLinks = Queue.Count();
    counts.FailedLinks = Failed.Count();
    counts.IgnoredLinks = Ignored.Count();
    settings_.SaveSettings(Ini, Template, counts);
  };
  hooks.OnRestoreLink = [this](const PNimbLink& Link, TNimbLinkState State) { RestoreLink(Link, State); };
  hooks.OnRestoreLinks = [this](const std::vector<PNimbLink>& Links, std::vector<mv::PreparedLinkEntry>& Entries,
                                TNimbLinkState State) { RestoreLinks(Links, Entries, State); };
  hooks.OnRestoreRecord = [this](const PNimbLink& Link, TNimbLinkState State) { RestoreRecord(Link, State); };
  hooks.OnSaveReadyPages = [this] { return SavedReadyPages(); };
  // Told later, from the main thread's queue: the controller may be gone by then.
  hooks.OnPagesDamaged = [this, alive = alive_](const std::vector<std::u16string>& URLs) {
    if (*alive) RequeueDamaged(URLs);
  };
  hooks.OnLoadFiles = [this](TVaultStorage& Container) { LoadDocumentFiles(Container); };
  hooks.OnSaveFiles = [this](TVaultStorage& Container) { SaveDocumentFiles(Container); };
  Value->SetHooks(std::move(hooks));
}

TNimbBaseLinks* TNimbDownload::listOfState(TNimbLinkState State) {
  switch (State) {
    case lsReady: return &Ready;
    case lsQueue: return &Queue;
    case lsFailed: return &Failed;
    case lsIgnored: return &Ignored;
    case lsEmail: return &Emails;
    case lsDeleted: return &Deleted;
  }
  return nullptr;
}

void TNimbDownload::RestoreLink(const PNimbLink& Link, TNimbLinkState State) {
  if (TNimbBaseLinks* list = listOfState(State)) list->Add(Link);
}

void TNimbDownload::RestoreLinks(const std::vector<PNimbLink>& Links, std::vector<mv::PreparedLinkEntry>& Entries,
                                 TNimbLinkState State) {
  if (TNimbBaseLinks* list = listOfState(State)) list->AddPreparedRun(Links, Entries);
}

void TNimbDownload::RestoreRecord(const PNimbLink& Link, TNimbLinkState State) {
  RestoreLink(Link, State);
  // A change since the last save: the trees loaded with the project lack it.
  ITreeUpdater* updater = nullptr;
  int position = 0;
  switch (State) {
    case lsReady: updater = ReadyTreeUpdater; position = ITreeUpdater::kReady; break;
    case lsQueue: updater = QueueTreeUpdater; position = ITreeUpdater::kQueue; break;
    case lsFailed: updater = FailedTreeUpdater; position = ITreeUpdater::kFailed; break;
    case lsIgnored: updater = IgnoredTreeUpdater; position = ITreeUpdater::kIgnored; break;
    default: return;
  }
  if (updater) updater->AddLink(Link, position);
  if (State == lsReady && AllTreeUpdater) AllTreeUpdater->AddLink(Link, position);
}

void TNimbDownload::LoadDocumentFiles(TVaultStorage& Container) {
  // Each file on its own: a damaged one must not keep the others (the Bulk links
  // above all, which the next save would drop) from loading. The first error is
  // raised at the end.
  std::exception_ptr first;
  auto load = [&](const std::function<void()>& Load) {
    try {
      Load();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  const std::pair<ITreeUpdater*, const char16_t*> trees[] = {
      {ReadyTreeUpdater, u"ReadyTree.dat"},     {QueueTreeUpdater, u"QueueTree.dat"},
      {IgnoredTreeUpdater, u"IgnoredTree.dat"}, {FailedTreeUpdater, u"FailedTree.dat"},
      {AllTreeUpdater, u"AllTree.dat"},
  };
  for (const auto& [updater, name] : trees)
    if (updater) load([&, updater = updater, name = name] { updater->LoadFromFile(Container, name); });
  if (Bookmarks) load([&] { Bookmarks->LoadFromFile(Container, u"Bookmarks.dat"); });
  if (LoadBulkLinks) load([&] { LoadBulkLinks(*this, Container); });
  if (first) std::rethrow_exception(first);
}

void TNimbDownload::SaveDocumentFiles(TVaultStorage& Container) {
  if (Bookmarks) Bookmarks->SaveToFile(Container, u"Bookmarks.dat");
  if (ReadyTreeUpdater) ReadyTreeUpdater->SaveToFile(Container, u"ReadyTree.dat");
  if (QueueTreeUpdater) QueueTreeUpdater->SaveToFile(Container, u"QueueTree.dat");
  if (IgnoredTreeUpdater) IgnoredTreeUpdater->SaveToFile(Container, u"IgnoredTree.dat");
  if (FailedTreeUpdater) FailedTreeUpdater->SaveToFile(Container, u"FailedTree.dat");
  if (AllTreeUpdater) AllTreeUpdater->SaveToFile(Container, u"AllTree.dat");
  if (SaveBulkLinks) SaveBulkLinks(*this, Container);
  if (State() == edsDownload) settings_.AutoSave.RecordSave();
}

void TNimbDownload::linkAdded(TNimbBaseLinks& List, const PNimbLink& Link, RecordWrite Write) {
  IDocument* doc = document_;
  const bool loading = doc != nullptr && doc->Status() == dsLoading;
  IDocument* writer = loading ? nullptr : doc;
  // Only a write to the document needs the URL (a load restores many links);
  // Ready's goes through recordReady.
  const std::u16string url = writer && &List != &Ready ? Link->URL() : std::u16string();
  ITreeUpdater* updater = nullptr;
  int position = 0;
  if (&List == &Ready) {
    // A load restores the Ready list whole: the window counts it once at the
    // load's end, not through an event a link.
    if (!loading) events_.NewLink(List, Link, dekNewReady);
    // A restored page's record says Ready already; a fetched one's store writes it.
    if (writer && Write == RecordWrite::Now) recordReady(*writer, Link, false, nullptr);
    updater = ReadyTreeUpdater;
    position = ITreeUpdater::kReady;
  } else if (&List == &Working) {
    events_.NewLink(List, Link, dekNewWorking);
    return;
  } else if (&List == &Queue) {
    // Its record was written by queueLinkAdding.
    events_.NewLink(List, Link, dekNewQueue);
    if (pool_ && pool_->Count() < int(settings_.System.ThreadsCount())) WakeStep();
    updater = QueueTreeUpdater;
    position = ITreeUpdater::kQueue;
  } else if (&List == &Failed) {
    events_.NewLink(List, Link, dekNewFailed);
    if (writer) {
      IDocument::TLinkFields fields = recordFields(*Link, lsFailed);
      fields.ErrorText = Link->ErrorText();
      writer->SetFields(url, fields);
    }
    updater = FailedTreeUpdater;
    position = ITreeUpdater::kFailed;
  } else if (&List == &Ignored) {
    events_.NewLink(List, Link, dekNewIgnored);
    if (writer) {
      IDocument::TLinkFields fields = recordFields(*Link, lsIgnored);
      fields.Reason = Link->Reason();
      writer->SetFields(url, fields);
    }
    updater = IgnoredTreeUpdater;
    position = ITreeUpdater::kIgnored;
  } else if (&List == &Emails) {
    events_.NewLink(List, Link, dekNewEmail);
    if (writer) writer->SetFields(url, recordFields(*Link, lsEmail));
    return;
  } else if (&List == &Deleted) {
    if (writer) writer->SetLinkState(url, lsDeleted);
    return;
  }
  if (loading) return;
  if (updater) updater->AddLink(Link, position);
  if (&List == &Ready && AllTreeUpdater) AllTreeUpdater->AddLink(Link, position);
}

void TNimbDownload::queueLinkAdding(const TNimbLink& Link) {
  // Before the link joins the Queue: once there, a fetcher may take it and write
  // its next state, which this write must not overtake.
  IDocument* doc = document_;
  if (doc == nullptr || doc->Status() == dsLoading) return;
  doc->SetFields(Link.URL(), recordFields(Link, lsQueue));
}

void TNimbDownload::queueLinksAdding(const std::vector<PNimbLink>& Links) {
  // As queueLinkAdding, the records in one document write.
  IDocument* doc = document_;
  if (doc == nullptr || doc->Status() == dsLoading) return;
  std::vector<std::pair<std::u16string, IDocument::TLinkFields>> records;
  records.reserve(Links.size());
  for (const PNimbLink& link : Links) records.emplace_back(link->URL(), recordFields(*link, lsQueue));
  doc->SetFieldsRun(records);
}

void TNimbDownload::linkDeleted(TNimbBaseLinks& List, const PNimbLink& Link, RecordWrite Write) {
  ITreeUpdater* updater = nullptr;
  if (&List == &Ready) {
    events_.DelLink(List, Link, dekDelReady);
    updater = ReadyTreeUpdater;
  } else if (&List == &Working) {
    events_.DelLink(List, Link, dekDelWorking);
  } else if (&List == &Queue) {
    events_.DelLink(List, Link, dekDelQueue);
    updater = QueueTreeUpdater;
  } else if (&List == &Failed) {
    events_.DelLink(List, Link, dekDelFailed);
    updater = FailedTreeUpdater;
  } else if (&List == &Ignored) {
    events_.DelLink(List, Link, dekDelIgnored);
    updater = IgnoredTreeUpdater;
  } else if (&List == &Emails) {
    events_.DelLink(List, Link, dekDelEmail);
  }
  if (updater) updater->RemoveLink(Link);
  // A fetched link joins Ready before it leaves Working: its page stays in the tree.
  const bool movedToReady = &List == &Working && Ready.ContainsURL(erAggresive, Link->URL());
  if (AllTreeUpdater && &List != &Emails && !movedToReady) AllTreeUpdater->RemoveLink(Link);
  if (document_ && &List != &Working && Write == RecordWrite::Now) document_->DeletePage(Link->URL());
}

void TNimbDownload::DeleteKeepingRecord(TNimbBaseLinks& List, int Index) {
  List.Delete(Index, [this](TNimbBaseLinks& From, const PNimbLink& Link) {
    linkDeleted(From, Link, RecordWrite::Later);
  });
}

// The Ready route, the one way the Ready state reaches the document. A page's
// record says Ready only with its content or after it, and only once the links
// it found have records of their own (in Bulk they are in memory only): a crash
// before that leaves the page queued, to be fetched again. Each page that joins
// Ready passes it by the way it came:
// - restored by a load: nothing, its record says Ready;
// - listed by a caller, its content stored: recordReady at once (linkAdded);
// - fetched: recordReady at its store, at the job end or on its fetcher's store
//   thread (storeReady); when links it found wait in Bulk its state waits in
//   unconfirmed_ for confirmReady (each store, step and admission run) or a
//   save (SavedReadyPages), whichever comes first.
void TNimbDownload::recordReady(IDocument& Doc, const PNimbLink& Page, bool Fetched,
                                const mv::FetchContent* Content) {
  const std::u16string url = Page->URL();
  IDocument::TLinkFields fields = readyFields(*Page);
  if (!Fetched) {
    fields.State = lsReady;
    Doc.SetFields(url, fields);
    return;
  }
  PNimbLink lastFound = lastOf(Bulk);
  const bool confirm = !lastFound;
  Doc.StorePage(url, Page->ContentType(), Page->Date, Content,
                confirm ? std::optional<TNimbLinkState>(lsReady) : std::nullopt,
                Doc.Status() == dsLoading ? nullptr : &fields);
  if (confirm) return;
  std::lock_guard<std::mutex> guard(unconfirmedMutex_);
  unconfirmed_.push_back({Page, std::move(lastFound)});
}

bool TNimbDownload::confirmReady(size_t Most) {
  std::vector<PNimbLink> links;
  bool left = false;
  {
    std::lock_guard<std::mutex> guard(unconfirmedMutex_);
    // Bulk's links leave it in order: past the first page whose last link is
    // still there, the others' mostly are too. A link that has left never
    // comes back (a list takes a copy).
    const auto confirmable = [this] {
      const Unconfirmed& page = unconfirmed_.front();
      return !page.LastFound || page.LastFound->Owner() != &Bulk;
    };
    while (!unconfirmed_.empty() && links.size() < Most && confirmable()) {
      links.push_back(std::move(unconfirmed_.front().Page));
      unconfirmed_.pop_front();
    }
    left = !unconfirmed_.empty() && confirmable();
  }
  IDocument* doc = document_;
  if (!doc || links.empty()) return left;
  std::vector<std::u16string> pages = urlsOf(links);
  links.clear();
  // No longer Ready: its record says so.
  std::erase_if(pages, [this](const std::u16string& url) { return !Ready.ContainsURL(erAggresive, url); });
  try {
    doc->SetLinkStates(pages, lsReady);
  } catch (const std::exception&) {
    // The records left queued: their pages are fetched again after a reopen.
  }
  return left;
}

std::vector<std::u16string> TNimbDownload::SavedReadyPages() {
  // Without the Bulk file their links would not be saved: they stay queued.
  if (!SaveBulkLinks) return {};
  std::vector<PNimbLink> links;
  {
    std::lock_guard<std::mutex> guard(unconfirmedMutex_);
    for (const Unconfirmed& page : unconfirmed_) links.push_back(page.Page);
  }
  std::vector<std::u16string> pages = urlsOf(links);
  std::erase_if(pages, [this](const std::u16string& url) { return !Ready.ContainsURL(erAggresive, url); });
  return pages;
}

bool TNimbDownload::IsNewLink(const TNimbLink& Link, bool IncludeWorking) const {
  return IsNewLink(mv::LinkUrlKeys(Link.URL()), IncludeWorking);
}

bool TNimbDownload::IsNewLink(const mv::LinkUrlKeys& Keys, bool IncludeWorking) const {
  const TNimbRecognitionMode mode = settings_.TagsRecognition.RecognitionMode();
  // In the order a fetched link passes through them (it joins the next list before
  // it leaves one), so a link on its way is never missed.
  if (Queue.ContainsURL(mode, Keys)) return false;
  if (IncludeWorking && Working.ContainsURL(mode, Keys)) return false;
  if (Emails.ContainsURL(mode, Keys) || Ready.ContainsURL(mode, Keys)) return false;
  if (settings_.System.BuildIgnored() && Ignored.ContainsURL(mode, Keys)) return false;
  if (Failed.ContainsURL(mode, Keys) || Deleted.ContainsURL(mode, Keys)) return false;
  return true;
}

namespace {

// The URL of a link made from a starting URL; empty when it cannot be read.
std::u16string startingLinkURL(const std::string& StartURL) {
  const std::u16string text = mv::ansiToUtf16(StartURL);
  try {
    PNimbLink link = TNimbLink::Create(text);
    link->SetLinkText(text);
    return link->URL();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

bool TNimbDownload::IsStartingURL(const std::u16string& URL) const {
  const std::string key = mv::linkUrlKey(URL);
  if (key.empty()) return false;
  for (const std::string& start : settings_.General.BaseURL()) {
    const std::u16string url = startingLinkURL(start);
    if (!url.empty() && mv::linkUrlKey(url) == key) return true;
  }
  return false;
}

void TNimbDownload::seedStartingURLs() {
  for (const std::string& start : settings_.General.BaseURL()) {
    const std::u16string text = mv::ansiToUtf16(start);
    PNimbLink link = TNimbLink::Create(text);
    try {
      link->SetLinkText(text);
    } catch (const std::exception&) {
      continue;  // a starting URL with a bad escape cannot be fetched
    }
    link->Level = 0;
    link->ElementKind = TNimbPublishedTagsKind(0);
    const std::u16string url = link->URL();
    if (url.empty()) continue;
    for (TNimbBaseLinks* list : {&Ignored, &Failed}) {
      TLinksWriteGuard guard(*list);
      const int at = list->IndexOf(url);
      if (at >= 0) list->Delete(at);
    }
    if (Queue.IndexOf(url) < 0 && Ready.IndexOf(url) < 0) Queue.Add(link);
  }
}

bool TNimbDownload::dialUpLost() const { return dialUpWatched() && !NimbOptions->InternetDialUp->Connected(); }

void TNimbDownload::postAfterHandler(std::function<void(TNimbDownload&)> fn) {
  mv::mainThreadInvoker().post([this, alive = alive_, fn = std::move(fn)] {
    if (*alive) fn(*this);
  });
}

void TNimbDownload::StartDownload() {
  if (TDownloadEventSynchronizer::InRelayedHandler()) {
    postAfterHandler([](TNimbDownload& self) { self.StartDownload(); });
    return;
  }
  if (State() == edsReady) {
    // What the download runs with outlives a crash before the next save.
    if (document_) document_->KeepSettings();
    if (NimbOptions) {
      canceled_ = false;
      canceledReason_ = CrNone;
      if (NimbOptions->InternetDialUp) {
        mv::TInternetDial& dial = *NimbOptions->InternetDialUp;
        dial.Connect();
        if (dial.Enabled && !dial.Connected() && dial.PauseWhenNotConnected) {
          Stop(CRConnection);
          events_.State(this, State());
          return;
        }
      }
      mv::FetchSettings settings;
      if (NimbOptions->InternetConnection) {
        settings.Agent = NimbOptions->InternetConnection->GetAgentString();
        settings.UseIECookies = NimbOptions->InternetConnection->UseMSIECookies;
        settings.ConnectionTimeout = NimbOptions->InternetConnection->ConnectionTimeout;
      }
      if (NimbOptions->Directories)
        settings.MaxBodySize = uint64_t(std::clamp<int64_t>(NimbOptions->Directories->UnsizedDownloadLimit, 1,
                                                            mv::kMaxUnsizedDownloadLimit))
                               << 20;
      if (NimbOptions->ProxyHTTP) settings.ProxyHTTP = *NimbOptions->ProxyHTTP;
      if (NimbOptions->ProxyFTP) settings.ProxyFTP = *NimbOptions->ProxyFTP;
      std::lock_guard<std::mutex> guard(fetchSettingsMutex_);
      fetchSettings_ = std::move(settings);
    }
    seedStartingURLs();
    requeueUnwritten();
    if (ReadmitIgnored) ReadmitIgnored(*this);
  }
  SetState(edsDownload);
  // The old download thread may wait in a relayed event: join it while serving.
  stopDownloadThread();
  // An admission run of the previous download keeps its flag until it has ended,
  // so no second run starts beside it.
  auto thread = std::make_unique<DownloadThread>();
  DownloadThread* t = thread.get();
  download_ = std::move(thread);
  {
    std::lock_guard<std::mutex> lock(stepMutex_);
    stepPending_ = true;  // the first step runs whatever woke the step before
  }
  t->thread = mv::startNamedThread("mv-download", [this, t] {
    std::optional<mv::CrawlTiming::TimePoint> lastStep;
    while (!t->terminate) {
      waitForStep(t->terminate);
      if (t->terminate) break;
      // The step's pace: one step a StepPeriod at most; what wakes it meanwhile
      // joins this step. Woken after a quiet spell, it steps at once.
      if (const auto pause = stepPause(lastStep)) {
        timing_.sleep(*pause);
        if (t->terminate) break;
      }
      lastStep = timing_.now();
      try {
        DownloadStep(t->terminate);
        // One connection starts a step: the next step starts the next.
        if (moreConnectionsToStart()) WakeStep();
      } catch (const std::exception& e) {
        reportStepError(e.what());
      } catch (...) {
        reportStepError("Unknown error");
      }
    }
    t->finished = true;
  });
}

std::optional<std::chrono::milliseconds> TNimbDownload::stepPause(
    const std::optional<mv::CrawlTiming::TimePoint>& LastStep) const {
  if (timing_.StepPeriod.count() <= 0) return timing_.StepPeriod;  // the step yields between steps
  if (!LastStep) return std::nullopt;
  const auto since = timing_.now() - *LastStep;
  if (since >= timing_.StepPeriod) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(timing_.StepPeriod - since);
}

bool TNimbDownload::moreConnectionsToStart() const {
  return State() == edsDownload && pool_->Count() < int(settings_.System.ThreadsCount()) && Queue.Count() > 0;
}

bool TNimbDownload::dialUpWatched() const {
  if (!NimbOptions || !NimbOptions->InternetDialUp) return false;
  const mv::TInternetDial& dial = *NimbOptions->InternetDialUp;
  return dial.Enabled && dial.PauseWhenNotConnected;
}

void TNimbDownload::waitForStep(const std::atomic<bool>& Terminate) {
  // Every change that gives a step work wakes it. A lost dial-up connection
  // tells nobody: while it is watched the wait ends by itself often, else
  // seldom, in case a change gave no wake-up.
  std::unique_lock<std::mutex> lock(stepMutex_);
  const auto woken = [&] { return stepPending_ || Terminate.load(); };
  if (!woken() && timing_.OnStepWait) {
    lock.unlock();
    timing_.OnStepWait();
    lock.lock();
  }
  stepWake_.wait_for(lock, dialUpWatched() ? timing_.StepWakeTimeout : timing_.StepSafetyWake, woken);
  stepPending_ = false;
}

void TNimbDownload::WakeStep() {
  {
    std::lock_guard<std::mutex> lock(stepMutex_);
    if (stepPending_) return;  // the step has not run since the last wake
    stepPending_ = true;
  }
  stepWake_.notify_one();
}

void TNimbDownload::admitFoundLinks() {
  // The run starts here, with no step between; while a lost dial-up connection
  // is to pause the crawl, the step starts it after looking for the loss. A
  // running admission wakes the step as it ends (after its flag is down) when
  // links were added to Bulk before that.
  try {
    if (!dialUpWatched() && startAdmission()) return;
  } catch (...) {
    // No thread for the run: the step tries again and reports it.
  }
  if (!filterRunning_.load()) WakeStep();
}

void TNimbDownload::reportStepError(const std::string& Message) {
  try {
    events_.Error(this, 0, nullptr, mv::ansiToUtf16(Message));
  } catch (...) {
  }
  try {
    canceled_ = true;
    if (State() == edsDownload) SetState(edsCancel);
  } catch (...) {
  }
}

void TNimbDownload::stopDownloadThread() {
  if (!download_) return;
  download_->terminate = true;
  WakeStep();
  DownloadThread* t = download_.get();
  pumpUntil(timing_, [t] { return t->finished.load(); });
  if (t->thread.joinable()) t->thread.join();
  download_.reset();
}

void TNimbDownload::joinFilterThread() {
  pumpUntil(timing_, [this] { return !filterRunning_.load(); });
  {
    std::lock_guard<std::mutex> lock(filterMutex_);
    filterQuit_ = true;
  }
  filterWake_.notify_all();
  if (filterThread_.joinable()) filterThread_.join();
}

void TNimbDownload::DownloadStep(std::atomic<bool>& Terminate) {
  pool_->Reap();
  if (State() == edsDownload && dialUpLost()) {
    // The fetches end under edsCancel and their links return to the Queue.
    canceled_ = true;
    canceledReason_ = CRConnection;
    SetState(edsCancel);
  } else if (State() == edsDownload) {
    if (!startAdmission() && !Terminate) startConnection();
  } else if (State() == edsCancel && pool_->Count() == 0) {
    clearWorking();
    Terminate = true;
    SetState(edsReady);
  }
  if (!filterRunning_) confirmReady(timing_.ConfirmsPerTurn);
  // Links the last fetch found while this step ran are admitted first. The
  // admission, the fetches and the Queue are looked at before Bulk: a link
  // found by a fetch that has ended since is then seen.
  const auto ends = [this] {
    const bool idle = !filterRunning_ && pool_->Count() == 0 && Queue.Count() == 0;
    const bool linksToAdmit = State() == edsDownload && AdmitBulkLinks && Bulk.Count() > 0;
    return idle && !linksToAdmit;
  };
  // The window sees the list changes before the end; a link found meanwhile
  // keeps the crawl going.
  if (ends()) events_.Flush();
  if (ends()) {
    confirmReady();  // no fetch runs: every page waiting for it is in
    clearWorking();
    Terminate = true;
    SetState(edsReady);
    if (NimbOptions && NimbOptions->InternetDisconnect) NimbOptions->InternetDisconnect->CrawlEnded();
    return;
  }
  if (pool_->Count() == 0 && State() == edsCancel && !filterRunning_) {
    confirmReady();
    clearWorking();
    SetState(edsReady);
    return;
  }
  if (State() == edsReady) {
    events_.State(this, edsReady);
    Terminate = true;
  }
}

bool TNimbDownload::startAdmission() {
  if (State() != edsDownload || !AdmitBulkLinks || filterRunning_.load() || Bulk.Count() == 0) return false;
  // The step and a fetch that found links may both start one: the first wins.
  bool idle = false;
  if (!filterRunning_.compare_exchange_strong(idle, true)) return false;
  try {
    std::lock_guard<std::mutex> lock(filterMutex_);
    if (filterQuit_) {  // the controller is going
      filterRunning_ = false;
      return false;
    }
    filterAsked_ = true;
    if (!filterThread_.joinable()) filterThread_ = mv::startNamedThread("mv-filter", [this] { filterLoop(); });
  } catch (...) {
    filterRunning_ = false;
    throw;
  }
  filterWake_.notify_one();
  return true;
}

bool TNimbDownload::stepAfterAdmission(bool ConfirmsLeft) const {
  // Links added to Bulk during the run did not wake the step (the run was on);
  // nor did the crawl's end, which waits for the run, or a stop.
  if (ConfirmsLeft || State() != edsDownload || Bulk.Count() > 0) return true;
  const int running = pool_->Count();
  return running == 0 || moreConnectionsToStart();
}

void TNimbDownload::filterLoop() {
  std::optional<TThreadPriority> priority;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(filterMutex_);
      filterWake_.wait(lock, [this] { return filterAsked_ || filterQuit_; });
      if (filterQuit_) {
        filterRunning_ = false;
        return;
      }
      filterAsked_ = false;
    }
    // Admission runs at the priority of the connection threads that feed it.
    if (const TThreadPriority now = settings_.System.ThreadsPriority(); priority != now) {
      mv::SetCurrentThreadPriority(now);
      priority = now;
    }
    bool confirmsLeft = false, raised = false;
    try {
      AdmitBulkLinks(*this);
      confirmsLeft = confirmReady(timing_.ConfirmsPerTurn);
    } catch (...) {
      raised = true;  // the next step starts a new run for the rest
    }
    filterRunning_ = false;
    // A step with nothing to do is not woken: a paced crawl runs one admission
    // a page, while its one connection fetches the next.
    if (raised || stepAfterAdmission(confirmsLeft)) WakeStep();
  }
}

PNimbLink TNimbDownload::TakeQueueHead(const PNimbLink& Leaving) {
  TLinksWriteGuard guard(Queue);
  if (Queue.Count() == 0) return nullptr;
  const PNimbLink first = Queue.Items(0);
  PNimbLink copy = TNimbLink::CreateFrom(*first);
  copy->Assign(*first);
  // Into Working before it leaves the Queue: the admission never sees it in neither.
  if (!copy->URL().empty()) {
    if (Leaving) removeFromWorking(Leaving);
    Working.Add(copy);
  }
  // Its record keeps lsQueue until the job end writes the next state.
  DeleteKeepingRecord(Queue, 0);
  return copy;
}

void TNimbDownload::returnToQueue(const PNimbLink& Link) {
  removeFromWorking(Link);
  if (Link->Owner() == nullptr) Queue.Add(Link);
}

void TNimbDownload::startConnection() {
  if (pool_->Count() >= int(settings_.System.ThreadsCount()) || State() != edsDownload) return;
  PNimbLink link = TakeQueueHead();
  if (!link || link->URL().empty()) return;
  bool started = false;
  try {
    started = pool_->StartConnection(link, CrawlFetchSettings());
  } catch (...) {
    returnToQueue(link);
    throw;
  }
  if (!started) {
    // Refused because a stop began (or ended) meanwhile: the link keeps its place.
    removeFromWorking(link);
    if (link->Owner() == nullptr) Queue.Insert(0, link);
  }
}

mv::FetchSettings TNimbDownload::CrawlFetchSettings() const {
  std::lock_guard<std::mutex> guard(fetchSettingsMutex_);
  return fetchSettings_;
}

void TNimbDownload::removeFromWorking(const PNimbLink& Link) {
  // The fetcher's own link object: another link of the same URL may be in Working.
  removeLink(Working, Link);
}

void TNimbDownload::removeLink(TNimbBaseLinks& List, const PNimbLink& Link) {
  TLinksWriteGuard guard(List);
  for (int i = List.Count() - 1; i >= 0; --i) {
    if (List.Items(i) == Link) {
      List.Delete(i);
      break;
    }
  }
}

PNimbLink TNimbDownload::FetchJobEnd(void* Fetcher, const PNimbLink& Link, TNimbPageResult Result,
                                     const mv::FetchContent* Content, TStopCause Cause, TNimbPage* Page) {
  PNimbLink copy = TNimbLink::CreateFrom(*Link);
  copy->Assign(*Link);
  const std::u16string url = copy->URL();
  IDocument* doc = document_;
  bool store = false;
  switch (Result) {
    case eprReady:
    case eprRedirected:
      // Its record stays queued until its store: never Ready without its content.
      Ready.Add(copy, [this](TNimbBaseLinks& List, const PNimbLink& Page) {
        linkAdded(List, Page, RecordWrite::Later);
      });
      store = doc != nullptr;
      break;
    case eprIgnored:
      if (settings_.System.BuildIgnored()) Ignored.Add(copy);
      if (doc) doc->SetLinkState(url, lsIgnored);
      break;
    case eprStopped: {
      // A skip asked by the user, or the crawl stopping; unknown: by the state.
      const bool skipped = Cause == scUserSkip || (Cause == scNone && State() != edsCancel);
      if (skipped) {
        copy->SetReason(kSkippedByUser);
        if (!IsStartingURL(url)) Ignored.Add(copy);
        if (doc) {
          doc->SetLinkState(url, lsIgnored);
          doc->SetReason(url, kSkippedByUser);
        }
      } else {
        if (!IsStartingURL(url)) Queue.Add(copy);
        if (doc) doc->SetLinkState(url, lsQueue);
      }
      break;
    }
    default:
      break;
  }
  // A fetcher that goes on stores the page beside its next link's fetch (after
  // the pages it stores already): until then the page is in Ready and its
  // record queued, as up to its store before.
  // The Queue written meanwhile (links joining it, or another fetcher taking
  // one) is not waited for: with no next link the page is stored at once all
  // the same.
  int queued = 1;
  const bool mayDefer = store && State() == edsDownload && (!Queue.TryCount(queued) || queued > 0) &&
                        Page != nullptr && Page->CanQueueStore();
  if (store && !mayDefer && !storeReady(Fetcher, copy, Content)) Content = nullptr;
  // The link leaves Working for its fetcher's next one, or with none only
  // once stored.
  PNimbLink next = takeNextJob(Link);
  if (mayDefer) {
    const bool deferred =
        next && Page->QueueStore(Content, [this, Fetcher, copy](const mv::FetchContent* Kept) {
          storeReady(Fetcher, copy, Kept);
        });
    if (!deferred && !storeReady(Fetcher, copy, Content)) Content = nullptr;
  }
  if (next) return next;
  // Left (when still in Working) only now that it is in its next list and
  // stored, and the pages its fetcher stores beside it too: once Working is
  // empty, every page's record is as its list says, and a stopped crawl ends
  // with its pages stored.
  if (Page) Page->WaitForQueuedStores();
  removeFromWorking(Link);
  if (Content) events_.JobEnd(Fetcher, Content, Link);
  // Only the last running fetch ends the stop, and only once it goes no
  // further: Working may have been emptied by Stop while other fetches still
  // run, or while this one took its next link, and they must end under
  // edsCancel too (the next link then goes back to the Queue).
  if (State() == edsCancel && Working.Count() == 0 && pool_->Count() <= 1) SetState(edsReady);
  return nullptr;
}

bool TNimbDownload::storeReady(void* Fetcher, const PNimbLink& Copy, const mv::FetchContent* Content) {
  IDocument* doc = document_;
  // Gone from Ready before its store (deleted by the user): its record says so.
  if (!doc || Copy->Owner() != &Ready) return true;
  try {
    recordReady(*doc, Copy, true, Content);
  } catch (const std::exception& e) {
    // The record did not take the page (a full disk, say): the link failed.
    fileWriteFailure(Fetcher, Copy, mv::ansiToUtf16(e.what()));
    return false;
  }
  // Pages stored before whose links have been filed since.
  confirmReady(timing_.ConfirmsPerStore);
  return true;
}

void TNimbDownload::fileWriteFailure(void* Fetcher, const PNimbLink& Copy, const std::u16string& Text) {
  // A link belongs to one list: Failed takes a copy, before Ready lets go.
  PNimbLink failed = TNimbLink::CreateFrom(*Copy);
  failed->Assign(*Copy);
  failed->SetErrorText(Text);
  Failed.Add(failed);
  removeLink(Ready, Copy);
  try {
    if (document_) {
      document_->SetLinkState(failed->URL(), lsFailed);
      document_->SetErrorText(failed->URL(), Text);
    }
  } catch (const std::exception&) {
    // The record stays as it was; the list in memory tells the truth.
  }
  {
    std::lock_guard<std::mutex> guard(unconfirmedMutex_);
    unwritten_.push_back(failed->URL());
  }
  events_.Error(Fetcher, 0, failed, Text);
}

void TNimbDownload::requeueUnwritten() {
  std::vector<std::u16string> urls;
  {
    std::lock_guard<std::mutex> guard(unconfirmedMutex_);
    urls.swap(unwritten_);
  }
  for (const std::u16string& url : urls) {
    const int index = Failed.IndexOf(url);
    if (index < 0) continue;  // deleted or fetched again meanwhile
    const PNimbLink link = Failed.Items(index);
    PNimbLink again = TNimbLink::CreateFrom(*link);
    again->Assign(*link);
    again->SetErrorText({});
    removeLink(Failed, link);
    queueLinkAdding(*again);
    Queue.Add(again);
  }
}

void TNimbDownload::RequeueDamaged(const std::vector<std::u16string>& URLs) {
  for (const std::u16string& url : URLs) {
    const int index = Ready.IndexOf(url);
    if (index < 0) continue;
    const PNimbLink link = Ready.Items(index);
    PNimbLink again = TNimbLink::CreateFrom(*link);
    again->Assign(*link);
    removeLink(Ready, link);
    queueLinkAdding(*again);
    Queue.Add(again);
  }
}

void TNimbDownload::FetchStarted(void* Fetcher, const PNimbLink& Link) {
  events_.FetchStart(Fetcher, Link);
  events_.Status(Fetcher, ecsAnalizingDoc, Link, u"Analyzing Document ..");
}

void TNimbDownload::FetchLinksFound(void* Fetcher, TNimbLevelLinks& Links, const PNimbLink& Link) {
  events_.Status(Fetcher, ecsAnalizingDocReady, Link, u"Done");
  // The page's links themselves go to Bulk, unless a handler of the fetch's end
  // is to see them.
  if (events_.OnFetchEnd.Bound())
    Bulk.AddFrom(Links);
  else
    Bulk.TakeFrom(Links);
  admitFoundLinks();
  events_.FetchEnd(Fetcher, Links, Link);
}

void TNimbDownload::FetchRedirect(const PNimbLink& Link, const std::u16string& Dest) {
  const std::u16string from = Link->URL();
  // Added even when another link to the redirecting URL waits in Bulk: that one
  // is dropped as known when admitted, and the target would be lost with it.
  PNimbLink target = TNimbLink::Create(from);
  try {
    target->SetLinkText(Dest);
  } catch (const std::exception&) {
    return;  // a target with a bad escape leads nowhere
  }
  target->ElementKind = eptRedirect;
  target->Level = Link->Level + 1;
  const std::u16string to = target->URL();
  if (to.empty()) return;
  // The starting URL moves first, so the target is judged against the new one.
  const std::string key = mv::linkUrlKey(from);
  const std::vector<std::string> starts = settings_.General.BaseURL();
  for (size_t i = 0; i < starts.size(); ++i) {
    const std::u16string start = startingLinkURL(starts[i]);
    if (start.empty() || mv::linkUrlKey(start) != key) continue;
    const std::string toText = mv::urlTextToAnsi(to);
    if (mv::url::host(mv::urlTextToAnsi(start), false, true) != mv::url::host(toText, false, true))
      settings_.General.ReplaceBaseURL(int(i), starts[i], toText);
  }
  Bulk.Add(target);
  admitFoundLinks();
}

bool TNimbDownload::FetchCheckSize(TNimbLink& Link) {
  for (TNimbFileFilters* filter : {&settings_.FilterArchiveFiles, &settings_.FilterAudioFiles,
                                   &settings_.FilterImagesFiles, &settings_.FilterTextFiles,
                                   &settings_.FilterVideoFiles}) {
    if (filter->AcceptsLink(Link)) return filter->CheckSize(Link) == elvOk;
  }
  return true;
}

PNimbLink TNimbDownload::FetchError(void* Fetcher, const PNimbLink& Link, std::int32_t ErrorCode,
                                    const std::u16string& ErrorText) {
  PNimbLink copy = TNimbLink::CreateFrom(*Link);
  copy->Assign(*Link);
  copy->SetErrorText(ErrorText);
  Failed.Add(copy);
  removeFromWorking(Link);
  events_.Error(Fetcher, ErrorCode, copy, ErrorText);
  return nextJob(Fetcher, Link, nullptr);
}

PNimbLink TNimbDownload::takeNextJob(const PNimbLink& Leaving) {
  PNimbLink next;
  if (State() == edsDownload && pool_->Count() <= int(settings_.System.ThreadsCount()))
    next = TakeQueueHead(Leaving);
  return next && !next->URL().empty() ? next : nullptr;
}

PNimbLink TNimbDownload::nextJob(void* Fetcher, const PNimbLink& Link, const mv::FetchContent* Content) {
  PNimbLink next = takeNextJob();
  if (!next && Content) events_.JobEnd(Fetcher, Content, Link);
  return next;
}

std::vector<PNimbLink> TNimbDownload::workingLinks() const {
  std::vector<PNimbLink> links;
  {
    TLinksReadGuard guard(Working);  // in the main thread this serves waiting events meanwhile
    const int count = Working.Count();
    for (int i = 0; i < count; ++i) links.push_back(Working.Items(i));
  }
  return links;
}

void TNimbDownload::clearWorking() { Working.Clear(); }

void TNimbDownload::StopLink(const PNimbLink& Link) { pool_->StopLink(Link, scUserSkip); }

void TNimbDownload::Stop(TCancelReason Reason) {
  if (TDownloadEventSynchronizer::InRelayedHandler()) {
    postAfterHandler([Reason](TNimbDownload& self) { self.Stop(Reason); });
    return;
  }
  canceled_ = true;
  canceledReason_ = Reason;
  if (State() == edsDownload) {
    SetState(edsCancel);
    mv::MainThreadInvoker& invoker = mv::mainThreadInvoker();
    int turns = 0;
    int passes = 0;
    while (State() != edsReady) {
      timing_.sleep(timing_.StepPeriod);
      invoker.processPending();
      if (++turns >= timing_.StopPassTurns) {
        for (const PNimbLink& link : workingLinks()) pool_->StopLink(link, scCrawlStop);
        turns = 0;
        ++passes;
      }
      if (passes == 3) {
        clearWorking();
        // A start run meanwhile is stopped again; a reached edsReady stays.
        if (State() == edsDownload) SetState(edsCancel);
      }
    }
  } else if (State() == edsCancel && pool_->Count() == 0) {
    SetState(edsReady);
  }
}
