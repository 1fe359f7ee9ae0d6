#pragma once
// Link lists handed in from outside (the browser scripts and the drop window
// through the DDE server, the clipboard monitor) and what a project does with
// them: lines "name=value" with "URLCount", "URL0"..., "ProjectName",
// "ContentType", "IURLCount", "IURL0"... and "DocumentName".
//
// A list comes from any local process: counts are never trusted beyond the lines
// present, and entries that are missing or unreadable are skipped.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "options/options_events.h"

class TNimbDownload;

namespace mv {

class LinkListMap {
public:
  // Reads the lines once; of two lines with one name (compared without case) the
  // first counts, as linkLineValue reads it.
  explicit LinkListMap(const TLinkLines& Lines);

  bool Has(std::string_view Name) const;
  // Empty when the list has no such line.
  std::string Value(std::string_view Name) const;
  // The decimal value of Name; 0 when missing, not a number or negative.
  long long Count(std::string_view Name) const;
  // The values of Prefix + "0", Prefix + "1"... below the count in CountName, at
  // most as many as the list has lines; missing entries are skipped.
  std::vector<std::string> Indexed(std::string_view CountName, std::string_view Prefix) const;

private:
  std::unordered_map<std::string, std::string> values_;  // names upper-cased
  std::size_t lines_ = 0;
};

// Puts each link (8-bit text) that the engine does not know yet, the links being
// fetched included, at the end of its Queue as a level-0 starting link. A text no
// link can be made from is skipped. Returns how many were queued.
int QueueNewLinks(const std::vector<std::string>& Links, TNimbDownload& Engine);

// Copies the list's "IURL" entries into the engine's excluded file keywords as
// checked entries (once, compared without case); with a positive "IURLCount" the
// file rule is enabled in keyword mode.
void AddExcludedUrls(const LinkListMap& List, TNimbDownload& Engine);

// The link list of a clipboard text: one link per line, "URLCount" and
// "ProjectName" the host of the first one (scheme kept, "www." added). Empty for
// a text without lines.
TLinkLines ClipboardLinkList(std::u16string_view Text);

}  // namespace mv
