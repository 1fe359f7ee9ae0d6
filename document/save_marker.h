#pragma once
// The save marker: a small file that a save writes (and syncs) before it
// changes the project file, and removes only after the container is flushed.
// A marker found when the project is opened means a save was cut off, and
// the file must be checked and repaired. Transactions stay off; the marker
// stands in for them.
//
// Markers live in $XDG_STATE_HOME/Mirravane/saving/ (else
// ~/.local/state/Mirravane/saving/), named by the SHA-1 (40 lower-case
// hexadecimal digits) of the project file's real path. Paths are UTF-8.

#include <string>

namespace mv {

std::string SaveMarkerFolder();
// The marker of a project file. The real path is the file's own when it
// exists, else its folder's real path and its name.
std::string SaveMarkerPath(const std::string& ProjectFile);
// Writes the marker (mode 0600, the real path as its text) and syncs it and
// its folder. Raises Exception.
void WriteSaveMarker(const std::string& ProjectFile);
// Removes the marker; none to remove is fine. Raises Exception.
void RemoveSaveMarker(const std::string& ProjectFile);
bool SaveMarkerExists(const std::string& ProjectFile);

// The damage marker: written when an open meets damage in the project file
// that only a repair mends; the next open repairs the file. Beside the save
// marker, its name plus ".damaged". Raises Exception.
void WriteDamageMarker(const std::string& ProjectFile);
void RemoveDamageMarker(const std::string& ProjectFile);
bool DamageMarkerExists(const std::string& ProjectFile);

}  // namespace mv
