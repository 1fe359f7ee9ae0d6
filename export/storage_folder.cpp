/*
 * Exports the file list as loose files below Destination. Save writes the bookmark files first,
 * then the records, then the program icon, with one TSaveState collecting failures along the way.
 * Records go through one of two paths: one by one when an image filter applies, otherwise staged
 * by several threads and committed in list order. Completed becomes true only if no step was
 * cancelled, stopped or failed.
 */
#include "export/storage_folder.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "export/export_files.h"
#include "foundation/ansi.h"
#include "foundation/image_kinds.h"
#include "options/image_viewer.h"
#include "foundation/confined_path.h"
#include "foundation/system_helpers.h"

// The project's extension is dropped and the rest becomes a folder: "/home/u/Sites/news.mrv" gives
// "/home/u/Sites/news/". Destination is set along with Value.
void TNimbStorageFolder::GetDefaultDestination(std::string& Value) {
  const std::filesystem::path p(ProjectFileName);
  std::string name = p.filename().string();
  const std::string ext = p.extension().string();
  if (!ext.empty()) name = name.substr(0, name.find(ext));
  Value = (p.parent_path() / name).string() + "/";
  Destination = Value;
}

void TNimbStorageFolder::GetOpenCaption(std::string& Value) {
  Value = "Open \"" + mv::utf8ToAnsi(Destination) + "\" folder";
}

void TNimbStorageFolder::OpenResult() {
  if (OpenFolder) OpenFolder(Destination);
}

bool TNimbStorageFolder::ChooseDestination() {
  std::string folder = Destination;
  if (!BrowseForFolder || !BrowseForFolder("Choose destination folder", folder)) return false;
  // An empty or unchanged folder counts as no choice, and Destination stays as it was.
  if (folder.empty() || folder == Destination) return false;
  if (folder.back() != '/') folder += '/';
  Destination = folder;
  return true;
}

std::string TNimbStorageFolder::TargetOf(const std::u16string& RelativePath) const {
  return mv::confinedJoin(Destination, RelativePath);
}

// Exceptions become result 2, so a failed write reaches the record loop as a code. The slash is
// added here too because this public method can be called without Save.
int TNimbStorageFolder::WriteFile(const std::u16string& RelativePath, std::string_view Bytes) {
  try {
    if (!Destination.empty() && Destination.back() != '/') Destination += '/';
    mv::writeExportFile(TargetOf(RelativePath), Bytes, &madeFolders_);
    return 0;
  } catch (...) {
    return 2;
  }
}

// Without a filter every record passes. With one, each condition that is switched on must hold,
// and the cheap tests on type and size come before the picture is measured.
bool TNimbStorageFolder::PassesImageFilter(const TNimbDepFile& File, const std::string& Content) const {
  const mv::TImageFilter* f = Manager->ImageFilter;
  if (!f) return true;
  const std::string& type = File.ContentType;
  if (type.rfind("IMAGE/", 0) != 0) return false;
  // Reduces the type to its bare subtype: "IMAGE/GIF; x" gives "GIF; x", is cut at the space to
  // "GIF;" and loses the semicolon.
  std::string subtype = type.substr(6);
  const size_t space = subtype.find(' ');
  if (space != std::string::npos && space != 0) subtype.resize(space);
  if (!subtype.empty() && subtype.back() == ';') subtype.pop_back();
  const TImageKind kind = ImageKindOfExt(subtype);
  // ImageTypes is a bit set indexed by kind: kind 3 is accepted when bit 8 is set. An unknown kind
  // is refused before the shift.
  auto kindAccepted = [&] { return kind != ikUnknown && (f->ImageTypes & (1u << kind)); };
  if (!f->AllImagesTypes && !kindAccepted()) return false;
  // Whole kilobytes, rounded down: 2047 bytes count as 1, which passes "smaller than 2" but fails
  // "larger than 1".
  const int64_t kb = static_cast<int64_t>(Content.size() / 1024);
  if (f->FileSizeSmaller && !(kb < f->FileSizeSmallerValue)) return false;
  if (f->FileSizeLarger && !(kb > f->FileSizeLargerValue)) return false;
  if (!(f->FileWidthSmaller || f->FileWidthLarger || f->FileHeightSmaller || f->FileHeightLarger)) return true;
  int32_t w = 0, h = 0;
  // A picture that cannot be loaded fails the dimension conditions.
  if (!Manager->MeasureImage || !Manager->MeasureImage(subtype, Content, w, h)) return false;
  // The limits are exclusive: a width of 100 is neither smaller nor larger than 100.
  if (f->FileWidthSmaller && !(w < f->FileWidthSmallerValue)) return false;
  if (f->FileWidthLarger && !(w > f->FileWidthLargerValue)) return false;
  if (f->FileHeightSmaller && !(h < f->FileHeightSmallerValue)) return false;
  if (f->FileHeightLarger && !(h > f->FileHeightLargerValue)) return false;
  if (f->ImageNewer && !(File.ContentDate > f->ImageNewerDate)) return false;
  if (f->ImageOlder && !(File.ContentDate < f->ImageOlderDate)) return false;
  return f->AllImagesTypes || kindAccepted();
}

void TNimbStorageFolder::Save() {
  Completed = false;
  Cancelled = false;
  // Folders noted by an earlier save must not count as made in this one.
  madeFolders_.clear();
  // Settled before the writer threads read it.
  if (!Destination.empty() && Destination.back() != '/') Destination += '/';
  const TWriter write = [this](const std::u16string& Path, std::string_view Bytes) { return WriteFile(Path, Bytes); };
  const std::string where = mv::utf8ToAnsi(Destination);
  TSaveState state;
  WriteBookmarkFiles(write, where, state);
  // In the pages-and-media export the image filter leaves records out.
  std::function<bool(const TNimbDepFile&, const std::string&)> skip;
  // An empty skip also selects the staged path below, so it must stay unset unless a filter really
  // applies.
  if (Manager->WorkingMode == ewmSelected && Manager->ImageFilter)
    skip = [this](const TNimbDepFile& File, const std::string& Content) { return !PassesImageFilter(File, Content); };
  if (skip) {
    WriteRecords(write, where, skip, state);
  } else {
    // The files are written by a few threads and settled in list order, each
    // once its progress report has begun: a new file is written under its own
    // name, one that replaces a file under a temporary name renamed over it.
    // What a stop leaves unsettled is removed.
    const TRecordStager stage = [this](const TNimbDepFile& File, std::string_view Bytes) {
      // Runs on the writer threads. The 0 reports success, and the string is the token by which
      // commit or discard later finds the staged file.
      return TStaged{0, mv::stageExportFile(TargetOf(File.LocalPath()), Bytes, &madeFolders_)};
    };
    const TStagedCommit commit = [this](const TNimbDepFile& File, const std::string& Token) {
      // The target is worked out again from the same record, so it must match the one used for
      // staging; Destination may not change in between.
      mv::commitStagedExportFile(Token, TargetOf(File.LocalPath()));
      return 0;
    };
    const TStagedDiscard discard = [](const std::string& Token) { mv::discardStagedExportFile(Token); };
    WriteRecordsStaged(stage, commit, discard, where, kWriters, state);
  }
  // After a cancel or stop the icon is not written and Completed stays false.
  if (Cancelled || state.Stopped) return;
  // No "autorun.inf": Linux desktops run nothing from a copied folder; the
  // start page keeps its offline path (the file list's DefaultHTMLPage).
  if (!Manager->ProgramFolder.empty()) {
    std::ifstream icon(Manager->ProgramFolder + "/icon.ico", std::ios::binary);
    // A missing icon is simply passed over. One that opens but fails while being read marks the
    // save as failed, even if the user answers OK.
    if (icon) {
      const std::string bytes((std::istreambuf_iterator<char>(icon)), {});
      if (icon.bad()) {
        state.FixedFailed = true;
        state.Stopped = !AskWriteError(mv::utf8ToAnsi(Manager->ProgramFolder) + "/icon.ico");
      } else {
        WriteFixed(write, where, "mirravane.ico", bytes, state);
      }
    }
  }
  Completed = !Cancelled && !state.Stopped && !state.FixedFailed && !state.PageUnread;
}
