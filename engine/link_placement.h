#pragma once
// How the admission judges a link that no list holds, without the lists: the
// filters' and rules' answers, the decision, and where the link goes.

#include <array>
#include <string>
#include <string_view>

#include "foundation/engine_enums.h"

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

// The reason of a link refused for its level.
inline constexpr std::u16string_view kLevelOutReason = u"Level exceeds the level limit";

// Where the link of URL (not empty, no e-mail address) goes, as PlaceNewLink.
TLinkPlace PlaceLinkOf(ProjectSettings& Settings, TNimbLink& Link, const std::u16string& URL);
// Whether the project's rules and filters admit the link of URL now; a
// refusal's reason is written into Link.
bool AdmitsLink(ProjectSettings& Settings, TNimbLink& Link, const std::u16string& URL);

}  // namespace mv
