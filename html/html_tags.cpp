/*
 * Keeps a tag's attributes in storage that is reused from one tag to the next. The first count_
 * entries are live; Clear and Assign set that count back to zero, and AddAttribute overwrites an
 * old entry before it grows the list. Lookups by ID scan the live entries in order, so the first
 * duplicate wins, and ID 0 matches nothing.
 */
#include "html/html_tags.h"

void THxTag::Assign(const THxTag& Source) {
  // Only an HTML tag's content is copied as a whole; other sources give their list.
  count_ = 0;
  for (std::size_t i = 0; i < Source.Count(); ++i) {
    AddAttribute(Source[i].Name, Source[i].AttribID).Value = Source[i].Value;
  }
  if (dynamic_cast<const THxHtmlTag*>(&Source) != nullptr) {
    TagID = Source.TagID;
    TagName = Source.TagName;
    TagType = Source.TagType;
  }
}

void THxTag::Clear() {
  count_ = 0;
  TagID = 0;
  TagName.clear();
  TagType = ttStartTag;
}

THxTagAttribute& THxTag::AddAttribute(std::u16string_view name, std::uint32_t attribId) {
  // After a tag with three attributes is cleared, the next three calls reuse its entries.
  if (count_ == attributes_.size()) {
    attributes_.emplace_back();
  }
  THxTagAttribute& a = attributes_[count_++];
  a.Name.clear();  // the entry's buffer kept: an append copies in line
  a.Name.append(name);
  a.Value.clear();
  a.AttribID = attribId;
  return a;
}

std::u16string THxTag::GetAttributeValue(std::uint32_t AttribID) const {
  const THxTagAttribute* attribute = FindAttribute(AttribID);
  return attribute != nullptr ? attribute->Value : std::u16string();
}

const THxTagAttribute* THxTag::FindAttribute(std::uint32_t AttribID) const {
  if (AttribID == 0) {
    return nullptr;
  }
  for (std::size_t i = 0; i < count_; ++i) {
    if (attributes_[i].AttribID == AttribID) {
      return &attributes_[i];
    }
  }
  return nullptr;
}

// Changes an attribute already present; an ID not in the list is ignored, not added.
void THxTag::SetAttributeValue(std::uint32_t AttribID, std::u16string_view Value) {
  if (AttribID == 0) {
    return;
  }
  for (std::size_t i = 0; i < count_; ++i) {
    if (attributes_[i].AttribID == AttribID) {
      attributes_[i].Value.assign(Value);
      return;
    }
  }
}
