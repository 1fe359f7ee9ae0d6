#pragma once
// The dial-up (remote access) service the dialer drives: dial a phone-book
// entry, list the entries and the active dial-up connections, hang up, and
// store an entry's user name and password. Only dial-up connections are ever
// listed or hung up; other network interfaces are none of its business.
//
// All calls may come from any thread; hangUp() and hangUpAll() may be called
// while dial() runs in another thread and end that dial.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/exception.h"

namespace mv {

class EDialUpError : public Exception {
public:
  using Exception::Exception;
};

// What a dial reports while it runs; called in the thread that dials. Each
// member is called only when bound.
struct DialUpNotify {
  std::function<void()> OnDialing;
  std::function<void()> OnConnected;
  // The dial failed, or ended without a connection; the backend's own text.
  std::function<void(const std::string& Message)> OnError;
};

class DialUpBackend {
public:
  virtual ~DialUpBackend() = default;

  // Dials the entry and returns when the dial has ended: 0 when connected,
  // otherwise the backend's result code (after OnError). Hangs up the
  // connection this backend dialled before, first.
  virtual int dial(const std::string& entry, const DialUpNotify& notify) = 0;
  // The phone-book entries, read afresh.
  virtual std::vector<std::string> entries() = 0;
  // The names of the active dial-up connections.
  virtual std::vector<std::string> activeConnections() = 0;
  // Hangs up the connection this backend dialled, or the dial under way.
  virtual void hangUp() = 0;
  // Hangs up every active dial-up connection (and the dial under way).
  virtual void hangUpAll() = 0;
  // Stores the user name and then the password in the entry's dial
  // parameters; throws EDialUpError when that fails.
  virtual void storeDialParams(const std::string& entry, const std::string& user,
                               const std::string& password) = 0;
};

// The backend of a system without a dial-up library: no phone-book entries, no
// connections, hanging up does nothing, and a dial fails at once.
class NoDialUpBackend : public DialUpBackend {
public:
  static constexpr int kResultNoLibrary = 1;
  static constexpr char kMessageNoLibrary[] = "Dial-up library not found";

  int dial(const std::string& entry, const DialUpNotify& notify) override;
  std::vector<std::string> entries() override { return {}; }
  std::vector<std::string> activeConnections() override { return {}; }
  void hangUp() override {}
  void hangUpAll() override {}
  void storeDialParams(const std::string& entry, const std::string& user,
                       const std::string& password) override;
};

// The backend the program uses.
std::unique_ptr<DialUpBackend> makeDialUpBackend();

}  // namespace mv
