#pragma once
// Every settings group of one project under one settings lock, and their sections
// of "settings.dat" (or of a template, which leaves out the project name, the
// starting URLs and the description).
//
// The crawl controller owns one and publishes its groups. Lock is the project's
// settings lock (see settings_group.h): each group's methods take it themselves;
// take it directly only around plain reads of several groups, never around a
// group's method, and never while waiting for another thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/auto_save.h"
#include "engine/file_filters.h"
#include "engine/rules.h"
#include "engine/settings_group.h"
#include "engine/settings_groups.h"
#include "foundation/mem_ini.h"
#include "options/config_values.h"
#include "options/schedule.h"

namespace mv {

// The link counts written to "FQuickInfo" for the quick project header reader.
struct QuickInfoCounts {
  int32_t ReadyLinks = 0;
  int32_t QueueLinks = 0;
  int32_t FailedLinks = 0;
  int32_t IgnoredLinks = 0;
};

class ProjectSettings {
public:
  // AutoSaveTimer, Now: the auto-save group's timer and clock (none: a
  // PostingTimer and the system clock). Made in the main thread.
  explicit ProjectSettings(std::unique_ptr<RepeatingTimer> AutoSaveTimer = nullptr,
                           std::function<TDateTime()> Now = {});
  ProjectSettings(const ProjectSettings&) = delete;
  ProjectSettings& operator=(const ProjectSettings&) = delete;

  mutable SettingsLock Lock;  // first: the groups hold it

  TAutoSave AutoSave;
  TSystem System;
  TNimbPasswords Passwords;
  TNimbLinkTranslation LinksTranslation;
  TGeneral General;
  TNimbFileFilters FilterTextFiles;
  TNimbFileFilters FilterImagesFiles;
  TNimbFileFilters FilterVideoFiles;
  TNimbFileFilters FilterAudioFiles;
  TNimbFileFilters FilterArchiveFiles;
  TNimbTagsRecognition TagsRecognition;
  TNimbDirectoryRules DirectoryRules;
  TNimbFileRules FileRules;
  TNimbServerRules ServerRules;

  // The five filters in the order the admission asks them: archive, audio,
  // images, text, video.
  std::array<const TNimbFileFilters*, 5> FiltersByPosition() const;

  // When none of the five filters lists Ext (checked or not, ignoring case), appends
  // it, checked, to the text filter's list; true when it did. One step under the
  // lock, so two callers never both add it. An empty Ext is never listed.
  bool ListExtension(std::string_view Ext);

  // Writes every group's section in order, "FGeneral" to "FAutoSave", then
  // "FQuickInfo" with Counts.
  void SaveSettings(MemIni& Ini, bool Template, const QuickInfoCounts& Counts) const;
  // Reads the same group sections in the same order; "FQuickInfo" is not read.
  void LoadSettings(const MemIni& Ini, bool Template);
};

// Gives every group the values a new project starts with (through the setters, so
// their change events fire).
void applyNewProjectDefaults(ProjectSettings& Settings);

}  // namespace mv
