#pragma once
// The crawl controller of one project: its settings, its eight link lists, the
// connection pool and the event relay; it starts, steps, stops and ends a crawl and
// keeps the project document in step with every change of its lists.
//
// StartDownload, Stop and the document hooks run in the main thread; the download
// thread turns the crawl one step when a change gives it work, at most one per
// CrawlTiming::StepPeriod; list changes may come from any thread and their events
// reach the main thread through Events().

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base_links.h"
#include "engine/crawl_seams.h"
#include "engine/crawl_timing.h"
#include "engine/document_interface.h"
#include "engine/download_event_synchronizer.h"
#include "engine/project_settings.h"

namespace mv {
class FetchContent;
class TOptions;
}  // namespace mv
class TNimbPage;

enum TCancelReason : std::uint8_t { CrNone, CRUser, CRConnection };

class TNimbDownload {
public:
  using PoolFactory = std::function<std::unique_ptr<IConnectionPool>(TNimbDownload& Owner)>;

  // MakePool gives the connection pool (it is made last, after the lists); none
  // gives a pool that starts nothing. Made in the main thread.
  explicit TNimbDownload(PoolFactory MakePool = {}, mv::CrawlTiming Timing = {},
                         std::unique_ptr<mv::RepeatingTimer> AutoSaveTimer = nullptr);
  // Stops every fetch and joins every worker (serving their relayed events), then
  // frees the pool, the lists and the relay. Main thread.
  ~TNimbDownload();
  TNimbDownload(const TNimbDownload&) = delete;
  TNimbDownload& operator=(const TNimbDownload&) = delete;

  bool Canceled() const { return canceled_.load(); }
  TCancelReason CanceledReason() const { return canceledReason_.load(); }
  TNimbState State() const { return state_.load(); }
  // The state setter: a change switches the auto-save timer (on exactly in
  // edsDownload) and relays OnStateChange. Any thread.
  void SetState(TNimbState Value);

  mv::ProjectSettings& Settings() { return settings_; }
  const mv::ProjectSettings& Settings() const { return settings_; }
  // The relay, which holds the relayed event handlers.
  TDownloadEventSynchronizer& Events() { return events_; }

  // The project document; setting it installs the hooks and makes it the
  // auto-save group's document. Set it before any list changes. Main thread.
  IDocument* NimbDocument() const { return document_; }
  void SetNimbDocument(IDocument* Value);
  // The same document as the layers above the engine know it; none when it is
  // a stand-in or unset.
  mv::TNimbDocument* ProjectDocument() const { return document_ ? document_->ProjectDocument() : nullptr; }
  // The application options (not owned); none: no dial-up, no hang-up requests.
  mv::TOptions* NimbOptions = nullptr;

  // Not owned; any may stay unset.
  ITreeUpdater* AllTreeUpdater = nullptr;
  ITreeUpdater* ReadyTreeUpdater = nullptr;
  ITreeUpdater* QueueTreeUpdater = nullptr;
  ITreeUpdater* FailedTreeUpdater = nullptr;
  ITreeUpdater* IgnoredTreeUpdater = nullptr;
  IBookmarks* Bookmarks = nullptr;

  // The settings groups' change events, relayed in the thread that made the change
  // (the groups raise them after their lock is released). A handler must not wait
  // for a list that the changing thread holds.
  std::function<void(TAutoSave& Sender, int32_t& ModalResult, bool& Disable, bool& Confirm)>
      OnAutoSaveEvent;
  std::function<void(TGeneral& Sender, const std::string& Name)> OnProjectNameChange;
  std::function<void(TNimbDownload& Sender, bool Value)> OnBuildIgnored;
  std::function<void(TNimbDownload& Sender, bool Value)> OnBuildEmails;
  std::function<void(TNimbDownload& Sender)> OnLinkTranslation;

  // The filter thread's job: admits the Bulk links while the state is
  // edsDownload. Unset: Bulk links wait.
  std::function<void(TNimbDownload& Owner)> AdmitBulkLinks;
  // "BulkLinks.dat" written and read with the project's files; unset: skipped.
  std::function<void(TNimbDownload& Owner, TVaultStorage& Container)> SaveBulkLinks;
  std::function<void(TNimbDownload& Owner, TVaultStorage& Container)> LoadBulkLinks;
  // Run by StartDownload from edsReady: ignored links the rules now admit go back
  // to Bulk.
  std::function<void(TNimbDownload& Owner)> ReadmitIgnored;

  // The lists, in order of creation. Working is not indexed.
  TNimbBaseLinks Ready{true}, Working{false}, Queue{true}, Failed{true}, Emails{true},
      Ignored{true}, Deleted{true}, Bulk{true};

  // Starts or resumes the crawl. Called by a relayed handler it is posted. Main thread.
  void StartDownload();
  // Stops the crawl and waits (serving main-thread work) until it has stopped.
  // Called by a relayed handler it is posted and returns at once. Main thread.
  void Stop(TCancelReason Reason);
  // The admission runs (it may still file its link after a stop has returned).
  bool Admitting() const { return filterRunning_.load(); }
  // Asks the pool to stop the fetch of one link; returns at once.
  void StopLink(const PNimbLink& Link);
  // True when the link's URL is in none of Emails, Ready, Queue, Ignored (when
  // ignored links are kept), Failed, Deleted and, with IncludeWorking, Working.
  bool IsNewLink(const TNimbLink& Link, bool IncludeWorking) const;
  // The same for the keys of the link's URL.
  bool IsNewLink(const mv::LinkUrlKeys& Keys, bool IncludeWorking) const;
  // Whether URL is one of the starting URLs, each read as a link's URL.
  bool IsStartingURL(const std::u16string& URL) const;

  // For the pool, in a fetcher's thread. The head of the Queue, put in Working (when
  // it has a URL) and then taken off the Queue while its record keeps the state
  // lsQueue; none when the Queue is empty. Leaving (a link of Working) leaves
  // Working in its place, in the same hold: Working never holds more links
  // than there are fetchers.
  PNimbLink TakeQueueHead(const PNimbLink& Leaving = nullptr);
  // A fetch of Link ended with Result: files the link, then answers the next link
  // for the same fetcher (already in Working), or none when the fetcher ends.
  // Cause: why the fetch was asked to stop (a stopped result); scNone: judged by
  // the state (a skip while downloading, a crawl stop in edsCancel). A record
  // write that fails files the link in Failed with the error text instead.
  // Page: the fetcher's page whose job end this is, which stores a Ready page
  // in its store thread beside the next fetch; without one it is stored here.
  PNimbLink FetchJobEnd(void* Fetcher, const PNimbLink& Link, TNimbPageResult Result,
                        const mv::FetchContent* Content, TStopCause Cause = scNone,
                        TNimbPage* Page = nullptr);
  // A fetch of Link failed: files it in Failed and relays OnError; answers as
  // FetchJobEnd.
  PNimbLink FetchError(void* Fetcher, const PNimbLink& Link, std::int32_t ErrorCode,
                       const std::u16string& ErrorText);
  // The content parser of Fetcher began on Link: relays OnFetchStart and the
  // analysing status.
  void FetchStarted(void* Fetcher, const PNimbLink& Link);
  // The parser found Links in Link's page: relays the done status, moves them to
  // Bulk (skipping URLs waiting there; copies when OnFetchEnd is bound) and
  // relays OnFetchEnd.
  void FetchLinksFound(void* Fetcher, TNimbLevelLinks& Links, const PNimbLink& Link);
  // Link answered a redirect to Dest: a starting URL redirected to another host is
  // replaced by the target, then the target joins Bulk (once).
  void FetchRedirect(const PNimbLink& Link, const std::u16string& Dest);
  // Whether the known size of Link is within the bounds of the first filter, in the
  // order archive, audio, images, text, video, that lists its extension.
  bool FetchCheckSize(TNimbLink& Link);
  // The application options a fetch uses, copied at StartDownload.
  mv::FetchSettings CrawlFetchSettings() const;

  // Tells the waiting download thread that a step may have work (a fetcher
  // ended, say). Any thread.
  void WakeStep();

  // One turn of the crawl; the download thread runs it. Terminate is set when the
  // thread is to end after this turn.
  void DownloadStep(std::atomic<bool>& Terminate);

  // Deletes the link at Index of List (under its write lock) and leaves its
  // record as it is: the next list it joins writes the new state.
  void DeleteKeepingRecord(TNimbBaseLinks& List, int Index);

  // Hook bodies, public for the document and for tests.
  void RestoreLink(const PNimbLink& Link, TNimbLinkState State);
  // RestoreLink for links of one state, each with its index entry, in one run.
  void RestoreLinks(const std::vector<PNimbLink>& Links, std::vector<mv::PreparedLinkEntry>& Entries,
                    TNimbLinkState State);
  // RestoreLink for a work-folder record, which also gets its tree nodes.
  void RestoreRecord(const PNimbLink& Link, TNimbLinkState State);
  // The save's share of the Ready route: the fetched pages in Ready whose
  // records still say queued (links they found waited in Bulk at their store);
  // none without SaveBulkLinks. Taken before Bulk is saved, every link they
  // found is then in the saved Bulk or has a record: the save writes them Ready
  // beside the Bulk file.
  std::vector<std::u16string> SavedReadyPages();
  // The pages of URLs still in Ready go back to the Queue (their stored bytes
  // were found damaged).
  void RequeueDamaged(const std::vector<std::u16string>& URLs);
  void LoadDocumentFiles(TVaultStorage& Container);
  void SaveDocumentFiles(TVaultStorage& Container);

private:
  // The list a stored state's links go to; null for none.
  TNimbBaseLinks* listOfState(TNimbLinkState State);
  struct DownloadThread;

  // What a list change writes into its link's record.
  enum class RecordWrite : std::uint8_t {
    Now,    // the change, at once
    Later,  // nothing now: a page filed in Ready gets its state from its store
            // (recordReady); a link leaving a list keeps its record until the
            // next list it joins writes it
  };
  void linkAdded(TNimbBaseLinks& List, const PNimbLink& Link, RecordWrite Write);
  void queueLinkAdding(const TNimbLink& Link);
  void queueLinksAdding(const std::vector<PNimbLink>& Links);
  void linkDeleted(TNimbBaseLinks& List, const PNimbLink& Link, RecordWrite Write);
  void seedStartingURLs();
  void startConnection();
  // Starts an admission run in the admission thread (made at the first) when
  // the crawl runs, none runs and Bulk has links; whether it started one.
  bool startAdmission();
  // Whether the step has work once an admission run has ended (ConfirmsLeft:
  // pages whose Ready state may be written are left).
  bool stepAfterAdmission(bool ConfirmsLeft) const;
  // How long the step waits before it steps: none after a quiet spell of a
  // StepPeriod or more since LastStep began (or before the first).
  std::optional<std::chrono::milliseconds> stepPause(const std::optional<mv::CrawlTiming::TimePoint>& LastStep) const;
  // The next link for a fetcher that ended one (the Queue's head, in Working
  // in Leaving's place), or none.
  PNimbLink takeNextJob(const PNimbLink& Leaving = nullptr);
  // The same; with none, the job end is relayed with Content.
  PNimbLink nextJob(void* Fetcher, const PNimbLink& Link, const mv::FetchContent* Content);
  void removeFromWorking(const PNimbLink& Link);
  // The one route of the Ready state into the document (with confirmReady and
  // SavedReadyPages): writes the record of Page, which has just joined Ready, its
  // Ready state with its content or after it. Fetched: the page's content
  // (Content, none: the stored one stays), type, date and fields in one write,
  // with the Ready state unless links it found still wait in Bulk (it then waits
  // for confirmReady or a save). Not fetched: its content is stored already, its
  // fields and state go in one write. Raises when the write failed (the record
  // is as it was).
  void recordReady(IDocument& Doc, const PNimbLink& Page, bool Fetched, const mv::FetchContent* Content);
  // Writes the Ready state of the fetched pages that waited for the links they
  // found, the oldest first, once the last Bulk link at their store has left Bulk
  // (the links they found then have records); at most Most of them. Whether
  // such pages are left past Most.
  bool confirmReady(size_t Most = SIZE_MAX);
  // Removes exactly Link (not another of its URL) from List.
  void removeLink(TNimbBaseLinks& List, const PNimbLink& Link);
  void fileWriteFailure(void* Fetcher, const PNimbLink& Copy, const std::u16string& Text);
  // Writes a fetched page's record through recordReady; a write that fails
  // files the page in Failed (false). A page gone from Ready meanwhile is not
  // written.
  bool storeReady(void* Fetcher, const PNimbLink& Copy, const mv::FetchContent* Content);
  // Moves the links failed by a record write back to the Queue (at a start).
  void requeueUnwritten();
  void returnToQueue(const PNimbLink& Link);
  std::vector<PNimbLink> workingLinks() const;
  void clearWorking();
  void stopDownloadThread();
  // Waits for the admission run to end, then ends the admission thread.
  void joinFilterThread();
  // The admission thread: one per controller, made at its first run; it sleeps
  // between runs.
  void filterLoop();
  void reportStepError(const std::string& Message);
  bool dialUpLost() const;
  // The download thread waits for a change that gives a step work (a queued
  // link, an ended fetch, an ended admission that left it work, a new state),
  // then steps, at most once a StepPeriod; WakeStep tells it of one.
  void waitForStep(const std::atomic<bool>& Terminate);
  // Another connection may start: the crawl runs, the pool has room and the
  // Queue has links.
  bool moreConnectionsToStart() const;
  // Dial-up is on and its loss pauses the crawl: the step looks for it.
  bool dialUpWatched() const;
  // For links just put in Bulk: starts an admission run unless one runs.
  void admitFoundLinks();
  // Runs fn in the main thread after the running relayed handler.
  void postAfterHandler(std::function<void(TNimbDownload&)> fn);

  mv::CrawlTiming timing_;
  mv::ProjectSettings settings_;
  TDownloadEventSynchronizer events_;
  std::atomic<TNimbState> state_{edsReady};
  std::atomic<bool> canceled_{false};
  std::atomic<TCancelReason> canceledReason_{CrNone};
  IDocument* document_ = nullptr;
  mutable std::mutex fetchSettingsMutex_;
  mv::FetchSettings fetchSettings_;

  std::atomic<bool> filterRunning_{false};
  std::thread filterThread_;  // made by the first run (filterMutex_), ended by joinFilterThread
  std::mutex filterMutex_;
  std::condition_variable filterWake_;
  bool filterAsked_ = false;  // a run is asked for (filterMutex_)
  bool filterQuit_ = false;   // the thread is to end (filterMutex_)
  // Pages in Ready whose records still say queued: a crash before their found
  // links leave Bulk (memory only) fetches them again rather than losing the links.
  // Each with the last Bulk link at its store: the admission takes Bulk's links
  // in order, so once that one has left, every link the page found has too.
  // The page's link in Ready stands for its URL (read after the lock: a URL is
  // made on each read, and a link takes its own lock to make it).
  struct Unconfirmed {
    PNimbLink Page;
    PNimbLink LastFound;
  };
  std::mutex unconfirmedMutex_;
  std::deque<Unconfirmed> unconfirmed_;
  // Links in Failed because their page could not be stored: fetched again at
  // the next start.
  std::vector<std::u16string> unwritten_;
  std::unique_ptr<DownloadThread> download_;
  std::mutex stepMutex_;
  std::condition_variable stepWake_;
  bool stepPending_ = false;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

  std::unique_ptr<IConnectionPool> pool_;  // last: it calls back into all above
};
