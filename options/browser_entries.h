#pragma once
// The browser's context-menu entries and toolbar button that hand pages, links
// and images to the program as DDE link lists.

#include <string>

namespace mv {

class RegistryStore;

// The toolbar button's key name: the program's own fixed GUID.
inline constexpr char kToolbarButtonGuid[] = "{7C3E5A91-4D2B-4F6E-9A18-B05D3C7E2F64}";
inline constexpr char kMenuExtKey[] = "\\Software\\Microsoft\\Internet Explorer\\MenuExt\\";
inline constexpr char kExtensionsKey[] = "\\Software\\Microsoft\\Internet Explorer\\Extensions\\";

// On: writes the five menu entries (HKEY_CURRENT_USER) and the toolbar button
// (HKEY_LOCAL_MACHINE) for the program at ProgramPath; off: removes them and the
// two older entries. Registry errors are swallowed, separately for the menu
// entries and for the button.
void SetBrowserEntries(RegistryStore& Registry, bool On, const std::string& ProgramPath);

}  // namespace mv
