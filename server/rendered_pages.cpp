/*
 * Keeps rendered pages by URL, in shards that each have a lock and a byte budget, with bigger
 * pages in one list under its own lock and budget. A shard or the list holds pages of one
 * generation at a time and is emptied when a put brings another that is not merely an earlier
 * revision. A lookup tries these stores, then weak pointers to pages that someone still holds; on
 * a miss, obtain renders with no lock held and puts the result, while others asking for the same
 * page wait. A shard's lock and the list's are never held together.
 */
#include "server/rendered_pages.h"

#include <functional>

namespace mv {

namespace {
// What an entry costs beside its key and body.
constexpr std::size_t kEntryOverhead = 128;

// Whether a page of Generation is older than what is kept under Kept: the same
// but for an earlier revision.
bool olderThan(const RenderedGeneration& Generation, const RenderedGeneration& Kept) {
  // With revision 4 against a kept 7 and all else equal this is true; if anything else differs it
  // is false, and the caller replaces what it keeps.
  RenderedGeneration same = Kept;
  same.Revision = Generation.Revision;
  return same == Generation && Generation.Revision < Kept.Revision;
}
}  // namespace

RenderedPageCache::RenderedPageCache(std::size_t Budget, std::size_t LargeBudget)
    : shardBudget_(Budget / kShards), largeBudget_(LargeBudget) {}

RenderedPageCache::Shard& RenderedPageCache::shardOf(const std::string& URL) {
  // Folds higher bits of the hash into the low ones before the remainder is taken.
  const std::size_t hash = std::hash<std::string>()(URL);
  return shards_[(hash ^ (hash >> 23)) % kShards];
}

std::size_t RenderedPageCache::costOf(const std::string& URL, const RenderedPage& Page) {
  return URL.size() + Page.Body.size() + Page.ContentType.size() + kEntryOverhead;
}

// The caller holds the shard's mutex. Renders under way stay in making, since their callers still
// have to erase themselves there.
void RenderedPageCache::clear(Shard& S, const RenderedGeneration& Generation) {
  S.entries.clear();
  S.keys.clear();
  S.bytes = 0;
  S.recent.clear();
  S.recentSwept = 0;
  S.generation = Generation;
}

// Shards are emptied one after another, so a put running meanwhile may fill one already emptied.
void RenderedPageCache::clear() {
  for (Shard& s : shards_) {
    std::lock_guard lock(s.mutex);
    clear(s, RenderedGeneration());
  }
  std::lock_guard lock(large_.mutex);
  large_.entries.clear();
  large_.order.clear();
  large_.bytes = 0;
  large_.generation = RenderedGeneration();
}

// Keeps keys dense so that a random victim can be picked by index. Erasing slot 1 of [a, b, c, d]
// gives [a, d, c], and d's slot becomes 1.
void RenderedPageCache::erase(Shard& S, std::unordered_map<std::string, Entry>::iterator It) {
  const std::size_t slot = It->second.slot;
  S.bytes -= It->second.bytes;
  S.entries.erase(It);
  // The last key takes the freed slot.
  const std::string* moved = S.keys.back();
  S.keys.pop_back();
  // If the erased entry was itself last, moved points to a destroyed key and must not be read.
  if (slot < S.keys.size()) {
    S.keys[slot] = moved;
    S.entries.find(*moved)->second.slot = slot;
  }
}

std::shared_ptr<const RenderedPage> RenderedPageCache::findIn(Shard& S, const std::string& URL,
                                                              const RenderedGeneration& Generation) {
  if (S.generation == Generation)
    if (const auto it = S.entries.find(URL); it != S.entries.end()) return it->second.page;
  return nullptr;
}

std::shared_ptr<const RenderedPage> RenderedPageCache::findRecent(Shard& S, const std::string& URL,
                                                                  const RenderedGeneration& Generation) {
  // The weak pointer yields null once the last holder has let the page go.
  if (const auto it = S.recent.find(URL); it != S.recent.end() && it->second.generation == Generation)
    return it->second.page.lock();
  return nullptr;
}

std::shared_ptr<const RenderedPage> RenderedPageCache::findLarge(const std::string& URL,
                                                                 const RenderedGeneration& Generation) {
  std::lock_guard lock(large_.mutex);
  if (!(large_.generation == Generation)) return nullptr;
  const auto it = large_.entries.find(URL);
  if (it == large_.entries.end()) return nullptr;
  // Moves the entry to the front as the latest used; splice leaves iterators valid, so the map
  // needs no change.
  large_.order.splice(large_.order.begin(), large_.order, it->second);
  return it->second->second;
}

std::shared_ptr<const RenderedPage> RenderedPageCache::find(const std::string& URL,
                                                            const RenderedGeneration& Generation) {
  Shard& s = shardOf(URL);
  {
    std::lock_guard lock(s.mutex);
    if (auto page = findIn(s, URL, Generation)) return page;
  }
  // A large page kept is found as asked again; one no longer kept while it is
  // still held.
  if (auto page = findLarge(URL, Generation)) return page;
  std::lock_guard lock(s.mutex);
  return findRecent(s, URL, Generation);
}

// Returns null if Render throws or gives null; those waiting get the same result, and the next
// caller renders again.
std::shared_ptr<const RenderedPage> RenderedPageCache::obtain(const std::string& URL,
                                                              const RenderedGeneration& Generation,
                                                              const Renderer& Render) {
  if (auto page = findLarge(URL, Generation)) return page;
  Shard& s = shardOf(URL);
  std::promise<std::shared_ptr<const RenderedPage>> made;
  bool shared = true;
  {
    // Looking up and registering in making happen under one lock, so two callers cannot both start
    // the shared render.
    std::unique_lock lock(s.mutex);
    if (auto page = findIn(s, URL, Generation)) return page;
    // Also catches a large page put since findLarge looked above.
    if (auto page = findRecent(s, URL, Generation)) return page;
    if (const auto it = s.making.find(URL); it == s.making.end()) {
      s.making.emplace(URL, Making{Generation, made.get_future().share()});
    } else if (it->second.generation == Generation) {
      const auto waiting = it->second.page;
      // The rendering caller needs this mutex to put its page and leave making, so waiting with it
      // held would deadlock.
      lock.unlock();
      return waiting.get();
    } else {
      shared = false;  // made under another generation: this one is made apart
    }
  }
  std::shared_ptr<const RenderedPage> page;
  // An exception let through would leave the entry in making with a broken promise for later
  // callers.
  try {
    page = Render();
    put(URL, Generation, page);
  } catch (...) {
    // Those waiting get what was made, if anything.
  }
  if (shared) {
    {
      std::lock_guard lock(s.mutex);
      // Comes after put, so that a caller finding no entry here can already find the page kept.
      s.making.erase(URL);
    }
    made.set_value(page);
  }
  return page;
}

void RenderedPageCache::remember(Shard& S, const std::string& URL, const RenderedGeneration& Generation,
                                 const std::shared_ptr<const RenderedPage>& Page) {
  // Pages no one holds any more are swept out once their number has doubled.
  if (S.recent.size() >= 2 * S.recentSwept + 64) {
    std::erase_if(S.recent, [](const auto& r) { return r.second.page.expired(); });
    // The first sweep comes at 64 entries; if 50 survive it, the next comes at 2 * 50 + 64 = 164.
    S.recentSwept = S.recent.size();
  }
  S.recent.insert_or_assign(URL, Recent{Generation, Page});
}

void RenderedPageCache::putLarge(const std::string& URL, const RenderedGeneration& Generation,
                                 std::shared_ptr<const RenderedPage> Page) {
  const std::size_t bytes = costOf(URL, *Page);
  std::lock_guard lock(large_.mutex);
  if (!(large_.generation == Generation)) {
    if (olderThan(Generation, large_.generation)) return;
    large_.entries.clear();
    large_.order.clear();
    large_.bytes = 0;
    large_.generation = Generation;
  }
  const auto drop = [this](decltype(large_.order)::iterator It) {
    // The cost is worked out anew from the same URL and page, so it equals what was added; the
    // list node goes last because its key is used until then.
    large_.bytes -= costOf(It->first, *It->second);
    large_.entries.erase(It->first);
    large_.order.erase(It);
  };
  if (const auto it = large_.entries.find(URL); it != large_.entries.end()) drop(it->second);
  // Checked before evicting, or a page that can never fit would empty the whole list.
  if (bytes > largeBudget_) return;
  while (large_.bytes + bytes > largeBudget_ && !large_.order.empty()) drop(std::prev(large_.order.end()));
  large_.order.emplace_front(URL, std::move(Page));
  large_.entries.emplace(URL, large_.order.begin());
  large_.bytes += bytes;
}

void RenderedPageCache::put(const std::string& URL, const RenderedGeneration& Generation,
                            std::shared_ptr<const RenderedPage> Page) {
  if (!Page) return;
  const std::size_t bytes = costOf(URL, *Page);
  Shard& s = shardOf(URL);
  {
    std::lock_guard lock(s.mutex);
    if (!(s.generation == Generation)) {
      // A page rendered before the last write seen here is of no use.
      if (olderThan(Generation, s.generation)) return;
      clear(s, Generation);
    }
    // The old entry goes first, so its bytes are not counted twice and the emplace below does
    // insert.
    if (const auto it = s.entries.find(URL); it != s.entries.end()) erase(s, it);
    // Done before admission is decided, so a page turned away can still be found while someone
    // holds it.
    remember(s, URL, Generation, Page);
    // With a shard budget of 1000, pages costing up to 250 stay here and dearer ones go to the
    // large list.
    if (bytes <= shardBudget_ / 4) {
      // Once the shard is full, only about one in kFullAdmission new pages may push others out.
      if (s.bytes + bytes > shardBudget_ && s.random() % kFullAdmission != 0) return;
      while (s.bytes + bytes > shardBudget_ && !s.keys.empty()) {
        const std::size_t victim = std::uniform_int_distribution<std::size_t>(0, s.keys.size() - 1)(s.random);
        erase(s, s.entries.find(*s.keys[victim]));
      }
      const auto [it, added] = s.entries.emplace(URL, Entry{std::move(Page), s.keys.size(), bytes});
      (void)added;
      // The map's keys keep their address when it rehashes, so the pointer holds until the entry
      // is erased.
      s.keys.push_back(&it->first);
      s.bytes += bytes;
      return;
    }
  }
  putLarge(URL, Generation, std::move(Page));
}

// Sums costs in bytes, not pages; the locks are taken in turn, so the total may mix moments.
std::size_t RenderedPageCache::size() const {
  std::size_t total = 0;
  for (const Shard& s : shards_) {
    std::lock_guard lock(s.mutex);
    total += s.bytes;
  }
  std::lock_guard lock(large_.mutex);
  return total + large_.bytes;
}

}  // namespace mv
