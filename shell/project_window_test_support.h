#pragma once
// Shared by the project window's tests: folders and options of the test's own,
// a window inside a main window stand-in, an environment that leaves nothing
// behind, and waits that serve the event loop.

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/crawl_test_fakes.h"
#include "foundation/message_dlg.h"
#include "foundation/templates.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/ui_test_support.h"
#include "options/options.h"
#include "platform/test_support.h"
#include "shell/shell_test_support.h"
#include "shell/www_doc_form.h"

namespace mv::test {

class ProjectWindowTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    for (const char* var : {"XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR", "XDG_STATE_HOME", "XDG_DATA_HOME"})
      env.push_back(std::make_unique<EnvGuard>(var, (dir / var).c_str()));
    OptionsEnvironment oe;
    oe.ConfigFolder = dir / "config";
    options = std::make_unique<TOptions>(oe);
  }
  void TearDown() override {
    close();
    setMessageDlgPresenter({});
    options.reset();
    UiTest::TearDown();
  }

  // "controls.dat" in the test's folder; the rest as projectEnvironment.
  TWWWDocFormEnvironment environment(int PortBase) {
    return projectEnvironment(dir / "config/controls.dat", PortBase);
  }
  // A window inside a main window stand-in.
  TWWWDocForm* open(TWWWDocFormEnvironment e) {
    main = std::make_unique<QWidget>();
    main->resize(1100, 760);
    form = new TWWWDocForm(*options, templates, main.get(), std::move(e));
    form->resize(1100, 760);
    return form;
  }
  // The main window frees a project window before itself.
  void close() {
    delete form;
    form = nullptr;
    main.reset();
  }
  static bool pumpUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return mv::test::pumpUntil(done, limit);
  }
  // A link found on Base.
  static PNimbLink link(const std::u16string& URL, int Level = 1,
                        const std::u16string& Base = u"http://www.s.test/") {
    PNimbLink l = TNimbLink::Create(Base);
    l->SetLinkText(URL);
    l->Level = Level;
    return l;
  }
  // Count links Prefix + i + ".html" added to List; their URLs.
  static std::vector<std::string> addLinks(TNimbBaseLinks& List, const std::string& Prefix, int Count) {
    std::vector<std::string> urls;
    for (int i = 0; i < Count; ++i) {
      urls.push_back(Prefix + std::to_string(i) + ".html");
      List.Add(link(ansiToUtf16(urls.back())));
    }
    return urls;
  }

  TempFolder dir;
  std::vector<std::unique_ptr<EnvGuard>> env;
  std::unique_ptr<TOptions> options;
  TNimbTemplates templates;
  std::unique_ptr<QWidget> main;
  TWWWDocForm* form = nullptr;
};

}  // namespace mv::test
