/*
 * Decides where a newly found link goes: to the queue, the e-mail list, the ignored list or
 * nowhere. PlaceNewLink sorts out mail and empty URLs, PlaceLinkOf has the rest judged, and judge
 * gathers one answer per filter and rule into a fixed array that DecideLink reduces to yes or no.
 * Position in that array is priority, because the first elvMust or elvNo settles the matter.
 * Refusals leave their reason in the link.
 */
#include "engine/link_placement.h"

#include "engine/nimb_link.h"
#include "engine/project_settings.h"
#include "foundation/url_toolbox.h"

#include <string>
#include <string_view>

namespace mv {
namespace {

constexpr std::u16string_view kNotListed = u"This file type is not listed into one of the filters area";
constexpr std::u16string_view kTagOut = u"Tag out of Tags Sensibility list";
constexpr std::u16string_view kFileTypePlaceholder = u"*FILETYPE*";

// The search resumes behind the inserted text, so a replacement that contains the searched text
// does not loop. The searched text must not be empty.
void replaceAll(std::u16string& text, std::u16string_view what, std::u16string_view with) {
  for (size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Indexes into FiltersByPosition(); they must agree with the order of names in fileTypeName, where
// 2 is images and 3 is text.
constexpr int kImagesPosition = 2;
constexpr int kTextPosition = 3;

// A page's style sheet or script: stored from where its images may come from.
bool isPageRequisite(const TNimbLink& Link, std::string_view Ext) {
  return Link.ElementKind == eptScript || Ext == "css" || Ext == "js";
}

// The URL's file extension as the filters read it (8-bit text, lower case).
std::string fileExtOf(const std::u16string& Url) { return urlTextToAnsi(Libraries.UrlFileExt(Url)); }

struct Judgement {
  bool Admitted = false;
  int Position = kNoFilter;
};

// Steps from the filters' location checks to the last decision: reasons are
// written into Link, nothing else changes.
Judgement judge(ProjectSettings& settings, TNimbLink& Link, bool hasFileName, std::string_view ext) {
  LinkValidations answers;
  // elvNotThisType neither refuses nor allows, so a slot left untouched has no say in DecideLink.
  answers.fill(elvNotThisType);
  int position = kNoFilter;
  const StartURLs starts = settings.General.BaseURL();
  const auto filters = settings.FiltersByPosition();
  // The location that applies to the link: its filter's, a requisite's that of the
  // images filter.
  TFileFiltersLocation location = fflStartingDirectory;
  if (hasFileName) {
    const bool requisite = isPageRequisite(Link, ext);
    // There is no break: each accepting filter stores its answer, and the last one sets the
    // position and location used below.
    for (int i = 0; i < int(filters.size()); ++i) {
      if (filters[i]->AcceptsFileExt(ext)) {
        // A style sheet accepted by the text filter is judged by the images filter's location, but
        // its answer and position remain those of the text filter.
        const TNimbFileFilters* judging = requisite && i == kTextPosition ? filters[kImagesPosition] : filters[i];
        answers[i] = judging->CheckLocation(starts, Link);
        location = judging->FileLocation();
        position = i;
      }
    }
    if (position == kNoFilter) Link.SetReason(kNotListed);
  } else {
    answers[5] = settings.ServerRules.CheckAll(starts, Link);
    answers[6] = settings.FileRules.CheckAll(starts, Link);
    answers[7] = settings.DirectoryRules.CheckAll(starts, Link);
    position = kLocationPosition;
  }

  bool admitted = DecideLink(settings, Link, answers);
  if (admitted) {
    const bool anyLocation = position >= 0 && position < int(filters.size()) && location == fflAySite;
    if (anyLocation) answers[5] = settings.ServerRules.CheckAll(starts, Link);
    answers[6] = settings.FileRules.CheckAll(starts, Link);
    // A file that may come from any location is not held to the starting
    // directory; directory keywords still apply to it.
    if (!anyLocation || settings.DirectoryRules.DirectoryRules() != edrOnlyStartingDirectory)
      answers[7] = settings.DirectoryRules.CheckAll(starts, Link);
    // Decided again with the rules added: elvOk from a filter followed by elvNo from the file
    // rules now refuses, while an elvMust in an earlier slot still wins.
    admitted = DecideLink(settings, Link, answers);
  }
  return {admitted, position};
}

}  // namespace

TLinkPlace PlaceLinkOf(ProjectSettings& settings, TNimbLink& Link, const std::u16string& url) {
  const bool hasFileName = !Libraries.UrlFileName(url).empty();
  const std::string ext = hasFileName ? fileExtOf(url) : std::string();
  // AdmitsLink leaves this call out: it gives the same judgement without listing the extension.
  if (hasFileName && !url.ends_with(u'/')) settings.ListExtension(ext);
  const Judgement j = judge(settings, Link, hasFileName, ext);
  if (j.Admitted) {
    bool accepted = !hasFileName;
    for (const TNimbFileFilters* filter : settings.FiltersByPosition())
      accepted = accepted || filter->AcceptsFileExt(ext);
    if (accepted) return TLinkPlace::Queue;
    Link.SetReason(kNotListed);
  } else if (j.Position != kNoFilter) {
    std::u16string reason = Link.Reason();
    // The position names the kind: at 2, "*FILETYPE* not on starting directory or below" becomes
    // "images not on starting directory or below".
    replaceAll(reason, kFileTypePlaceholder, fileTypeName(j.Position));
    Link.SetReason(reason);
  }
  return settings.System.BuildIgnored() ? TLinkPlace::Ignored : TLinkPlace::Dropped;
}

bool AdmitsLink(ProjectSettings& Settings, TNimbLink& Link, const std::u16string& URL) {
  const bool hasFileName = !Libraries.UrlFileName(URL).empty();
  return judge(Settings, Link, hasFileName, hasFileName ? fileExtOf(URL) : std::string()).Admitted;
}

std::u16string fileTypeName(int FilterPosition) {
  static constexpr std::u16string_view names[] = {u"arhive", u"audio", u"images", u"text", u"video", u"Location"};
  // Positions outside the table, such as that of a link no filter took, must not index it and give
  // an empty name.
  if (FilterPosition < 0 || FilterPosition >= int(std::size(names))) return {};
  return std::u16string(names[FilterPosition]);
}

TLinkPlace PlaceNewLink(ProjectSettings& Settings, TNimbLink& Link) {
  // Mail links are settled here and do not reach the filters or the level limit.
  if (Link.LinkKind() == lkMail) return Settings.System.BuildEmails() ? TLinkPlace::Email : TLinkPlace::Dropped;
  const std::u16string url = Link.URL();
  return url.empty() ? TLinkPlace::Dropped : PlaceLinkOf(Settings, Link, url);
}

bool DecideLink(const ProjectSettings& Settings, TNimbLink& Link, const LinkValidations& Answers) {
  bool allowed = false;
  for (TNimbLinkValidation answer : Answers) {
    // Returns ahead of the tag and level tests below, so elvMust overrides both, but not an elvNo
    // in an earlier slot.
    if (answer == elvMust) return true;
    if (answer == elvNo) return false;
    allowed = allowed || answer == elvOk;
  }
  if (allowed && !Settings.TagsRecognition.TagsSensibility().contains(Link.ElementKind)) {
    Link.SetReason(kTagOut);
    allowed = false;
  }
  // Tested even when the link is already refused, so this reason replaces an earlier one. A level
  // equal to the limit passes.
  if (Link.Level > Settings.General.LevelLimit()) {
    Link.SetReason(kLevelOutReason);
    return false;
  }
  return allowed;
}

}  // namespace mv
