#pragma once
// Visibility filters: per-kind filters of the parser and its plug-ins, per-tag
// start-tag tables, and the answers derived from them for every piece.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "html/html_tags.h"

enum THxHtmlPieceType : std::uint8_t {
  ptNone = 0,
  ptAsp = 1,
  ptCData = 2,
  ptComment = 3,
  ptCustomTag = 4,
  ptDtd = 5,
  ptHtmlPI = 6,
  ptHtmlTag = 7,
  ptPhp = 8,
  ptScript = 9,
  ptSsiTag = 10,
  ptStyle = 11,
  ptText = 12,
  ptTitle = 13,
  ptXmlPI = 14,
};

class THxTagFilters;

namespace mv {

// One slot per piece kind (start tags for the tag kinds) and one per tag kind's end tags.
constexpr int kFilterSlotCount = 17;
constexpr int filterSlot(THxHtmlPieceType kind, bool endTag = false) {
  if (endTag) {
    return kind == ptCustomTag ? 14 : kind == ptHtmlTag ? 15 : 16;
  }
  return int(kind) - 1;
}
constexpr bool isTagKind(THxHtmlPieceType kind) {
  return kind == ptCustomTag || kind == ptHtmlTag || kind == ptSsiTag;
}
constexpr int kHtmlStartSlot = filterSlot(ptHtmlTag);

class TagFiltersListener {
public:
  virtual void TagFiltersEntryChanged(THxTagFilters* table, std::uint32_t id) = 0;
  virtual void TagFiltersDestroyed(THxTagFilters* table) = 0;

protected:
  ~TagFiltersListener() = default;
};

}  // namespace mv

class THxTagFilter {
public:
  THxFilter StartTags() const { return start_; }
  THxFilter EndTags() const { return end_; }
  void SetStartTags(THxFilter Value) { set(Value, end_); }
  void SetEndTags(THxFilter Value) { set(start_, Value); }
  void SetFilter(THxFilter Filter) { set(Filter, Filter); }
  void Assign(const THxTagFilter& Source) { set(Source.start_, Source.end_); }

  // The owner's notification, raised once per change of the pair.
  std::function<void()> OnChange;

private:
  void set(THxFilter start, THxFilter end);
  THxFilter start_ = fiHide;
  THxFilter end_ = fiHide;
};

// Per-tag start-tag filters for HTML tags; attached, not owned, by parsers and plug-ins.
class THxTagFilters {
public:
  THxTagFilters() = default;
  THxTagFilters(const THxTagFilters&) = delete;
  THxTagFilters& operator=(const THxTagFilters&) = delete;
  ~THxTagFilters();

  void SetTagFilter(std::uint32_t TagID, THxFilter Filter);
  void SetTagsFilter(std::initializer_list<std::uint32_t> TagIDs, THxFilter Filter);
  // nullptr when the id has no entry.
  const THxFilter* Find(std::uint32_t TagID) const;
  const std::unordered_map<std::uint32_t, THxFilter>& Entries() const { return entries_; }

  void AddListener(mv::TagFiltersListener* listener);
  void RemoveListener(mv::TagFiltersListener* listener);

private:
  std::unordered_map<std::uint32_t, THxFilter> entries_;
  std::vector<std::pair<mv::TagFiltersListener*, int>> listeners_;
};

namespace mv {

// The filters of one party of a parse: the parser itself or a plug-in.
class FilterParty : public TagFiltersListener {
public:
  FilterParty();
  FilterParty(const FilterParty&) = delete;
  FilterParty& operator=(const FilterParty&) = delete;
  virtual ~FilterParty();

  THxFilter Filter(THxHtmlPieceType kind) const { return kinds_[kind]; }
  void SetFilter(THxHtmlPieceType kind, THxFilter value);

  THxFilter FilterASPs() const { return kinds_[ptAsp]; }
  THxFilter FilterCDataSections() const { return kinds_[ptCData]; }
  THxFilter FilterComments() const { return kinds_[ptComment]; }
  THxFilter FilterDTDs() const { return kinds_[ptDtd]; }
  THxFilter FilterHtmlPIs() const { return kinds_[ptHtmlPI]; }
  THxFilter FilterPHPs() const { return kinds_[ptPhp]; }
  THxFilter FilterScripts() const { return kinds_[ptScript]; }
  THxFilter FilterStyles() const { return kinds_[ptStyle]; }
  THxFilter FilterText() const { return kinds_[ptText]; }
  THxFilter FilterTitles() const { return kinds_[ptTitle]; }
  THxFilter FilterXmlPIs() const { return kinds_[ptXmlPI]; }
  void SetFilterASPs(THxFilter v) { SetFilter(ptAsp, v); }
  void SetFilterCDataSections(THxFilter v) { SetFilter(ptCData, v); }
  void SetFilterComments(THxFilter v) { SetFilter(ptComment, v); }
  void SetFilterDTDs(THxFilter v) { SetFilter(ptDtd, v); }
  void SetFilterHtmlPIs(THxFilter v) { SetFilter(ptHtmlPI, v); }
  void SetFilterPHPs(THxFilter v) { SetFilter(ptPhp, v); }
  void SetFilterScripts(THxFilter v) { SetFilter(ptScript, v); }
  void SetFilterStyles(THxFilter v) { SetFilter(ptStyle, v); }
  void SetFilterText(THxFilter v) { SetFilter(ptText, v); }
  void SetFilterTitles(THxFilter v) { SetFilter(ptTitle, v); }
  void SetFilterXmlPIs(THxFilter v) { SetFilter(ptXmlPI, v); }

  THxTagFilter& FilterCustomTags() { return customTags_; }
  THxTagFilter& FilterHtmlTags() { return htmlTags_; }
  THxTagFilter& FilterSsiTags() { return ssiTags_; }
  const THxTagFilter& FilterCustomTags() const { return customTags_; }
  const THxTagFilter& FilterHtmlTags() const { return htmlTags_; }
  const THxTagFilter& FilterSsiTags() const { return ssiTags_; }
  void SetFilterCustomTags(const THxTagFilter& v) { customTags_.Assign(v); }
  void SetFilterHtmlTags(const THxTagFilter& v) { htmlTags_.Assign(v); }
  void SetFilterSsiTags(const THxTagFilter& v) { ssiTags_.Assign(v); }

  THxTagFilters* TagFilters() const { return table_; }
  void SetTagFilters(THxTagFilters* Value);

  // Effective filter for a slot at kind level, and for an HTML start tag of an id.
  THxFilter SlotFilter(int slot) const;
  THxFilter HtmlStartFilter(std::uint32_t tagId) const;

protected:
  // A kind's filters changed (both slots of a tag kind).
  virtual void FiltersChanged(THxHtmlPieceType kind) = 0;
  // An entry of the attached table changed.
  virtual void TagTableEntryChanged(std::uint32_t id) = 0;
  // The attached table was replaced (either may be nullptr).
  virtual void TagTableReplaced(THxTagFilters* oldTable, THxTagFilters* newTable) = 0;
  // Stops listening to the table; derived destructors call it first.
  void ReleaseTagFilters();

private:
  void TagFiltersEntryChanged(THxTagFilters* table, std::uint32_t id) override;
  void TagFiltersDestroyed(THxTagFilters* table) override;

  THxFilter kinds_[15];
  THxTagFilter customTags_, htmlTags_, ssiTags_;
  THxTagFilters* table_ = nullptr;
};

// What the filters decide for one slot (or one HTML start tag id).
struct PieceAnswers {
  bool show = false;        // initial Show, before the mask
  bool anyListens = false;  // some plug-in listens (or the parser reads without showing)
  std::vector<char> listens;  // per plug-in of the chain, in chain order
};

// Derived state of a parser: recomputed when filters change, looked up per piece.
class VisibilityState {
public:
  using Chain = std::vector<const FilterParty*>;

  VisibilityState() = default;
  // flat_ points into tags_.
  VisibilityState(const VisibilityState&) = delete;
  VisibilityState& operator=(const VisibilityState&) = delete;

  void RecomputeKind(THxHtmlPieceType kind, const FilterParty& parser, const Chain& chain);
  void RecomputeTag(std::uint32_t id, const FilterParty& parser, const Chain& chain);
  void RecomputeAll(const FilterParty& parser, const Chain& chain);

  const PieceAnswers& Slot(int slot) const { return slots_[slot]; }
  // nullptr when no attached table has the id.
  const PieceAnswers* HtmlStartTag(std::uint32_t id) const {
    if (id < kFlatTags) {
      return flat_[id];
    }
    if (tags_.empty()) {
      return nullptr;
    }
    auto it = tags_.find(id);
    return it == tags_.end() ? nullptr : &it->second;
  }
  // Bumped by every recomputation, so a delivery can notice changes made by handlers.
  std::uint64_t Generation() const { return generation_; }

private:
  void computeSlot(int slot, std::uint32_t tagId, const FilterParty& parser, const Chain& chain,
                   PieceAnswers& out);
  // flat_ from tags_ (whose entries stay in place while others come and go).
  void rebuildFlat();
  PieceAnswers slots_[kFilterSlotCount];
  std::unordered_map<std::uint32_t, PieceAnswers> tags_;
  // The entries of the ids below kFlatTags (the registered tags), looked up per tag.
  static constexpr std::uint32_t kFlatTags = 256;
  const PieceAnswers* flat_[kFlatTags] = {};
  std::uint64_t generation_ = 0;
};

}  // namespace mv
