#pragma once
// The admission run: the filter thread's job. It takes the Bulk list's links one at
// a time, in the order found, and drops each as a duplicate, files it as an e-mail
// address, queues it, or ignores it with a readable reason.

#include <array>
#include <cstdint>
#include <string>

#include "engine/crawl_timing.h"
#include "engine/link_placement.h"
#include "foundation/engine_enums.h"

class TNimbDownload;
class TNimbLink;

namespace mv {

class ProjectSettings;

// Admits Bulk links while Bulk holds any and the state is edsDownload, in bursts
// of up to Timing.AdmissionBurst links, pausing Timing.BulkLinkPause per link of
// a burst before it (one pause). The first link of a burst is admitted once its
// pause began, the rest while the state stays edsDownload. The first Bulk link
// is deleted after its turn whatever happened; an error ends the run after that.
// A full burst of links is filed on a thread of its own while the next is
// judged, in order; the run returns once every burst it judged is filed.
void AdmitBulkLinks(TNimbDownload& Owner, const CrawlTiming& Timing);

// Moves every Ignored link that the project's rules and filters refused and now
// admit back to Bulk, where the next admission run queues it: a rule widened
// after a download reaches the links it refused. Links a fetch ignored (by
// size, or skipped by the user) stay. Returns how many moved.
int ReadmitIgnoredLinks(TNimbDownload& Owner);

// Binds the controller's admission job, its re-admission of ignored links and its
// "BulkLinks.dat" hooks.
void InstallAdmission(TNimbDownload& Owner, CrawlTiming Timing = {});

}  // namespace mv
