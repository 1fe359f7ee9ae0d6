#pragma once
// Operating-system and formatting helpers: lists from separated text, folder
// cleaning, the user's special folders, running a program and waiting for it,
// the desktop wallpaper, embedded resources, size and duration texts.
// Paths are UTF-8 with "/" separators.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Fills List with the pieces of Path between "/" (one leading "/" is skipped,
// a trailing one adds no empty piece).
void SplitPath(std::vector<std::string>& List, const std::string& Path);
// Fills List with the pieces of Text between Delimiters (of any length).
void SplitString(std::vector<std::string>& List, const std::string& Text,
                 const std::string& Delimiter);

// Deletes everything below Folder, and Folder itself when RemoveFolder is set.
// Symbolic links are removed, never followed. Failures are ignored; true.
bool DeleteFolderTree(const std::string& Folder, bool RemoveFolder);

enum TSpecialFolderKind : int {
  sfkStartMenu = 0,
  sfkPrograms = 1,
  sfkDrives = 2,
  sfkDesktopDirectory = 3,
  sfkPersonal = 4,
  sfkAppData = 5,
  sfkFavorites = 6,
  sfkTemplates = 7,
  sfkDesktop = 8,
  sfkInternetCache = 9,
  sfkNone = 10,
  sfkCookies = 11,
  sfkCookies2 = 12,
};

// Path := the folder of Kind (XDG folders), or empty when the system has none.
// sfkNone and unknown kinds leave Path as it was.
void GetSpecialFolder(int Kind, std::string& Path);

// Runs ProgramPath with the one Argument (no shell), in the program's folder,
// and waits for it. Returns its exit code (128 + signal when a signal ended it).
// Raises "Failed to execute program.  Error Code %d" when it cannot start.
int RunAndWait(const std::string& ProgramPath, const std::string& Argument, int ShowCommand);

// Always the NT family here.
bool IsWinNT();

// The desktop wallpaper settings for a file and a style (0 tiled, 1 centred,
// 2 stretched, 3 at X, Y; others stored unchanged).
struct TWallpaperValues {
  std::string Wallpaper, TileWallpaper, WallpaperStyle, WallpaperOriginX, WallpaperOriginY;
};
TWallpaperValues WallpaperValues(const std::string& FileName, int Style, int X, int Y);
// Sets the desktop wallpaper through gsettings; raises when that is not possible.
void SetDesktopWallpaper(const std::string& FileName, int Style, int X, int Y);

namespace mv {

// Resources compiled into the program, by type and name (no case).
class ResourceModule {
public:
  void add(const std::string& type, const std::string& name, std::string data);
  const std::string* find(const std::string& type, const std::string& name) const;

private:
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

// "file:///..." for an absolute path, reserved bytes percent-encoded.
std::string fileUri(const std::string& path);

}  // namespace mv

// The resource named FileName without its extension, of the type of its
// upper-case extension, replaces the bytes of Stream; a missing one leaves
// Stream as it was.
void LoadResourceToStream(const mv::ResourceModule& Module, const std::string& FileName,
                          std::string& Stream);

// "1.5 Kb", "3.0 Gb", "1024 Bytes".
std::u16string FormatByteSize(double Size);
// "1d 2h 3m 4s ", the zero parts left out.
std::string FormatDuration(int32_t Seconds);
