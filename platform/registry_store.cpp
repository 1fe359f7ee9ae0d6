#include "platform/registry_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/ansi.h"
#include "foundation/mem_ini.h"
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

bool sameKey(std::string_view a, std::string_view b) { return sameTextAscii(a, b); }

std::string dwordBytes(uint32_t n) {
  return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
          static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
}

uint32_t dwordOf(std::string_view data) {
  uint32_t n = 0;
  for (size_t i = data.size(); i-- > 0;) n = (n << 8) | static_cast<unsigned char>(data[i]);
  return n;
}

// a is b itself or a key below b.
bool isAtOrBelow(std::string_view a, std::string_view b) {
  if (b.empty()) return true;
  if (a.size() < b.size() || !sameKey(a.substr(0, b.size()), b)) return false;
  return a.size() == b.size() || a[b.size()] == '\\';
}

using Keys = std::vector<RegistryStore::Key>;

RegistryStore::Key* findKey(Keys& keys, std::string_view path) {
  for (auto& k : keys)
    if (sameKey(k.path, path)) return &k;
  return nullptr;
}

RegistryStore::Key& findOrAddKey(Keys& keys, const std::string& path) {
  // Every level exists on its own, as in the registry.
  size_t pos = 0;
  while (true) {
    size_t next = path.find('\\', pos);
    std::string level = path.substr(0, next);
    if (!findKey(keys, level)) keys.push_back(RegistryStore::Key{level, {}});
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return *findKey(keys, path);
}

void requireKey(std::string_view path) {
  if (path.empty()) throw ERegistryError("Invalid registry key name");
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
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
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Reads a quoted text at s[i] (s[i] == '"'); i ends after the closing quote.
bool readQuoted(std::string_view s, size_t& i, std::string& out) {
  out.clear();
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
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
    if (v.type == RegSz || v.type == RegExpandSz) data += '\0';
    char buf[16];
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    line += buf + hexBytes(data);
  }
  return line;
}

}  // namespace

RegistryStore::RegistryStore(std::string folderUtf8) : folder_(std::move(folderUtf8)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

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
  Keys keys;
  Key* cur = nullptr;
  std::string pending;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string line(text.substr(pos, eol - pos));
    pos = eol + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    size_t lead = line.find_first_not_of(" \t");
    line = lead == std::string::npos ? std::string() : line.substr(lead);
    // A hex list goes on over lines that end with "\".
    if (!pending.empty()) {
      line = pending + line;
      pending.clear();
    }
    if (!line.empty() && line.back() == '\\' && line.find("=hex") != std::string::npos) {
      line.pop_back();
      pending = line;
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      cur = nullptr;
      if (line.back() != ']' || line.size() < 3 || line[1] == '-') continue;
      std::string full = line.substr(1, line.size() - 2);
      size_t slash = full.find('\\');
      std::string path = normalizeKey(slash == std::string::npos ? "" : full.substr(slash + 1));
      if (path.empty()) continue;
      cur = &findOrAddKey(keys, path);
      continue;
    }
    if (!cur) continue;
    Value v;
    size_t i = 0;
    if (line[0] == '@') {
      i = 1;
    } else if (line[0] == '"') {
      if (!readQuoted(line, i, v.name)) continue;
    } else {
      continue;
    }
    if (i >= line.size() || line[i] != '=') continue;
    if (!parseData(std::string_view(line).substr(i + 1), v)) continue;
    auto it = std::find_if(cur->values.begin(), cur->values.end(),
                           [&](const Value& x) { return sameTextAscii(x.name, v.name); });
    if (it == cur->values.end()) cur->values.push_back(std::move(v));
    else *it = std::move(v);
  }
  return keys;
}

std::string RegistryStore::format(RegistryHive hive, std::vector<Key> keys) {
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    // Level by level, so a key comes right before the keys below it.
    std::string la = asciiLower(a.path), lb = asciiLower(b.path);
    std::replace(la.begin(), la.end(), '\\', '\x01');
    std::replace(lb.begin(), lb.end(), '\\', '\x01');
    return la < lb;
  });
  std::string out = "REGEDIT4\r\n";
  for (const auto& k : keys) {
    out += "\r\n[";
    out += hiveName(hive);
    out += '\\';
    out += k.path;
    out += "]\r\n";
    for (const auto& v : k.values) out += formatValue(v) + "\r\n";
  }
  return out;
}

std::vector<RegistryStore::Key> RegistryStore::load(RegistryHive hive) const {
  std::ifstream in(hiveFile(hive), std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw ERegistryError("Cannot read \"" + hiveFile(hive) + "\"");
  return parse(ss.str());
}

void RegistryStore::store(RegistryHive hive, const std::vector<Key>& keys) {
  std::string file = hiveFile(hive);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 0222) == 0)
    throw ERegistryError(std::string("Access to ") + hiveName(hive) + " is denied");
  try {
    createPrivateFolders(folder_);
    writeFileAtomic(file, format(hive, keys), 0600);
  } catch (const Exception& e) {
    throw ERegistryError(e.what());
  }
}

bool RegistryStore::keyExists(RegistryHive hive, std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto keys = load(hive);
  std::string path = normalizeKey(key);
  return path.empty() || findKey(keys, path) != nullptr;
}

void RegistryStore::createKey(RegistryHive hive, std::string_view key) {
  std::lock_guard lock(mutex_);
  std::string path = normalizeKey(key);
  requireKey(path);
  auto keys = load(hive);
  if (findKey(keys, path)) return;
  findOrAddKey(keys, path);
  store(hive, keys);
}

bool RegistryStore::deleteKey(RegistryHive hive, std::string_view key) {
  std::lock_guard lock(mutex_);
  std::string path = normalizeKey(key);
  requireKey(path);
  auto keys = load(hive);
  if (!findKey(keys, path)) return false;
  std::erase_if(keys, [&](const Key& k) { return isAtOrBelow(k.path, path); });
  store(hive, keys);
  return true;
}

std::vector<std::string> RegistryStore::subKeyNames(RegistryHive hive, std::string_view key) const {
  std::lock_guard lock(mutex_);
  std::string path = normalizeKey(key);
  std::vector<std::string> names;
  for (const auto& k : load(hive)) {
    if (!isAtOrBelow(k.path, path) || k.path.size() == path.size()) continue;
    std::string rest = path.empty() ? k.path : k.path.substr(path.size() + 1);
    if (rest.find('\\') == std::string::npos) names.push_back(rest);
  }
  return names;
}

std::vector<std::string> RegistryStore::valueNames(RegistryHive hive, std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto keys = load(hive);
  std::vector<std::string> names;
  if (const Key* k = findKey(keys, normalizeKey(key)))
    for (const auto& v : k->values) names.push_back(v.name);
  return names;
}

std::optional<RegistryStore::Value> RegistryStore::findValue(RegistryHive hive, std::string_view key,
                                                             std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto keys = load(hive);
  const Key* k = findKey(keys, normalizeKey(key));
  if (!k) return std::nullopt;
  for (const auto& v : k->values)
    if (sameTextAscii(v.name, name)) return v;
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
  std::string path = normalizeKey(key);
  requireKey(path);
  auto keys = load(hive);
  Key& k = findOrAddKey(keys, path);
  auto it = std::find_if(k.values.begin(), k.values.end(),
                         [&](const Value& x) { return sameTextAscii(x.name, value.name); });
  if (it == k.values.end()) k.values.push_back(std::move(value));
  else { it->type = value.type; it->data = std::move(value.data); }
  store(hive, keys);
}

void RegistryStore::writeString(RegistryHive hive, std::string_view key, std::string_view name,
                                std::string_view value) {
  writeValue(hive, key, Value{std::string(name), RegSz, std::string(value)});
}

void RegistryStore::writeDword(RegistryHive hive, std::string_view key, std::string_view name,
                               uint32_t n) {
  writeValue(hive, key, Value{std::string(name), RegDword, dwordBytes(n)});
}

void RegistryStore::writeBinary(RegistryHive hive, std::string_view key, std::string_view name,
                                std::string_view bytes) {
  writeValue(hive, key, Value{std::string(name), RegBinary, std::string(bytes)});
}

bool RegistryStore::deleteValue(RegistryHive hive, std::string_view key, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto keys = load(hive);
  Key* k = findKey(keys, normalizeKey(key));
  if (!k) return false;
  auto n = std::erase_if(k->values, [&](const Value& v) { return sameTextAscii(v.name, name); });
  if (n == 0) return false;
  store(hive, keys);
  return true;
}

}  // namespace mv
