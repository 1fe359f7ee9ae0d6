/*
 * Checks that resources written by an update read back unchanged, that a discarded update leaves
 * the file as it was, and that the reader refuses damaged tables. The first two work on real files
 * in a temporary folder. The third builds files in memory with fileWith, which lays out body,
 * table and trailer itself and can falsify the count and the table offset, and hands them to the
 * reader through readBytes.
 */
#include "export/resource_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "export/export_test_support.h"
#include "foundation/temp_folder_test_support.h"

namespace mv {
namespace {

using namespace restable;

void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& b, uint64_t v) {
  put32(b, static_cast<uint32_t>(v));
  put32(b, static_cast<uint32_t>(v >> 32));
}

// A file: template bytes, then a table of the given entries (offsets as given).
std::string fileWith(const std::string& body, const std::vector<ResourceEntry>& entries, int64_t countDelta = 0,
                     int64_t offsetDelta = 0) {
  std::string f = body;
  for (const ResourceEntry& e : entries) {
    put32(f, e.Type);
    put32(f, e.Language);
    put32(f, e.Number);
    put64(f, e.Offset);
    put64(f, e.Size);
  }
  // Signed so that a delta can go below zero: -108 - 1 on a body of 108 gives -1, stored as the
  // highest 64-bit value.
  put64(f, uint64_t(int64_t(body.size()) + offsetDelta));
  put32(f, uint32_t(int64_t(entries.size()) + countDelta));
  f.append(kMagic, sizeof kMagic);
  return f;
}

std::vector<ResourceEntry> readBytes(const std::string& f) {
  return readResourceTable(f.size(), [&](uint64_t o, size_t n) {
    // Holds the reader to its promise to ask only inside the file; substr alone could quietly
    // return fewer bytes.
    EXPECT_LE(o + n, f.size());
    return f.substr(static_cast<size_t>(o), n);
  });
}

TEST(ResourceTableTest, AnUpdateAppendsCommitsAndReadsBack) {
  test::TempFolder dir;
  // The literal is split because E is a hex digit and would otherwise join the \x7f escape.
  const std::string templ = "\x7f" "ELF the viewer program";
  dir.write("v", templ);
  ResourceUpdate update;
  update.Begin(dir / "v");
  update.Add(kRtHtml, 1000, kLangNeutral, "StartPage=a\r\n");
  // The template has 23 bytes and the first resource 13, so this empty one and the next both start
  // at 36.
  update.Add(kRtHtml, 2000, kLangNeutral, "");
  update.Add(kRtHtml, 2001, kLangNeutral, std::string("\0\xff", 2));
  // Refused before a byte is written, so the first 2001 survives.
  EXPECT_THROW(update.Add(kRtHtml, 2001, kLangNeutral, "again"), EResourceTableError);
  update.Commit();
  EXPECT_FALSE(update.Active());

  const std::string bytes = test::readAll(dir / "v");
  EXPECT_EQ(bytes.substr(0, templ.size()), templ);
  EXPECT_EQ(bytes.substr(bytes.size() - 8), "MRVRES01");
  ResourceFile file(dir / "v");
  ASSERT_EQ(file.Entries().size(), 3u);
  EXPECT_EQ(file.Entries()[0].Type, 23u);
  EXPECT_EQ(file.Entries()[0].Language, 0u);
  EXPECT_EQ(file.Entries()[0].Offset, templ.size());
  EXPECT_EQ(file.Read(kRtHtml, 1000), "StartPage=a\r\n");
  EXPECT_EQ(file.Read(kRtHtml, 2000), "");
  EXPECT_EQ(file.Read(kRtHtml, 2001), std::string("\0\xff", 2));
  EXPECT_EQ(file.Read(kRtHtml, 500), std::nullopt);
}

TEST(ResourceTableTest, DiscardLeavesTheTemplateAsItWas) {
  test::TempFolder dir;
  dir.write("v", "template");
  {
    ResourceUpdate update;
    update.Begin(dir / "v");
    update.Add(kRtHtml, 1000, kLangNeutral, std::string(5000, 'x'));
    EXPECT_TRUE(update.Discard());
  }
  EXPECT_EQ(test::readAll(dir / "v"), "template");
  {
    ResourceUpdate update;  // neither committed nor discarded
    update.Begin(dir / "v");
    update.Add(kRtHtml, 1000, kLangNeutral, "x");
  }
  EXPECT_EQ(test::readAll(dir / "v"), "template");
  // With 8 bytes the file is shorter than a trailer of 20.
  EXPECT_THROW(ResourceFile(dir / "v"), EResourceTableError);
  EXPECT_THROW(ResourceFile(dir / "none"), ESystemError);
}

struct DamagedCase {
  const char* name;
  std::string file;
};

TEST(ResourceTableTest, TheReaderRefusesDamagedTables) {
  const std::string body = "TEMPLATE" + std::string(100, 'r');
  // a takes bytes 8 to 57 and b 58 to 107 of the 108 in body: touching is not overlapping, and the
  // last byte before the table may be used.
  const ResourceEntry a{kRtHtml, 0, 2000, 8, 50}, b{kRtHtml, 0, 2001, 58, 50};
  const std::string good = fileWith(body, {a, b});
  ASSERT_EQ(readBytes(good).size(), 2u);
  ASSERT_EQ(readBytes(fileWith(body, {})).size(), 0u);
  // Near the top of 64 bits, so that a check by plain sum would pass: 8 + huge wraps to 3 and huge
  // + 10 to 5, both below 108.
  const uint64_t huge = ~uint64_t(0) - 4;
  const DamagedCase cases[] = {
      {"empty", ""},
      {"shorter than a trailer", good.substr(good.size() - 19)},
      {"truncated", good.substr(0, good.size() - 1)},
      {"bytes after the trailer", good + "x"},
      {"no magic", good.substr(0, good.size() - 1) + "2"},
      {"one entry more than listed", fileWith(body, {a, b}, -1)},
      {"one entry less than listed", fileWith(body, {a, b}, +1)},
      {"count beyond the cap", fileWith(body, {a, b}, int64_t(kMaxEntries) * 4)},
      {"table offset past the file", fileWith(body, {a}, 0, 1000)},
      {"table offset wrapping", fileWith(body, {a}, 0, -int64_t(body.size()) - 1)},
      {"resource past the table", fileWith(body, {{kRtHtml, 0, 2000, 60, 49}})},
      {"resource size wrapping", fileWith(body, {{kRtHtml, 0, 2000, 8, huge}})},
      {"resource offset wrapping", fileWith(body, {{kRtHtml, 0, 2000, huge, 10}})},
      {"overlapping resources", fileWith(body, {a, {kRtHtml, 0, 2001, 57, 10}})},
      {"one resource inside another", fileWith(body, {{kRtHtml, 0, 2000, 8, 90}, {kRtHtml, 0, 2001, 20, 5}})},
      {"one number twice", fileWith(body, {a, {kRtHtml, 0, 2000, 58, 50}})},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(readBytes(c.file), EResourceTableError);
  }
}

}  // namespace
}  // namespace mv
