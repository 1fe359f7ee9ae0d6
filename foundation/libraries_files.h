#pragma once
// Folder and account helpers behind the TLibraries methods CreatePathFolders,
// RemoveEmptyFolders and IsUserAdministrator. Paths are UTF-16 with "/".

#include <string>

namespace mv {

// Creates the missing folders of Path; true. Anything that exists (a file
// included) is left as it is. For a relative path the first piece is taken as
// it stands and never created. Raises when a folder cannot be created.
bool createPathFolders(const std::u16string& Path);
// True when Folder holds a file anywhere below it; removes every sub-folder
// that holds none. Symbolic links count as files and are never followed.
bool removeEmptyFolders(const std::u16string& Folder);
// Effective user id 0, or a member of the group sudo, wheel or admin.
bool isUserAdministrator();

}  // namespace mv
