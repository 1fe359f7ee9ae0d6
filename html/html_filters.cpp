/*
 * Works out, per piece kind and per HTML tag id, whether a piece is shown and which plug-ins hear
 * of it. Setters on a party or an attached tag table drop values that change nothing, except table
 * entries, which notify listeners each time. A change reaches the party's virtual hooks, and the
 * Recompute methods turn the parser's and the chain's filters into stored answers. Lookups read
 * only those answers, so a recomputation has to follow a filter change before they reflect it.
 */
#include "html/html_filters.h"

#include <algorithm>
#include <iterator>

// Both halves are stored before the callback runs, so it sees the finished pair, and setting both
// at once raises one notification, not two.
void THxTagFilter::set(THxFilter start, THxFilter end) {
  if (start == start_ && end == end_) {
    return;
  }
  start_ = start;
  end_ = end;
  if (OnChange) {
    OnChange();
  }
}

THxTagFilters::~THxTagFilters() {
  // Listeners forget the table; each one brings its state up to date without it.
  auto listeners = std::move(listeners_);
  entries_.clear();
  for (auto& [listener, uses] : listeners) {
    listener->TagFiltersDestroyed(this);
  }
}

void THxTagFilters::SetTagFilter(std::uint32_t TagID, THxFilter Filter) {
  // Id 0 is reserved: computeSlot takes it to mean "no tag id, use the kind-level filter".
  if (TagID == 0) {
    return;
  }
  entries_[TagID] = Filter;
  // Iterates over a copy, because a callback may add or remove listeners and so invalidate
  // iterators into listeners_.
  auto listeners = listeners_;
  for (auto& [listener, uses] : listeners) {
    listener->TagFiltersEntryChanged(this, TagID);
  }
}

void THxTagFilters::SetTagsFilter(std::initializer_list<std::uint32_t> TagIDs, THxFilter Filter) {
  for (std::uint32_t id : TagIDs) {
    SetTagFilter(id, Filter);
  }
}

const THxFilter* THxTagFilters::Find(std::uint32_t TagID) const {
  auto it = entries_.find(TagID);
  return it == entries_.end() ? nullptr : &it->second;
}

// Registrations are counted: a listener added twice is notified once per change and needs two
// RemoveListener calls to go.
void THxTagFilters::AddListener(mv::TagFiltersListener* listener) {
  for (auto& entry : listeners_) {
    if (entry.first == listener) {
      ++entry.second;
      return;
    }
  }
  listeners_.emplace_back(listener, 1);
}

void THxTagFilters::RemoveListener(mv::TagFiltersListener* listener) {
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->first == listener) {
      if (--it->second == 0) {
        listeners_.erase(it);
      }
      return;
    }
  }
}

namespace mv {

FilterParty::FilterParty() {
  std::fill(std::begin(kinds_), std::end(kinds_), fiHide);
  customTags_.OnChange = [this] { FiltersChanged(ptCustomTag); };
  htmlTags_.OnChange = [this] { FiltersChanged(ptHtmlTag); };
  ssiTags_.OnChange = [this] { FiltersChanged(ptSsiTag); };
}

FilterParty::~FilterParty() {
  if (table_ != nullptr) {
    table_->RemoveListener(this);
  }
}

// Skips TagTableReplaced, since the derived object is being destroyed; the base destructor then
// finds table_ null and does not unregister again.
void FilterParty::ReleaseTagFilters() {
  if (table_ != nullptr) {
    table_->RemoveListener(this);
    table_ = nullptr;
  }
}

void FilterParty::SetFilter(THxHtmlPieceType kind, THxFilter value) {
  // The range test comes before the array read, so a kind above 14 never indexes kinds_. Tag kinds
  // are refused because their filters live in the start/end pairs.
  if (isTagKind(kind) || kind == ptNone || kind > ptXmlPI || kinds_[kind] == value) {
    return;
  }
  kinds_[kind] = value;
  FiltersChanged(kind);
}

void FilterParty::SetTagFilters(THxTagFilters* Value) {
  if (Value == table_) {
    return;
  }
  THxTagFilters* old = table_;
  if (old != nullptr) {
    old->RemoveListener(this);
  }
  // The new table is in place before the hook runs, so a recomputation started there already reads
  // the new entries.
  table_ = Value;
  if (Value != nullptr) {
    Value->AddListener(this);
  }
  TagTableReplaced(old, Value);
}

THxFilter FilterParty::SlotFilter(int slot) const {
  switch (slot) {
    case filterSlot(ptCustomTag): return customTags_.StartTags();
    case filterSlot(ptHtmlTag): return htmlTags_.StartTags();
    case filterSlot(ptSsiTag): return ssiTags_.StartTags();
    case filterSlot(ptCustomTag, true): return customTags_.EndTags();
    case filterSlot(ptHtmlTag, true): return htmlTags_.EndTags();
    case filterSlot(ptSsiTag, true): return ssiTags_.EndTags();
    // Undoes filterSlot for the non-tag kinds: slot 11 reads kinds_[12], ptText.
    default: return kinds_[slot + 1];
  }
}

THxFilter FilterParty::HtmlStartFilter(std::uint32_t tagId) const {
  if (table_ != nullptr) {
    if (const THxFilter* f = table_->Find(tagId)) {
      // An entry wins even when it is fiHide; only a missing one falls back to the kind-level
      // filter.
      return *f;
    }
  }
  return htmlTags_.StartTags();
}

void FilterParty::TagFiltersEntryChanged(THxTagFilters*, std::uint32_t id) { TagTableEntryChanged(id); }

void FilterParty::TagFiltersDestroyed(THxTagFilters* table) {
  if (table == table_) {
    // Cleared before the hook, so a recomputation no longer reads the table being destroyed.
    table_ = nullptr;
    TagTableReplaced(table, nullptr);
  }
}

namespace {

bool listensTo(THxFilter f, bool shown) {
  return f == fiShowLocal || f == fiShow || (f == fiShowHidden && !shown) || (f == fiShowShown && shown);
}

bool isTagSlot(int slot) {
  return slot == filterSlot(ptCustomTag) || slot == filterSlot(ptHtmlTag) || slot == filterSlot(ptSsiTag) ||
         slot >= filterSlot(ptCustomTag, true);
}

}  // namespace

void VisibilityState::computeSlot(int slot, std::uint32_t tagId, const FilterParty& parser,
                                  const Chain& chain, PieceAnswers& out) {
  auto effective = [&](const FilterParty& party) {
    return tagId != 0 ? party.HtmlStartFilter(tagId) : party.SlotFilter(slot);
  };
  THxFilter own = effective(parser);
  // Only fiShow from some party makes a piece count as shown; fiShowLocal does not. With plug-ins
  // A at fiShowHidden and B at fiShow, shown is true, so B listens and A does not.
  bool shown = own == fiShow;
  for (const FilterParty* plugin : chain) {
    shown = shown || effective(*plugin) == fiShow;
  }
  out.listens.resize(chain.size());
  out.anyListens = false;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    out.listens[i] = listensTo(effective(*chain[i]), shown);
    out.anyListens = out.anyListens || out.listens[i];
  }
  if (isTagSlot(slot)) {
    // For tags the parser's conditional filters do decide showing: fiShowHidden shows a tag that
    // no party has at fiShow.
    out.show = listensTo(own, shown);
  } else {
    // The parser's fiShowHidden and fiShowShown read such a piece without showing it.
    out.show = own == fiShowLocal || own == fiShow;
    out.anyListens = out.anyListens || (!out.show && listensTo(own, shown));
  }
}

void VisibilityState::RecomputeKind(THxHtmlPieceType kind, const FilterParty& parser, const Chain& chain) {
  ++generation_;
  computeSlot(filterSlot(kind), 0, parser, chain, slots_[filterSlot(kind)]);
  if (isTagKind(kind)) {
    computeSlot(filterSlot(kind, true), 0, parser, chain, slots_[filterSlot(kind, true)]);
  }
  if (kind == ptHtmlTag) {
    // Ids without an entry in some party's table fall back to its kind-level filter.
    for (auto& [id, answers] : tags_) {
      // The entries are updated in place, so the pointers in flat_ stay valid without a rebuild.
      computeSlot(kHtmlStartSlot, id, parser, chain, answers);
    }
  }
}

void VisibilityState::RecomputeTag(std::uint32_t id, const FilterParty& parser, const Chain& chain) {
  ++generation_;
  bool inTable = parser.TagFilters() != nullptr && parser.TagFilters()->Find(id) != nullptr;
  for (const FilterParty* plugin : chain) {
    inTable = inTable || (plugin->TagFilters() != nullptr && plugin->TagFilters()->Find(id) != nullptr);
  }
  // Without an entry in any table the id's answers go, and HtmlStartTag returns nullptr for it.
  if (!inTable) {
    tags_.erase(id);
    // flat_ may still point at the erased entry, so it must be rebuilt before the next lookup.
    rebuildFlat();
    return;
  }
  computeSlot(kHtmlStartSlot, id, parser, chain, tags_[id]);
  rebuildFlat();
}

void VisibilityState::rebuildFlat() {
  std::fill(std::begin(flat_), std::end(flat_), nullptr);
  for (const auto& [id, answers] : tags_) {
    if (id < kFlatTags) {
      flat_[id] = &answers;
    }
  }
}

void VisibilityState::RecomputeAll(const FilterParty& parser, const Chain& chain) {
  ++generation_;
  for (int slot = 0; slot < kFilterSlotCount; ++slot) {
    computeSlot(slot, 0, parser, chain, slots_[slot]);
  }
  // Nothing points into the entries cleared, whatever happens before the rebuild.
  std::fill(std::begin(flat_), std::end(flat_), nullptr);
  tags_.clear();
  auto addTable = [&](const THxTagFilters* table) {
    if (table != nullptr) {
      for (const auto& [id, filter] : table->Entries()) {
        // An id found in several tables is computed once, as computeSlot already consults all
        // parties.
        if (tags_.find(id) == tags_.end()) {
          computeSlot(kHtmlStartSlot, id, parser, chain, tags_[id]);
        }
      }
    }
  };
  addTable(parser.TagFilters());
  for (const FilterParty* plugin : chain) {
    addTable(plugin->TagFilters());
  }
  rebuildFlat();
}

}  // namespace mv
