#pragma once
// Process-wide registries of tag, attribute and character entity names.
// Filled once at start-up (RegisterHtml...), only read while parsing.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "html/case_fold_table.h"

namespace mv {

// An open-addressing table from names to values. With Fold, names compare under
// Unicode simple case folding (keys are stored folded); otherwise exactly.
template <bool Fold, class Value>
class NameTable {
public:
  // Inserts the name or replaces its value.
  void Insert(std::u16string_view name, const Value& value) {
    std::lock_guard<std::mutex> guard(writeLock_);
    if ((count_ + 1) * 2 > slots_.size()) {
      grow();
    }
    std::u16string key(name);
    if constexpr (Fold) {
      for (char16_t& c : key) {
        c = foldCase(c);
      }
    }
    const std::uint32_t hash = hashOf(key);
    std::size_t i = hash & (slots_.size() - 1);
    while (slots_[i].used) {
      if (slots_[i].hash == hash && slots_[i].key == key) {
        slots_[i].value = value;
        return;
      }
      i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i] = Slot{std::move(key), value, hash, true};
    ++count_;
    rebuildShort();
  }

  // nullptr when the name is not registered.
  const Value* Find(std::u16string_view name) const {
    if (count_ == 0) {
      return nullptr;
    }
    if (name.size() - 1 < 4) {
      const auto length = static_cast<std::uint32_t>(name.size());
      const std::uint64_t word = Fold ? foldShort(name) : tailWord(name.data(), length);
      const std::size_t mask = short_.size() - 1;
      for (std::size_t i = shortIndex(word, length, mask); short_[i].length != 0; i = (i + 1) & mask) {
        if (short_[i].word == word && short_[i].length == length) {
          return &slots_[short_[i].slot].value;
        }
      }
      return nullptr;
    }
    char16_t small[64];
    std::u16string large;
    const char16_t* key = name.data();
    std::uint32_t hash;
    if constexpr (Fold) {
      char16_t* folded = small;
      if (name.size() > std::size(small)) {
        large.resize(name.size());
        folded = large.data();
      }
      hash = foldAndHash(name, folded);
      key = folded;
    } else {
      hash = hashOf(name);
    }
    const std::u16string_view view(key, name.size());
    std::size_t i = hash & (slots_.size() - 1);
    while (slots_[i].used) {
      if (slots_[i].hash == hash && slots_[i].key == view) {
        return &slots_[i].value;
      }
      i = (i + 1) & (slots_.size() - 1);
    }
    return nullptr;
  }

  std::size_t Count() const { return count_; }

  void Clear() {
    std::lock_guard<std::mutex> guard(writeLock_);
    slots_.clear();
    short_.clear();
    count_ = 0;
  }

private:
  struct Slot {
    std::u16string key;
    Value value{};
    std::uint32_t hash = 0;
    bool used = false;
  };

  // Four code units at a time: a multiply and a shift per group.
  static std::uint64_t mixWord(std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
  }
  static std::uint32_t finish(std::uint64_t h) {
    h *= 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }
  // The last group, short of four units: zeros fill it.
  static std::uint64_t tailWord(const char16_t* s, std::size_t n) {
    std::uint64_t w = 0;
    for (std::size_t k = 0; k < n; ++k) w |= std::uint64_t(s[k]) << (16 * k);
    return w;
  }
  static std::uint32_t hashOf(std::u16string_view s) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    std::size_t i = 0;
    for (; i + 4 <= s.size(); i += 4) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, sizeof w);
      h = mixWord(h, w);
    }
    if (i < s.size()) h = mixWord(h, tailWord(s.data() + i, s.size() - i));
    return finish(h);
  }
  // Four units, all ASCII.
  static bool isAsciiWord(std::uint64_t w) { return (w & 0xFF80FF80FF80FF80ull) == 0; }
  // Four ASCII units folded at once: bit 5 added to the upper-case letters (per
  // unit, bit 7 of u + 0x3F says u >= 'A', of u + 0x25 says u > 'Z').
  static std::uint64_t foldAsciiWord(std::uint64_t w) {
    return w | ((w + 0x003F003F003F003Full) & ~(w + 0x0025002500250025ull) & 0x0080008000800080ull) >> 2;
  }
  // Folds name into out and returns hashOf(out): groups of four ASCII units fold
  // at once (bit 5 added to the upper-case letters), others one unit at a time.
  static std::uint32_t foldAndHash(std::u16string_view name, char16_t* out) {
    const std::size_t n = name.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      std::uint64_t w;
      std::memcpy(&w, name.data() + i, sizeof w);
      if (isAsciiWord(w)) {
        w = foldAsciiWord(w);
        std::memcpy(out + i, &w, sizeof w);
      } else {
        for (std::size_t k = i; k < i + 4; ++k) out[k] = foldCase(name[k]);
        std::memcpy(&w, out + i, sizeof w);
      }
      h = mixWord(h, w);
    }
    if (i < n) {
      for (std::size_t k = i; k < n; ++k) out[k] = foldCase(name[k]);
      h = mixWord(h, tailWord(out + i, n - i));
    }
    return finish(h);
  }

  // The folded units of a name of one to four units as one word, zeros after.
  static std::uint64_t foldShort(std::u16string_view name) {
    const std::uint64_t w = tailWord(name.data(), name.size());
    if (isAsciiWord(w)) return foldAsciiWord(w);
    char16_t folded[4];
    for (std::size_t k = 0; k < name.size(); ++k) folded[k] = foldCase(name[k]);
    return tailWord(folded, name.size());
  }
  static std::size_t shortIndex(std::uint64_t word, std::uint32_t length, std::size_t mask) {
    return static_cast<std::size_t>(((word + length) * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  }
  // Names of up to four units again, in a compact table keyed by their (folded)
  // units as one word: one multiply and a probe or two find them.
  void rebuildShort() {
    short_.assign(slots_.size(), ShortSlot{});
    const std::size_t mask = short_.size() - 1;
    for (std::size_t s = 0; s < slots_.size(); ++s) {
      const std::u16string& key = slots_[s].key;
      if (!slots_[s].used || key.empty() || key.size() > 4) continue;
      const auto length = static_cast<std::uint32_t>(key.size());
      const std::uint64_t word = tailWord(key.data(), length);
      std::size_t i = shortIndex(word, length, mask);
      while (short_[i].length != 0) i = (i + 1) & mask;
      short_[i] = ShortSlot{word, length, static_cast<std::uint32_t>(s)};
    }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{});
    for (Slot& s : old) {
      if (s.used) {
        std::size_t i = s.hash & (slots_.size() - 1);
        while (slots_[i].used) {
          i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = std::move(s);
      }
    }
  }

  struct ShortSlot {
    std::uint64_t word = 0;
    std::uint32_t length = 0;  // 0: free
    std::uint32_t slot = 0;    // in slots_
  };

  std::mutex writeLock_;
  std::vector<Slot> slots_;
  std::vector<ShortSlot> short_;
  std::size_t count_ = 0;
};

// Name -> id, names compared under Unicode simple case folding. Id 0 is never
// registered; a name that is not registered has id 0.
class HtmlNameRegistry {
public:
  // Inserts the name or moves it to the new id.
  void Register(std::u16string_view name, std::uint32_t id) {
    if (id != 0) {
      table_.Insert(name, id);
    }
  }
  std::uint32_t Find(std::u16string_view name) const {
    const std::uint32_t* id = table_.Find(name);
    return id != nullptr ? *id : 0;
  }
  std::size_t Count() const { return table_.Count(); }
  void Clear() { table_.Clear(); }

private:
  NameTable<true, std::uint32_t> table_;
};

// Entity name -> replacement text, names compared case-sensitively.
class HtmlEntityRegistry {
public:
  void Register(std::u16string_view name, std::u16string_view value) { table_.Insert(name, std::u16string(value)); }
  // nullptr when the name is not registered.
  const std::u16string* Find(std::u16string_view name) const { return table_.Find(name); }
  std::size_t Count() const { return table_.Count(); }
  void Clear() { table_.Clear(); }

private:
  NameTable<false, std::u16string> table_;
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
