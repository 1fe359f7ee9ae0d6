/*
 * Runs the DDE server of a conversation and passes each request's lines to its macro handler.
 */
#include "options/dde_integration.h"

#include "foundation/message_dlg.h"
#include "platform/dde_server.h"

namespace mv {

TDdeServerConv::TDdeServerConv() = default;

TDdeServerConv::~TDdeServerConv() { StopServing(); }

void TDdeServerConv::Serve(const std::string& Service, MainThreadInvoker& Invoker) {
  // Serving again replaces the earlier server. Service, topic and item are copied here, so a later
  // change of Name needs another Serve.
  StopServing();
  DdeServerConfig config;
  config.service = Service;
  config.topic = Name;
  config.item = Item ? Item->Name : std::string();
  Server_ = std::make_unique<DdeServer>(
      std::move(config),
      [this](const DdeExecute& request) {
        // The handler is looked up at each request and may be unset.
        if (OnExecuteMacro) OnExecuteMacro(this, request.lines());
      },
      // A handler's failure is shown as the application shows any stray error.
      [](const std::string& message) { ShowMessageDlg(message, mtError, mbOk, 0, ""); }, Invoker);
}

void TDdeServerConv::StopServing() {
  if (!Server_) return;
  Server_->stop();
  Server_.reset();
}

}  // namespace mv
