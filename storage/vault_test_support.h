#pragma once
// A storage made through the handle interface in a temporary folder (or in
// memory), with helpers to write and read whole files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/host_file_handles_test_support.h"
#include "storage/memory_host_file_system.h"
#include "storage/result_codes.h"
#include "storage/storage_test_util.h"
#include "storage/vault_api.h"

namespace mv::test {

class VaultFixture : public ::testing::Test {
protected:
  void SetUp() override { create(); }
  void TearDown() override { close(); }

  void create(bool caseSensitive = true) {
    close();
    ASSERT_EQ(VaultCreateStorage(name.c_str(), true, 1024, u"", s, u'\\', true, false, files), 0);
    ASSERT_EQ(VaultSetCaseSensitive(s, caseSensitive), 0);
  }
  void close() {
    if (s) {
      EXPECT_EQ(VaultCloseStorage(s), 0);
    }
    s = nullptr;
  }
  void reopen(bool readOnly = false) {
    close();
    ASSERT_EQ(VaultOpenStorage(name.c_str(), s, u'\\', true, false, readOnly, files), 0);
  }

  int32_t put(const std::u16string& path, const std::string& content) {
    VaultFileHandle f = nullptr;
    int32_t rc = VaultOpenFile(s, path.c_str(), true, true, false, true, 0, nullptr, 0, f, true, true);
    if (rc != 0) return rc;
    uint32_t done = 0;
    rc = content.empty() ? 0 : VaultWriteFile(f, content.data(), uint32_t(content.size()), done);
    keepFirstFailure(rc, VaultCloseFile(f));
    return rc;
  }
  // The whole file, opened with password when one is given.
  std::string get(const std::u16string& path, const std::u16string& password = u"") {
    VaultFileHandle f = nullptr;
    if (VaultOpenExistingFile(s, path.c_str(), true, false, false, false, false,
                              password.empty() ? nullptr : password.c_str(), uint32_t(password.size() * 2), f) != 0)
      return "<none>";
    uint64_t size = 0;
    EXPECT_EQ(VaultGetFileSize(f, size), 0);
    std::string out(size_t(size), '\0');
    uint32_t done = 0;
    if (size) {
      EXPECT_EQ(VaultReadFile(f, out.data(), uint32_t(size), done), 0);
    }
    EXPECT_EQ(VaultCloseFile(f), 0);
    return out;
  }
  bool exists(const std::u16string& path) {
    bool e = false;
    EXPECT_EQ(VaultFileExists(s, path.c_str(), e), 0);
    return e;
  }
  // The names of a directory in search order.
  std::vector<std::u16string> list(const std::u16string& mask) {
    std::vector<std::u16string> names;
    TVaultSearchRec r;
    int32_t rc = VaultFindFirst(s, r, mask.c_str(), 0xFFFFFFFF, 0);
    while (rc == 0) {
      names.push_back(r.name);
      rc = VaultFindNext(r);
    }
    EXPECT_EQ(rc, vrNoMoreFiles);
    VaultFindClose(r);
    return names;
  }

  TempDir dir;
  std::u16string name = dir.name("store.vlt");
  VaultStorageHandle s = nullptr;
  // The host file's callbacks; none: the real disk.
  const VaultFileCallbacks* files = nullptr;
};

// The same with the host file in memory, reached through the callbacks, for
// tests of what a storage holds rather than of how it reaches the disk.
class MemoryVaultFixture : public VaultFixture {
protected:
  void SetUp() override {
    files = &callbacks;
    VaultFixture::SetUp();
  }

  MemoryHostFileSystem disk;
  HostFileHandles handles{disk};
  const VaultFileCallbacks callbacks = handles.callbacks();
};

}  // namespace mv::test
