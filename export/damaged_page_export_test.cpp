// An export (folder, ZIP, viewer program) of a project whose stored pages
// cannot be read, or hold other bytes than they were stored with: the
// question names each such page, none is written as an empty or wrong file,
// the export does not complete, and the pages go back to the Queue.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "document/damaged_bytes_test_support.h"
#include "export/deploy_manager.h"
#include "export/export_test_support.h"
#include "export/storage_exe.h"
#include "export/storage_folder.h"
#include "export/storage_zip.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kIndex = "http://site.test/index.html";
const std::string kText = "http://site.test/a.txt";
const std::string kBig = "http://site.test/big.bin";
const std::string kTextMarker = "<<TEXT-MARKER>>";
const std::string kBigMarker = "<<BIG-MARKER>>";

class DamagedPageExportTest : public test::ExportProject, public ::testing::WithParamInterface<TNimbStorageType> {
protected:
  void saveDamagedProject() {
    store(kIndex, "text/html",
          page({kText, kBig}, "<html><a href=\"" + ph(0) + "\">a</a><a href=\"" + ph(1) + "\">b</a></html>"));
    store(kText, "text/plain", std::string(3000, 't') + kTextMarker + std::string(3000, 'u'));
    // Its end far from the marker: the open looks at the file's last megabyte.
    store(kBig, "application/octet-stream", std::string(20000, 'q') + kBigMarker + std::string(1200000, 'r'));
    for (const std::string& url : {kIndex, kText, kBig}) doc->SetParentURL(ansiToUtf16(url), u"http://site.test/");
    doc->SetFileName(file);
    ASSERT_TRUE(doc->Save(false)) << doc->SaveError();
    download.reset();
    doc.reset();
    ASSERT_TRUE(test::flipBitIn(file, kTextMarker));
    ASSERT_TRUE(test::zeroBlockAt(file, kBigMarker));
  }
  // Opened as the program opens it, the open looking at no page's bytes.
  void reopen() {
    TNimbDocument::SetVerifyBudgetForTest(1);
    doc = std::make_unique<TNimbDocument>(false);
    download = std::make_unique<TNimbDownload>();
    download->SetNimbDocument(doc.get());
    ASSERT_TRUE(doc->Open(file));
    ASSERT_TRUE(invoker.pumpUntil([&] { return doc->Status() == dsReady; }, 30s));
    TNimbDocument::SetVerifyBudgetForTest(0);
    ASSERT_EQ(download->Ready.Count(), 3);
  }
  int64_t pagesTold() const {
    static const std::regex count(R"((\d+) pages? (was|were) damaged and will be downloaded again)");
    int64_t pages = 0;
    for (const std::string& text : dialogs)
      for (std::sregex_iterator it(text.begin(), text.end(), count), end; it != end; ++it)
        pages += std::stoll((*it)[1].str());
    return pages;
  }
  std::vector<std::string> asked(const std::string& Page) const {
    std::vector<std::string> out;
    for (const std::string& text : dialogs)
      if (text.find("Unable to write") != std::string::npos && text.find(Page) != std::string::npos)
        out.push_back(text);
    return out;
  }

  std::string file = dir / "site.mrv";
};

TEST_P(DamagedPageExportTest, ADamagedPageIsNamedNotWrittenAndTheExportDoesNotComplete) {
  ASSERT_NO_FATAL_FAILURE(saveDamagedProject());
  ASSERT_NO_FATAL_FAILURE(reopen());
  const std::string folder = dir / "out";
  const std::string zip = dir / "out.zip";
  const std::string exe = dir / "book.exe";
  dir.write("prog/mirravane-viewer", "VIEWER TEMPLATE");
  makeManager();
  manager->StorageType = GetParam();
  manager->Folder().Destination = folder + "/";
  manager->Zip().Destination = zip;
  manager->ProgramFolder = dir / "prog";
  manager->Exe().Destination = exe;
  ASSERT_NO_FATAL_FAILURE(run());
  invoker.processPending();

  const TNimbStorageBase& target = GetParam() == estFolder ? static_cast<TNimbStorageBase&>(manager->Folder())
                                   : GetParam() == estZip  ? static_cast<TNimbStorageBase&>(manager->Zip())
                                                           : static_cast<TNimbStorageBase&>(manager->Exe());
  EXPECT_FALSE(target.Completed.load());
  EXPECT_EQ(asked("a.txt").size(), 1u) << ::testing::PrintToString(dialogs);
  EXPECT_EQ(asked("big.bin").size(), 1u) << ::testing::PrintToString(dialogs);
  if (GetParam() == estFolder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    EXPECT_EQ(std::count(names.begin(), names.end(), "index.html"), 1) << ::testing::PrintToString(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), "a.txt"), 0) << ::testing::PrintToString(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), "big.bin"), 0) << ::testing::PrintToString(names);
  } else if (GetParam() == estExe) {
    // A program without the page is not made.
    EXPECT_FALSE(fs::exists(exe));
  } else {
    const std::string bytes = test::readAll(zip);
    EXPECT_NE(bytes.find("index.html"), std::string::npos);
    EXPECT_EQ(bytes.find("a.txt"), std::string::npos);
    EXPECT_EQ(bytes.find("big.bin"), std::string::npos);
  }
  // Both go back to the Queue, in the document and in the lists, and the user
  // is told.
  for (const std::string& url : {kText, kBig}) {
    EXPECT_EQ(doc->GetLinkState(ansiToUtf16(url)), lsQueue) << url;
    EXPECT_LT(download->Ready.IndexOf(ansiToUtf16(url)), 0) << url;
    EXPECT_GE(download->Queue.IndexOf(ansiToUtf16(url)), 0) << url;
  }
  EXPECT_EQ(pagesTold(), 2) << ::testing::PrintToString(dialogs);
}

INSTANTIATE_TEST_SUITE_P(Targets, DamagedPageExportTest, ::testing::Values(estFolder, estZip, estExe),
                         [](const ::testing::TestParamInfo<TNimbStorageType>& Info) {
                           return std::string(Info.param == estFolder ? "Folder" : Info.param == estZip ? "Zip" : "Program");
                         });

}  // namespace
}  // namespace mv
