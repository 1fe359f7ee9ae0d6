/*
 * Emulates a registry: a tree of keys and typed values per hive, held in memory and saved as one
 * REGEDIT4 text file each. The reading and writing methods lock mutex_, normalise the key path and
 * call current(), which reads the file again if its stamp has changed. Lookups use paths folded to
 * lower case, while the first spelling is kept for output. Writers check requireWritable(), alter
 * the KeyMap and call changed(), which saves at once or, while a Batch is open, leaves it to
 * endBatch(). Lines the parser cannot read are kept and written back.
 */
#include "platform/registry_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <utility>

#include "foundation/ansi.h"
#include "foundation/mem_ini.h"
#include "platform/file_layer.h"
#include "platform/user_folders.h"

namespace mv {
namespace {

std::string normalizeKey(std::string_view key) {
  std::string out;
  size_t i = 0;
  while (i < key.size()) {
    size_t j = key.find('\\', i);
    if (j == std::string_view::npos) j = key.size();
    if (j > i) {
      if (!out.empty()) out += '\\';
      out.append(key.substr(i, j - i));
    }
    i = j + 1;
  }
  return out;
}

// Low byte first: 0x12345678 is stored as 78 56 34 12. dwordOf() undoes it by starting at the last
// byte.
std::string dwordBytes(uint32_t n) {
  return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
          static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
}

uint32_t dwordOf(std::string_view data) {
  uint32_t n = 0;
  for (size_t i = data.size(); i-- > 0;) n = (n << 8) | static_cast<unsigned char>(data[i]);
  return n;
}

void requireKey(std::string_view path) {
  if (path.empty()) throw ERegistryError("Invalid registry key name");
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // A backslash is put before these two only, so C:\a is written as C:\\a and readQuoted() takes
    // the extra one away.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string hexBytes(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    auto b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool hasControl(std::string_view s) {
  // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and so as
  // control characters.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Reads a quoted text at s[i] (s[i] == '"'); i ends after the closing quote.
bool readQuoted(std::string_view s, size_t& i, std::string& out) {
  out.clear();
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      // The character after a backslash is taken as it is, so \" does not end the text and \n is
      // just n.
      out += s[++i];
    } else if (c == '"') {
      ++i;
      return true;
    } else {
      out += c;
    }
  }
  return false;
}

// Reads bytes of one or two digits between commas: 1,af gives 01 and AF. Blanks are skipped even
// between digits, and empty items add nothing. On false, out may hold the bytes read so far, so
// the caller has to drop it.
bool parseHexList(std::string_view s, std::string& out) {
  out.clear();
  std::string cur;
  auto flush = [&]() -> bool {
    if (cur.empty()) return true;
    if (cur.size() > 2) return false;
    out += static_cast<char>(std::strtoul(cur.c_str(), nullptr, 16));
    cur.clear();
    return true;
  };
  for (char c : s) {
    if (c == ',') {
      if (!flush()) return false;
    } else if (std::isxdigit(static_cast<unsigned char>(c))) {
      cur += c;
    } else if (c != ' ' && c != '\t') {
      return false;
    }
  }
  return flush();
}

bool parseData(std::string_view d, RegistryStore::Value& v) {
  if (!d.empty() && d.front() == '"') {
    size_t i = 0;
    if (!readQuoted(d, i, v.data)) return false;
    v.type = RegSz;
    return true;
  }
  if (d.substr(0, 6) == "dword:") {
    // The digits are checked first because strtoul() would also take blanks, a sign or 0x; eight
    // of them are the most that 32 bits hold.
    std::string hex(d.substr(6));
    if (hex.empty() || hex.size() > 8 ||
        !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return false;
    uint32_t n = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    v.type = RegDword;
    v.data = dwordBytes(n);
    return true;
  }
  if (d.substr(0, 4) == "hex:") {
    v.type = RegBinary;
    return parseHexList(d.substr(4), v.data);
  }
  if (d.substr(0, 4) == "hex(") {
    size_t close = d.find("):");
    if (close == std::string_view::npos) return false;
    int32_t t = 0;
    // formatValue() writes the type number in hex, type 16 as hex(10):, and the "$" is put in
    // front for parseInt32(). Refusing negatives keeps the cast from changing the number.
    if (!parseInt32("$" + std::string(d.substr(4, close - 4)), t) || t < 0) return false;
    v.type = static_cast<uint32_t>(t);
    if (!parseHexList(d.substr(close + 2), v.data)) return false;
    // Texts written in hex carry their closing zero.
    if ((v.type == RegSz || v.type == RegExpandSz) && !v.data.empty() && v.data.back() == '\0')
      v.data.pop_back();
    return true;
  }
  return false;
}

// Picks the readable form when the value survives it. Text with control characters goes out as
// hex, since a line break inside quotes would split the line for parseInto(), and a RegDword that
// is not four bytes long keeps its bytes in the general hex form.
std::string formatValue(const RegistryStore::Value& v) {
  std::string line = v.name.empty() ? std::string("@") : quote(v.name);
  line += '=';
  if (v.type == RegSz && !hasControl(v.data)) {
    line += quote(v.data);
  } else if (v.type == RegDword && v.data.size() == 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", dwordOf(v.data));
    line += buf;
  } else if (v.type == RegBinary) {
    line += "hex:" + hexBytes(v.data);
  } else {
    std::string data = v.data;
    // parseData() removes exactly one zero again, so text that itself ends in a zero comes back
    // whole.
    if (v.type == RegSz || v.type == RegExpandSz) data += '\0';
    char buf[16];
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    line += buf + hexBytes(data);
  }
  return line;
}

// Key order of the hive files: level by level (a key right before the keys below
// it), on paths folded to lower case. The level separator ranks below every other
// character but NUL, so the keys below a key are the run right after it that
// starts with its path and the separator.
int rank(unsigned char c) { return c == '\\' ? 1 : c == 0 ? 0 : c + 1; }

// Compares paths that are already folded; it does not fold them itself. In plain byte order "a b"
// would come between "a" and "a\b", as a space sorts before a backslash. Here the order is a, a\b,
// a b, which keeps a key and those below it in one run.
struct LevelOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const int x = rank(static_cast<unsigned char>(a[i])), y = rank(static_cast<unsigned char>(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

using Value = RegistryStore::Value;

// byName must hold the index of each parsed value and nothing for unparsed lines, which are marked
// by a non-empty unparsed field. Pointers from find() last only until values grows or shrinks.
struct KeyEntry {
  std::string path;           // as first written
  std::vector<Value> values;  // values and unparsed lines in file order
  std::unordered_map<std::string, size_t> byName;  // folded name -> index in values

  Value* find(std::string_view name) {
    auto it = byName.find(asciiLower(name));
    return it == byName.end() ? nullptr : &values[it->second];
  }
  // A value read from a file: a repeated name replaces the earlier value.
  void add(Value v) {
    if (v.unparsed.empty()) {
      // values.size() is the index the new value gets from push_back below. With a name seen
      // before, the later data take the earlier one's place in the order.
      auto [it, fresh] = byName.try_emplace(asciiLower(v.name), values.size());
      if (!fresh) {
        values[it->second] = std::move(v);
        return;
      }
    }
    values.push_back(std::move(v));
  }
  void keep(std::string line) { values.push_back(Value{{}, RegNone, {}, std::move(line)}); }
  bool erase(std::string_view name) {
    auto it = byName.find(asciiLower(name));
    if (it == byName.end()) return false;
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
    // Values behind the erased one move down by one, so the old indexes are wrong: with three
    // values and the second gone, the third moves from 2 to 1.
    byName.clear();
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i].unparsed.empty()) byName.emplace(asciiLower(values[i].name), i);
    return true;
  }
};

// Folded path -> key; "" holds the lines outside any key.
using KeyMap = std::map<std::string, KeyEntry, LevelOrder>;

KeyEntry* findKey(KeyMap& keys, std::string_view path) {
  auto it = keys.find(asciiLower(path));
  return it == keys.end() ? nullptr : &it->second;
}

KeyEntry& findOrAddKey(KeyMap& keys, const std::string& path) {
  // Every level exists on its own, as in the registry.
  const std::string folded = asciiLower(path);
  // For A\B\C this adds A, A\B and A\B\C in turn and returns the last; levels already there keep
  // their spelling and values. The path must be normalised and not empty. Cutting both strings at
  // the same offset relies on folding keeping the length.
  KeyEntry* entry = nullptr;
  size_t end = 0;
  while (end != std::string::npos) {
    end = path.find('\\', end + 1);
    const size_t n = end == std::string::npos ? path.size() : end;
    entry = &keys.try_emplace(folded.substr(0, n), KeyEntry{path.substr(0, n), {}, {}}).first->second;
  }
  return *entry;
}

KeyEntry& outsideKeys(KeyMap& keys) { return keys.try_emplace(std::string(), KeyEntry{}).first->second; }

// The keys strictly below the key folded.
template <class Map, class Fn>
void forEachBelow(Map& keys, const std::string& folded, Fn fn) {
  // The closing separator keeps App2 out of the run below App. lower_bound() lands on the first
  // key below, and fn returns the iterator to go on from, so it may erase the one it was given.
  const std::string prefix = folded + '\\';
  for (auto it = keys.lower_bound(prefix); it != keys.end() && it->first.starts_with(prefix);) it = fn(it);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

bool parseValueLine(std::string_view line, Value& v) {
  size_t i = 0;
  if (line[0] == '@') {
    i = 1;
  } else if (line[0] == '"') {
    if (!readQuoted(line, i, v.name)) return false;
  } else {
    return false;
  }
  if (i >= line.size() || line[i] != '=') return false;
  return parseData(line.substr(i + 1), v);
}

void parseInto(KeyMap& keys, std::string_view text) {
  KeyEntry* cur = nullptr;  // none: outside any key
  bool first = true;        // the first line may be the "REGEDIT4" header
  // One line (a continued hex list joined) and its lines as they were.
  auto take = [&](std::string_view line, std::string raw) {
    if (line.empty()) return;
    // exchange() clears first at the first line that is not blank, whatever it holds; a REGEDIT4
    // further down is kept like other unreadable lines.
    if (std::exchange(first, false) && line == "REGEDIT4") return;
    if (line.front() == '[') {
      // Until a usable header is found, lines belong to no key. [-HKEY_CURRENT_USER\A] and a
      // header with only a hive name are kept outside the keys, and so are the lines under them.
      cur = nullptr;
      if (line.back() == ']' && line.size() >= 3 && line[1] != '-') {
        const std::string_view full = line.substr(1, line.size() - 2);
        // The part before the first backslash, the hive name, is dropped, and appendKey() writes
        // one again: [HKEY_CURRENT_USER\A\B] gives A\B.
        const size_t slash = full.find('\\');
        const std::string path = normalizeKey(slash == std::string_view::npos ? "" : full.substr(slash + 1));
        if (!path.empty()) {
          cur = &findOrAddKey(keys, path);
          return;
        }
      }
      outsideKeys(keys).keep(std::move(raw));
      return;
    }
    if (!cur) {
      outsideKeys(keys).keep(std::move(raw));
      return;
    }
    Value v;
    if (parseValueLine(line, v)) cur->add(std::move(v));
    else cur->keep(std::move(raw));
  };
  // A hex list goes on over lines that end with a backslash; an empty line or the
  // end of the text ends it.
  std::string joined, joinedRaw;
  bool continued = false;
  auto endList = [&] {
    continued = false;
    take(joined, std::move(joinedRaw));
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view raw = text.substr(pos, eol - pos);
    pos = eol + 1;
    const std::string_view line = trimmed(raw);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (continued) {
      if (line.empty()) {
        endList();
        continue;
      }
      joined += line;
      joinedRaw += "\r\n";
      joinedRaw += raw;
      if (joined.back() == '\\') joined.pop_back();
      else endList();
      continue;
    }
    // Only a line with =hex is continued; another that ends in a backslash stands alone.
    if (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string_view::npos) {
      continued = true;
      joined.assign(line.substr(0, line.size() - 1));
      joinedRaw.assign(raw);
      continue;
    }
    take(line, std::string(raw));
  }
  if (continued) endList();
}

void appendKey(std::string& out, RegistryHive hive, const std::string& path, const std::vector<Value>& values) {
  if (!path.empty()) {
    out += "\r\n[";
    out += RegistryStore::hiveName(hive);
    out += '\\';
    out += path;
    out += "]\r\n";
  }
  for (const Value& v : values) {
    if (v.unparsed.empty()) {
      out += formatValue(v);
      out += "\r\n";
      continue;
    }
    out += v.unparsed;
    out += "\r\n";
    // A kept line that ends like a continued hex list gets an empty line after it,
    // so that it does not run on into the next one when read again.
    const size_t last = v.unparsed.rfind('\n');
    const std::string_view tail = trimmed(std::string_view(v.unparsed).substr(last == std::string::npos ? 0 : last + 1));
    if (!tail.empty() && tail.back() == '\\') out += "\r\n";
  }
}

std::string formatKeys(RegistryHive hive, const KeyMap& keys) {
  std::string out = "REGEDIT4\r\n";
  for (const auto& [folded, k] : keys) appendKey(out, hive, k.path, k.values);
  return out;
}

}  // namespace

struct RegistryStore::Hive {
  KeyMap keys;
  bool loaded = false;
  bool dirty = false;                // changed in memory, not written yet
  std::optional<FileStamp> stamp;    // of the file as read or written; none: no file
  std::optional<FileStatus> status;  // of the file now
  void drop() {
    keys.clear();
    loaded = false;
    dirty = false;
  }
};

RegistryStore::RegistryStore(std::string folderUtf8, FileLayer* files)
    : folder_(std::move(folderUtf8)), files_(files ? *files : systemFileLayer()) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
  for (auto& h : hives_) h = std::make_unique<Hive>();
}

RegistryStore::~RegistryStore() = default;

std::string RegistryStore::defaultFolder() {
  const char* dir = std::getenv("MIRRAVANE_REGISTRY_DIR");
  if (dir && *dir) return dir;
  return applicationDataFolder() + "/Mirravane/registry";
}

RegistryStore& RegistryStore::user() {
  static RegistryStore store(defaultFolder());
  return store;
}

const char* RegistryStore::hiveName(RegistryHive hive) {
  switch (hive) {
    case RegistryHive::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case RegistryHive::CurrentUser: return "HKEY_CURRENT_USER";
    case RegistryHive::LocalMachine: return "HKEY_LOCAL_MACHINE";
  }
  return "";
}

std::string RegistryStore::hiveFile(RegistryHive hive) const {
  return folder_ + "/" + hiveName(hive) + ".reg";
}

std::vector<RegistryStore::Key> RegistryStore::parse(std::string_view text) {
  KeyMap keys;
  parseInto(keys, text);
  std::vector<Key> out;
  out.reserve(keys.size());
  for (auto& [folded, k] : keys) out.push_back(Key{std::move(k.path), std::move(k.values)});
  return out;
}

std::string RegistryStore::format(RegistryHive hive, std::vector<Key> keys) {
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Key& a, const Key& b) { return LevelOrder()(asciiLower(a.path), asciiLower(b.path)); });
  std::string out = "REGEDIT4\r\n";
  for (const auto& k : keys) appendKey(out, hive, k.path, k.values);
  return out;
}

// Gives the hive as it should be seen now; the caller must hold mutex_. The status is asked for on
// each call, even with unwritten changes, because requireWritable() goes by it.
RegistryStore::Hive& RegistryStore::current(RegistryHive hive) const {
  Hive& h = *hives_[static_cast<int>(hive)];
  const std::string file = hiveFile(hive);
  try {
    h.status = files_.status(file);
    // With no file now, the hive is unchanged only if there was none last time either. A file that
    // appeared, vanished or got another stamp is read again.
    const bool unchanged = h.status ? h.stamp && *h.stamp == h.status->stamp : !h.stamp;
    // Unwritten changes win over the file; otherwise the file as it is now.
    if (h.loaded && (h.dirty || unchanged)) return h;
    h.drop();
    std::optional<FileContent> content = files_.read(file);
    if (content) parseInto(h.keys, content->bytes);
    // Taken from the read and not from the status above, as the file may have been replaced
    // between the two.
    h.stamp = content ? std::optional(content->stamp) : std::nullopt;
    h.loaded = true;
  } catch (const ESystemError& e) {
    // Unwritten changes of an open batch go too, and the next call starts from the file.
    h.drop();
    throw ERegistryError(e.what());
  }
  return h;
}

void RegistryStore::requireWritable(RegistryHive hive, const Hive& h) const {
  // Denied when the file has no write bit for anyone: 0444 is refused, 0600 passes. A hive without
  // a file may be written.
  if (h.status && (h.status->mode & 0222) == 0)
    throw ERegistryError(std::string("Access to ") + hiveName(hive) + " is denied");
}

void RegistryStore::changed(RegistryHive hive) {
  hives_[static_cast<int>(hive)]->dirty = true;
  if (batches_ == 0) flush(hive);
}

void RegistryStore::flush(RegistryHive hive) {
  Hive& h = *hives_[static_cast<int>(hive)];
  if (!h.dirty) return;
  try {
    files_.makeFolder(folder_);
    // Keeping the stamp of our own write lets the next current() see the file as unchanged and
    // skip a reload.
    h.stamp = files_.write(hiveFile(hive), formatKeys(hive, h.keys), 0600);
    h.dirty = false;
  } catch (const ESystemError& e) {
    // What is on disk is the hive now.
    h.drop();
    throw ERegistryError(e.what());
  }
}

void RegistryStore::endBatch(bool report) {
  std::lock_guard lock(mutex_);
  // Batches may overlap or nest, and only the last to end writes. With two open, the first
  // commit() returns with nothing written yet.
  if (--batches_ > 0) return;
  std::optional<ERegistryError> failure;
  for (RegistryHive hive : {RegistryHive::ClassesRoot, RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
    try {
      flush(hive);
    } catch (const ERegistryError& e) {
      if (!failure) failure = e;
    }
  }
  if (failure && report) throw *failure;
}

RegistryStore::Batch::Batch(RegistryStore& store) : store_(&store) {
  std::lock_guard lock(store.mutex_);
  ++store.batches_;
}

// Leaving the scope without commit() still writes the changes, also when an exception is passing;
// nothing is rolled back.
RegistryStore::Batch::~Batch() {
  if (!store_) return;
  try {
    store_->endBatch(false);
  } catch (...) {
    // Never from a destructor; commit() reports.
  }
}

void RegistryStore::Batch::commit() {
  if (!store_) return;
  // Cleared before endBatch() can throw, so that the destructor does not end the batch a second
  // time.
  RegistryStore* store = std::exchange(store_, nullptr);
  store->endBatch(true);
}

std::string RegistryStore::readError(RegistryHive hive) const {
  std::lock_guard lock(mutex_);
  try {
    (void)current(hive);
  } catch (const ERegistryError& e) {
    return e.what();
  }
  return {};
}

bool RegistryStore::keyExists(RegistryHive hive, std::string_view key) const {
  std::lock_guard lock(mutex_);
  // Loaded even for the root, so an unreadable hive throws instead of answering true.
  KeyMap& keys = current(hive).keys;
  const std::string path = normalizeKey(key);
  return path.empty() || findKey(keys, path) != nullptr;
}

void RegistryStore::createKey(RegistryHive hive, std::string_view key) {
  std::lock_guard lock(mutex_);
  const std::string path = normalizeKey(key);
  requireKey(path);
  Hive& h = current(hive);
  // Comes before requireWritable(), so asking for a key that exists works on a read-only hive.
  if (findKey(h.keys, path)) return;
  requireWritable(hive, h);
  findOrAddKey(h.keys, path);
  changed(hive);
}

bool RegistryStore::deleteKey(RegistryHive hive, std::string_view key) {
  std::lock_guard lock(mutex_);
  const std::string path = normalizeKey(key);
  requireKey(path);
  Hive& h = current(hive);
  if (!findKey(h.keys, path)) return false;
  requireWritable(hive, h);
  KeyMap& keys = h.keys;
  const std::string folded = asciiLower(path);
  keys.erase(folded);
  forEachBelow(keys, folded, [&](KeyMap::iterator it) { return keys.erase(it); });
  changed(hive);
  return true;
}

std::vector<std::string> RegistryStore::subKeyNames(RegistryHive hive, std::string_view key) const {
  std::lock_guard lock(mutex_);
  KeyMap& keys = current(hive).keys;
  const std::string path = normalizeKey(key);
  std::vector<std::string> names;
  if (path.empty()) {
    for (const auto& [folded, k] : keys)
      if (!k.path.empty() && k.path.find('\\') == std::string::npos) names.push_back(k.path);
    return names;
  }
  forEachBelow(keys, asciiLower(path), [&](KeyMap::iterator it) {
    // Below A, the entries A\B and A\B\C leave B and B\C; only B has no separator and is a direct
    // subkey. Cutting by path.size() works because folding keeps the length.
    const std::string_view rest = std::string_view(it->second.path).substr(path.size() + 1);
    if (rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
    return std::next(it);
  });
  return names;
}

std::vector<std::string> RegistryStore::valueNames(RegistryHive hive, std::string_view key) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  // An unknown key gives an empty list. The default value is listed as an empty name, and kept
  // lines are left out.
  if (const KeyEntry* k = findKey(current(hive).keys, normalizeKey(key)))
    for (const auto& v : k->values)
      if (v.unparsed.empty()) names.push_back(v.name);
  return names;
}

std::optional<RegistryStore::Value> RegistryStore::findValue(RegistryHive hive, std::string_view key,
                                                             std::string_view name) const {
  std::lock_guard lock(mutex_);
  KeyEntry* k = findKey(current(hive).keys, normalizeKey(key));
  if (!k) return std::nullopt;
  if (const Value* v = k->find(name)) return *v;
  return std::nullopt;
}

bool RegistryStore::valueExists(RegistryHive hive, std::string_view key, std::string_view name) const {
  return findValue(hive, key, name).has_value();
}

std::optional<uint32_t> RegistryStore::valueType(RegistryHive hive, std::string_view key,
                                                 std::string_view name) const {
  auto v = findValue(hive, key, name);
  if (!v) return std::nullopt;
  return v->type;
}

std::optional<std::string> RegistryStore::readString(RegistryHive hive, std::string_view key,
                                                     std::string_view name) const {
  auto v = findValue(hive, key, name);
  if (!v || (v->type != RegSz && v->type != RegExpandSz)) return std::nullopt;
  return v->data;
}

std::optional<uint32_t> RegistryStore::readDword(RegistryHive hive, std::string_view key,
                                                 std::string_view name) const {
  auto v = findValue(hive, key, name);
  if (!v || v->type != RegDword || v->data.size() != 4) return std::nullopt;
  return dwordOf(v->data);
}

std::optional<std::string> RegistryStore::readBinary(RegistryHive hive, std::string_view key,
                                                     std::string_view name) const {
  auto v = findValue(hive, key, name);
  if (!v || v->type != RegBinary) return std::nullopt;
  return v->data;
}

void RegistryStore::writeValue(RegistryHive hive, std::string_view key, Value value) {
  std::lock_guard lock(mutex_);
  const std::string path = normalizeKey(key);
  requireKey(path);
  Hive& h = current(hive);
  // Writing what is already there changes nothing: no file is written, and a read-only hive raises
  // no error.
  if (KeyEntry* k = findKey(h.keys, path))
    if (const Value* v = k->find(value.name); v && v->type == value.type && v->data == value.data) return;
  requireWritable(hive, h);
  KeyEntry& k = findOrAddKey(h.keys, path);
  if (Value* v = k.find(value.name)) {
    // Only type and data change, so the value keeps its place and the spelling of its name.
    v->type = value.type;
    v->data = std::move(value.data);
  } else {
    k.add(std::move(value));
  }
  changed(hive);
}
void RegistryStore::writeString(RegistryHive hive, std::string_view key, std::string_view name,
                                std::string_view value) {
  writeValue(hive, key, Value{std::string(name), RegSz, std::string(value), {}});
}

void RegistryStore::writeDword(RegistryHive hive, std::string_view key, std::string_view name,
                               uint32_t n) {
  writeValue(hive, key, Value{std::string(name), RegDword, dwordBytes(n), {}});
}

void RegistryStore::writeBinary(RegistryHive hive, std::string_view key, std::string_view name,
                                std::string_view bytes) {
  writeValue(hive, key, Value{std::string(name), RegBinary, std::string(bytes), {}});
}

bool RegistryStore::deleteValue(RegistryHive hive, std::string_view key, std::string_view name) {
  std::lock_guard lock(mutex_);
  const std::string path = normalizeKey(key);
  Hive& h = current(hive);
  // No requireKey() is needed: the root finds at most the lines outside the keys, which have no
  // names, and the result is false.
  KeyEntry* k = findKey(h.keys, path);
  if (!k || !k->find(name)) return false;
  requireWritable(hive, h);
  k->erase(name);
  changed(hive);
  return true;
}

}  // namespace mv
