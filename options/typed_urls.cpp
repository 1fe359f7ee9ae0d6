#include "options/typed_urls.h"

#include <algorithm>

#include "foundation/ansi.h"
#include "platform/registry_store.h"

namespace mv {

std::vector<std::string> ReadTypedURLs(RegistryStore& Registry) {
  const RegistryHive hive = RegistryHive::CurrentUser;
  if (!Registry.keyExists(hive, kTypedURLsKey)) Registry.createKey(hive, kTypedURLsKey);
  std::vector<std::string> urls;
  for (const std::string& name : Registry.valueNames(hive, kTypedURLsKey)) {
    if (name.empty()) continue;
    const std::optional<std::string> value = Registry.readString(hive, kTypedURLsKey, name);
    if (value && !value->empty()) urls.push_back(*value);
  }
  return urls;
}

void AddTypedURL(RegistryStore& Registry, const std::string& URL) {
  if (URL.empty()) return;
  std::vector<std::string> urls = ReadTypedURLs(Registry);
  urls.erase(std::remove_if(urls.begin(), urls.end(), [&](const std::string& u) { return sameText(u, URL); }),
             urls.end());
  urls.insert(urls.begin(), URL);
  if (urls.size() > size_t(kMaxTypedURLs)) urls.resize(size_t(kMaxTypedURLs));
  const RegistryHive hive = RegistryHive::CurrentUser;
  RegistryStore::Batch batch(Registry);
  Registry.deleteKey(hive, kTypedURLsKey);
  for (size_t i = 0; i < urls.size(); ++i)
    Registry.writeString(hive, kTypedURLsKey, "url" + std::to_string(i + 1), urls[i]);
  batch.commit();
}

}  // namespace mv
