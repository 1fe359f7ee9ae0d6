/*
 * Does the work behind three TLibraries methods: creating the folders of a path, clearing empty
 * folders out of a tree, and telling whether the user has administrator rights. The work is done
 * in free functions of namespace mv, which the methods at the end call inside mv::safecall. The
 * three tasks share no state.
 */
#include "foundation/libraries_files.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/folder_walk.h"
#include "foundation/system_helpers.h"
#include "foundation/url_toolbox.h"

namespace mv {
namespace {

// Works depth first, so a folder whose subfolders were just removed counts as empty and goes too.
// Returns whether something other than a folder was found below; the folder passed in is itself
// kept.
bool removeEmptyIn(DIR* dir) {
  const int fd = dirfd(dir);
  bool found = false;
  for (const std::string& name : listEntries(dir)) {
    if (!isFolderAt(fd, name)) {
      found = true;  // a file, or anything that is not a folder
      continue;
    }
    // If the folder cannot be opened, removal is still tried; AT_REMOVEDIR refuses a folder that
    // has entries.
    bool sub = false;
    if (DIR* child = openFolderAt(fd, name)) {
      sub = removeEmptyIn(child);
      closedir(child);
    }
    if (sub) found = true;
    else unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  return found;
}

}  // namespace

bool createPathFolders(const std::u16string& Path) {
  const std::string path = utf16ToUtf8(Path);
  std::vector<std::string> pieces;
  SplitPath(pieces, path);
  if (pieces.empty()) return true;
  size_t first = 0;
  std::string current = "/";
  if (path[0] != '/') {
    current = pieces[0] + "/";  // taken as it stands, never created
    first = 1;
  }
  for (size_t i = first; i < pieces.size(); ++i) {
    const std::string folder = current + pieces[i];
    struct stat st;
    // EEXIST is accepted because another process may create the folder between the two calls.
    if (lstat(folder.c_str(), &st) != 0 && mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
      throw Exception("Cannot create the folder " + folder + ": " + std::strerror(errno));
    current = folder + "/";
  }
  return true;
}

bool removeEmptyFolders(const std::u16string& Folder) {
  DIR* dir = openFolderNoFollow(utf16ToUtf8(Folder));
  if (!dir) return false;
  const bool found = removeEmptyIn(dir);
  closedir(dir);
  return found;
}

bool isUserAdministrator() {
  if (geteuid() == 0) return true;
  // If 64 places are too few, getgroups fails, and a call with size 0 then asks for the count.
  std::vector<gid_t> groups(64);
  int n = getgroups(static_cast<int>(groups.size()), groups.data());
  if (n < 0) {
    n = getgroups(0, nullptr);
    groups.resize(n > 0 ? n : 0);
    n = n > 0 ? getgroups(n, groups.data()) : 0;
  }
  groups.resize(n > 0 ? n : 0);
  groups.push_back(getegid());
  std::vector<char> buffer(16384);
  passwd pwEntry;
  passwd* pw = nullptr;
  getpwuid_r(geteuid(), &pwEntry, buffer.data(), buffer.size(), &pw);
  // Copied because the group lookups below reuse the same buffer.
  const std::string user = pw && pw->pw_name ? pw->pw_name : "";
  for (const char* name : {"sudo", "wheel", "admin"}) {
    group grEntry;
    group* gr = nullptr;
    if (getgrnam_r(name, &grEntry, buffer.data(), buffer.size(), &gr) != 0 || !gr) continue;
    // Membership counts either by the process's group ids or by the user's name in the group's own
    // list.
    for (gid_t g : groups)
      if (g == gr->gr_gid) return true;
    for (char** member = gr->gr_mem; member && *member; ++member)
      if (!user.empty() && user == *member) return true;
  }
  return false;
}

}  // namespace mv

// The TLibraries methods: the helpers above behind the safecall guard.
bool TLibraries::CreatePathFolders(const std::u16string& Path) {
  return mv::safecall([&] { return mv::createPathFolders(Path); });
}

bool TLibraries::RemoveEmptyFolders(const std::u16string& Folder) {
  return mv::safecall([&] { return mv::removeEmptyFolders(Folder); });
}

bool TLibraries::IsUserAdministrator() {
  return mv::safecall([] { return mv::isUserAdministrator(); });
}
