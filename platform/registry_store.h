#pragma once
// The registry stand-in: one REGEDIT4-style text file per hive
// (HKEY_CLASSES_ROOT.reg, HKEY_CURRENT_USER.reg, HKEY_LOCAL_MACHINE.reg) in one
// folder. Key paths are compared without case; every change rewrites the hive's
// file atomically. Text values are UTF-8. A hive file without any write permission
// bit is read-only: changing it throws ERegistryError.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/exception.h"

namespace mv {

enum class RegistryHive { ClassesRoot, CurrentUser, LocalMachine };

// Registry value types as the files name them (hex(N)).
enum RegistryType : uint32_t { RegNone = 0, RegSz = 1, RegExpandSz = 2, RegBinary = 3, RegDword = 4 };

class ERegistryError : public Exception {
public:
  using Exception::Exception;
};

class RegistryStore {
public:
  explicit RegistryStore(std::string folderUtf8);
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // $MIRRAVANE_REGISTRY_DIR, else $XDG_CONFIG_HOME/Mirravane/registry.
  static std::string defaultFolder();
  // The store of the default folder, made on first use.
  static RegistryStore& user();

  static const char* hiveName(RegistryHive hive);
  const std::string& folder() const { return folder_; }
  std::string hiveFile(RegistryHive hive) const;

  // Key paths may start with "\" and use "\" between levels ("Software\Foo").
  bool keyExists(RegistryHive hive, std::string_view key) const;
  // Creates the key with every missing level.
  void createKey(RegistryHive hive, std::string_view key);
  // Deletes the key with every key below it; false when it did not exist.
  bool deleteKey(RegistryHive hive, std::string_view key);
  std::vector<std::string> subKeyNames(RegistryHive hive, std::string_view key) const;
  std::vector<std::string> valueNames(RegistryHive hive, std::string_view key) const;

  // The empty name is the key's default value ("@").
  bool valueExists(RegistryHive hive, std::string_view key, std::string_view name) const;
  std::optional<uint32_t> valueType(RegistryHive hive, std::string_view key,
                                    std::string_view name) const;
  // A missing key or value, or a value of another type, gives nothing.
  std::optional<std::string> readString(RegistryHive hive, std::string_view key,
                                        std::string_view name) const;
  std::optional<uint32_t> readDword(RegistryHive hive, std::string_view key,
                                    std::string_view name) const;
  std::optional<std::string> readBinary(RegistryHive hive, std::string_view key,
                                        std::string_view name) const;
  // Writing creates the key when it is missing.
  void writeString(RegistryHive hive, std::string_view key, std::string_view name,
                   std::string_view value);
  void writeDword(RegistryHive hive, std::string_view key, std::string_view name, uint32_t value);
  void writeBinary(RegistryHive hive, std::string_view key, std::string_view name,
                   std::string_view bytes);
  bool deleteValue(RegistryHive hive, std::string_view key, std::string_view name);

  struct Value {
    std::string name;
    uint32_t type = RegSz;
    std::string data;  // text bytes for strings, 4 little-endian bytes for a DWORD
  };
  struct Key {
    std::string path;  // without the hive, levels joined by "\"
    std::vector<Value> values;
  };
  // Parses and writes the text of one hive file (for tests and tools).
  static std::vector<Key> parse(std::string_view text);
  static std::string format(RegistryHive hive, std::vector<Key> keys);

private:
  std::vector<Key> load(RegistryHive hive) const;
  void store(RegistryHive hive, const std::vector<Key>& keys);
  void writeValue(RegistryHive hive, std::string_view key, Value value);
  std::optional<Value> findValue(RegistryHive hive, std::string_view key,
                                 std::string_view name) const;

  std::string folder_;
  mutable std::mutex mutex_;
};

}  // namespace mv
