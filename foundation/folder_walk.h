#pragma once
// Walking folders without following symbolic links (the *at calls on an open
// folder, so a link swapped in on the way is not followed either).

#include <dirent.h>

#include <string>
#include <vector>

namespace mv {

// The names of a folder's entries, "." and ".." left out.
std::vector<std::string> listEntries(DIR* dir);
// True when `name` below dirFd is a folder (a link to one is not).
bool isFolderAt(int dirFd, const std::string& name);
// Opens the folder `name` below dirFd; null when it is not one (or is a link).
DIR* openFolderAt(int dirFd, const std::string& name);
// The same as a plain descriptor, -1 when it is not a folder (or is a link).
int openFolderFdAt(int dirFd, const char* name);
struct FolderEntry {
  std::string Name;
  unsigned char Type;  // d_type; DT_UNKNOWN where the file system gives none
};
// The entries of the open folder fd, "." and ".." left out; read straight
// with getdents64, no DIR stream. False on an error.
bool readFolderEntries(int fd, std::vector<FolderEntry>& out);
// The same for a path (trailing "/" ignored).
DIR* openFolderNoFollow(const std::string& path);
std::string withoutTrailingSlashes(std::string path);

}  // namespace mv
