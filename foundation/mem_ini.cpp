/*
 * Parses INI text into an ordered list of sections and lines, answers typed reads and writes on
 * it, and turns it back into text or a file. Two levels of hash index map an upper-cased name to a
 * position: sectionIndex_ into sections_, and a section's keys into its lines. Typed reads go
 * through findValue and fall back to the caller's default; typed writes end in writeString.
 * Removing a section or key shifts positions, so the index concerned is rebuilt afterwards.
 */
#include "foundation/mem_ini.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <type_traits>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ansi.h"
#include "foundation/exception.h"

namespace mv {
namespace {

// Cuts spaces and control characters at both ends. Without the unsigned cast, bytes from 0x80 up
// would be negative in a signed char and be cut too.
std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Writes out only when the whole text is valid. The sign comes before the base prefix, so "-$10"
// gives -16.
template <typename T>
bool parseInt(std::string_view text, T& out) {
  using U = std::make_unsigned_t<T>;
  std::string_view s = trim(text);
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  // Decimal texts must fit T; hexadecimal ones may use the whole unsigned range
  // ("$FFFFFFFF" reads as -1).
  const unsigned long long max =
      base == 16 ? static_cast<unsigned long long>(std::numeric_limits<U>::max())
                 : static_cast<unsigned long long>(std::numeric_limits<T>::max()) + (neg ? 1 : 0);
  unsigned long long v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // Tests before multiplying, so v cannot overflow. For a 32-bit T, "2147483648" reaches its
    // last digit with v = 214748364, above (2147483647 - 8) / 10 = 214748363, and fails; with a
    // minus sign max is one higher, the limit becomes 214748364 and it passes.
    if (v > (max - d) / base) return false;
    v = v * base + d;
  }
  U u = static_cast<U>(v);
  // Negates in the unsigned type, where it wraps: the lowest value of T has no positive
  // counterpart in T.
  out = static_cast<T>(neg ? static_cast<U>(0 - u) : u);
  return true;
}

}  // namespace

bool parseInt32(std::string_view text, int32_t& out) { return parseInt<int32_t>(text, out); }
bool parseInt64(std::string_view text, int64_t& out) { return parseInt<int64_t>(text, out); }

void MemIni::Section::addLine(Line line) {
  if (!line.raw) {
    ++keyLines;
    // lines.size() is the position this line is about to take; try_emplace leaves an earlier entry
    // alone, so the first of repeated keys stays the one found. The key must be read before the
    // move below.
    keys.try_emplace(ansiUpper(line.key), lines.size());
  }
  lines.push_back(std::move(line));
}

// Needed after a line is erased, since the stored positions behind the gap are then one too high.
void MemIni::Section::reindex() {
  keys.clear();
  keyLines = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].raw) continue;
    ++keyLines;
    keys.try_emplace(ansiUpper(lines[i].key), i);
  }
}

void MemIni::addSection(std::string name) {
  sectionIndex_.try_emplace(ansiUpper(name), sections_.size());
  sections_.push_back(Section{std::move(name), {}, {}, 0});
}

void MemIni::loadFromBytes(std::string_view bytes) {
  clear();
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", pos);
    std::string_view line = bytes.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos) {
      pos = bytes.size();
    } else {
      pos = end + 1;
      if (bytes[end] == '\r' && pos < bytes.size() && bytes[pos] == '\n') ++pos;
    }
    std::string_view s = trim(line);
    // Blank lines and comments are not stored, so toBytes does not write them back.
    if (s.empty() || s[0] == ';') continue;
    if (s.front() == '[' && s.back() == ']') {
      addSection(std::string(trim(s.substr(1, s.size() - 2))));
      // Taken anew for each section: adding one may move the others and leave an older pointer
      // dangling.
      current = &sections_.back();
      continue;
    }
    // Lines before the first section header have no section to go to and are dropped.
    if (!current) continue;
    // Splits at the first "=", so "a=b=c" is key "a" with value "b=c".
    size_t eq = s.find('=');
    if (eq == std::string_view::npos) {
      current->addLine(Line{std::string(s), {}, true});
    } else {
      current->addLine(
          Line{std::string(trim(s.substr(0, eq))), std::string(trim(s.substr(eq + 1))), false});
    }
  }
}

std::string MemIni::toBytes() const {
  std::string out;
  for (const auto& sec : sections_) {
    out += '[';
    out += sec.name;
    out += "]\r\n";
    for (const auto& l : sec.lines) {
      out += l.key;
      if (!l.raw) {
        out += '=';
        out += l.value;
      }
      out += "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

void MemIni::loadFromFile(const std::string& pathUtf8) {
  std::ifstream in(pathUtf8, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) {
      clear();
      return;
    }
    throw Exception("Cannot open file \"" + utf8ToAnsi(pathUtf8) + "\". " + std::strerror(errno));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw Exception("Cannot read file \"" + utf8ToAnsi(pathUtf8) + "\".");
  loadFromBytes(ss.str());
}

void MemIni::saveToFile(const std::string& pathUtf8, unsigned mode) const {
  writeFileAtomic(pathUtf8, toBytes(), mode);
}

// Readers of the path see the old content or the new, not a half-written file. The target takes on
// the permissions of the new file: mode, less the process umask.
void writeFileAtomic(const std::string& pathUtf8, std::string_view bytes, unsigned mode) {
  // Beside the target because rename cannot cross file systems; the process id keeps two processes
  // from sharing one temporary file.
  std::string tmp = pathUtf8 + ".tmp" + std::to_string(::getpid());
  // Takes the error number as an argument because unlink may change errno. Neither this nor
  // closeAndFail returns, so the code after a call to them runs only on success.
  auto fail = [&](const char* what, int e) {
    ::unlink(tmp.c_str());
    throw ESystemError("Cannot " + std::string(what) + " file \"" + utf8ToAnsi(pathUtf8) + "\". " +
                           std::strerror(e),
                       e);
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    int e = errno;
    throw ESystemError("Cannot create file \"" + utf8ToAnsi(pathUtf8) + "\". " + std::strerror(e), e);
  }
  auto closeAndFail = [&](int e) {
    ::close(fd);
    fail("write", e);
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      closeAndFail(errno);
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  // Forces the data to disk before the rename gives it the real name; otherwise a crash could
  // leave that name on an incomplete file.
  if (::fsync(fd) != 0) closeAndFail(errno);
  if (::close(fd) != 0) fail("write", errno);
  if (::rename(tmp.c_str(), pathUtf8.c_str()) != 0) fail("write", errno);
}

const MemIni::Section* MemIni::find(std::string_view section) const {
  auto it = sectionIndex_.find(ansiUpper(section));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

MemIni::Section* MemIni::find(std::string_view section) {
  auto it = sectionIndex_.find(ansiUpper(section));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

MemIni::Section& MemIni::findOrAdd(std::string_view section) {
  if (Section* s = find(section)) return *s;
  addSection(std::string(section));
  return sections_.back();
}

const std::string* MemIni::findValue(std::string_view section, std::string_view key) const {
  const Section* s = find(section);
  if (!s) return nullptr;
  auto it = s->keys.find(ansiUpper(key));
  return it == s->keys.end() ? nullptr : &s->lines[it->second].value;
}

std::string MemIni::readString(std::string_view section, std::string_view key,
                               std::string_view def) const {
  const std::string* v = findValue(section, key);
  return v ? *v : std::string(def);
}

int32_t MemIni::readInteger(std::string_view section, std::string_view key, int32_t def) const {
  const std::string* v = findValue(section, key);
  int32_t out;
  // out has no value until a parse succeeds, so it is read only then.
  return v && parseInt32(*v, out) ? out : def;
}

int64_t MemIni::readInt64(std::string_view section, std::string_view key, int64_t def) const {
  const std::string* v = findValue(section, key);
  int64_t out;
  return v && parseInt64(*v, out) ? out : def;
}

bool MemIni::readBool(std::string_view section, std::string_view key, bool def) const {
  return readInteger(section, key, def ? 1 : 0) != 0;
}

double MemIni::readFloat(std::string_view section, std::string_view key, double def) const {
  const std::string* v = findValue(section, key);
  if (!v) return def;
  std::string s(trim(*v));
  // For an empty text strtod stops at the terminator at once, which would pass the check below and
  // give 0 instead of def.
  if (s.empty()) return def;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  return end && *end == '\0' ? d : def;
}

std::string withoutLineBreaks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r' || c == '\n') {
      // Takes CR LF as one break, so it becomes one ";" and not two.
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out += ';';
    } else {
      out += c;
    }
  }
  return out;
}

void MemIni::writeString(std::string_view section, std::string_view key, std::string_view rawValue) {
  const std::string value = rawValue.find_first_of("\r\n") == std::string_view::npos
                                ? std::string(rawValue)
                                : withoutLineBreaks(rawValue);
  Section& s = findOrAdd(section);
  auto it = s.keys.find(ansiUpper(key));
  if (it != s.keys.end()) {
    // The line keeps its place and the spelling of its key, so the index stays valid.
    s.lines[it->second].value = value;
    return;
  }
  s.addLine(Line{std::string(key), value, false});
}

void MemIni::writeInteger(std::string_view section, std::string_view key, int32_t value) {
  writeString(section, key, std::to_string(value));
}

void MemIni::writeInt64(std::string_view section, std::string_view key, int64_t value) {
  writeString(section, key, std::to_string(value));
}

void MemIni::writeBool(std::string_view section, std::string_view key, bool value) {
  writeString(section, key, value ? "1" : "0");
}

void MemIni::writeFloat(std::string_view section, std::string_view key, double value) {
  char buf[64];
  // 15 digits keep decimal fractions short: 0.1 is written as "0.1", where 17 would give
  // 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  writeString(section, key, buf);
}

bool MemIni::sectionExists(std::string_view section) const { return find(section) != nullptr; }

bool MemIni::valueExists(std::string_view section, std::string_view key) const {
  return findValue(section, key) != nullptr;
}

void MemIni::eraseSection(std::string_view section) {
  if (!find(section)) return;
  std::erase_if(sections_, [&](const Section& s) { return sameText(s.name, section); });
  // Repeated sections of that name are gone too and later ones have moved down, so the index is
  // built again, the first of equal names winning as in addSection.
  sectionIndex_.clear();
  for (size_t i = 0; i < sections_.size(); ++i) sectionIndex_.try_emplace(ansiUpper(sections_[i].name), i);
}

void MemIni::deleteKey(std::string_view section, std::string_view key) {
  Section* s = find(section);
  if (!s) return;
  auto it = s->keys.find(ansiUpper(key));
  if (it == s->keys.end()) return;
  // A repeated key further down becomes the one found once reindex has run.
  s->lines.erase(s->lines.begin() + static_cast<std::ptrdiff_t>(it->second));
  s->reindex();
}

int32_t MemIni::readCount(std::string_view section, std::string_view key) const {
  return readCount(section, key, keyCount(section));
}

int32_t MemIni::readCount(std::string_view section, std::string_view key, size_t cap) const {
  // A missing or unreadable count reads as 0. The minimum below is at most n, which came from an
  // int32_t, so the cast back cannot overflow.
  const int64_t n = readInteger(section, key, 0);
  if (n <= 0) return 0;
  return static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(n), cap));
}

size_t MemIni::keyCount(std::string_view section) const {
  const Section* s = find(section);
  return s ? s->keyLines : 0;
}

std::vector<std::string> MemIni::sectionNames() const {
  std::vector<std::string> out;
  for (const auto& s : sections_) out.push_back(s.name);
  return out;
}

std::vector<std::string> MemIni::keyNames(std::string_view section) const {
  std::vector<std::string> out;
  if (const Section* s = find(section))
    for (const auto& l : s->lines)
      if (!l.raw) out.push_back(l.key);
  return out;
}

std::vector<std::pair<std::string, std::string>> MemIni::sectionValues(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> out;
  // For a raw line the first of the pair is the whole line.
  if (const Section* s = find(section))
    for (const auto& l : s->lines) out.emplace_back(l.key, l.value);
  return out;
}

}  // namespace mv
