/*
 * Writes the bookmark files and the records into one archive, created directly at Destination.
 * Save sets the password, opens the archive, sends each file through WriteFile and closes it.
 * ViewBuf lets the writer read the bytes in memory as a stream.
 */
#include "export/storage_zip.h"

#include <filesystem>
#include <sstream>

#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/system_helpers.h"

namespace {

// "/a/b.zip" gives "/a/"; a bare file name gives an empty string, not "/".
std::string folderOf(const std::string& path) {
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? parent : parent + "/";
}

// A read-only stream over bytes that are not copied.
class ViewBuf : public std::streambuf {
public:
  // The bytes must outlive the buffer. The cast only satisfies setg, as the class never writes
  // through the pointer.
  explicit ViewBuf(std::string_view bytes) {
    char* p = const_cast<char*>(bytes.data());
    setg(p, p, p + bytes.size());
  }

protected:
  // The base class refuses to seek, so without these overrides tellg and seekg would fail. An
  // offset becomes an absolute position: +2 from position 5 is 7.
  pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override {
    const off_type base = dir == std::ios::beg ? 0 : dir == std::ios::end ? egptr() - eback() : gptr() - eback();
    return seekpos(pos_type(base + off), std::ios::in);
  }
  pos_type seekpos(pos_type p, std::ios::openmode) override {
    // The position just past the last byte is valid, which allows seeking to the end.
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
  // Assigned on every save, so a password from an earlier one does not linger after UsePassword is
  // switched off.
  Writer.Password = UsePassword ? Password : std::string();
  try {
    Writer.CreateArchive(Destination);
  } catch (const std::exception& e) {
    ShowError(e.what(), mv::mtError, mv::mbOk, "Write error");
    return;
  }
  const TWriter write = [this](const std::u16string& Path, std::string_view Bytes) { return WriteFile(Path, Bytes); };
  const std::string where = mv::utf8ToAnsi(Destination) + "/";
  TSaveState state;
  WriteBookmarkFiles(write, where, state);
  WriteRecords(write, where, {}, state);
  try {
    // Reached after a cancel or stop as well; Completed then stays false although the archive was
    // closed.
    Writer.Close();
  } catch (const std::exception& e) {
    ShowError(e.what(), mv::mtError, mv::mbOk, "Write error");
    return;
  }
  Completed = !Cancelled && !state.Stopped && !state.FixedFailed && !state.PageUnread;
}
