#include "options/disconnect_and_close.h"

#include "options/config_values.h"

namespace mv {

void TAutoSavedDocs::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  Clear();
  int32_t n = config::readInt(Ini, Section, "Count", 0);
  for (int32_t i = 0; i < n; ++i)
    Add()->FileName = config::readText(Ini, Section, "File" + std::to_string(i), "");
}

void TAutoSavedDocs::SaveToIni(MemIni& Ini, std::string_view Section) const {
  if (Ini.sectionExists(Section)) Ini.eraseSection(Section);
  config::writeInt(Ini, Section, "Count", Count());
  for (int i = 0; i < Count(); ++i)
    config::writeText(Ini, Section, "File" + std::to_string(i), GetItem(i)->FileName);
}

int32_t TDisconnectAndClose::DocCount() {
  int32_t count = 0;
  if (OnDocCount) OnDocCount(this, count);
  return count;
}

void* TDisconnectAndClose::DocInfo(int32_t Index) {
  void* doc = nullptr;
  if (OnDocInfoNeeded) OnDocInfoNeeded(this, Index, doc);
  return doc;
}

bool TDisconnectAndClose::AskIfDownloads() {
  bool inProgress = false;
  if (OnAskIfDownloads) OnAskIfDownloads(this, inProgress);
  return inProgress;
}

bool TDisconnectAndClose::StopDownloads() {
  if (OnStopDownloads) OnStopDownloads(this);
  return true;
}

void TDisconnectAndClose::AutoSave() {
  AutoSaved.Clear();
  if (OnAutoSave) OnAutoSave(this, AutoSaved);
}

void TDisconnectAndClose::LoadFromIni(const MemIni& Ini, std::string_view Section,
                                      std::string_view AutoSavedSection) {
  TDateTime now = Now ? Now() : NowDateTime();
  DisconnectWhenDownloadsComplete = config::readFlagIs1(Ini, Section, "FDisconnectWhenDownloadsComplete", false);
  DisconnectAt = config::readFlagIs1(Ini, Section, "FDisconnectAt", false);
  DisconnectAtTime = config::readDateTime(Ini, Section, "FDisconnectAtTime", now);
  ExitWhenDownloadsComplete = config::readFlagIs1(Ini, Section, "FExitWhenDownloadsComplete", false);
  ExitAt = config::readFlagIs1(Ini, Section, "FExitAt", false);
  ExitAtTime = config::readDateTime(Ini, Section, "FExitAtTime", now);
  SaveDownloadsBeforeExit = config::readFlagIs1(Ini, Section, "FSaveDownloadsBeforeExit", false);
  ShutDownOnExit = config::readFlagIs1(Ini, Section, "FShutDownOnExit", false);

  AutoSaved.LoadFromIni(Ini, AutoSavedSection);
  while (AutoSaved.Count() > 0) {
    std::string file = AutoSaved.GetItem(0)->FileName;
    if (OnNeedToOpen) OnNeedToOpen(this, file);
    AutoSaved.Delete(0);
  }
}

void TDisconnectAndClose::SaveToIni(MemIni& Ini, std::string_view Section,
                                    std::string_view AutoSavedSection) const {
  AutoSaved.SaveToIni(Ini, AutoSavedSection);
  config::writeFlag(Ini, Section, "FDisconnectWhenDownloadsComplete", DisconnectWhenDownloadsComplete);
  config::writeFlag(Ini, Section, "FDisconnectAt", DisconnectAt);
  config::writeDateTime(Ini, Section, "FDisconnectAtTime", DisconnectAtTime);
  config::writeFlag(Ini, Section, "FExitWhenDownloadsComplete", ExitWhenDownloadsComplete);
  config::writeFlag(Ini, Section, "FExitAt", ExitAt);
  config::writeDateTime(Ini, Section, "FExitAtTime", ExitAtTime);
  config::writeFlag(Ini, Section, "FSaveDownloadsBeforeExit", SaveDownloadsBeforeExit);
  config::writeFlag(Ini, Section, "FShutDownOnExit", ShutDownOnExit);
}

}  // namespace mv
