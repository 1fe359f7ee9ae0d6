#pragma once
// DialUpBackend for tests: a phone book and connections set by the test, and
// a script of dial outcomes taken one per dial. A held dial stays under way
// until the test releases it or someone hangs up, so cancelling mid-dial can
// be shown without waiting.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/dial_up_backend.h"

namespace mv {

struct DialOutcome {
  enum class Kind { Connect, Fail, Hold };
  Kind kind = Kind::Connect;
  int code = 0;
  std::string message;

  // Dialing, then connected (the entry becomes an active connection).
  static DialOutcome connect() { return {Kind::Connect, 0, {}}; }
  // Dialing, then the error with this code and text.
  static DialOutcome fail(int code, std::string message) {
    return {Kind::Fail, code, std::move(message)};
  }
  // Dialing, then under way until release() or a hang-up.
  static DialOutcome hold() { return {Kind::Hold, 0, {}}; }
};

class ScriptedDialUpBackend : public DialUpBackend {
public:
  static constexpr int kResultHungUp = 631;
  static constexpr char kMessageHungUp[] = "The port was disconnected by the user.";
  static constexpr int kResultUnscripted = 1;
  static constexpr char kMessageUnscripted[] = "No dial outcome scripted";

  struct DialParams {
    std::string user;
    std::string password;
  };

  explicit ScriptedDialUpBackend(std::vector<std::string> entries = {});

  void setEntries(std::vector<std::string> entries);
  // Connections that exist without this backend having dialled them.
  void setActiveConnections(std::vector<std::string> connections);
  // Outcomes for the next dials, in order; an unscripted dial fails.
  void script(std::initializer_list<DialOutcome> outcomes);

  // Waits until a held dial is under way.
  bool waitForHold(std::chrono::milliseconds timeout);
  // Ends the held dial with this outcome (not Hold); throws when none is held.
  void release(DialOutcome outcome);

  int dialCount() const;
  // "dial <entry>", "hangUp", "hangUpAll", "store <entry> <user>", in order.
  std::vector<std::string> calls() const;
  std::optional<DialParams> storedParams(const std::string& entry) const;

  int dial(const std::string& entry, const DialUpNotify& notify) override;
  std::vector<std::string> entries() override;
  std::vector<std::string> activeConnections() override;
  void hangUp() override;
  void hangUpAll() override;
  void storeDialParams(const std::string& entry, const std::string& user,
                       const std::string& password) override;

private:
  void dropOwnLocked();
  void endDialLocked();  // a hang-up ends the dial under way

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> entries_;
  std::vector<std::string> active_;
  std::optional<std::string> own_;
  std::deque<DialOutcome> script_;
  bool inDial_ = false;
  bool hungUpInDial_ = false;
  bool holding_ = false;
  std::optional<DialOutcome> released_;
  int dials_ = 0;
  std::vector<std::string> calls_;
  std::map<std::string, DialParams> params_;
};

}  // namespace mv
