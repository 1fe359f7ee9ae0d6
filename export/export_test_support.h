#pragma once
// A small project for export tests: a document that is not attached to a file and
// a download whose Ready list names stored pages.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "document/nimb_document.h"
#include "engine/admission.h"
#include "engine/crawl_test_fakes.h"
#include "engine/download_thread_manager.h"
#include "engine/nimb_download.h"
#include "engine/nimb_link.h"
#include "engine/stored_page.h"
#include "export/deploy_manager.h"
#include "export/storage_folder.h"
#include "export/file_size_limit_test_support.h"
#include "document/loopback_project_test_support.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
#include "foundation/temp_folder_test_support.h"

namespace mv::test {

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Every href, src and url() of every .html and .css file below root: a relative
// one must name a file below root; the rest must be absolute (a scheme). Returns
// the offending links.
inline std::vector<std::string> brokenLinks(const std::string& root) {
  std::vector<std::string> bad;
  static const std::regex attr(R"RE((?:href|src)\s*=\s*"([^"]*)"|url\(\s*['"]?([^'")]*)['"]?\s*\))RE",
                               std::regex::icase);
  static const std::regex scheme("^[A-Za-z][A-Za-z0-9+.-]*:");
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".html" && ext != ".htm" && ext != ".css")) continue;
    const std::string text = readAll(e.path().string());
    for (std::sregex_iterator it(text.begin(), text.end(), attr), end; it != end; ++it) {
      const std::string link = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      if (link.empty() || link[0] == '#' || std::regex_search(link, scheme)) continue;
      const std::string path = percentDecode(link.substr(0, link.find('#')));
      const auto target = std::filesystem::weakly_canonical(e.path().parent_path() / path);
      const auto base = std::filesystem::weakly_canonical(root);
      const bool below = target.string().rfind(base.string() + "/", 0) == 0;
      if (!below || !std::filesystem::is_regular_file(target))
        bad.push_back(e.path().string() + ": " + link);
    }
  }
  return bad;
}

// The entries of a folder whose names hold Ending (an export's temporary folders).
inline std::vector<std::string> entriesEndingIn(const std::string& folder, const std::string& ending) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().filename().string().find(ending) != std::string::npos) found.push_back(e.path().string());
  return found;
}

class ExportProject : public ::testing::Test {
protected:
  void SetUp() override {
    setMainThreadInvoker(&invoker);
    if (const char* old = getenv("XDG_CACHE_HOME")) savedCache = old;
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    doc = std::make_unique<TNimbDocument>(false);
    download = std::make_unique<TNimbDownload>();
    download->SetNimbDocument(doc.get());
    setMessageDlgPresenter([this](const std::string& Text, uint8_t, uint16_t, int32_t,
                                  const std::string& Comment, bool&) -> uint16_t {
      dialogs.push_back(Comment + ": " + Text);
      return answer;
    });
  }
  void TearDown() override {
    manager.reset();
    download.reset();
    doc.reset();
    invoker.processPending();
    setMessageDlgPresenter({});
    setMainThreadInvoker(nullptr);
    if (savedCache.empty())
      unsetenv("XDG_CACHE_HOME");
    else
      setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
  }

  // Stores a page and, when Ready, lists it in the Ready list.
  void store(const std::string& url, const std::string& type, const std::string& content,
             TNimbLinkState state = lsReady, int64_t size = -1) {
    const std::u16string u = ansiToUtf16(url);
    doc->SetContent(u, std::string_view(content));
    doc->SetContentType(u, ansiToUtf16(type));
    doc->SetLinkState(u, state);
    if (state == lsReady) {
      PNimbLink link = TNimbLink::Create(u);
      link->SetLinkText(u);
      link->Size = size >= 0 ? size : static_cast<int64_t>(content.size());
      download->Ready.Add(link);
    }
  }
  static std::string page(const std::vector<std::string>& links, const std::string& body) {
    return writeStoredPage(links, body);
  }
  static std::string ph(int n) { return placeholderText(static_cast<size_t>(n)); }

  TNimbDeployManager& makeManager() {
    manager = std::make_unique<TNimbDeployManager>();
    manager->OnEnd = [this](TNimbDeployManager*) { ++ends; };
    manager->SetNimbDownload(download.get());
    return *manager;
  }
  // The manager asks to cancel (answered Yes) at the fifth progress report.
  void cancelAtFifthReport() {
    answer = mrYes;
    manager->OnSaveProgress = [this](TNimbDeployManager* m, const TNimbDepFile&, const TNimbConnectionInfo&) {
      if (++reports == 5) m->Cancel();
    };
  }
  // Runs an export to the end, serving the main thread.
  void run() {
    const int before = ends;
    manager->Start();
    ASSERT_TRUE(invoker.pumpUntil([&] { return ends > before; }, std::chrono::seconds(30)));
    EXPECT_TRUE(manager->Idle());
  }

  QueueInvoker invoker;
  TempFolder dir;
  std::string savedCache;
  std::unique_ptr<TNimbDocument> doc;
  std::unique_ptr<TNimbDownload> download;
  std::unique_ptr<TNimbDeployManager> manager;
  std::vector<std::string> dialogs;
  uint16_t answer = mrOk;
  int ends = 0;
  int reports = 0;
};


// Exports Download's project to the folder Destination (with its trailing "/")
// and waits for the export to end; whether it completed.
inline bool exportToFolder(TNimbDownload& Download, QueueInvoker& Invoker, const std::string& Destination) {
  TNimbDeployManager manager;
  int ends = 0;
  manager.OnEnd = [&](TNimbDeployManager*) { ++ends; };
  manager.SetNimbDownload(&Download);
  manager.StorageType = estFolder;
  manager.Folder().Destination = Destination;
  manager.Start();
  return Invoker.pumpUntil([&] { return ends == 1; }, std::chrono::seconds(30)) && manager.Folder().Completed;
}

}  // namespace mv::test
