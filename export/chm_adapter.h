#pragma once
// The HTML Help project as chmcmd is given it by "mirravane-chmc": the output
// named by the adapter alone, every listed file inside the project's folder.

#include <string>
#include <string_view>
#include <vector>

namespace mv {

struct AdaptedHelpProject {
  std::string Text;                  // lines ended by CR LF
  std::vector<std::string> Dropped;  // the lines left out, for the error output
};

// Adapts the text of a project file that lies in Folder (an absolute path):
// - in [OPTIONS], every "Compiled file=" line is dropped and one naming Output
//   (an absolute path) is put first; "Default topic=" and "Contents file=" get
//   "/" between their parts, a "Contents file=" naming no file inside Folder is
//   dropped; keys other than those the export writes are dropped;
// - in [FILES], each line gets "/" between its parts and is kept only when it
//   names a regular file inside Folder;
// - other sections are dropped.
AdaptedHelpProject AdaptHelpProject(std::string_view Text, const std::string& Folder, const std::string& Output);

}  // namespace mv
