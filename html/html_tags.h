#pragma once
// Tag objects filled by the tokenizer for every tag piece, and the filter values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum THxTagType : std::uint8_t { ttStartTag = 0, ttEndTag = 1, ttEmptyElementTag = 2 };

// What a party asks for a piece kind.
enum THxFilter : std::uint8_t { fiHide = 0, fiShowHidden = 1, fiShowShown = 2, fiShowLocal = 3, fiShow = 4 };

struct THxTagAttribute {
  std::u16string Name;   // as written
  std::u16string Value;  // references decoded
  std::uint32_t AttribID = 0;
};

class THxTag {
public:
  virtual ~THxTag() = default;

  virtual void Assign(const THxTag& Source);
  virtual void Clear();

  std::uint32_t TagID = 0;
  std::u16string TagName;
  THxTagType TagType = ttStartTag;

  // The attribute list, in order of appearance.
  std::size_t Count() const { return count_; }
  THxTagAttribute& operator[](std::size_t i) { return attributes_[i]; }
  const THxTagAttribute& operator[](std::size_t i) const { return attributes_[i]; }
  THxTagAttribute& AddAttribute(std::u16string_view name, std::uint32_t attribId);
  void ClearAttributes() { count_ = 0; }

  // Value of the first attribute with the id; empty when none.
  std::u16string GetAttributeValue(std::uint32_t AttribID) const;
  // The first attribute with the id, read in place; nullptr when none.
  const THxTagAttribute* FindAttribute(std::uint32_t AttribID) const;
  // Sets the first attribute with the id; does nothing when none.
  void SetAttributeValue(std::uint32_t AttribID, std::u16string_view Value);

private:
  // Entries past count_ are kept so their strings' storage is reused.
  std::vector<THxTagAttribute> attributes_;
  std::size_t count_ = 0;
};

class THxHtmlTag : public THxTag {
public:
  // Takes the first HTML tag (start or end) of S; clears the tag when S has none.
  void SetAsString(const std::u16string& S);
};

class THxCustomTag : public THxTag {};
class THxSsiTag : public THxTag {};
