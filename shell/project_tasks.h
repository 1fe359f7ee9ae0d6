#pragma once
// The welcome page's tasks on a project file that is not open: rename it in
// its folder, copy it to another folder, delete it. Each one refuses a file
// that a project window has open, and tells the user what happened through the
// program's message dialog. File names are UTF-8 paths.

#include <functional>
#include <string>

// Whether a project window has FileName open.
using TIsProjectOpen = std::function<bool(const std::string& FileName)>;

// Renames FileName to NewName + ".mrv" in its own folder. NewName is a plain
// name (no "/", not "." or ".."), and an existing file is never replaced.
// Returns the new path, or empty when nothing was renamed (the reason shown).
std::string RenameProjectFile(const std::string& FileName, const std::string& NewName,
                              const TIsProjectOpen& IsOpen);

// Copies FileName into Folder under its own name, replacing a file of that
// name; the copy is written whole to a temporary file first. The file cannot
// be copied onto itself. True when copied; the result is shown either way.
bool CopyProjectFile(const std::string& FileName, const std::string& Folder, const TIsProjectOpen& IsOpen);

// Asks, then deletes FileName. True when the file was deleted.
bool DeleteProjectFile(const std::string& FileName, const TIsProjectOpen& IsOpen);

// The name of a project file without its folder and extension.
std::string ProjectNameOfFile(const std::string& FileName);
