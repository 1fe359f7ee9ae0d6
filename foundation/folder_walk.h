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
// The same for a path (trailing "/" ignored).
DIR* openFolderNoFollow(const std::string& path);
std::string withoutTrailingSlashes(std::string path);

}  // namespace mv
