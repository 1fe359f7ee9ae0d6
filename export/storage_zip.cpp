#include "export/storage_zip.h"

#include <chrono>
#include <filesystem>
#include <sstream>

#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/system_helpers.h"

namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string folderOf(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? parent : parent + "/";
}

// A read-only stream over bytes that are not copied.
class ViewBuf : public std::streambuf {
public:
  explicit ViewBuf(std::string_view bytes) {
    char* p = const_cast<char*>(bytes.data());
    setg(p, p, p + bytes.size());
  }

protected:
  pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
    const off_type base = dir == std::ios::beg ? 0 : dir == std::ios::end ? egptr() - eback() : gptr() - eback();
    return seekpos(pos_type(base + off), std::ios::in);
  }
  pos_type seekpos(pos_type p, std::ios::openmode) override {
    if (p < 0 || p > egptr() - eback()) return pos_type(-1);
    setg(eback(), eback() + p, egptr());
    return p;
  }
};

}  // namespace

void TNimbStorageZip::GetDefaultDestination(std::string& Value) {
  Value = std::filesystem::path(ProjectFileName).replace_extension(".zip").string();
  Destination = Value;
}

void TNimbStorageZip::GetOpenCaption(std::string& Value) {
  Value = "Open \"" + mv::utf8ToAnsi(folderOf(Destination)) + "\" folder";
}

void TNimbStorageZip::OpenResult() {
  if (OpenFolder) OpenFolder(folderOf(Destination));
}

bool TNimbStorageZip::ChooseDestination() {
  std::string name = Destination;
  if (!SaveFileDialog || !SaveFileDialog("Zip Files|*.zip", "*.zip", name)) return false;
  Destination = name;
  return true;
}

int TNimbStorageZip::WriteFile(const std::u16string& RelativePath, std::string_view Bytes) {
  try {
    ViewBuf buf(Bytes);
    std::istream in(&buf);
    Writer.AddStream(in, RelativePath, 0, 0);
    return 0;
  } catch (...) {
    return 2;
  }
}

void TNimbStorageZip::Save() {
  Completed = false;
  Cancelled = false;
  Writer.Password = UsePassword ? Password : std::string();
  try {
    Writer.CreateArchive(Destination);
  } catch (const std::exception& e) {
    ShowError(e.what(), mv::mtError, mv::mbOk, "Write error");
    return;
  }
  bool failed = false, stopped = false;
  auto ask = [&](const std::string& name) {
    return AskWriteError(mv::utf8ToAnsi(Destination) + "/" + name);
  };
  if (IncludeBookmarks && Manager->Bookmarks.WriteBookmarkPage) {
    auto fixed = [&](const std::string& name, std::string_view bytes) {
      if (stopped || Cancelled) return;
      if (WriteFile(mv::ansiToUtf16(name), bytes) != 0) {
        failed = true;
        stopped = !ask(name);
      }
    };
    fixed("Bookmarks.html", Manager->Bookmarks.WriteBookmarkPage(*Files));
    for (const char* icon : {"book.gif", "bookopen.gif", "minus.gif", "page.gif", "plus.gif"}) {
      std::string bytes;
      if (Manager->Resources) LoadResourceToStream(*Manager->Resources, icon, bytes);
      fixed(icon, bytes);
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
      result = WriteFile(file.LocalPath(), content);
    } catch (...) {
      result = 2;
    }
    bytesDone += file.Size;
    if (result == 2 && !ask(file.OfflinePath())) stopped = true;
  }
  try {
    Writer.Close();
  } catch (const std::exception& e) {
    ShowError(e.what(), mv::mtError, mv::mbOk, "Write error");
    return;
  }
  Completed = !Cancelled && !stopped && !failed;
}
