#pragma once
// The change check: every link of a project's Ready list is asked for with an
// HTTP HEAD request and compared with its stored size and date. Up to the
// project's connection count of checks run at once, each in a thread of its own,
// scheduled by a 100 ms timer in the main thread. The links found modified, moved
// or deleted, or that could not be checked, become results.
//
// Everything but the checks themselves runs in the main thread, every event
// included: a check thread posts its verdict and its end to the main thread and
// never waits for it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/nimb_link.h"
#include "options/proxy.h"
#include "options/schedule.h"

class TNimbDownload;

// The state of a link still to check.
enum TUnCheckedState : std::uint8_t {
  ucsWaiting = 0,
  ucsChecking = 1,
  ucsUnchanged = 2,
  ucsFailed = 3,
  ucsNotFound = 4,
  ucsChanged = 5,
};

// What a result says of its link.
enum TCheckedAction : std::uint8_t {
  caModified = 0,
  caMovedOrDeleted = 1,
  caErrorChecking = 2,
};

enum TThreadManagerState : std::uint8_t { TMSReady, TMSBusy, TMSCanceling, TMSCancelled, TMSDone };

// A link still to check: a copy of the Ready list's link, so a running crawl may
// change that list meanwhile.
class TUnCheckedLink {
public:
  explicit TUnCheckedLink(PNimbLink Link) : Link_(std::move(Link)) {}
  const PNimbLink& Link() const { return Link_; }
  void SetLink(PNimbLink Value);
  std::uint8_t State() const { return State_; }
  void SetState(std::uint8_t Value);

  TNimbDownload* Download = nullptr;  // given when the check starts
  void* Data = nullptr;               // the viewer's row for the item

private:
  friend class TUnCheckedLinks;
  PNimbLink Link_;
  std::uint8_t State_ = ucsWaiting;
  std::function<void(TUnCheckedLink&)> OnLinkChange, OnStateChange;
};

// A result of the check.
class TCheckedLink {
public:
  TCheckedLink(PNimbLink Link, std::uint8_t Action) : Link_(std::move(Link)), Action_(Action) {}
  const PNimbLink& Link() const { return Link_; }
  void SetLink(PNimbLink Value);
  std::uint8_t Action() const { return Action_; }
  // Raises the action event also when the value stays.
  void SetAction(std::uint8_t Value);

  void* Data = nullptr;  // the viewer's row for the result

private:
  friend class TCheckedLinks;
  PNimbLink Link_;
  std::uint8_t Action_;
  std::function<void(TCheckedLink&)> OnLinkChange, OnActionChange;
};

// An owning list of items under a multi-reader/single-writer lock. The add event
// follows an add; the delete event comes before the item is freed, after it left
// the list. Events run outside the lock.
template <class Item>
class TCheckList {
public:
  using TItemEvent = std::function<void(TCheckList& Sender, Item& It)>;

  TCheckList() = default;
  TCheckList(const TCheckList&) = delete;
  TCheckList& operator=(const TCheckList&) = delete;
  // Frees the items without raising events.
  virtual ~TCheckList() = default;

  int Count() const {
    std::shared_lock lock(mutex_);
    return int(items_.size());
  }
  // nullptr when out of range.
  Item* Get(int Index) const {
    std::shared_lock lock(mutex_);
    return Index >= 0 && std::size_t(Index) < items_.size() ? items_[std::size_t(Index)].get() : nullptr;
  }
  int IndexOf(const Item* It) const {
    std::shared_lock lock(mutex_);
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (items_[i].get() == It) return int(i);
    return -1;
  }
  Item& Add(std::unique_ptr<Item> It) {
    Item& item = *It;
    wire(item);
    {
      std::unique_lock lock(mutex_);
      items_.push_back(std::move(It));
    }
    if (OnAdd) OnAdd(*this, item);
    return item;
  }
  void Delete(int Index) {
    std::unique_ptr<Item> gone;
    {
      std::unique_lock lock(mutex_);
      if (Index < 0 || std::size_t(Index) >= items_.size()) return;
      gone = std::move(items_[std::size_t(Index)]);
      items_.erase(items_.begin() + Index);
    }
    if (OnDelete) OnDelete(*this, *gone);
  }
  void Clear() {
    while (int n = Count()) Delete(n - 1);
  }

  TItemEvent OnAdd, OnDelete;

protected:
  virtual void wire(Item& It) = 0;

private:
  mutable std::shared_mutex mutex_;
  std::vector<std::unique_ptr<Item>> items_;
};

class TUnCheckedLinks : public TCheckList<TUnCheckedLink> {
public:
  TItemEvent OnLink, OnState;
  // The first item in State 0, or nullptr.
  TUnCheckedLink* FirstWaiting() const;

protected:
  void wire(TUnCheckedLink& It) override;
};

class TCheckedLinks : public TCheckList<TCheckedLink> {
public:
  TItemEvent OnLink, OnAction;

protected:
  void wire(TCheckedLink& It) override;
};

// How a check talks to the network.
struct TCheckSettings {
  mv::TProxyHTTP Proxy;         // only its SOCKS settings are used
  std::int32_t ReadTimeout = 0;  // seconds without a byte before a request fails; 0: none
};

class TBaseChecker {
public:
  virtual ~TBaseChecker() = default;
  // True when the link changed. Sets Verdict().
  virtual bool Check() = 0;
  // The state the check gives its item: 1 (none: stopped), 2, 3, 4 or 5.
  std::uint8_t Verdict() const { return verdict_; }
  // Why the check failed (an error text or the server's status line).
  const std::string& ErrorText() const { return errorText_; }

protected:
  std::uint8_t verdict_ = ucsChecking;
  std::string errorText_;
};

// A HEAD request with libcurl; Abort, read while it runs, ends it early.
class THTTPChecker : public TBaseChecker {
public:
  THTTPChecker(const TNimbLink& Link, const TCheckSettings& Settings, const std::atomic<bool>& Abort)
      : link_(Link), settings_(Settings), abort_(Abort) {}
  bool Check() override;

private:
  const TNimbLink& link_;
  const TCheckSettings& settings_;
  const std::atomic<bool>& abort_;
};

// One check in a thread of its own. Done runs in that thread, with the verdict,
// as its last step.
class TCheckThread {
public:
  TCheckThread(TUnCheckedLink& Item, TCheckSettings Settings) : Item(Item), settings_(std::move(Settings)) {}
  // Joins the thread; the caller aborts it first when it must not wait long.
  ~TCheckThread();
  TCheckThread(const TCheckThread&) = delete;
  TCheckThread& operator=(const TCheckThread&) = delete;

  void Start(std::function<void(std::uint8_t Verdict)> Done);
  void Abort() { abort_ = true; }
  void Join();

  TUnCheckedLink& Item;

private:
  TCheckSettings settings_;
  std::atomic<bool> abort_{false};
  std::thread thread_;
};

// The scheduler: starts the checks at its timer's ticks and files their results.
class TThreadManager {
public:
  using TOnThreadManagerState = std::function<void(TThreadManager& Sender, TThreadManagerState State)>;

  TThreadManager(TUnCheckedLinks& UnChecked, TCheckedLinks& Checked, std::unique_ptr<mv::RepeatingTimer> Timer);
  // Stops the timer, aborts and joins every running check; raises nothing.
  ~TThreadManager();
  TThreadManager(const TThreadManager&) = delete;
  TThreadManager& operator=(const TThreadManager&) = delete;

  TThreadManagerState State() const { return state_; }
  int RunningCount() const { return int(running_.size()); }
  // From TMSReady only: TMSBusy, and the timer ticks.
  void Start();
  // From TMSBusy only: TMSCanceling, every running check is aborted and waited
  // for (serving main-thread work), then TMSCancelled.
  void Stop();
  // The timer's tick; starts at most one check, only in TMSBusy.
  void Tick();

  TNimbDownload* Download = nullptr;
  TOnThreadManagerState OnState;
  // A check ended, before its result is filed.
  std::function<void(TThreadManager& Sender, TUnCheckedLink& Item)> OnThreadEnd;

private:
  void setState(TThreadManagerState Value);
  TCheckSettings checkSettings() const;
  void finish(TCheckThread* Thread);

  TUnCheckedLinks& unChecked_;
  TCheckedLinks& checked_;
  std::unique_ptr<mv::RepeatingTimer> timer_;
  bool timerOn_ = false;
  TThreadManagerState state_ = TMSReady;
  std::vector<std::unique_ptr<TCheckThread>> running_;
  // Posted steps run only while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class TDocumentUpdater {
public:
  using TCheckedLinkEvent = std::function<void(TDocumentUpdater& Sender, TCheckedLink& Item)>;
  using TUnCheckedLinkEvent = std::function<void(TDocumentUpdater& Sender, TUnCheckedLink& Item)>;

  // No timer: a PostingTimer.
  explicit TDocumentUpdater(std::unique_ptr<mv::RepeatingTimer> Timer = nullptr);
  // Aborts and joins every running check, frees the lists; raises nothing.
  ~TDocumentUpdater();
  TDocumentUpdater(const TDocumentUpdater&) = delete;
  TDocumentUpdater& operator=(const TDocumentUpdater&) = delete;

  TNimbDownload* Download() const { return download_; }
  // A new controller: stops, empties both lists, then queues a copy of every link
  // of its Ready list, in order.
  void SetDownload(TNimbDownload* Value);
  void Start();
  void Stop();
  TThreadManagerState State() const { return manager_.State(); }

  TUnCheckedLinks UnChecked;
  TCheckedLinks Checked;
  std::int32_t Total = 0;
  std::int32_t Done = 0;

  TCheckedLinkEvent OnCheckedAdd, OnCheckedDelete, OnCheckedLink, OnCheckedAction;
  TUnCheckedLinkEvent OnUnCheckedAdd, OnUnCheckedDelete, OnUnCheckedLink, OnUnCheckedState;
  std::function<void(TDocumentUpdater& Sender, TThreadManagerState State)> OnState;
  std::function<void(TDocumentUpdater& Sender)> OnProgress;

private:
  TNimbDownload* download_ = nullptr;
  TThreadManager manager_;
};
