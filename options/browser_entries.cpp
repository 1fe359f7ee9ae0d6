/*
 * Registers the program with Internet Explorer or removes it: context-menu keys go under the
 * current user's hive, one toolbar button under the local machine's. SetBrowserEntries derives the
 * folder from the program path and passes it to two writers, which build full key names from the
 * header's prefixes. Each writer runs in its own batch and try block, so a failure with the menu
 * does not stop the button.
 */
#include "options/browser_entries.h"

#include "platform/registry_store.h"

namespace mv {

namespace {

struct MenuEntry {
  const char* Caption;
  const char* Page;
  char Contexts;  // 1: the page itself, 16: a text selection
};

// Caption is also the registry key's name, ampersand included. After a caption changes, removal no
// longer finds keys written under the former text unless that text is added to kOlderMenuEntries.
constexpr MenuEntry kMenuEntries[] = {
    {"- Download &this page with Mirravane", "addthis.htm", 1},
    {"- Download all &images with Mirravane", "addimg.htm", 1},
    {"- Download all &links with Mirravane", "addurl.htm", 1},
    {"- Download selected links with Mirravane", "addsellinks.htm", 16},
    {"Download selected images with Mirravane", "addselimgs.htm", 16},
};

constexpr const char* kOlderMenuEntries[] = {
    "- Download &all using Mirravane",
    "- Download all &images using Mirravane",
};

// The program's folder with its trailing separator.
std::string folderOf(const std::string& path) {
  // "C:/Apps/m.exe" gives "C:/Apps/". Callers append file names directly, so the separator must
  // stay; a path without '/' gives an empty folder and bare file names.
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void setMenuEntries(RegistryStore& r, bool on, const std::string& folder) {
  constexpr auto hive = RegistryHive::CurrentUser;
  const std::string base = kMenuExtKey;
  if (on) {
    for (const MenuEntry& e : kMenuEntries) {
      const std::string key = base + e.Caption;
      r.createKey(hive, key);
      r.writeString(hive, key, "", folder + e.Page);
      r.writeString(hive, key, "Service", folder);
      // The value is a single raw byte, so 16 is stored as the byte 0x10 and not as the text "16".
      r.writeBinary(hive, key, "Contexts", std::string(1, e.Contexts));
    }
    return;
  }
  for (const MenuEntry& e : kMenuEntries) r.deleteKey(hive, base + e.Caption);
  for (const char* caption : kOlderMenuEntries) r.deleteKey(hive, base + caption);
}

void setToolbarButton(RegistryStore& r, bool on, const std::string& programPath, const std::string& folder) {
  constexpr auto hive = RegistryHive::LocalMachine;
  const std::string key = std::string(kExtensionsKey) + kToolbarButtonGuid;
  // Removal needs only the key name, which is fixed by the GUID and does not depend on the
  // program's path.
  if (!on) {
    r.deleteKey(hive, key);
    return;
  }
  r.createKey(hive, key);
  r.writeString(hive, key, "ButtonText", "Mirravane");
  r.writeString(hive, key, "CLSID", "{1FBA04EE-3024-11D2-8F1F-0000F87ABD16}");
  r.writeString(hive, key, "Default Visible", "Yes");
  r.writeString(hive, key, "Exec", programPath);
  r.writeString(hive, key, "HotIcon", folder + "hoticon.ico");
  r.writeString(hive, key, "Icon", folder + "icon.ico");
  r.writeString(hive, key, "MenuStatusBar", "Mirravane");
  r.writeString(hive, key, "MenuText", "&Mirravane");
}

}  // namespace

void SetBrowserEntries(RegistryStore& Registry, bool On, const std::string& ProgramPath) {
  const std::string folder = folderOf(ProgramPath);
  // Each hive is written once, when its batch is committed.
  try {
    RegistryStore::Batch batch(Registry);
    setMenuEntries(Registry, On, folder);
    // Reached only if every write above returned; an exception skips the commit.
    batch.commit();
  } catch (...) {
    // No access to the user's hive: the entries stay as they are.
  }
  try {
    RegistryStore::Batch batch(Registry);
    setToolbarButton(Registry, On, ProgramPath, folder);
    batch.commit();
  } catch (...) {
    // No access to HKEY_LOCAL_MACHINE: no button.
  }
}

}  // namespace mv
