#pragma once
// Process-wide registries of tag, attribute and character entity names.
// Filled once at start-up (RegisterHtml...), only read while parsing.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mv {

struct U16Hash {
  using is_transparent = void;
  std::size_t operator()(std::u16string_view s) const noexcept {
    return std::hash<std::u16string_view>()(s);
  }
};

// Name -> id, names compared under Unicode simple case folding.
class HtmlNameRegistry {
public:
  // Inserts the name or moves it to the new id. Id 0 is never registered.
  void Register(std::u16string_view name, std::uint32_t id);
  // 0 when the name is not registered.
  std::uint32_t Find(std::u16string_view name) const;
  std::size_t Count() const { return map_.size(); }
  void Clear();

private:
  std::mutex writeLock_;
  std::unordered_map<std::u16string, std::uint32_t, U16Hash, std::equal_to<>> map_;
};

// Entity name -> replacement text, names compared case-sensitively.
class HtmlEntityRegistry {
public:
  void Register(std::u16string_view name, std::u16string_view value);
  // nullptr when the name is not registered.
  const std::u16string* Find(std::u16string_view name) const;
  std::size_t Count() const { return map_.size(); }
  void Clear();

private:
  std::mutex writeLock_;
  std::unordered_map<std::u16string, std::u16string, U16Hash, std::equal_to<>> map_;
};

}  // namespace mv

mv::HtmlNameRegistry& HtmlTagIds();
mv::HtmlNameRegistry& HtmlAttribIds();
mv::HtmlEntityRegistry& HtmlEntities();

void RegisterHtmlTag(std::u16string_view Name, std::uint32_t ID);
void RegisterHtmlAttribute(std::u16string_view Name, std::uint32_t ID);
void RegisterHtmlTags();
void RegisterHtmlAttributes();
void RegisterHtmlEntities();

// Lookups: 0 (tags, attributes) or nullptr (entities) when not registered.
inline std::uint32_t HtmlTagId(std::u16string_view name) { return HtmlTagIds().Find(name); }
inline std::uint32_t HtmlAttribId(std::u16string_view name) { return HtmlAttribIds().Find(name); }
inline const std::u16string* HtmlEntity(std::u16string_view name) { return HtmlEntities().Find(name); }
