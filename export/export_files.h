#pragma once
// Writing one exported file: parent folders made, bytes written under a
// temporary name, the close checked, then renamed over the target, so a failed
// write never leaves a truncated file. No fsync: an export can always be run
// again, and a sync per file would make a large export crawl.

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "foundation/text_hash.h"

namespace mv {

// The folders one export has made, so each is made once; writers in several
// threads may share it.
class ExportFolders {
public:
  bool has(std::string_view Folder) const;
  void add(std::string_view Folder);
  void clear();

private:
  mutable std::mutex lock_;
  // Looked up by a part of a file's path, not copied.
  std::unordered_set<std::string, TextHash, std::equal_to<>> made_;
};

// Throws ESystemError (the errno of the call that failed). MadeFolders, when
// given, remembers the folders already made.
void writeExportFile(const std::string& pathUtf8, std::string_view bytes, ExportFolders* MadeFolders = nullptr);

// The two halves of writeExportFile, for writers that settle their files in an
// order of their own: the bytes under a temporary name beside pathUtf8 (parent
// folders made), returned; nothing is left behind when it throws.
std::string writeExportTemp(const std::string& pathUtf8, std::string_view bytes, ExportFolders* MadeFolders);
// Renames the temporary file over pathUtf8; when that fails the temporary file
// is removed and ESystemError thrown.
void commitExportFile(const std::string& tempUtf8, const std::string& pathUtf8);

// The same for writers that settle files in an order of their own and throw
// away what they do not settle: the bytes go straight under pathUtf8 when no
// file has that name (settling is then nothing, one rename fewer), else under
// a temporary name beside it. The token returned is what commit and discard
// take; discard removes only the file its stage made.
std::string stageExportFile(const std::string& pathUtf8, std::string_view bytes, ExportFolders* MadeFolders);
void commitStagedExportFile(const std::string& token, const std::string& pathUtf8);
void discardStagedExportFile(const std::string& token);

// Copies a file the same way (temporary name, checked close, rename), the copy
// getting Mode. Throws ESystemError.
void copyExportFile(const std::string& fromUtf8, const std::string& toUtf8, unsigned Mode);

// A new folder of its own for an export's temporary files: the Internet cache
// folder + "/temp" + a random number below 1000000 + Ending, made with mode 0700
// by a call that fails when the name is taken (then another number is drawn).
// Returns it with a trailing "/". Throws ESystemError.
std::string makeExportTempFolder(const std::string& Ending);

}  // namespace mv
