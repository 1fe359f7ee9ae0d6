#pragma once
// The user's folders on Linux (XDG, through GetSpecialFolder) and the program's
// own place. Paths are UTF-8, without a trailing "/".

#include <string>

namespace mv {

// $XDG_CONFIG_HOME, else ~/.config.
std::string applicationDataFolder();
// $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of user-dirs.dirs, else ~/Documents.
std::string documentsFolder();
// The folder of the program's own executable.
std::string programFolder();
// The full path of the program's own executable.
std::string programPath();

}  // namespace mv
