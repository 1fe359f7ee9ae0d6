#pragma once
// What the link picker lists, from the windows: the addresses shown by the
// project windows' browsers and the program's own browser windows, the typed
// addresses of the address box and each open project's bookmarks.

#include <memory>

#include "dialogs/url_select_form.h"

namespace mv {
class RegistryStore;
}

class TShellUrlPickerSources : public mv::dlg::UrlPickerSources {
public:
  // Registry holds the typed addresses; it outlives the sources.
  explicit TShellUrlPickerSources(mv::RegistryStore& Registry) : registry_(Registry) {}
  void browserWindows(const Sink& sink) override;
  void typedUrls(const Sink& sink) override;
  std::vector<mv::dlg::PickerFolder> bookmarks() override;

private:
  mv::RegistryStore& registry_;
};

// Makes the pickers read the windows' sources (main window, at start-up).
void InstallUrlPickerSources(mv::RegistryStore& Registry);
