#pragma once
// Offering a starting URL to a running crawl: a URL the crawl skipped leaves the
// Ignored list, one it knows nowhere else is queued.

#include <cstdint>
#include <string>

class TNimbDownload;

namespace mv {

enum class StartUrlOffer : std::uint8_t {
  Unreadable,       // no link can be made from the text (a bad escape, no URL)
  LeftIgnored,      // it was in Ignored and was taken out; not queued now
  Known,            // already ready, failed, queued or being fetched
  Queued,           // a new level-0 link at the end of the Queue
};

// StartURL (8-bit text) is looked up as the URL of a link made from it, in
// Ignored, then Queue, Working, Ready and Failed, each under its own lock and never
// two at once: the order in which a link moves through them, so a link moving
// on while it is looked up is still found. Main thread or any other.
StartUrlOffer offerStartUrl(TNimbDownload& Download, const std::string& StartURL);

}  // namespace mv
