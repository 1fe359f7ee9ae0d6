/*
 * Groups operating-system and text helpers that share a few internal functions. Special folders
 * come from environment variables, then the user's configuration, then a name below the home
 * folder. Programs are started with posix_spawn, without a shell, and waited for; a failed start
 * is raised as Exception, while folder deletion ignores its failures. Setting the wallpaper brings
 * several parts together: it maps the style to stored values, searches PATH for gsettings, and
 * runs it once for the picture and once for its options.
 */
#include "foundation/system_helpers.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/folder_walk.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace mv {
namespace {

// A variable that is set but empty counts as missing.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// Takes HOME when it is not empty, then the folder in the user database, then "/".
std::string homeFolder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  char buffer[4096];
  passwd entry;
  passwd* pw = nullptr;
  // getpwuid_r also returns 0 when the user has no entry and then leaves pw null, so both are
  // tested. The folder name lies in the local buffer and is copied into the returned string.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &pw) == 0 && pw && pw->pw_dir)
    return pw->pw_dir;
  return "/";
}

// An XDG base folder: the variable when it holds an absolute path.
std::string xdgBase(const char* name, const char* underHome) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return v;
  return homeFolder() + "/" + underHome;
}

// An XDG user folder: the variable, else user-dirs.dirs, else ~/fallback.
std::string xdgUserDir(const std::string& key, const char* fallback) {
  std::string value = envOr(key.c_str(), "");
  if (value.empty()) {
    std::ifstream in(xdgBase("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      // The key must start the line and be followed by "=", which passes over comments and longer
      // names. The loop does not stop at a match, so the last matching line wins.
      if (line.rfind(key + "=", 0) != 0) continue;
      value = line.substr(key.size() + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    }
    // The file writes paths relative to the home folder: with HOME=/home/u, "$HOME/Docs" becomes
    // "/home/u/Docs". The 5 is the length of "$HOME".
    if (value.rfind("$HOME", 0) == 0) value = homeFolder() + value.substr(5);
  }
  // A relative path is refused just like a missing one, so the result starts from the home folder.
  if (value.empty() || value[0] != '/') value = homeFolder() + "/" + fallback;
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  return value;
}

// Empties an open folder, going down before removing each subfolder, since only an empty folder
// can be removed. Names are resolved against the open descriptor, not by a full path. The caller
// keeps ownership of dir and closes it; one folder stays open for each level of nesting.
void deleteTreeIn(DIR* dir) {
  const int fd = dirfd(dir);
  // The names are sorted into both lists before the first removal, so deleting does not disturb
  // the listing.
  std::vector<std::string> files, folders;
  for (const std::string& name : listEntries(dir))
    (isFolderAt(fd, name) ? folders : files).push_back(name);
  for (const std::string& name : files) unlinkat(fd, name.c_str(), 0);
  for (const std::string& name : folders) {
    if (DIR* sub = openFolderAt(fd, name)) {
      deleteTreeIn(sub);
      closedir(sub);
    }
    // Tried even when the subfolder could not be opened, since it may be empty.
    unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

// Keys are stored in upper case, which find relies on. Adding the same type and name again
// replaces the data.
void ResourceModule::add(const std::string& type, const std::string& name, std::string data) {
  items_[{asciiUpper(type), asciiUpper(name)}] = std::move(data);
}

// The pointer leads into the map: it stays valid while other entries are added, but a later add
// for the same key changes the string behind it.
const std::string* ResourceModule::find(const std::string& type, const std::string& name) const {
  auto it = items_.find({asciiUpper(type), asciiUpper(name)});
  return it == items_.end() ? nullptr : &it->second;
}

std::string fileUri(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Unsigned, because isalnum and the index into hex need values from 0 to 255. A space, 0x20,
  // becomes "%20".
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

}  // namespace mv

// Empty pieces inside the text are kept, but a delimiter at the end adds none: "a::b:" split at
// ":" gives "a", "" and "b". An empty text gives an empty list.
void SplitString(std::vector<std::string>& List, const std::string& Text,
                 const std::string& Delimiter) {
  List.clear();
  if (Text.empty()) return;
  // An empty delimiter would be found at start again and again without moving on, so the text
  // stays whole.
  if (Delimiter.empty()) {
    List.push_back(Text);
    return;
  }
  size_t start = 0;
  while (start < Text.size()) {
    const size_t at = Text.find(Delimiter, start);
    if (at == std::string::npos) {
      List.push_back(Text.substr(start));
      return;
    }
    List.push_back(Text.substr(start, at - start));
    start = at + Delimiter.size();
  }
}

void SplitPath(std::vector<std::string>& List, const std::string& Path) {
  // Only one leading slash is dropped: "/a/b" gives "a" and "b", while "//a" gives an empty piece
  // and "a".
  SplitString(List, !Path.empty() && Path[0] == '/' ? Path.substr(1) : Path, "/");
}

bool DeleteFolderTree(const std::string& Folder, bool RemoveFolder) {
  if (DIR* dir = mv::openFolderNoFollow(Folder)) {
    mv::deleteTreeIn(dir);
    closedir(dir);
  }
  // rmdir takes only an empty folder, so Folder stays if something below it could not be deleted.
  if (RemoveFolder) rmdir(mv::withoutTrailingSlashes(Folder).c_str());
  return true;
}

void GetSpecialFolder(int Kind, std::string& Path) {
  // Must come before the clear, so that Path keeps its value for these kinds.
  if (Kind < sfkStartMenu || Kind == sfkNone || Kind > sfkCookies2) return;
  Path.clear();
  using namespace mv;
  switch (Kind) {
    case sfkStartMenu:
    case sfkPrograms:
      Path = xdgBase("XDG_DATA_HOME", ".local/share") + "/applications";
      break;
    case sfkDesktopDirectory:
    case sfkDesktop:
      Path = xdgUserDir("XDG_DESKTOP_DIR", "Desktop");
      break;
    case sfkPersonal:
      Path = xdgUserDir("XDG_DOCUMENTS_DIR", "Documents");
      break;
    case sfkAppData:
      Path = xdgBase("XDG_CONFIG_HOME", ".config");
      break;
    case sfkTemplates:
      Path = xdgUserDir("XDG_TEMPLATES_DIR", "Templates");
      break;
    case sfkInternetCache:
      Path = xdgBase("XDG_CACHE_HOME", ".cache");
      break;
    default:  // drives, favorites, cookies: no such folder here
      break;
  }
  Path = withoutTrailingSlashes(Path);
}

int RunAndWait(const std::string& ProgramPath, const std::string& Argument, int /*ShowCommand*/) {
  std::error_code ec;
  // Made absolute because the child changes folder before it starts the program: "bin/tool" would
  // otherwise be looked up below bin.
  std::filesystem::path program = std::filesystem::absolute(ProgramPath, ec);
  if (ec) program = ProgramPath;
  const std::string programText = program.string();
  const std::string folder = program.parent_path().string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // The array points into programText and Argument, which must live until the spawn call returns.
  // An empty Argument is still passed as an argument.
  std::vector<char*> argv = {const_cast<char*>(programText.c_str()),
                             const_cast<char*>(Argument.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so the message uses rc and not errno.
  const int rc = posix_spawn(&pid, programText.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    char message[80];
    std::snprintf(message, sizeof message, "Failed to execute program.  Error Code %d", rc);
    throw Exception(message);
  }
  int status = 0;
  // A signal can interrupt the wait before the child ends; the call is then repeated.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      char message[80];
      std::snprintf(message, sizeof message, "Failed to execute program.  Error Code %d", errno);
      throw Exception(message);
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool IsWinNT() { return true; }

TWallpaperValues WallpaperValues(const std::string& FileName, int Style, int X, int Y) {
  TWallpaperValues v{FileName, "0", "", "0", "0"};
  int stored = Style;
  // Styles 0, 1 and 3 are all stored as "0" and differ in the other fields: 0 turns tiling on and
  // 3 fills in the origin. Style 3 at 10, 20 gives style "0" with origins "10" and "20".
  switch (Style) {
    case 0:
      stored = 0;
      v.TileWallpaper = "1";
      break;
    case 1:
      stored = 0;
      break;
    case 2:
      stored = 2;
      break;
    case 3:
      stored = 0;
      v.WallpaperOriginX = std::to_string(X);
      v.WallpaperOriginY = std::to_string(Y);
      break;
    default:
      break;
  }
  v.WallpaperStyle = std::to_string(stored);
  return v;
}

void SetDesktopWallpaper(const std::string& FileName, int Style, int X, int Y) {
  const TWallpaperValues v = WallpaperValues(FileName, Style, X, Y);
  std::string gsettings;
  std::vector<std::string> dirs;
  SplitString(dirs, mv::envOr("PATH", ""), ":");
  for (const std::string& dir : dirs) {
    // An empty PATH entry stands for the current folder.
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/gsettings";
    if (access(candidate.c_str(), X_OK) == 0) {
      gsettings = candidate;
      break;
    }
  }
  if (gsettings.empty()) throw Exception("Cannot set the desktop wallpaper: gsettings not found");

  // Tiling is tested first because a tiled picture also has the stored style "0". Styles 1 and 3
  // both end as "centered".
  const std::string options = v.TileWallpaper == "1"    ? "wallpaper"
                              : v.WallpaperStyle == "2" ? "stretched"
                                                        : "centered";
  std::error_code ec;
  const std::string path = std::filesystem::absolute(FileName, ec).string();
  const std::pair<const char*, std::string> keys[] = {{"picture-uri", mv::fileUri(path)},
                                                      {"picture-options", options}};
  // The two keys are set by separate runs, picture first, so a failure in the second leaves the
  // new picture with the old options.
  for (const auto& [key, value] : keys) {
    const char* argv[] = {gsettings.c_str(), "set", "org.gnome.desktop.background", key,
                          value.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, gsettings.c_str(), nullptr, nullptr, const_cast<char**>(argv),
                    environ) != 0)
      throw Exception("Cannot set the desktop wallpaper: gsettings did not start");
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw Exception("Cannot set the desktop wallpaper: gsettings failed");
  }
}

void LoadResourceToStream(const mv::ResourceModule& Module, const std::string& FileName,
                          std::string& Stream) {
  // The last dot divides the name: "logo.big.png" gives name "logo.big" and type "png". Without a
  // dot the type is empty.
  const size_t dot = FileName.rfind('.');
  const std::string name = dot == std::string::npos ? FileName : FileName.substr(0, dot);
  const std::string type = dot == std::string::npos ? "" : FileName.substr(dot + 1);
  if (const std::string* data = Module.find(type, name)) Stream = *data;
}

std::u16string FormatByteSize(double Size) {
  const char* unit = nullptr;
  double x = Size;
  // The comparisons are strict, so exactly 1024 is still shown in bytes and 1025 becomes "1.0 Kb".
  if (Size > 1073741824.0) {
    x = Size / 1073741824.0;
    unit = " Gb";
  } else if (Size > 1048576.0) {
    x = Size / 1048576.0;
    unit = " Mb";
  } else if (Size > 1024.0) {
    x = Size / 1024.0;
    unit = " Kb";
  }
  char text[64];
  if (unit) {
    const double whole = std::trunc(x);
    // The digit is cut off, not rounded, so it cannot reach 10: 2047 bytes are 1.999 Kb and give
    // "1.9 Kb".
    const long long digit = static_cast<long long>(std::trunc((x - whole) * 100.0 / 10.0));
    std::snprintf(text, sizeof text, "%.0f.%lld%s", whole, digit, unit);
  } else {
    std::snprintf(text, sizeof text, "%.0f Bytes", std::trunc(Size));
  }
  return mv::ansiToUtf16(text);
}

// Zero gives an empty text. Division truncates toward zero, so a negative input carries its sign
// in each part: -61 gives "-1m -1s ".
std::string FormatDuration(int32_t Seconds) {
  const int32_t d = Seconds / 86400;
  int32_t rest = Seconds % 86400;
  const int32_t h = rest / 3600;
  rest %= 3600;
  const int32_t m = rest / 60;
  const int32_t s = rest % 60;
  std::string text;
  if (d) text += std::to_string(d) + "d ";
  if (h) text += std::to_string(h) + "h ";
  if (m) text += std::to_string(m) + "m ";
  if (s) text += std::to_string(s) + "s ";
  return text;
}
