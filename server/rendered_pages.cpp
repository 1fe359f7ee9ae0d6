#include "server/rendered_pages.h"

#include <functional>

namespace mv {

namespace {
// What an entry costs beside its key and body.
constexpr std::size_t kEntryOverhead = 128;
}  // namespace

RenderedPageCache::RenderedPageCache(std::size_t Budget) : shardBudget_(Budget / kShards) {}

RenderedPageCache::Shard& RenderedPageCache::shardOf(const std::string& URL) {
  const std::size_t hash = std::hash<std::string>()(URL);
  return shards_[(hash ^ (hash >> 23)) % kShards];
}

void RenderedPageCache::clear(Shard& S, const RenderedGeneration& Generation) {
  S.entries.clear();
  S.keys.clear();
  S.bytes = 0;
  S.generation = Generation;
}

void RenderedPageCache::clear() {
  for (Shard& s : shards_) {
    std::lock_guard lock(s.mutex);
    clear(s, RenderedGeneration());
  }
}

void RenderedPageCache::erase(Shard& S, std::unordered_map<std::string, Entry>::iterator It) {
  const std::size_t slot = It->second.slot;
  S.bytes -= It->second.bytes;
  S.entries.erase(It);
  // The last key takes the freed slot.
  const std::string* moved = S.keys.back();
  S.keys.pop_back();
  if (slot < S.keys.size()) {
    S.keys[slot] = moved;
    S.entries.find(*moved)->second.slot = slot;
  }
}

std::shared_ptr<const RenderedPage> RenderedPageCache::find(const std::string& URL,
                                                            const RenderedGeneration& Generation) {
  Shard& s = shardOf(URL);
  std::lock_guard lock(s.mutex);
  if (!(s.generation == Generation)) return nullptr;
  const auto it = s.entries.find(URL);
  return it == s.entries.end() ? nullptr : it->second.page;
}

void RenderedPageCache::put(const std::string& URL, const RenderedGeneration& Generation,
                            std::shared_ptr<const RenderedPage> Page) {
  if (!Page) return;
  const std::size_t bytes = URL.size() + Page->Body.size() + Page->ContentType.size() + kEntryOverhead;
  Shard& s = shardOf(URL);
  std::lock_guard lock(s.mutex);
  if (!(s.generation == Generation)) {
    // A page rendered before the last write seen here is of no use.
    RenderedGeneration older = s.generation;
    older.Revision = Generation.Revision;
    if (older == Generation && Generation.Revision < s.generation.Revision) return;
    clear(s, Generation);
  }
  if (bytes > shardBudget_) return;
  if (const auto it = s.entries.find(URL); it != s.entries.end()) erase(s, it);
  if (s.bytes + bytes > shardBudget_ && s.random() % kFullAdmission != 0) return;
  while (s.bytes + bytes > shardBudget_ && !s.keys.empty()) {
    const std::size_t victim = std::uniform_int_distribution<std::size_t>(0, s.keys.size() - 1)(s.random);
    erase(s, s.entries.find(*s.keys[victim]));
  }
  const auto [it, added] = s.entries.emplace(URL, Entry{std::move(Page), s.keys.size(), bytes});
  (void)added;
  s.keys.push_back(&it->first);
  s.bytes += bytes;
}

std::size_t RenderedPageCache::size() const {
  std::size_t total = 0;
  for (const Shard& s : shards_) {
    std::lock_guard lock(s.mutex);
    total += s.bytes;
  }
  return total;
}

}  // namespace mv
