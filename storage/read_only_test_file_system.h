#pragma once
// For tests: a host file system whose files only ever open for reading, as a
// file the user may not write to does; the files are those of an inner file
// system (the real one unless named).

#include <cerrno>

#include "storage/host_file.h"

namespace mv::test {

class ReadOnlyFileSystem final : public HostFileSystem {
public:
  explicit ReadOnlyFileSystem(HostFileSystem& inner = posixHostFileSystem()) : inner_(inner) {}

  int32_t create(const std::u16string&, bool, bool, std::unique_ptr<HostFile>&) override { return EACCES; }
  int32_t open(const std::u16string& name, bool& readOnly, bool isJournal, std::unique_ptr<HostFile>& file) override {
    readOnly = true;
    return inner_.open(name, readOnly, isJournal, file);
  }
  int32_t remove(const std::u16string&) override { return EACCES; }
  bool exists(const std::u16string& name) override { return inner_.exists(name); }

private:
  HostFileSystem& inner_;
};

}  // namespace mv::test
