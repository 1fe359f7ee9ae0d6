/*
 * Builds a help book in a temporary folder. Each record is written there and listed in a project
 * text held in memory, which is saved as temp.hhp once the records are through and then handed to
 * the compiler. Save drives all of it and leaves the outcome in Completed; WriteFile turns
 * exceptions into a result code, so that one bad record need not end the export.
 */
#include "export/storage_ebook.h"

#include <filesystem>
#include <fstream>

#include "engine/nimb_download.h"
#include "export/export_files.h"
#include "export/viewer_book.h"
#include "foundation/ansi.h"
#include "foundation/confined_path.h"
#include "foundation/message_dlg.h"
#include "foundation/system_helpers.h"
#include "options/utility_apps.h"

namespace {

// A relative path as the project file lists it: "\" between its parts.
std::string projectPath(const std::u16string& LocalPath) {
  // A path that confinedRelative refuses is still spelled out: the default topic is composed
  // before any record is written, and the exception would otherwise leave Save.
  std::string path;
  try {
    path = mv::confinedRelative(LocalPath);
  } catch (const mv::PathOutsideRootError&) {
    path = mv::utf16ToUtf8(LocalPath);
  }
  for (char& c : path)
    if (c == '/') c = '\\';
  return mv::SingleLineValue(path);
}

bool startsWithITSF(const std::string& File) {
  // A missing file, or one under four bytes, fails the read and gives false.
  std::ifstream in(File, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::string_view(magic, 4) == "ITSF";
}

}  // namespace

bool TNimbStorageEbook::CheckCompiler() {
  if (HTMLCompiler && !HTMLCompiler->FileName.empty()) return true;
  ShowError(
      "There is no HTML Help compiler selected. Please go to Options > Export and follow the wizard that will "
      "guide you through the configuration process.",
      mv::mtError, mv::mbOk, "Missing Compiler");
  return false;
}

std::string TNimbStorageEbook::CompilerProgram() const {
  const std::string& file = HTMLCompiler ? HTMLCompiler->FileName : std::string();
  // Only the last part of the path is compared, so /usr/bin/chmcmd and a bare chmcmd both give the
  // adapter.
  if (std::filesystem::path(file).filename() == "chmcmd")
    return Manager->ProgramFolder + "/" + mv::THTMLCompiler::CompilerFileName;
  return file;
}

int TNimbStorageEbook::WriteFile(const std::u16string& RelativePath, std::string_view Bytes) {
  try {
    mv::writeExportFile(mv::confinedJoin(TempFolder, RelativePath), Bytes);
    return 0;
  } catch (...) {
    return 2;
  }
}

void TNimbStorageEbook::Save() {
  Completed = false;
  if (!MakeTempFolder(".~chm")) return;
  // Build.
  std::string project = "[OPTIONS]\r\nCompatibility=1.1 or later\r\n";
  // The contents line is added only once Topic.hhc is written, so the project does not name a file
  // that failed.
  if (IncludeBookmarks && Manager->Bookmarks.WriteSitemap &&
      WriteFile(u"Topic.hhc", Manager->Bookmarks.WriteSitemap(*Files)) == 0)
    project += "Contents file=Topic.hhc\r\n";
  project += "TITLE=" + ProjectTitle() + "\r\n";
  if (HTMLCompiler && HTMLCompiler->FullSearch) project += "Full-text search=Yes\r\n";
  project += "Language=0x409 English (United States)\r\n";
  const int64_t count = Files->Count();
  if (count > 0) {
    // An index outside the list falls back to the first record: of three records, 2 is kept, while
    // -1 and 3 give 0.
    const int64_t page = Files->DefaultHTMLPage;
    project += "Default topic=" + projectPath(Files->Items(page >= 0 && page < count ? page : 0).LocalPath()) +
               "\r\n[Files]\r\n";
  }
  Cancelled = false;
  const std::string where = mv::utf8ToAnsi(TempFolder);
  TSaveState state;
  const TRecordWriter record = [&](const TNimbDepFile& File, std::string_view Bytes) {
    const int result = WriteFile(File.LocalPath(), Bytes);
    // A file that was not written is not listed: the compile would fail on it.
    if (result == 0) project += projectPath(File.LocalPath()) + "\r\n";
    return result;
  };
  // Written records append their lines to project during this call, so temp.hhp can be saved only
  // afterwards. Cancelled is not tested below: a cancelled export compiles what it has.
  WriteRecords(record, where, {}, state);
  // A page that could not be read fails the book: it would be left out of it.
  bool built = !state.Stopped && !state.PageUnread;
  if (built) {
    try {
      mv::writeExportFile(TempFolder + "temp.hhp", project);
    } catch (const std::exception& e) {
      ShowError(e.what(), mv::mtError, mv::mbOk, "Write error");
      built = false;
    }
  }
  // Compile: only an exit code of 0 and a file that is a compiled help file
  // count (a failing compiler may leave an empty one).
  bool compiled = false;
  if (built) {
    if (OnCustomAction) OnCustomAction(this, "Compiling HTML Help .....", -1);
    try {
      compiled = RunAndWait(CompilerProgram(), TempFolder + "temp.hhp", 1) == 0 &&
                 startsWithITSF(TempFolder + "temp.chm");
    } catch (const std::exception&) {
      compiled = false;
    }
    if (!compiled)
      ShowError("Error compiling the HTML Help. Please go to Options dialog and select other compiler.", mv::mtError,
                mv::mbOk, "Compile Error");
  }
  // The copy is tried only after a good compile; the folder is deleted either way.
  Completed = compiled && CopyToDestination(TempFolder + "temp.chm", 0644);
  DeleteTempFolder();
}
