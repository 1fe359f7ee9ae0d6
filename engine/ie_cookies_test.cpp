/*
 * Runs ImportIECookies on sample files and on files made in a temporary folder, and compares what
 * reaches a recording sink. The return value tells whether the file was read, not whether a cookie
 * was found, so several cases expect true with nothing added.
 */
#include "engine/ie_cookies.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "foundation/temp_folder_test_support.h"

namespace {

using Cookie = std::tuple<std::string, std::string, std::string>;  // cookie, host, path

// Keeps the cookies in the order they arrive, so the comparison also checks the order of the
// records.
class RecordingSink : public CookieSink {
public:
  void AddCookie(const std::string& cookie, const std::string& host, const std::string& path) override {
    added.emplace_back(cookie, host, path);
  }
  std::vector<Cookie> added;
};

// MV_SOURCE_DIR must be defined by the build; it makes the path independent of the working
// directory.
std::string fixture(const std::string& name) {
  return std::string(MV_SOURCE_DIR) + "/engine/testdata/ie_cookies/" + name;
}

TEST(IECookies, RecordsWhoseHostLineStartsWithTheHostAreAdded) {
  struct Case {
    const char* file;
    const char* host;
    std::vector<Cookie> added;
  } cases[] = {
      {"user@example.txt", "www.example.com",
       {{"session=abc123", "www.example.com", "/"},
        {"prefs=lang=en&size=2", "www.example.com", "/shop"}}},
      {"user@example.txt", "ads.other.org", {{"tracker=xyz", "ads.other.org", "/"}}},
      {"user@example.txt", "www.example.org", {}},
      // CR LF lines; the host compared without ASCII case.
      {"crlf@example.txt", "www.example.com",
       {{"id=42", "WWW.Example.com", "/"}, {"id2=43", "www.example.com", "/a"}}},
      // The only record lacks its "*": nothing, but the file was read.
      {"no_star@example.txt", "www.example.com", {}},
      // A record too short to hold a host line is passed over, the next one read.
      {"short_record@example.txt", "www.example.com", {{"ok=1", "www.example.com", "/"}}},
  };
  for (const Case& c : cases) {
    // Names the file and host in a failure, since all cases share the same two expectations.
    SCOPED_TRACE(std::string(c.file) + " " + c.host);
    RecordingSink sink;
    EXPECT_TRUE(ImportIECookies(fixture(c.file), sink, c.host));
    EXPECT_EQ(sink.added, c.added);
  }
}

TEST(IECookies, AFileThatCannotBeReadAnswersFalse) {
  mv::test::TempFolder folder;
  // A folder with a file's name: it exists, but is not a regular file.
  folder.mkdirs("folder.txt");
  // One byte over the cap, the smallest size that must be refused.
  folder.write("huge.txt", std::string(size_t(mv::kMaxCookieFileSize) + 1, 'x'));
  folder.write("empty.txt", "");
  RecordingSink sink;
  EXPECT_FALSE(ImportIECookies(folder / "missing.txt", sink, "www.example.com"));
  EXPECT_FALSE(ImportIECookies(folder / "folder.txt", sink, "www.example.com"));
  EXPECT_FALSE(ImportIECookies(folder / "huge.txt", sink, "www.example.com"));
  // An empty file has no lines and so no records, yet it counts as read.
  EXPECT_TRUE(ImportIECookies(folder / "empty.txt", sink, "www.example.com"));
  EXPECT_TRUE(sink.added.empty());
}

}  // namespace
