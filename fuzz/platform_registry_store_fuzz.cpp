// Hive text of the registry stand-in on arbitrary bytes: what a load finds is
// written, loaded again and written again. The second load finds the same keys,
// values and kept lines as the first, and the second text is byte for byte the
// first.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/registry_store.h"

namespace {

using mv::RegistryStore;

// Keys in a fixed order (paths differ without case after a load), values as loaded.
std::vector<std::string> describe(const std::vector<RegistryStore::Key>& keys) {
  std::vector<std::string> out;
  for (const RegistryStore::Key& k : keys) {
    std::string s = k.path;
    for (const RegistryStore::Value& v : k.values) {
      s += '\0';
      s += v.unparsed;
      s += '\0';
      s += v.name;
      s += '\0';
      s += std::to_string(v.type);
      s += '\0';
      s += v.data;
    }
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto hive = static_cast<mv::RegistryHive>(data[0] % 3);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<RegistryStore::Key> first = RegistryStore::parse(text);
  const std::string written = RegistryStore::format(hive, first);
  const std::vector<RegistryStore::Key> second = RegistryStore::parse(written);
  FUZZ_CHECK(describe(second) == describe(first));
  const std::string again = RegistryStore::format(hive, second);
  FUZZ_CHECK(again == written);
  return 0;
}
