#pragma once
// Pages the local server has rendered (links rewritten), and other stored files
// it read whole, kept for the next request of the same URL. An entry is good for one generation: the document, its revision,
// the link translation and the server's port it was rendered under; a request under another
// generation finds nothing. Bounded in bytes: a full cache keeps a new page only now
// and then, dropping entries at random for it, which keeps most of them useful when
// a browser or a client walks more pages in a cycle than fit (least-recently-used
// would then drop each page just before its turn; keeping every new page would drop
// pages as fast as they come).
//
// Large pages (over a quarter of a shard's budget) are kept apart, in a budget
// of their own, while they are asked for: the one asked least recently goes
// first. A page is rendered once for all the requests that ask for it while it
// is rendered, and one still being sent is found even when it was not kept.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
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
  // Bytes kept at most, over all shards (keys and bodies counted), and beside
  // them in large pages.
  static constexpr std::size_t kDefaultBudget = std::size_t(64) << 20;
  static constexpr std::size_t kDefaultLargeBudget = std::size_t(32) << 20;
  static constexpr unsigned kFullAdmission = 8;

  explicit RenderedPageCache(std::size_t Budget = kDefaultBudget, std::size_t LargeBudget = kDefaultLargeBudget);
  RenderedPageCache(const RenderedPageCache&) = delete;
  RenderedPageCache& operator=(const RenderedPageCache&) = delete;

  // The page rendered for URL under Generation, kept or still in use; null
  // when there is none.
  std::shared_ptr<const RenderedPage> find(const std::string& URL, const RenderedGeneration& Generation);
  using Renderer = std::function<std::shared_ptr<const RenderedPage>()>;
  // The page for URL under Generation: found, or made by Render and put, once
  // for all who ask while it is made (they wait for it). Null when Render gave
  // null or threw.
  std::shared_ptr<const RenderedPage> obtain(const std::string& URL, const RenderedGeneration& Generation,
                                             const Renderer& Render);
  // Keeps Page for URL under Generation, forgetting every entry of another
  // generation; nothing when only a newer revision is kept. A page larger than a
  // quarter of a shard's budget goes with the large pages, and is not kept when
  // larger than their budget; a smaller one that does not fit beside the others
  // is kept one time in kFullAdmission.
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
  // A page rendered lately, kept or not: found while anyone holds it.
  struct Recent {
    RenderedGeneration generation;
    std::weak_ptr<const RenderedPage> page;
  };
  // A page being rendered, for those who ask meanwhile.
  struct Making {
    RenderedGeneration generation;
    std::shared_future<std::shared_ptr<const RenderedPage>> page;
  };
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    RenderedGeneration generation;
    std::unordered_map<std::string, Entry> entries;
    std::vector<const std::string*> keys;  // the entries' keys, for a random pick
    std::size_t bytes = 0;
    std::minstd_rand random{20261214};
    std::unordered_map<std::string, Recent> recent;
    std::size_t recentSwept = 0;  // how many were left at the last sweep
    std::unordered_map<std::string, Making> making;
  };
  // The large pages, the most recently asked first.
  struct Large {
    mutable std::mutex mutex;
    RenderedGeneration generation;
    std::list<std::pair<std::string, std::shared_ptr<const RenderedPage>>> order;
    std::unordered_map<std::string, decltype(order)::iterator> entries;
    std::size_t bytes = 0;
  };

  Shard& shardOf(const std::string& URL);
  static void clear(Shard& S, const RenderedGeneration& Generation);
  static void erase(Shard& S, std::unordered_map<std::string, Entry>::iterator It);
  static std::size_t costOf(const std::string& URL, const RenderedPage& Page);
  // Mutex of S held.
  std::shared_ptr<const RenderedPage> findIn(Shard& S, const std::string& URL, const RenderedGeneration& Generation);
  std::shared_ptr<const RenderedPage> findRecent(Shard& S, const std::string& URL, const RenderedGeneration& Generation);
  std::shared_ptr<const RenderedPage> findLarge(const std::string& URL, const RenderedGeneration& Generation);
  void putLarge(const std::string& URL, const RenderedGeneration& Generation, std::shared_ptr<const RenderedPage> Page);
  static void remember(Shard& S, const std::string& URL, const RenderedGeneration& Generation,
                       const std::shared_ptr<const RenderedPage>& Page);

  std::size_t shardBudget_;
  std::size_t largeBudget_;
  Shard shards_[kShards];
  Large large_;
};

}  // namespace mv
