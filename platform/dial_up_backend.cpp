/*
 * Dialling and storing fail at once with one shared text, the first through OnError and a result
 * code, the second by throwing.
 */
#include "platform/dial_up_backend.h"

namespace mv {

int NoDialUpBackend::dial(const std::string&, const DialUpNotify& notify) {
  if (notify.OnError) notify.OnError(kMessageNoLibrary);
  return kResultNoLibrary;
}

void NoDialUpBackend::storeDialParams(const std::string&, const std::string&, const std::string&) {
  throw EDialUpError(kMessageNoLibrary);
}

std::unique_ptr<DialUpBackend> makeDialUpBackend() { return std::make_unique<NoDialUpBackend>(); }

}  // namespace mv
