#pragma once
// Pages the local server has rendered (links rewritten), kept for the next request
// of the same URL. An entry is good for one generation: the document, its revision,
// the link translation and the server's port it was rendered under; a request under another
// generation finds nothing. Bounded in bytes: a full cache keeps a new page only now
// and then, dropping entries at random for it, which keeps most of them useful when
// a browser or a client walks more pages in a cycle than fit (least-recently-used
// would then drop each page just before its turn; keeping every new page would drop
// pages as fast as they come).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace mv {

struct RenderedPage {
  std::string ContentType;
  std::string Body;
};

struct RenderedGeneration {
  const void* Document = nullptr;
  uint64_t Revision = 0;
  bool TranslationEnabled = false;
  int Translation = 0;
  int Port = 0;  // the server's, in every local link
  bool operator==(const RenderedGeneration&) const = default;
};

class RenderedPageCache {
public:
  // Bytes kept at most, over all shards (keys and bodies counted).
  static constexpr std::size_t kDefaultBudget = std::size_t(64) << 20;
  static constexpr unsigned kFullAdmission = 8;

  explicit RenderedPageCache(std::size_t Budget = kDefaultBudget);
  RenderedPageCache(const RenderedPageCache&) = delete;
  RenderedPageCache& operator=(const RenderedPageCache&) = delete;

  // The page rendered for URL under Generation; null when there is none.
  std::shared_ptr<const RenderedPage> find(const std::string& URL, const RenderedGeneration& Generation);
  // Keeps Page for URL under Generation, forgetting every entry of another
  // generation; nothing when only a newer revision is kept. A page larger than a
  // shard's budget is not kept; when it does not fit beside the others, one in
  // kFullAdmission is kept.
  void put(const std::string& URL, const RenderedGeneration& Generation, std::shared_ptr<const RenderedPage> Page);
  // Bytes held now.
  std::size_t size() const;
  void clear();

private:
  static constexpr std::size_t kShards = 16;
  struct Entry {
    std::shared_ptr<const RenderedPage> page;
    std::size_t slot = 0;  // index in keys
    std::size_t bytes = 0;
  };
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    RenderedGeneration generation;
    std::unordered_map<std::string, Entry> entries;
    std::vector<const std::string*> keys;  // the entries' keys, for a random pick
    std::size_t bytes = 0;
    std::minstd_rand random{20261214};
  };

  Shard& shardOf(const std::string& URL);
  static void clear(Shard& S, const RenderedGeneration& Generation);
  static void erase(Shard& S, std::unordered_map<std::string, Entry>::iterator It);

  std::size_t shardBudget_;
  Shard shards_[kShards];
};

}  // namespace mv
