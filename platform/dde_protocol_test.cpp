/*
 * Checks the protocol functions on plain strings, without a socket: line splitting, service and
 * socket names, and encoding followed by decoding.
 */
#include "platform/dde_protocol.h"

#include <gtest/gtest.h>

#include <set>

using namespace mv;
using namespace std::string_literals;

TEST(DdeMacroLines, SplitLikeTheDdeServerDoes) {
  using Lines = std::vector<std::string>;
  const struct {
    // A std::string keeps the bytes after the embedded NUL in one case, so the splitter itself has
    // to drop them.
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"OpenFile=/home/u/site.mrv", {"OpenFile=/home/u/site.mrv"}},
      {"OpenFile=/a b.mrv\r\n", {"OpenFile=/a b.mrv"}},
      {"URLCount=1\r\nURL0=http://x/\r\n", {"URLCount=1", "URL0=http://x/"}},
      {"a\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"OpenFile=", {"OpenFile="}},
      {"a\r\nb\0c\r\nd"s, {"a", "b"}},
      {"x\r\n\r\n", {"x", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitDdeMacroLines(c.text), c.lines) << c.text;
}

TEST(DdeNames, ServiceNameIsTheProgramNameBeforeItsFirstDot) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/mirravane", "mirravane"},
      {"Mirravane.exe", "Mirravane"},
      {"/opt/a.b/Mirra.vane.bin", "Mirra"},
      {".hidden", ""},
      {"", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ddeServiceNameFromProgram(path), name) << path;
}

TEST(DdeNames, SocketNameIgnoresCaseAndKeepsNamesApart) {
  EXPECT_EQ(ddeSocketName("Mirravane"), ddeSocketName("MIRRAVANE"));
  // 0xC0 and 0xE0 are one letter in two cases, so folding must reach beyond ASCII.
  EXPECT_EQ(ddeSocketName("\xC0rbre"), ddeSocketName("\xE0RBRE"));  // windows-1252 letters
  const std::string names[] = {"Mirravane", "mirra vane", "mirra/vane", "mirra%2Fvane", "..",
                               std::string(200, 'a'), std::string(200, 'a') + "b"};
  std::set<std::string> seen;
  for (const auto& n : names) {
    const std::string s = ddeSocketName(n);
    EXPECT_EQ(s.find('/'), std::string::npos) << s;
    // The two names of 200 and 201 letters stay this short only through the hash; they differ in
    // the last letter alone.
    EXPECT_LE(s.size(), 80u) << s;
    EXPECT_TRUE(seen.insert(s).second) << n;
  }
  EXPECT_THROW(ddeSocketName(""), EDdeError);
}

TEST(DdeWire, RequestRoundTripsAndBadHeadersAreRejected) {
  // The empty item and the NUL inside the macro show that lengths, not terminators, separate the
  // fields.
  const DdeRequest r{"Mirravane", "DdeMirravaneIEServerConv", "",
                     "URL0=http://x/\xA4\x80\r\n\0tail"s};
  const std::string bytes = encodeDdeRequest(r);
  auto sizes = decodeDdeRequestHeader(bytes);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(bytes.size(), kDdeRequestHeaderSize + sizes->total());
  DdeRequest back = decodeDdeRequestBody(*sizes, std::string_view(bytes).substr(kDdeRequestHeaderSize));
  EXPECT_EQ(back.service, r.service);
  EXPECT_EQ(back.topic, r.topic);
  EXPECT_EQ(back.item, r.item);
  EXPECT_EQ(back.macro, r.macro);

  // Four magic bytes and 16 more make the full 20, so only the wrong magic can cause the refusal.
  EXPECT_FALSE(decodeDdeRequestHeader("XXXX" + bytes.substr(4, 16)));
  EXPECT_FALSE(decodeDdeRequestHeader(bytes.substr(0, 10)));
  // The macro alone just fits; the one-byte service and topic bring the sum to 1048578, two over
  // the limit.
  EXPECT_THROW(encodeDdeRequest(DdeRequest{"s", "t", "", std::string(kDdeMaxMessage, 'x')}),
               EDdeError);

  auto answer = decodeDdeAnswerHeader(encodeDdeAnswer(DdeStatus::UnknownTopic, "why"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, DdeStatus::UnknownTopic);
  EXPECT_EQ(answer->textSize, 3u);
  std::string bad = encodeDdeAnswer(DdeStatus::Accepted, "");
  // Byte 4, right after the magic, is the status; 99 is above the highest DdeStatus.
  bad[4] = 99;
  EXPECT_FALSE(decodeDdeAnswerHeader(bad));
}
