// A container made of arbitrary bytes, reached the way the program reaches it:
// through TVaultStorage (host files in memory behind its host-file events) and
// TVaultStream. The container is opened read-only, then a copy read-write; each
// time every folder is listed all the way down, every file is read to its end
// through a stream, and its tags, times, attributes, compression and link
// destination are asked for. A failure must arrive as EVaultError; any other
// exception or a crash is a fault. The read-only pass may not change a byte.
//
// The first input byte chooses settings (bit 0: case-sensitive names, bit 1:
// transactions on the read-write pass, bit 2: page size 512 instead of 1024 for
// the seeds); the rest is the container.
//
// With MV_FUZZ_STORAGE_SEEDS=<folder> set, the target first writes small
// containers made by the component into that folder (the seed corpus).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/storage_fuzz_support.h"
#include "storage/storage_object.h"
#include "storage/vault_storage.h"
#include "storage/vault_storage_test_support.h"

namespace {

using namespace mv;
using Bytes = std::vector<uint8_t>;
using fuzz::MemoryFileSystem;

const std::u16string kName = u"s.mrv";
const std::u16string kCopy = u"copy.mrv";
const std::u16string kFilesPassword = u"fuzz";
constexpr size_t kMaxInput = 96 * 1024;
constexpr int32_t kMaxReadPerFile = 256 * 1024;
constexpr int kMaxDepth = 8;
constexpr uint16_t kExtraTags[] = {0x8000, 0x8001, 0x8100, 0xC000, 0xCFFF};

void setUp(TVaultStorage& s, uint8_t options, const std::u16string& name) {
  s.SetFileName(name);
  s.SetPageSize(options & 4 ? 512 : 1024);
  s.SetLogo(u"Mirravane Project file");
  s.SetAutoCompact(0);
  s.SetCaseSensitive(options & 1);
  s.SetBuffering(1);
  s.SetFilesPassword(kFilesPassword);
}

// Runs one call; an EVaultError is an answer like any other.
template <typename F>
void tolerate(F&& f) {
  try {
    f();
  } catch (const EVaultError&) {
  }
}

void readTags(TVaultStorage& s, const std::u16string& path) {
  auto probe = [&](uint16_t id) {
    tolerate([&] {
      bool exists = false;
      const uint32_t size = s.GetFileTagSize(path, id, exists);
      if (!exists) return;
      Bytes value(size);
      FUZZ_CHECK(s.GetFileTag(path, id, value.data(), size) == size);
      if (size > 0) {
        Bytes small(size - 1);
        FUZZ_CHECK(s.GetFileTag(path, id, small.data(), size - 1) == size);
      }
    });
  };
  for (uint16_t id = 0x8002; id <= 0x800D; ++id) probe(id);
  for (uint16_t id : kExtraTags) probe(id);
}

void readFile(TVaultStorage& s, const std::u16string& path, uint16_t mode) {
  tolerate([&] {
    TVaultStream stream(s, path, mode);
    // A damaged size record may claim anything.
    const int64_t size = stream.Size();
    Bytes buffer(16384);
    int64_t total = 0;
    while (total < kMaxReadPerFile) {
      const int32_t n = stream.Read(buffer.data(), int32_t(buffer.size()));
      FUZZ_CHECK(n >= 0 && n <= int32_t(buffer.size()));
      if (n == 0) break;
      total += n;
    }
    if (size > 0) {
      FUZZ_CHECK(stream.ReadAt(size / 2, buffer.data(), 100) <= 100);
      FUZZ_CHECK(stream.Seek64(-1, TBaseVaultStream::soFromEnd) == size - 1);
    }
    stream.Close();
  });
}

void inspect(TVaultStorage& s, const std::u16string& path, uint32_t attributes) {
  tolerate([&] { s.GetFileAttributes(path); });
  tolerate([&] { s.GetFileModificationTime(path); });
  tolerate([&] { s.GetFileEncryption(path); });
  tolerate([&] {
    TVaultCompression compression{};
    uint32_t level = 0, pagesPerBlock = 0;
    s.GetFileCompression(path, compression, level, pagesPerBlock);
  });
  if (attributes & faSymbolicLink) {
    tolerate([&] { s.GetSymbolicLinkDestination(path); });
    tolerate([&] { s.GetResolvedPath(path); });
  }
}

// Lists `folder` ("" for the root, else ending with the separator) and all below.
void walk(TVaultStorage& s, const std::u16string& folder, int depth, int& budget) {
  std::vector<std::pair<std::u16string, uint32_t>> entries;
  tolerate([&] {
    TVaultSearchRec rec;
    try {
      for (bool more = s.FindFirst(rec, folder + u"*", 0xFFFF); more && budget > 0; more = s.FindNext(rec)) {
        --budget;
        entries.emplace_back(folder + rec.name, rec.attributes);
      }
    } catch (const EVaultError&) {
      s.FindClose(rec);
      throw;
    }
    s.FindClose(rec);
  });
  for (const auto& entry : entries) {
    const std::u16string& path = entry.first;
    const uint32_t attributes = entry.second;
    inspect(s, path, attributes);
    if (attributes & faDirectory) {
      tolerate([&] { s.IsDirectoryEmpty(path); });
      if (depth < kMaxDepth) walk(s, path + u"\\", depth + 1, budget);
      continue;
    }
    readTags(s, path);
    readFile(s, path, depth % 2 ? 0 : 0x20);
  }
}

void openAndWalk(MemoryFileSystem& fs, const std::u16string& name, uint8_t options, bool readOnly) {
  test::HostFileEvents events(fs);
  TVaultStorage s;
  setUp(s, options, name);
  s.SetReadOnly(readOnly);
  s.SetUseTransactions(!readOnly && (options & 2));
  events.bind(s);
  tolerate([&] {
    s.Open(2);
    s.GetCorrupted();
    s.GetStorageSize();
    s.GetFreeSpace();
    int budget = 400;
    walk(s, u"", 0, budget);
    s.Close();
  });
  tolerate([&] { s.Close(); });
}

// ---------------------------------------------------------------- seeds

void writeStorageFile(TVaultStorage& s, const std::u16string& name, size_t length, uint8_t seed) {
  Bytes data(length);
  for (size_t i = 0; i < length; ++i) data[i] = uint8_t(i % 64 < 40 ? 'a' + i % 7 : seed * 31 + i * 13);
  TVaultStream stream(s, name, 0xFFFF);
  stream.WriteBuffer(data.data(), int32_t(data.size()));
  stream.Close();
}

void tagFile(TVaultStorage& s, const std::u16string& name, int count) {
  for (int i = 0; i < count; ++i) {
    const std::u16string text = u"value " + std::u16string(size_t(i + 1), char16_t(u'A' + i));
    s.SetFileTag(name, uint16_t(0x8002 + i), text.data(), uint32_t(text.size() * 2));
  }
}

// One seed: a container of the given page size with a few files, folders and
// tags; with extras (a link, an encrypted file, compressed files).
Bytes makeSeed(uint8_t options, bool extras) {
  MemoryFileSystem fs{fuzz::kMaxHostFileSize};
  test::HostFileEvents events(fs);
  TVaultStorage s;
  setUp(s, options, kName);
  s.SetUseTransactions(false);
  events.bind(s);
  s.Open(1);
  s.ForceDirectories(u"http\\site\\docs");
  writeStorageFile(s, u"http\\site\\index.htm", 1500, 1);
  tagFile(s, u"http\\site\\index.htm", 6);
  writeStorageFile(s, u"http\\site\\docs\\empty.htm", 0, 2);
  tagFile(s, u"http\\site\\docs\\empty.htm", 3);
  writeStorageFile(s, u"settings.dat", 300, 3);
  if (extras) {
    s.CreateSymbolicLink(u"http\\site\\link.htm", u"http\\site\\index.htm");
    writeStorageFile(s, u"http\\site\\secret.bin", 2500, 4);
    s.SetFileEncryption(u"http\\site\\secret.bin", ecAES256_SHA256, u"", kFilesPassword);
    writeStorageFile(s, u"http\\site\\docs\\packed.htm", 5000, 5);
    s.SetFileCompression(u"http\\site\\docs\\packed.htm", crZLib, 6, 0, u"");
    writeStorageFile(s, u"http\\site\\docs\\runs.htm", 3000, 6);
    s.SetFileCompression(u"http\\site\\docs\\runs.htm", crRLE, 0, 0, u"");
  }
  s.Compact();
  s.Close();
  Bytes seed{options};
  const Bytes bytes = fs.bytes(kName);
  seed.insert(seed.end(), bytes.begin(), bytes.end());
  return seed;
}

void writeSeeds(const std::string& folder) {
  for (uint8_t options : {0, 4, 5, 6}) {
    for (bool extras : {false, true}) {
      const Bytes seed = makeSeed(options, extras);
      if (seed.size() > kMaxInput) {
        std::fprintf(stderr, "seed of %zu bytes is too large\n", seed.size());
        std::abort();
      }
      std::ofstream out(folder + "/component-" + std::to_string(options) + (extras ? "-extras" : ""),
                        std::ios::binary);
      out.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("MV_FUZZ_STORAGE_SEEDS")) {
    try {
      writeSeeds(folder);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "seed building failed: %s\n", e.what());
      std::abort();
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  const uint8_t options = data[0];
  const Bytes original(data + 1, data + size);

  MemoryFileSystem fs{fuzz::kMaxHostFileSize};
  fs.put(kName, original);
  openAndWalk(fs, kName, options, true);
  FUZZ_CHECK(fs.changes() == 0 && fs.bytes(kName) == original && fs.fileCount() == 1);

  fs.put(kCopy, original);
  openAndWalk(fs, kCopy, options, false);
  return 0;
}
