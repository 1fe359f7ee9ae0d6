#include "export/export_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/temp_folder_test_support.h"

namespace mv {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A staged file, new or replacing one, settled or thrown away: the folder holds
// the old file until the commit, the new one after it, and a discard leaves
// what was there before (nothing, or the old file) and no temporary file.
TEST(StagedExportFile, SettlesOrLeavesTheFolderAsItWas) {
  struct TCase {
    const char* Name;
    bool Existed;  // a file of the name was there before
    bool Commit;
  };
  for (const TCase c : {TCase{"new, settled", false, true}, TCase{"new, thrown away", false, false},
                        TCase{"replacing, settled", true, true}, TCase{"replacing, thrown away", true, false}}) {
    SCOPED_TRACE(c.Name);
    test::TempFolder dir;
    const std::string path = dir / "site/page.html";
    if (c.Existed) dir.write("site/page.html", "old");
    ExportFolders made;
    const std::string token = stageExportFile(path, "new", &made);
    EXPECT_EQ(readAll(path), c.Existed ? "old" : "new");
    if (c.Commit)
      commitStagedExportFile(token, path);
    else
      discardStagedExportFile(token);
    EXPECT_EQ(namesIn(dir / "site"), (c.Commit || c.Existed ? std::vector<std::string>{"page.html"}
                                                             : std::vector<std::string>{}));
    if (c.Commit || c.Existed) {
      EXPECT_EQ(readAll(path), c.Commit ? "new" : "old");
    }
  }
}

// Two records of one name staged out of list order: the one written under the
// name is replaced by the other's settle, and throwing the first away then
// leaves the settled file alone.
TEST(StagedExportFile, ADiscardLeavesAFileThatTookTheNameSince) {
  test::TempFolder dir;
  const std::string path = dir / "page.html";
  const std::string later = stageExportFile(path, "later", nullptr);
  const std::string earlier = stageExportFile(path, "earlier", nullptr);
  commitStagedExportFile(earlier, path);
  discardStagedExportFile(later);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"page.html"});
  EXPECT_EQ(readAll(path), "earlier");
}

}  // namespace
}  // namespace mv
