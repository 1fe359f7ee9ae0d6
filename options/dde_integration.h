#pragma once
// The DDE conversation and item components through which other processes reach
// the program (the shell's open-file command, a second instance, the browser
// entries), and the server that carries their requests.

#include <functional>
#include <memory>
#include <string>

#include "options/options_events.h"

namespace mv {

class DdeServer;
class MainThreadInvoker;

class TDdeServerItem {
public:
  std::string Name;
};

class TDdeServerConv {
public:
  TDdeServerConv();
  ~TDdeServerConv();
  TDdeServerConv(const TDdeServerConv&) = delete;
  TDdeServerConv& operator=(const TDdeServerConv&) = delete;

  std::string Name;  // the topic
  TDdeServerItem* Item = nullptr;
  // Sender: this conversation; Lines: the request's macro split into lines.
  std::function<void(void* Sender, const TLinkLines& Lines)> OnExecuteMacro;

  // Serves the conversation under Service on this user's socket: each accepted
  // request reaches OnExecuteMacro in the main thread, between other work, in
  // arrival order. Throws EDdeError (EDdeServiceInUse when another instance
  // serves) or ELocalSocketError. The invoker must outlive the server.
  void Serve(const std::string& Service, MainThreadInvoker& Invoker);
  // Withdraws the topic; requests not yet handed over are dropped.
  void StopServing();
  bool Serving() const { return Server_ != nullptr; }

private:
  std::unique_ptr<DdeServer> Server_;
};

}  // namespace mv
