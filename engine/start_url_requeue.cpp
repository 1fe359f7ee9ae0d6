/*
 * Turns a starting URL into a link and looks for that link's URL in the crawl's lists. The first
 * list that holds it decides the outcome, and a URL found in none is queued.
 */
#include "engine/start_url_requeue.h"

#include <exception>

#include "engine/nimb_download.h"
#include "foundation/ansi.h"

namespace mv {

namespace {

// Deletes the link with URL from List under its write lock; true when there was one.
bool takeOut(TNimbBaseLinks& List, const std::u16string& URL) {
  // One guard covers the search and the deletion, so the index cannot go stale between them.
  TLinksWriteGuard guard(List);
  const int at = List.IndexOfURL(erAggresive, URL);
  if (at >= 0) List.Delete(at);
  return at >= 0;
}

}  // namespace

StartUrlOffer offerStartUrl(TNimbDownload& Download, const std::string& StartURL) {
  const std::u16string text = ansiToUtf16(StartURL);
  PNimbLink link = TNimbLink::Create(text);
  try {
    link->SetLinkText(text);
  } catch (const std::exception&) {
    return StartUrlOffer::Unreadable;
  }
  const std::u16string url = link->URL();
  if (url.empty()) return StartUrlOffer::Unreadable;

  if (takeOut(Download.Ignored, url)) return StartUrlOffer::LeftIgnored;
  for (const TNimbBaseLinks* list : {&Download.Queue, &Download.Working, &Download.Ready, &Download.Failed})
    if (list->ContainsURL(erAggresive, url)) return StartUrlOffer::Known;
  // Set before Add, since another thread may take the link as soon as it is in the Queue.
  link->Level = 0;
  Download.Queue.Add(link);
  return StartUrlOffer::Queued;
}

}  // namespace mv
