/*
 * Looks for a network interface that is up and has the start-up check raise a troubleshooter page
 * without one.
 */
#include "options/network_adapter.h"

#include <ifaddrs.h>
#include <net/if.h>

#include "options/options.h"

namespace mv {

bool NetworkAdapterPresentIn(const ifaddrs* Interfaces) {
  for (const ifaddrs* i = Interfaces; i; i = i->ifa_next)
    if (i->ifa_flags & IFF_UP) return true;
  return false;
}

bool NetworkAdapterPresent() {
  ifaddrs* list = nullptr;
  // A failed query counts as no adapter; no list was handed out then, so none is freed.
  if (::getifaddrs(&list) != 0) return false;
  const bool present = NetworkAdapterPresentIn(list);
  ::freeifaddrs(list);
  return present;
}

void CheckNetworkAdapter(TOptions& Options, const std::function<bool()>& AdapterPresent) {
  if (AdapterPresent()) return;
  if (!Options.TroubleShooter->ShowTrouble(u"nocard")) Options.Save();
}

}  // namespace mv
