#pragma once
// Whether the computer has a network adapter, for the "nocard" troubleshooter
// page at start-up: the local server that serves stored pages needs one.

#include <functional>

struct ifaddrs;

namespace mv {

class TOptions;

// True when any interface is up, the loopback one included.
bool NetworkAdapterPresent();
// The same over an interface list as getifaddrs gives it.
bool NetworkAdapterPresentIn(const ifaddrs* Interfaces);

// The start-up check: without an adapter the page "nocard" is shown, and when it
// was, the options are saved so that the user's choice reaches config.dat at once.
// Raises what ShowTrouble and TOptions::Save raise.
void CheckNetworkAdapter(TOptions& Options,
                         const std::function<bool()>& AdapterPresent = NetworkAdapterPresent);

}  // namespace mv
