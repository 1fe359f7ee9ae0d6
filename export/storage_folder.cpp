#include "export/storage_folder.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include "export/export_files.h"
#include "foundation/ansi.h"
#include "foundation/image_kinds.h"
#include "options/image_viewer.h"
#include "foundation/confined_path.h"
#include "foundation/system_helpers.h"

namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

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
  if (folder.empty() || folder == Destination) return false;
  if (folder.back() != '/') folder += '/';
  Destination = folder;
  return true;
}

int TNimbStorageFolder::WriteFile(const std::u16string& RelativePath, std::string_view Bytes) {
  try {
    if (!Destination.empty() && Destination.back() != '/') Destination += '/';
    mv::writeExportFile(mv::confinedJoin(Destination, RelativePath), Bytes);
    return 0;
  } catch (...) {
    return 2;
  }
}

bool TNimbStorageFolder::PassesImageFilter(const TNimbDepFile& File, const std::string& Content) const {
  const mv::TImageFilter* f = Manager->ImageFilter;
  if (!f) return true;
  const std::string& type = File.ContentType;
  if (type.rfind("IMAGE/", 0) != 0) return false;
  std::string subtype = type.substr(6);
  const size_t space = subtype.find(' ');
  if (space != std::string::npos && space != 0) subtype.resize(space);
  if (!subtype.empty() && subtype.back() == ';') subtype.pop_back();
  const TImageKind kind = ImageKindOfExt(subtype);
  auto kindAccepted = [&] { return kind != ikUnknown && (f->ImageTypes & (1u << kind)); };
  if (!f->AllImagesTypes && !kindAccepted()) return false;
  const int64_t kb = static_cast<int64_t>(Content.size() / 1024);
  if (f->FileSizeSmaller && !(kb < f->FileSizeSmallerValue)) return false;
  if (f->FileSizeLarger && !(kb > f->FileSizeLargerValue)) return false;
  if (!(f->FileWidthSmaller || f->FileWidthLarger || f->FileHeightSmaller || f->FileHeightLarger)) return true;
  int32_t w = 0, h = 0;
  // A picture that cannot be loaded fails the dimension conditions.
  if (!Manager->MeasureImage || !Manager->MeasureImage(subtype, Content, w, h)) return false;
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
  bool failed = false;   // a fixed file could not be written: not complete
  bool stopped = false;  // Cancel in a write-error dialog
  auto writeFixed = [&](const std::string& name, std::string_view bytes) {
    if (stopped || Cancelled) return;
    if (WriteFile(mv::ansiToUtf16(name), bytes) != 0) {
      failed = true;
      stopped = !AskWriteError(mv::utf8ToAnsi(Destination) + name);
    }
  };
  if (IncludeBookmarks && Manager->Bookmarks.WriteBookmarkPage) {
    writeFixed("Bookmarks.html", Manager->Bookmarks.WriteBookmarkPage(*Files));
    for (const char* icon : {"book.gif", "bookopen.gif", "minus.gif", "page.gif", "plus.gif"}) {
      std::string bytes;
      if (Manager->Resources) LoadResourceToStream(*Manager->Resources, icon, bytes);
      writeFixed(icon, bytes);
    }
  }
  const int64_t count = Files->Count();
  uint8_t lastPercent = 0;
  int64_t bytesDone = 0;
  const int64_t start = nowMs();
  for (int64_t i = 0; i < count && !Cancelled && !stopped; ++i) {
    ReportProgress(i, bytesDone, start, lastPercent);
    const TNimbDepFile& file = Files->Items(i);
    int result;
    try {
      const std::string content = file.Content();
      // A record the image filter skips counts as written.
      const bool filtered = Manager->WorkingMode == ewmSelected && Manager->ImageFilter;
      result = filtered && !PassesImageFilter(file, content) ? 0 : WriteFile(file.LocalPath(), content);
    } catch (...) {
      result = 2;
    }
    bytesDone += file.Size;
    if (result == 2 && !AskWriteError(mv::utf8ToAnsi(Destination) + file.OfflinePath())) stopped = true;
  }
  if (Cancelled || stopped) return;
  const int64_t page = Files->DefaultHTMLPage;
  if (page >= 0 && page < count) {
    writeFixed("autorun.inf", "[AutoRun]\r\nOpen=" + Files->Items(page).OfflinePath() +
                                  "\r\nIcon=mirravane.ico\r\n");
  }
  if (!Manager->ProgramFolder.empty()) {
    std::ifstream icon(Manager->ProgramFolder + "/icon.ico", std::ios::binary);
    if (icon) {
      const std::string bytes((std::istreambuf_iterator<char>(icon)), {});
      if (icon.bad()) {
        failed = true;
        stopped = !AskWriteError(Manager->ProgramFolder + "/icon.ico");
      } else {
        writeFixed("mirravane.ico", bytes);
      }
    }
  }
  Completed = !Cancelled && !stopped && !failed;
}
