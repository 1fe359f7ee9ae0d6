#include "export/storage_exe.h"

#include "engine/nimb_download.h"
#include "export/export_files.h"
#include "export/viewer_book.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/system_helpers.h"

std::string TNimbStorageExe::TemplateFile() const { return Manager->ProgramFolder + "/mirravane-viewer"; }

std::string TNimbStorageExe::IndexText() const {
  std::string text;
  if (Files && Files->Count() > 0) {
    const int64_t page = Files->DefaultHTMLPage;
    const TNimbDepFile& start = Files->Items(page >= 0 && page < Files->Count() ? page : 0);
    // Paths as UTF-8: the viewer's pages link to the files by these names.
    text += "StartPage=" + mv::SingleLineValue(mv::utf16ToUtf8(start.LocalPath())) + "\r\n";
  }
  text += "Title=" + ProjectTitle() + "\r\n";
  if (UsePassword) text += "Signature=" + mv::ViewerSignature(Password) + "\r\n";
  return text;
}

int TNimbStorageExe::AddResource(uint32_t Number, std::string_view Bytes) {
  try {
    update_.Add(mv::restable::kRtHtml, Number, mv::restable::kLangNeutral, Bytes);
    return 0;
  } catch (...) {
    return 2;
  }
}

void TNimbStorageExe::Save() {
  Completed = false;
  if (!MakeTempFolder(".~exe")) return;
  const std::string temp = TempFolder + "temp.exe";
  bool made = false;
  try {
    mv::copyExportFile(TemplateFile(), temp, 0700);
    update_.Begin(temp);
    made = true;
  } catch (const std::exception&) {
    // No viewer program beside this one, or no room for its copy: nothing is made.
  }
  if (made) {
    const std::string where = mv::utf8ToAnsi(Destination) + "/";
    TSaveState state;
    // A fixed resource that cannot be added fails the whole update.
    auto addFixed = [&](uint32_t Number, const std::string& Name, std::string_view Bytes) {
      if (state.Stopped || AddResource(Number, Bytes) == 0) return;
      state.FixedFailed = true;
      state.Stopped = !AskWriteError(where + Name);
    };
    if (IncludeBookmarks && Manager->Bookmarks.WriteBookmarkPage)
      addFixed(mv::kResBookmarks, "Topic.htm", Manager->Bookmarks.WriteBookmarkPage(*Files));
    addFixed(mv::kResIndexText, "index.dat", IndexText());
    Cancelled = false;
    std::string fileIndex, typeIndex;
    const TRecordWriter record = [&](const TNimbDepFile& File, std::string_view Bytes) {
      const int result = AddResource(mv::kResFirstFile + static_cast<uint32_t>(File.Index), Bytes);
      if (result == 0) {
        fileIndex += std::to_string(File.Index) + "=" + mv::SingleLineValue(mv::utf16ToUtf8(File.LocalPath())) + "\r\n";
        // The viewer serves each file with the type it was stored with.
        if (!File.ContentType.empty())
          typeIndex += std::to_string(File.Index) + "=" + mv::SingleLineValue(mv::asciiLower(File.ContentType)) + "\r\n";
      }
      return result;
    };
    // A cancelled export keeps the records added so far; a write-error dialog
    // answered with Cancel fails the whole update.
    if (!state.Stopped) WriteRecords(record, where, {}, state);
    addFixed(mv::kResFileIndex, "index.idx", fileIndex);
    // Without its file index the program is not made: nothing more to ask about.
    if (!state.FixedFailed) addFixed(mv::kResFileTypes, "types.idx", typeIndex);
    bool committed = false;
    // A page that could not be read fails the program: it would be left out of it.
    if (!state.Stopped && !state.FixedFailed && !state.PageUnread) {
      try {
        update_.Commit();
        committed = true;
      } catch (const std::exception& e) {
        ShowError(e.what(), mv::mtError, mv::mbOk, "Write error");
      }
    } else {
      update_.Discard();
    }
    Completed = committed && CopyToDestination(temp, 0755);
  }
  DeleteTempFolder();
}
