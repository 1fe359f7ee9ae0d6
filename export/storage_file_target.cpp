/*
 * Provides the steps shared by targets that build one file and then deliver it. A save calls
 * MakeTempFolder, builds its file there, hands it to CopyToDestination and ends with
 * DeleteTempFolder. Destination and TempFolder carry the state between these steps.
 */
#include "export/storage_file_target.h"

#include <filesystem>

#include "engine/nimb_download.h"
#include "export/export_files.h"
#include "export/viewer_book.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/system_helpers.h"

void TNimbStorageFileTarget::GetDefaultDestination(std::string& Value) {
  Value = std::filesystem::path(ProjectFileName).replace_extension(ext_).string();
  Destination = Value;
}

void TNimbStorageFileTarget::GetOpenCaption(std::string& Value) {
  Value = verb_ + " \"" + mv::utf8ToAnsi(std::filesystem::path(Destination).filename().string()) + "\" ebook";
}

void TNimbStorageFileTarget::OpenResult() {
  if (OpenFile) OpenFile(Destination);
}

// The dialog works on a copy, so Destination changes only when a name is accepted.
bool TNimbStorageFileTarget::ChooseDestination() {
  std::string name = Destination;
  if (!SaveFileDialog || !SaveFileDialog(filter_, "*" + ext_, name)) return false;
  Destination = name;
  return true;
}

bool TNimbStorageFileTarget::MakeTempFolder(const std::string& Ending) {
  try {
    TempFolder = mv::makeExportTempFolder(Ending);
    return true;
  } catch (const std::exception& e) {
    // Keeps DeleteTempFolder from acting on the folder of an earlier save.
    TempFolder.clear();
    ShowError(e.what(), mv::mtError, mv::mbOk, "Write error");
    return false;
  }
}

// Loops until the copy succeeds or the user cancels. The finished file stays in the temporary
// folder meanwhile, so a retry repeats only the copying.
bool TNimbStorageFileTarget::CopyToDestination(const std::string& File, unsigned Mode) {
  for (;;) {
    try {
      mv::copyExportFile(File, Destination, Mode);
      return true;
    } catch (const std::exception&) {
      if (ShowError("Unable to write \"" + mv::utf8ToAnsi(Destination) + "\". Press OK to retry.", mv::mtError,
                    mv::mbOk | mv::mbCancel, "Write Error") == mv::mrCancel)
        return false;
    }
  }
}

void TNimbStorageFileTarget::DeleteTempFolder() {
  if (OnCustomAction) OnCustomAction(this, "Deleting Temporary Files", -1);
  // The trailing "/" is cut off first, and an empty TempFolder deletes nothing.
  if (!TempFolder.empty()) DeleteFolderTree(TempFolder.substr(0, TempFolder.size() - 1), true);
  // The next save draws a folder of its own.
  TempFolder.clear();
}

// Falls back to "Untitled" both without a download and with an empty name.
std::string TNimbStorageFileTarget::ProjectTitle() const {
  std::string title;
  if (Manager->NimbDownload()) title = Manager->NimbDownload()->Settings().General.ProjectName();
  // One line: a name cannot add lines (keys, options) of its own.
  return mv::SingleLineValue(title.empty() ? "Untitled" : title);
}
