/*
 * Keeps small marker files outside the project, one per kind for a project file, whose presence
 * alone is the signal: the existence checks never read the text inside. Every call turns the
 * project path into a real path, hashes it and looks in the state folder, so nothing is held in
 * memory and a later process finds the same marker as long as the environment and the real path
 * stay the same. Writing returns only after both the file and its folder entry are synced. Failed
 * writes and removals are raised as Exception.
 */
#include "document/save_marker.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/exception.h"
#include "foundation/sha1.h"
#include "platform/file_layer.h"
#include "platform/user_folders.h"

namespace mv {

namespace {

[[noreturn]] void markerError(const char* what, const std::string& path, int error) {
  throw Exception(std::string(what) + " \"" + path + "\": " + std::strerror(error));
}

// Tries the whole path first, then the parent folder plus the name, and at last a purely textual
// clean-up when the folder can't be resolved either. realpath allocates its result here, hence the
// free after each copy.
std::string realPath(const std::string& path) {
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string out = real;
    free(real);
    return out;
  }
  const std::filesystem::path absolute = std::filesystem::absolute(path).lexically_normal();
  if (char* folder = realpath(absolute.parent_path().c_str(), nullptr)) {
    std::string out = std::string(folder) + "/" + absolute.filename().string();
    free(folder);
    return out;
  }
  return absolute.string();
}

std::string sha1Hex(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  TCph_sha1 sha;
  sha.Init();
  sha.Update(text.data(), text.size());
  uint8_t digest[20];
  sha.Final(digest);
  std::string out;
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

void syncPath(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) markerError("Cannot open", path, errno);
  const int rc = fsync(fd);
  // Kept before close, which may overwrite errno.
  const int error = errno;
  close(fd);
  if (rc != 0) markerError("Cannot sync", path, error);
}

}  // namespace

std::string SaveMarkerFolder() {
  const char* state = getenv("XDG_STATE_HOME");
  std::string base;
  // A relative or empty value is passed over, since it would make the folder depend on the current
  // directory.
  if (state && state[0] == '/') {
    base = state;
  } else {
    const char* home = getenv("HOME");
    base = std::string(home ? home : "") + "/.local/state";
  }
  return base + "/Mirravane/saving";
}

std::string SaveMarkerPath(const std::string& ProjectFile) {
  return SaveMarkerFolder() + "/" + sha1Hex(realPath(ProjectFile));
}

namespace {

constexpr const char* kDamageSuffix = ".damaged";

void writeMarker(const std::string& ProjectFile, const char* Suffix) {
  const std::string folder = SaveMarkerFolder();
  systemFileLayer().makeFolder(folder);
  const std::string real = realPath(ProjectFile);
  const std::string path = folder + "/" + sha1Hex(real) + Suffix;
  // An old marker is truncated and rewritten; a symbolic link in its place makes open fail instead
  // of writing through it.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) markerError("Cannot create", path, errno);
  const std::string text = real + "\n";
  size_t done = 0;
  int error = 0;
  // write may take only part of the text, so the loop goes on from done; an interrupted call is
  // simply repeated.
  while (done < text.size() && error == 0) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += size_t(n);
  }
  if (error == 0 && fsync(fd) != 0) error = errno;
  // The first error wins: a failed close is reported only when nothing failed before it.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) markerError("Cannot write", path, error);
  // Syncing the file doesn't secure its name: without this a crash could lose the directory entry.
  syncPath(folder, O_RDONLY | O_DIRECTORY);
}

void removeMarker(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) markerError("Cannot remove", path, errno);
}

bool markerExists(const std::string& path) {
  struct stat st {};
  // lstat doesn't follow links, so even a dangling link counts as a marker.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

void WriteSaveMarker(const std::string& ProjectFile) { writeMarker(ProjectFile, ""); }

void RemoveSaveMarker(const std::string& ProjectFile) { removeMarker(SaveMarkerPath(ProjectFile)); }

bool SaveMarkerExists(const std::string& ProjectFile) { return markerExists(SaveMarkerPath(ProjectFile)); }

void WriteDamageMarker(const std::string& ProjectFile) { writeMarker(ProjectFile, kDamageSuffix); }

void RemoveDamageMarker(const std::string& ProjectFile) { removeMarker(SaveMarkerPath(ProjectFile) + kDamageSuffix); }

bool DamageMarkerExists(const std::string& ProjectFile) {
  return markerExists(SaveMarkerPath(ProjectFile) + kDamageSuffix);
}

}  // namespace mv
