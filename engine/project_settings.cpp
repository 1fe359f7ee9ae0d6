/*
 * Holds a project's settings groups together: it builds them on one lock, saves and loads them as
 * ini sections, gives them a new project's values and adds unknown extensions to the text filter.
 * Saving and loading both walk the list in forEachSection, so a group added there is written and
 * read under the same name. They and the defaults work through the groups' own methods, which lock
 * for themselves. ListExtension instead takes the lock directly and then calls only the filters'
 * "Locked" methods.
 */
#include "engine/project_settings.h"

#include <utility>

namespace mv {

// Members are built in the order the class declares them, which this list follows. ServerRules
// comes last, so the filters receive the address of an object that does not exist yet: their
// constructor may keep the pointer but must not look through it.
ProjectSettings::ProjectSettings(std::unique_ptr<RepeatingTimer> AutoSaveTimer,
                                 std::function<TDateTime()> Now)
    : AutoSave(&Lock, std::move(AutoSaveTimer), std::move(Now)),
      System(&Lock),
      Passwords(&Lock),
      LinksTranslation(&Lock),
      General(&Lock),
      FilterTextFiles(&Lock, &ServerRules),
      FilterImagesFiles(&Lock, &ServerRules),
      FilterVideoFiles(&Lock, &ServerRules),
      FilterAudioFiles(&Lock, &ServerRules),
      FilterArchiveFiles(&Lock, &ServerRules),
      TagsRecognition(&Lock),
      DirectoryRules(&Lock),
      FileRules(&Lock),
      ServerRules(&Lock) {}

// This order differs from the section order in forEachSection, and callers may rely on the index:
// 0 is the archive filter, 3 the text filter. The pointers lead into this object and are good only
// as long as it lives.
std::array<const TNimbFileFilters*, 5> ProjectSettings::FiltersByPosition() const {
  return {&FilterArchiveFiles, &FilterAudioFiles, &FilterImagesFiles, &FilterTextFiles,
          &FilterVideoFiles};
}

bool ProjectSettings::ListExtension(std::string_view Ext) {
  if (Ext.empty()) return false;
  // Call this only with Lock held, shared or exclusive, because the search it uses takes no lock
  // itself.
  auto listed = [&] {
    for (const TNimbFileFilters* filter : FiltersByPosition())
      if (filter->indexOfExtensionLocked(Ext) >= 0) return true;
    return false;
  };
  {
    // Nearly every link's extension is listed already: readers do not wait on each other.
    std::shared_lock lock(Lock);
    // The shared lock ends with this block, before the exclusive one is asked for, since a
    // std::shared_lock cannot be turned into an exclusive lock.
    if (listed()) return false;
  }
  std::unique_lock lock(Lock);
  // Another thread may have added Ext between the two locks, so the search runs again. If two
  // threads both miss "xyz" above, the first adds it and returns true, and the second finds it
  // here and returns false.
  for (const TNimbFileFilters* filter : FiltersByPosition())
    if (filter->indexOfExtensionLocked(Ext) >= 0) return false;
  FilterTextFiles.addExtensionLocked(Ext);
  return true;
}

namespace {

// Every group with its section, in the order "settings.dat" holds them.
template <class Settings, class Visit>
void forEachSection(Settings& s, Visit visit) {
  // Settings is deduced as const when saving and as non-const when loading, so one list serves
  // both. The strings are the stored section names: changing one cuts the group off from files
  // already written.
  visit(s.General, "FGeneral");
  visit(s.System, "FSystem");
  visit(s.Passwords, "FPasswords");
  visit(s.LinksTranslation, "FLinksTranslation");
  visit(s.FilterTextFiles, "FFilterTextFiles");
  visit(s.FilterImagesFiles, "FFilterImagesFiles");
  visit(s.FilterVideoFiles, "FFilterVideoFiles");
  visit(s.FilterAudioFiles, "FFilterAudioFiles");
  visit(s.FilterArchiveFiles, "FFilterArchiveFiles");
  visit(s.TagsRecognition, "FTagsRecognition");
  visit(s.DirectoryRules, "FDirectoryRules");
  visit(s.FileRules, "FFileRules");
  visit(s.ServerRules, "FServerRules");
  visit(s.AutoSave, "FAutoSave");
}

constexpr const char* kQuickInfo = "FQuickInfo";

}  // namespace

void ProjectSettings::SaveSettings(MemIni& Ini, bool Template,
                                   const QuickInfoCounts& Counts) const {
  // The choice is made at compile time for each group: one whose SaveToIni accepts the Template
  // flag gets it, the others are called without it. A group that should heed the flag but has a
  // different signature compiles without complaint and ignores it.
  forEachSection(*this, [&](const auto& group, const char* section) {
    // The rules and filters are the same in a template.
    if constexpr (requires { group.SaveToIni(Ini, section, Template); })
      group.SaveToIni(Ini, section, Template);
    else
      group.SaveToIni(Ini, section);
  });
  // The counts come from the caller, not from a group, and are written for a template too.
  Ini.writeInteger(kQuickInfo, "FReadyLinks", Counts.ReadyLinks);
  Ini.writeInteger(kQuickInfo, "FQueueLinks", Counts.QueueLinks);
  Ini.writeInteger(kQuickInfo, "FFailedLinks", Counts.FailedLinks);
  Ini.writeInteger(kQuickInfo, "FIgnoredLinks", Counts.IgnoredLinks);
}

void ProjectSettings::LoadSettings(const MemIni& Ini, bool Template) {
  forEachSection(*this, [&](auto& group, const char* section) {
    // Same test as in SaveSettings. A group should take the flag in both directions, or a template
    // would be written and read by different rules.
    if constexpr (requires { group.LoadFromIni(Ini, section, Template); })
      group.LoadFromIni(Ini, section, Template);
    else
      group.LoadFromIni(Ini, section);
  });
}

namespace {

// Replaces the filter's whole list. The text has a semicolon after every extension, the last one
// included.
void newFilter(TNimbFileFilters& filter, bool download, TFileFiltersLocation location,
               std::string_view extensions) {
  filter.SetDownload(download);
  filter.SetFileLocation(location);
  filter.SetFileExtensionsUsage(stored_defaults::FileExtensionsUsage);
  filter.SetFileExtensionsText(extensions);
  // The empty value is size 0 with the limit switched off.
  filter.SetFileMinSize({});
  filter.SetFileMaxSize({});
  filter.SetFileSizeUsage(stored_defaults::FileSizeUsage);
}

// Resets only the part the three rule groups share; the caller sets each group's own kind of rule
// afterwards.
void newRule(TNimbRules& rule, bool enabled) {
  const TCheckStrings none;
  rule.SetEnabled(enabled);
  rule.SetIncludedKeywords(none);
  rule.SetExcludedKeywords(none);
}

}  // namespace

void applyNewProjectDefaults(ProjectSettings& S) {
  S.General.SetProjectName(TGeneral::kUntitled);
  S.General.SetBaseURL({});
  S.General.SetDescription({});
  S.General.SetPassword("");
  S.General.SetLevelLimit(10);
  S.General.SetFileModificationCheck(stored_defaults::FileModificationCheck);

  S.System.SetThreadsPriority(tpIdle);
  S.System.SetThreadsCount(5);
  S.System.SetConnectionTimeout(0);
  S.System.SetRetriesOnFailed(3);
  S.System.SetBuildIgnored(true);
  S.System.SetBuildEmails(true);

  S.AutoSave.SetInterval(3);
  S.AutoSave.SetConfirmation(true);
  S.AutoSave.SetEnabled(true);

  S.LinksTranslation.SetTranslatation(stored_defaults::Translatation);
  S.LinksTranslation.SetEnabled(true);

  S.TagsRecognition.SetTagsSensibility(stored_defaults::TagsSensibility);
  S.TagsRecognition.SetRecognition(stored_defaults::Recognition);
  S.TagsRecognition.SetRecognitionMode(stored_defaults::RecognitionMode);

  const TAuthorizations noLogins;
  // Each of these lists is saved in a section of its own, so each is emptied separately.
  for (LoginList list : {LoginList::Html, LoginList::Http, LoginList::Https, LoginList::Ftp})
    S.Passwords.SetLogins(list, noLogins);
  S.Passwords.SetDefaultLogin(TAuthorization());
  S.Passwords.SetNewPassAction(eaPrompt);
  S.Passwords.SetEnabled(true);
  S.Passwords.SetAutoAdd(false);

  // Of the three rule groups only the directory rules start enabled.
  newRule(S.DirectoryRules, true);
  S.DirectoryRules.SetDirectoryRules(stored_defaults::DirectoryRules);
  newRule(S.FileRules, false);
  S.FileRules.SetFileRules(stored_defaults::FileRules);
  newRule(S.ServerRules, false);
  S.ServerRules.SetServerRules(stored_defaults::ServerRules);
  S.ServerRules.SetFollowApropiateDomains(false);
  S.ServerRules.SetHTTP(false);
  S.ServerRules.SetHTTPS(false);
  S.ServerRules.SetFTP(false);

  const TFileFiltersLocation location = stored_defaults::FileLocation;
  newFilter(S.FilterTextFiles, true, location,
            "asp;aspx;cfm;cgi;js;php;php3;css;htm;html;pl;txt;asa;shtml;jhtml;");
  // "swf" is in this list and in the video list below. FiltersByPosition puts images (index 2)
  // before video (index 4).
  newFilter(S.FilterImagesFiles, true, stored_defaults::ImageFileLocation,
            "bmp;emf;jpg;fpx;gif;ico;iff;jpeg;kdc;mag;pbm;pcd;pcx;pgm;pic;pivt;pix;png;ppm;psd;"
            "ras;sgi;tga;tiff;wmf;xbm;xpm;swf;");
  newFilter(S.FilterVideoFiles, false, location, "avi;mpg;mpeg;swf;");
  newFilter(S.FilterAudioFiles, false, location, "au;mp3;ra;wav;");
  newFilter(S.FilterArchiveFiles, false, location, "arj;arc;lha;rar;uhc;zip;exe;");
}

}  // namespace mv
