/*
 * Renames, copies and deletes project files on disk, reporting failures in message dialogs. Each
 * task first passes the caller's test for open files through refuseOpen, then checks its own
 * conditions, then touches the disk. Rename and copy go through helpers that give a file its final
 * name in one step, so a failed copy leaves an older target as it was. Nothing is shared between
 * calls, and paths stay UTF-8 except in dialog texts.
 */
#include "shell/project_tasks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "foundation/ansi.h"
#include "foundation/message_dlg.h"

namespace fs = std::filesystem;

namespace {

// Message texts are 8-bit; paths are UTF-8.
std::string a(const std::string& utf8) { return mv::utf8ToAnsi(utf8); }

std::string fileNameOf(const std::string& path) { return fs::path(path).filename().string(); }

bool refuseOpen(const std::string& FileName, const TIsProjectOpen& IsOpen, const char* Title) {
  // An empty IsOpen counts as "not open", because calling an empty std::function would throw.
  if (!IsOpen || !IsOpen(FileName)) return false;
  ShowMessageDlg("The project \"" + a(ProjectNameOfFile(FileName)) +
                     "\" is open in Mirravane. Close it, then try again.",
                 mv::mtError, mv::mbOk, 0, Title);
  return true;
}

// Copies Source to Target through a temporary file beside Target.
bool copyThroughTemporary(const std::string& Source, const std::string& Target) {
  const int in = ::open(Source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // The temporary sits in Target's folder because rename cannot cross file systems. mkstemp writes
  // the real name over the X's, so temp must be a mutable string.
  std::string temp = (fs::path(Target).parent_path() / ".mirravane-copy-XXXXXX").string();
  const int out = ::mkstemp(temp.data());
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take less than asked: with n = 65536 and a first write of 40000, the next pass
    // writes the remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // mkstemp creates the file readable by its owner only, so the mode is set explicitly, whatever
  // the source's mode is.
  if (::fchmod(out, 0644) != 0) ok = false;
  // The data must reach the disk before the rename; otherwise a crash could leave Target's name on
  // an incomplete file. A failing close counts too, as some write errors surface only there.
  if (::fsync(out) != 0) ok = false;
  if (::close(out) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), Target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Renames only when nothing of the new name exists; errno tells why not.
bool renameNoReplace(const std::string& From, const std::string& To) {
  // The flag joins the existence test and the rename in one step, so a file created after the
  // caller's own check still makes this fail.
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link claims the name, then the old one goes.
  if (::link(From.c_str(), To.c_str()) != 0) return false;
  if (::unlink(From.c_str()) != 0) {
    // The cleanup unlink may change errno, which the caller turns into the message.
    const int err = errno;
    ::unlink(To.c_str());
    errno = err;
    return false;
  }
  return true;
}

}  // namespace

std::string ProjectNameOfFile(const std::string& FileName) { return fs::path(FileName).stem().string(); }

std::string RenameProjectFile(const std::string& FileName, const std::string& NewName, const TIsProjectOpen& IsOpen) {
  constexpr const char* title = "Rename Error";
  if (refuseOpen(FileName, IsOpen, title)) return {};
  // A slash would lead into another folder, and a null character would cut the path short at
  // c_str().
  if (NewName.empty() || NewName == "." || NewName == ".." || NewName.find('/') != std::string::npos ||
      NewName.find('\0') != std::string::npos) {
    ShowMessageDlg("\"" + a(NewName) + "\" is not a valid project name.", mv::mtError, mv::mbOk, 0, title);
    return {};
  }
  // The extension is appended as text, so "v1.2" becomes "v1.2.mrv" and keeps its ".2".
  const std::string target = (fs::path(FileName).parent_path() / (NewName + ".mrv")).string();
  // Keeping the same name is a success. This must come before the existence check, which would
  // find the file itself.
  if (target == FileName) return target;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as a taken name.
  if (fs::exists(fs::symlink_status(target, ec))) {
    ShowMessageDlg("A project file named \"" + a(NewName) + ".mrv\" already exists in \"" +
                       a(fs::path(FileName).parent_path().string()) + "\".",
                   mv::mtError, mv::mbOk, 0, title);
    return {};
  }
  if (!renameNoReplace(FileName, target)) {
    const int err = errno;
    ShowMessageDlg("Unable to rename \"" + a(ProjectNameOfFile(FileName)) + "\" to \"" + a(NewName) + "\".\n\r" +
                       a(std::strerror(err)),
                   mv::mtError, mv::mbOk, 0, title);
    return {};
  }
  return target;
}

bool CopyProjectFile(const std::string& FileName, const std::string& Folder, const TIsProjectOpen& IsOpen) {
  constexpr const char* title = "Copy Error";
  if (refuseOpen(FileName, IsOpen, title)) return false;
  const std::string name = ProjectNameOfFile(FileName);
  std::string folder = Folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string target = (fs::path(folder) / fileNameOf(FileName)).string();
  std::error_code ec;
  // equivalent compares the files rather than the path texts, so a folder reached through a
  // symbolic link is recognised as the same one.
  if (fs::exists(target, ec) && fs::equivalent(FileName, target, ec)) {
    ShowMessageDlg("Project \"" + a(name) + "\" is already in \"" + a(folder) + "\".", mv::mtError, mv::mbOk, 0,
                   title);
    return false;
  }
  if (!copyThroughTemporary(FileName, target)) {
    ShowMessageDlg("Unable to copy \"" + a(name) + "\" file to \"" + a(folder) + "\"." + "\n\r" +
                       "Check if your destination folder is not write protected or if you have enough disk space, "
                       "then try again.",
                   mv::mtError, mv::mbOk, 0, title);
    return false;
  }
  ShowMessageDlg("Project \"" + a(name) + "\" copied to \"" + a(folder) + "\".", mv::mtInformation, mv::mbOk, 0,
                 "Project Copied");
  return true;
}

bool DeleteProjectFile(const std::string& FileName, const TIsProjectOpen& IsOpen) {
  if (refuseOpen(FileName, IsOpen, "Delete Error")) return false;
  const std::string file = a(fileNameOf(FileName));
  if (ShowMessageDlg("Are you sure you want to permanently delete \"" + file + "\" project file from your disk ?" +
                         "\n\r" + "There is no way to recover a deleted project file.",
                     mv::mtConfirmation, mv::mbYes | mv::mbNo, 0, "Delete Confirmation") != mv::mrYes)
    return false;
  std::error_code ec;
  // Anything but a regular file, a missing one included, ends in the error message below.
  if (fs::is_regular_file(FileName, ec) && ::unlink(FileName.c_str()) == 0) return true;
  ShowMessageDlg("Unable to delete \"" + file + "\" project file." + "\n\r" +
                     "Check if your file is not locked by another application or if the disk is available and not "
                     "write protected, then try again.",
                 mv::mtError, mv::mbOk, 0, "Delete Error");
  return false;
}
