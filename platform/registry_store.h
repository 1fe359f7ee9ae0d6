#pragma once
// The registry stand-in: one REGEDIT4-style text file per hive
// (HKEY_CLASSES_ROOT.reg, HKEY_CURRENT_USER.reg, HKEY_LOCAL_MACHINE.reg) in one
// folder, read and written through a FileLayer. Key paths are compared without
// case. Text values are UTF-8.
//
// A hive is read once and kept in memory, its keys indexed by path; it is read
// again when its file changed on disk (another process wrote it). A change that
// changes nothing writes nothing; any other rewrites the hive's file atomically
// (mode 0600), and changes made while a Batch is open are written once, when the
// batch ends. Lines that are not keys or values this store reads (comments,
// values in a form it does not know) are kept and written back as they were.
// The folder is made with mode 0700 when it is missing; one that exists keeps
// its mode.
//
// Errors (ERegistryError, with the system's text):
// - a hive file that exists but cannot be read makes every call on that hive
//   throw, reads included, and nothing is ever written over it;
// - a hive file without any write permission bit is read-only: a call that
//   would change it throws;
// - a write that fails throws, and the hive in memory goes back to what is on
//   disk (a batch's changes to that hive are dropped).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/exception.h"

namespace mv {

class FileLayer;

enum class RegistryHive { ClassesRoot, CurrentUser, LocalMachine };

// Registry value types as the files name them (hex(N)).
enum RegistryType : uint32_t { RegNone = 0, RegSz = 1, RegExpandSz = 2, RegBinary = 3, RegDword = 4 };

class ERegistryError : public Exception {
public:
  using Exception::Exception;
};

class RegistryStore {
public:
  // files: none, the system's.
  explicit RegistryStore(std::string folderUtf8, FileLayer* files = nullptr);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // $MIRRAVANE_REGISTRY_DIR, else $XDG_CONFIG_HOME/Mirravane/registry.
  static std::string defaultFolder();
  // The store of the default folder, made on first use.
  static RegistryStore& user();

  static const char* hiveName(RegistryHive hive);
  const std::string& folder() const { return folder_; }
  std::string hiveFile(RegistryHive hive) const;

  // Why the hive's file cannot be read (the text an ERegistryError of a call on
  // it carries); empty when it can, or when there is none. Never throws.
  std::string readError(RegistryHive hive) const;

  // Key paths may start with "\" and use "\" between levels ("Software\Foo").
  bool keyExists(RegistryHive hive, std::string_view key) const;
  // Creates the key with every missing level.
  void createKey(RegistryHive hive, std::string_view key);
  // Deletes the key with every key below it; false when it did not exist.
  bool deleteKey(RegistryHive hive, std::string_view key);
  // In the order of the files (level by level, without case).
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

  // Holds the writes back while it is open: the hives changed meanwhile are
  // written once, when the outermost open batch ends. commit() ends it and throws
  // what the writes throw (every changed hive is tried, the first error is
  // thrown); a batch the destructor ends writes too but drops the errors (a hive
  // that was not written goes back to what is on disk).
  class Batch {
  public:
    explicit Batch(RegistryStore& store);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    void commit();

  private:
    RegistryStore* store_;  // none once ended
  };

  struct Value {
    std::string name;
    uint32_t type = RegSz;
    std::string data;  // text bytes for strings, 4 little-endian bytes for a DWORD
    // Not empty: a line this store does not read (lines of a continued hex list
    // joined by CR LF), written back as it was; name, type and data are unused.
    std::string unparsed;
  };
  struct Key {
    // Without the hive, levels joined by "\". The empty path holds the lines that
    // stand outside any key this store reads (they are written first).
    std::string path;
    std::vector<Value> values;  // values and unparsed lines in file order
  };
  // Parses and writes the text of one hive file (for tests and tools).
  static std::vector<Key> parse(std::string_view text);
  static std::string format(RegistryHive hive, std::vector<Key> keys);

private:
  struct Hive;
  // The hive up to date with its file (read again when the file changed and
  // nothing is left to write); under the lock.
  Hive& current(RegistryHive hive) const;
  void requireWritable(RegistryHive hive, const Hive& h) const;
  void changed(RegistryHive hive);
  void flush(RegistryHive hive);
  void endBatch(bool report);
  void writeValue(RegistryHive hive, std::string_view key, Value value);
  std::optional<Value> findValue(RegistryHive hive, std::string_view key,
                                 std::string_view name) const;

  std::string folder_;
  FileLayer& files_;
  mutable std::mutex mutex_;
  mutable std::unique_ptr<Hive> hives_[3];
  int batches_ = 0;
};

}  // namespace mv
