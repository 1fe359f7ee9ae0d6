#pragma once
// For tests: a host file system whose files only ever open for reading, as a
// file the user may not write to does.

#include <cerrno>

#include "storage/host_file.h"

namespace mv::test {

class ReadOnlyFileSystem final : public HostFileSystem {
public:
  int32_t create(const std::u16string&, bool, bool, std::unique_ptr<HostFile>&) override { return EACCES; }
  int32_t open(const std::u16string& name, bool& readOnly, bool isJournal, std::unique_ptr<HostFile>& file) override {
    readOnly = true;
    return posixHostFileSystem().open(name, readOnly, isJournal, file);
  }
  int32_t remove(const std::u16string&) override { return EACCES; }
  bool exists(const std::u16string& name) override { return posixHostFileSystem().exists(name); }
};

}  // namespace mv::test
