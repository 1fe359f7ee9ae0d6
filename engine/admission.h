#pragma once
// The admission run: the filter thread's job. It takes the Bulk list's links one at
// a time, in the order found, and drops each as a duplicate, files it as an e-mail
// address, queues it, or ignores it with a readable reason.

#include <array>
#include <cstdint>
#include <string>

#include "engine/crawl_timing.h"
#include "foundation/engine_enums.h"

class TNimbDownload;
class TNimbLink;

namespace mv {

class ProjectSettings;

// One answer per check: positions 0 to 4 the location checks of the archive, audio,
// images, text and video filters, 5 the server rule, 6 the file rule, 7 the
// directory rule.
using LinkValidations = std::array<TNimbLinkValidation, 8>;

// The position of the filter that judged a link: 0 to 4 as above, 5 for a link
// without a file name, -1 when no filter accepted it.
inline constexpr int kNoFilter = -1;
inline constexpr int kLocationPosition = 5;

// The name that replaces "*FILETYPE*" in a reason for a filter position.
std::u16string fileTypeName(int FilterPosition);

// The verdict on a link from its answers: the first elvMust admits it, the first
// elvNo refuses it; otherwise it needs an elvOk, an element kind the project
// recognises and a level within the limit. A refusal made here writes its reason.
bool DecideLink(const ProjectSettings& Settings, TNimbLink& Link, const LinkValidations& Answers);

// Where the admission files a link that no list holds: queued, ignored (the
// reason written into Link), kept as an e-mail address, or dropped (the
// project keeps no ignored links, or no addresses). An extension no filter
// lists is listed in Settings, as the admission lists it.
enum class TLinkPlace { Queue, Ignored, Email, Dropped };
TLinkPlace PlaceNewLink(ProjectSettings& Settings, TNimbLink& Link);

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
