#pragma once
// A dialog test over a real project: a crawl controller and its document on a
// project file in a temporary folder (work folders and new projects go there
// too), with pages written into the file before the document attaches it.

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "dialogs/dialogs_test_support.h"
#include "document/nimb_document.h"
#include "document/page_record.h"
#include "document/project_file.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/mem_ini.h"
#include "foundation/temp_folder_test_support.h"
#include "storage/vault_storage.h"

namespace mv::test {

class ProjectDialogTest : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    for (auto& [name, value] : {std::pair<const char*, std::string>{"XDG_CACHE_HOME", dir / "cache"},
                                {"XDG_DOCUMENTS_DIR", dir / "docs"}}) {
      const char* old = getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      setenv(name, value.c_str(), 1);
    }
    engine = std::make_unique<TNimbDownload>();
  }
  void TearDown() override {
    engine.reset();
    doc.reset();
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    DialogTest::TearDown();
  }

  static TFileContentInfo page(const std::string& url, int32_t state, int32_t level) {
    TFileContentInfo r;
    r.URL = url;
    r.BaseURL = "http://site.example/";
    r.State = state;
    r.Level = level;
    r.ContentType = "text/html";
    r.Content = "stored";
    return r;
  }
  // Writes the pages into the project file as its own files; with Settings
  // also a "settings.dat", which a load needs.
  void store(const std::vector<TFileContentInfo>& pages, bool Settings = false) {
    TVaultStorage s;
    SetupProjectStorage(s);
    s.SetFileName(utf8ToUtf16(file));
    s.Open(project::kOpenOrCreate);
    if (Settings) {
      MemIni settings;
      settings.writeString("FGeneral", "FProjectName", "Stored");
      WriteSettingsFile(s, settings);
    }
    for (const auto& r : pages) {
      std::string bytes;
      WritePageRecord(bytes, r);
      WriteStorageFile(s, bytes, StorageNameOf(ansiToUtf16(r.URL)), true);
    }
    s.Close();
  }
  // A document without a file of its own attached to the project file.
  void attach() {
    doc = std::make_unique<TNimbDocument>(false);
    doc->SetFileName(file);
    engine->SetNimbDocument(doc.get());
  }

  TempFolder dir;
  std::string file = dir / "p.mrv";
  std::unique_ptr<TNimbDownload> engine;
  std::unique_ptr<TNimbDocument> doc;

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace mv::test
