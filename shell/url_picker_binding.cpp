/*
 * Gathers addresses and bookmarks from the open windows and the registry for the link picker. The
 * two address listings push each entry into a sink, which returns false to stop them, while the
 * bookmarks are returned as a finished tree.
 */
#include "shell/url_picker_binding.h"

#include <functional>

#include "document/nimb_bookmarks.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "options/typed_urls.h"
#include "server/nimb_server.h"
#include "shell/browse_panel.h"
#include "shell/browser_page.h"

namespace {

QString qt(const std::string& ansi) { return QString::fromStdString(mv::ansiToUtf8(ansi)); }

// Copies the tree depth first; each subfolder is filled completely before it is moved into its
// parent.
void addFolder(mv::dlg::PickerFolder& into, const mv::TNimbBookmarkNode& node) {
  for (const auto& child : node.Children) {
    if (child->IsFolder) {
      mv::dlg::PickerFolder folder;
      folder.caption = qt(child->Name);
      addFolder(folder, *child);
      into.folders.push_back(std::move(folder));
    } else {
      into.links.emplace_back(qt(child->Name), qt(child->URL));
    }
  }
}

}  // namespace

void TShellUrlPickerSources::browserWindows(const Sink& sink) {
  // A refusing sink ends the whole listing, so the browser windows below are then not visited
  // either.
  for (TBrowsePanel* panel : TBrowsePanel::OpenPanels())
    if (!sink(qt(panel->Project().Server->ToOriginalURL(panel->LocationURL())))) return;
  for (TBrowserWindow* window : TBrowserWindow::OpenWindows())
    if (!sink(window->url().toString())) return;
}

void TShellUrlPickerSources::typedUrls(const Sink& sink) {
  try {
    for (const std::string& url : mv::ReadTypedURLs(registry_))
      if (!sink(qt(url))) return;
  } catch (const std::exception&) {
    // An unreadable history ends the step.
  }
}

std::vector<mv::dlg::PickerFolder> TShellUrlPickerSources::bookmarks() {
  std::vector<mv::dlg::PickerFolder> folders;
  for (TBrowsePanel* panel : TBrowsePanel::OpenPanels()) {
    const TBrowseProject& project = panel->Project();
    // Both are dereferenced below: the download gives the folder's caption, the bookmarks its
    // content.
    if (!project.Bookmarks || !project.Download) continue;
    mv::dlg::PickerFolder folder;
    folder.caption = qt(project.Download->Settings().General.ProjectName());
    addFolder(folder, project.Bookmarks->Root());
    folders.push_back(std::move(folder));
  }
  return folders;
}

// The sources keep a reference to Registry, so it must live as long as they are installed.
void InstallUrlPickerSources(mv::RegistryStore& Registry) {
  mv::dlg::setUrlPickerSources(std::make_shared<TShellUrlPickerSources>(Registry));
}
