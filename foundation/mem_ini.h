#pragma once
// INI text held in memory: the settings texts of the program (config.dat,
// settings.dat, templates). 8-bit text, CR LF lines, one empty line after each
// section, sections and keys in the order first written, names compared without
// case, the first of repeated keys wins on read, unknown entries kept. Sections and
// keys are found through an index: a lookup does not grow with the file.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mv {

class MemIni {
public:
  MemIni() = default;

  // Parses 8-bit INI text (CR LF, LF or CR lines). Replaces the content.
  void loadFromBytes(std::string_view bytes);
  // The whole text as written to disk.
  std::string toBytes() const;
  // A missing file gives an empty object; any other read failure throws.
  void loadFromFile(const std::string& pathUtf8);
  // Writes a temporary file beside the target and renames it over; throws
  // Exception on failure and leaves the old file as it was.
  void saveToFile(const std::string& pathUtf8, unsigned mode = 0644) const;

  std::string readString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  int32_t readInteger(std::string_view section, std::string_view key, int32_t def) const;
  int64_t readInt64(std::string_view section, std::string_view key, int64_t def) const;
  // True when the stored integer is not 0 (a value that is not a number gives def).
  bool readBool(std::string_view section, std::string_view key, bool def) const;
  double readFloat(std::string_view section, std::string_view key, double def) const;

  // Line breaks in the value are written as ";" (see withoutLineBreaks).
  void writeString(std::string_view section, std::string_view key, std::string_view value);
  void writeInteger(std::string_view section, std::string_view key, int32_t value);
  void writeInt64(std::string_view section, std::string_view key, int64_t value);
  void writeBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"
  void writeFloat(std::string_view section, std::string_view key, double value);

  // The number of items a list stored under key says it holds, capped by what the
  // section can hold: a damaged or hostile count must not make millions of items,
  // and a saved item writes at least one key of its own, so there are never more
  // items than keys (cap: keyCount(section)). Lists whose items live in sections of
  // their own pass sectionCount() as the cap. Never below 0.
  int32_t readCount(std::string_view section, std::string_view key) const;
  int32_t readCount(std::string_view section, std::string_view key, size_t cap) const;

  bool sectionExists(std::string_view section) const;
  bool valueExists(std::string_view section, std::string_view key) const;
  void eraseSection(std::string_view section);
  void deleteKey(std::string_view section, std::string_view key);
  void clear() {
    sections_.clear();
    sectionIndex_.clear();
  }

  std::vector<std::string> sectionNames() const;
  size_t sectionCount() const { return sections_.size(); }
  // Keys (lines with "=") of the section.
  size_t keyCount(std::string_view section) const;
  std::vector<std::string> keyNames(std::string_view section) const;
  // Key and value pairs of a section in order (lines without "=" have an empty value
  // and are kept as they were).
  std::vector<std::pair<std::string, std::string>> sectionValues(std::string_view section) const;

private:
  struct Line {
    std::string key;    // whole line when raw
    std::string value;
    bool raw = false;   // a line without "="
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
    // Folded key -> index in lines of the first line with that key.
    std::unordered_map<std::string, size_t> keys;
    size_t keyLines = 0;
    void addLine(Line line);
    void reindex();
  };
  const Section* find(std::string_view section) const;
  Section* find(std::string_view section);
  Section& findOrAdd(std::string_view section);
  void addSection(std::string name);
  const std::string* findValue(std::string_view section, std::string_view key) const;

  std::vector<Section> sections_;
  // Folded section name -> index in sections_ of the first section with that name.
  std::unordered_map<std::string, size_t> sectionIndex_;
};

// Each line break (CR LF, CR or LF) replaced by ";": what a value becomes when it
// is written, so that no value can start a key or a section of its own.
std::string withoutLineBreaks(std::string_view value);

// Integer text as the program reads it: optional sign, decimal, "$" or "0x" hex.
// False when the text is not a number or does not fit.
bool parseInt32(std::string_view text, int32_t& out);
bool parseInt64(std::string_view text, int64_t& out);

// Writes bytes to a file through a temporary file (synced) and a rename; throws
// ESystemError (the errno of the call that failed) and leaves the file as it was.
void writeFileAtomic(const std::string& pathUtf8, std::string_view bytes, unsigned mode = 0644);

}  // namespace mv
