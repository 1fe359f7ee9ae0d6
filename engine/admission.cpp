#include "engine/admission.h"

#include "engine/bulk_links_file.h"
#include "engine/nimb_download.h"
#include "foundation/url_toolbox.h"

namespace mv {
namespace {

constexpr std::u16string_view kNotListed = u"This file type is not listed into one of the filters area";
constexpr std::u16string_view kTagOut = u"Tag out of Tags Sensibility list";
constexpr std::u16string_view kLevelOut = u"Level exceeds the level limit";
constexpr std::u16string_view kFileTypePlaceholder = u"*FILETYPE*";

void replaceAll(std::u16string& text, std::u16string_view what, std::u16string_view with) {
  for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Deletes the first Bulk link when it is still First.
void deleteFirst(TNimbBaseLinks& Bulk, const PNimbLink& First) {
  Bulk.BeginWrite();
  try {
    if (Bulk.Count() > 0 && Bulk.Items(0) == First) Bulk.Delete(0);
  } catch (...) {
    Bulk.EndWrite();
    throw;
  }
  Bulk.EndWrite();
}

PNimbLink firstOf(const TNimbBaseLinks& Bulk) {
  Bulk.BeginRead();
  PNimbLink first = Bulk.Count() > 0 ? Bulk.Items(0) : nullptr;
  Bulk.EndRead();
  return first;
}

// Files an admitted link: dropped when already known, ignored when its file type
// is not downloaded, otherwise queued.
void place(TNimbDownload& Owner, const PNimbLink& Link, bool HasFileName) {
  const std::u16string url = Link->URL();
  if (Owner.Queue.ContainsURL(erAggresive, url) || Owner.Working.ContainsURL(erAggresive, url) ||
      Owner.Ready.ContainsURL(erAggresive, url) || Owner.Failed.ContainsURL(erAggresive, url))
    return;
  if (HasFileName) {
    bool accepted = false;
    for (const TNimbFileFilters* filter : Owner.Settings().FiltersByPosition())
      accepted = accepted || filter->AcceptsLink(*Link);
    if (!accepted) {
      Link->Reason = kNotListed;
      if (Owner.Settings().System.BuildIgnored()) Owner.Ignored.Add(Link);
      return;
    }
  }
  Owner.Queue.Add(Link);
}

// One Bulk link's way through the checks.
void admit(TNimbDownload& Owner, const PNimbLink& Link) {
  ProjectSettings& settings = Owner.Settings();
  if (!Owner.IsNewLink(*Link, true)) return;
  if (Link->LinkKind() == lkMail) {
    if (settings.System.BuildEmails() && !Owner.Emails.ContainsURL(erAggresive, Link->URL())) Owner.Emails.Add(Link);
    return;
  }
  const std::u16string url = Link->URL();
  if (url.empty()) return;

  LinkValidations answers;
  answers.fill(elvNotThisType);
  int position = kNoFilter;
  const StartURLs starts = settings.General.BaseURL();
  const auto filters = settings.FiltersByPosition();
  const bool hasFileName = !Libraries.UrlFileName(url).empty();
  if (hasFileName) {
    if (!url.ends_with(u'/')) settings.ListExtension(urlTextToAnsi(Libraries.UrlFileExt(url)));
    for (int i = 0; i < int(filters.size()); ++i) {
      if (filters[i]->AcceptsLink(*Link)) {
        answers[i] = filters[i]->CheckLocation(starts, *Link);
        position = i;
      }
    }
    if (position == kNoFilter) Link->Reason = kNotListed;
  } else {
    answers[5] = settings.ServerRules.CheckAll(starts, *Link);
    answers[6] = settings.FileRules.CheckAll(starts, *Link);
    answers[7] = settings.DirectoryRules.CheckAll(starts, *Link);
    position = kLocationPosition;
  }

  bool admitted = DecideLink(settings, *Link, answers);
  if (admitted) {
    if (position >= 0 && position < int(filters.size()) && filters[position]->FileLocation() == fflAySite)
      answers[5] = settings.ServerRules.CheckAll(starts, *Link);
    answers[6] = settings.FileRules.CheckAll(starts, *Link);
    answers[7] = settings.DirectoryRules.CheckAll(starts, *Link);
    admitted = DecideLink(settings, *Link, answers);
  }

  if (admitted) {
    place(Owner, Link, hasFileName);
  } else if (settings.System.BuildIgnored()) {
    if (position != kNoFilter) replaceAll(Link->Reason, kFileTypePlaceholder, fileTypeName(position));
    Owner.Ignored.Add(Link);
  }
}

}  // namespace

std::u16string fileTypeName(int FilterPosition) {
  static constexpr std::u16string_view names[] = {u"arhive", u"audio", u"images", u"text", u"video", u"Location"};
  if (FilterPosition < 0 || FilterPosition >= int(std::size(names))) return {};
  return std::u16string(names[FilterPosition]);
}

bool DecideLink(const ProjectSettings& Settings, TNimbLink& Link, const LinkValidations& Answers) {
  bool allowed = false;
  for (TNimbLinkValidation answer : Answers) {
    if (answer == elvMust) return true;
    if (answer == elvNo) return false;
    allowed = allowed || answer == elvOk;
  }
  if (allowed && !Settings.TagsRecognition.TagsSensibility().contains(Link.ElementKind)) {
    Link.Reason = kTagOut;
    allowed = false;
  }
  if (Link.Level > Settings.General.LevelLimit()) {
    Link.Reason = kLevelOut;
    return false;
  }
  return allowed;
}

void AdmitBulkLinks(TNimbDownload& Owner, const CrawlTiming& Timing) {
  while (Owner.State() == edsDownload) {
    const PNimbLink first = firstOf(Owner.Bulk);
    if (!first) break;
    try {
      // A zero pause with the real sleeper would only yield the processor.
      if (Timing.BulkLinkPause.count() > 0 || Timing.Sleeper) Timing.sleep(Timing.BulkLinkPause);
      PNimbLink copy = TNimbLink::CreateFrom(*first);
      copy->Assign(*first);
      admit(Owner, copy);
    } catch (...) {
      deleteFirst(Owner.Bulk, first);
      throw;
    }
    deleteFirst(Owner.Bulk, first);
  }
}

void InstallAdmission(TNimbDownload& Owner, CrawlTiming Timing) {
  Owner.AdmitBulkLinks = [Timing = std::move(Timing)](TNimbDownload& o) { AdmitBulkLinks(o, Timing); };
  Owner.SaveBulkLinks = [](TNimbDownload& o, TVaultStorage& Container) { SaveBulkLinks(o.Bulk, Container); };
  Owner.LoadBulkLinks = [](TNimbDownload& o, TVaultStorage& Container) { LoadBulkLinks(o.Bulk, Container); };
}

}  // namespace mv
