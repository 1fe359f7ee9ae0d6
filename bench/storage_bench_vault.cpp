// Our container engine as a contender, used the way the project document uses it:
// the document's container settings, files replaced by delete + create, tags set
// one by one, listings by FindFirst/FindNext per folder, a file's tags read in one
// GetFileTags call over the project's tag ids, a compaction after every session
// that wrote.

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "storage/vault_storage.h"
#include "storage_bench_contender.h"

namespace mv::bench {
namespace {

// Maps the benchmark's operations onto the container engine, converting paths between byte strings
// and 16-bit strings on the way in and out. create() or open() has to run first, because the file
// operations use the engine object without checking it. Writes and deletes raise a flag that
// close() reads and clears to decide whether to compact. Listings go through the folders
// recursively and fetch a file's tags as soon as the file is found.
const char* const kStoreName = "store.mrv";
constexpr uint32_t kFileAttribute = 1, kFolderAttribute = 2;
constexpr int32_t kReadBlock = 16384;
// The order in which the project document sets a file's tags.
constexpr uint16_t kTagOrder[] = {0x8002, 0x8003, 0x8004, 0x8006, 0x8007, 0x8008,
                                  0x8009, 0x800A, 0x8005, 0x800B, 0x800C, 0x800D};

// Each byte becomes one 16-bit unit with no decoding, so the text must be ASCII. narrow() is the
// reverse under the same condition.
std::u16string wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string narrow(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out += static_cast<char>(c);
  return out;
}

class VaultContender final : public StorageContender {
 public:
  // Closes without compacting, unlike close(), and swallows exceptions because one leaving a
  // destructor would end the program.
  ~VaultContender() override {
    try {
      if (storage_) storage_->Close();
    } catch (...) {
    }
  }

  std::string name() const override { return "container"; }
  std::string describe() const override {
    return "container (TVaultStorage): page size 1024, no transactions, case-insensitive, "
           "buffering 1, auto-compact 0; files as the project document writes them";
  }

  void create(const std::filesystem::path& folder) override {
    std::filesystem::remove(folder / kStoreName);
    start(folder, 1);
  }
  void open(const std::filesystem::path& folder) override {
    if (!std::filesystem::exists(folder / kStoreName)) throw BenchError("no container");
    start(folder, 3);
  }

  void writeFile(const std::string& path, std::string_view data,
                 const std::vector<FileTag>& tags) override {
    const std::u16string name = wide(path);
    while (storage_->FileExists(name)) storage_->DeleteFile(name);
    // For "a\b\c.txt" the last separator is at 3, so the folders "a\b" are made. A name without a
    // separator lies in the root and needs none.
    const size_t slash = name.rfind(u'\\');
    if (slash != std::u16string::npos) storage_->ForceDirectories(name.substr(0, slash));
    {
      TVaultStream stream(*storage_, name, 0xFFFF);
      for (size_t done = 0; done < data.size();) {
        // The count is passed as a signed 32-bit number, so a write is capped at 1 GiB: 2.5 GiB of
        // data is offered as 1, 1 and 0.5 GiB if each write takes its whole chunk.
        const auto chunk = static_cast<int32_t>(std::min<size_t>(data.size() - done, 1u << 30));
        done += static_cast<size_t>(stream.Write(data.data() + done, chunk));
      }
      stream.Close();
    }
    // Set before the tags, so the session still compacts if setting one of them throws.
    changed_ = true;
    // The outer loop fixes the order whatever order the caller used: 0x8005 and 0x8002 are set as
    // 0x8002, then 0x8005. A tag whose id is not in kTagOrder is not stored.
    for (uint16_t id : kTagOrder)
      for (const FileTag& t : tags)
        if (t.id == id)
          storage_->SetFileTag(name, id, t.value.data(), static_cast<uint32_t>(t.value.size()));
  }

  void listAll(const std::function<void(ListedFile&&)>& out) override { listFolder(u"", out); }

  void readFile(const std::string& path, std::string& into) override {
    TVaultStream stream(*storage_, wide(path), 0x20);
    into.clear();
    // Grows the buffer by one block, reads into the new part and trims it to what arrived; a short
    // read marks the end. 40000 bytes take reads of 16384, 16384 and 7232, while exactly 32768
    // bytes need a third read that returns 0.
    for (;;) {
      const size_t at = into.size();
      into.resize(at + kReadBlock);
      const int32_t n = stream.Read(into.data() + at, kReadBlock);
      into.resize(at + static_cast<size_t>(n));
      if (n < kReadBlock) break;
    }
    stream.Close();
  }

  void deleteFile(const std::string& path) override {
    storage_->DeleteFile(wide(path));
    changed_ = true;
  }

  // Like the document's save, a session that wrote ends with a compaction.
  void close() override {
    if (!storage_) return;
    // Ownership moves to a local first, so the contender counts as closed even if compacting or
    // closing throws.
    std::unique_ptr<TVaultStorage> storage = std::move(storage_);
    if (std::exchange(changed_, false)) storage->Compact();
    storage->Close();
  }

  uint64_t storeBytes(const std::filesystem::path& folder) const override {
    return apparentFileBytes(folder / kStoreName);
  }

 private:
  void start(const std::filesystem::path& folder, int mode) {
    // Ends a session that is still open, including its compaction, before the new one starts.
    close();
    changed_ = false;
    auto storage = std::make_unique<TVaultStorage>();
    storage->SetAutoCompact(0);
    storage->SetPageSize(1024);
    storage->SetLogo(u"Mirravane Project file");
    storage->SetUseTransactions(false);
    storage->SetCaseSensitive(false);
    storage->SetBuffering(1);
    storage->SetFileName(wide((folder / kStoreName).string()));
    storage->Open(mode);
    // Kept only after Open() has succeeded; a failed open leaves the contender closed.
    storage_ = std::move(storage);
  }

  // `folder` is "" for the root, else a folder path ending with the separator.
  void listFolder(const std::u16string& folder, const std::function<void(ListedFile&&)>& out) {
    // Subfolders are collected and visited after this folder's search is closed, so searches never
    // nest. A folder's own files are therefore listed before those of its subfolders.
    std::vector<std::u16string> subfolders;
    TVaultSearchRec rec{};
    try {
      for (bool found = storage_->FindFirst(rec, folder + u"*", kFileAttribute | kFolderAttribute);
           found; found = storage_->FindNext(rec)) {
        const std::u16string path = folder + rec.name;
        if (rec.attributes & kFolderAttribute) {
          // The added separator keeps the form the next call expects: "docs\" and "img" give
          // "docs\img\".
          subfolders.push_back(path + u"\\");
          continue;
        }
        ListedFile listed;
        listed.path = narrow(path);
        listed.size = rec.size;
        readTags(path, listed.tags);
        out(std::move(listed));
      }
    } catch (...) {
      // The callback and the tag reading can throw too, and the search must be closed then as
      // well.
      storage_->FindClose(rec);
      throw;
    }
    storage_->FindClose(rec);
    for (const std::u16string& sub : subfolders) listFolder(sub, out);
  }

  void readTags(const std::u16string& path, std::vector<FileTag>& tags) {
    for (VaultFileTag& t : storage_->GetFileTags(path, kFirstTagId, kLastTagId))
      tags.push_back(FileTag{t.tag, std::string(t.data.begin(), t.data.end())});
  }

  // Null while no container is open.
  std::unique_ptr<TVaultStorage> storage_;
  bool changed_ = false;
};

}  // namespace

std::unique_ptr<StorageContender> makeVaultContender() {
  return std::make_unique<VaultContender>();
}

}  // namespace mv::bench
