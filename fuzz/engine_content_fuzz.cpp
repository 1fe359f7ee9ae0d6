// Arbitrary bytes as an HTML page or a style sheet through the content parser, and
// as a stored page through the reader. The parser's output is a stored page whose
// header gives back the parser's links in order, in which every placeholder names
// a header line and every link has a placeholder, and in which no "¤¤" before a
// digit of the page's own reads as a placeholder (HTML). A page read back and
// written again reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/nimb_content.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "fuzz/fuzz_support.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Counts the placeholders of each link number; false when one names no link, or
// (strict) when a "¤¤" before a digit is not a whole placeholder.
bool countPlaceholders(std::string_view content, std::vector<int>& counts, bool strict) {
  std::size_t i = 0;
  for (;;) {
    const std::size_t at = content.find("\xA4\xA4", i);
    if (at == std::string_view::npos) return true;
    std::uint64_t number = 0;
    const std::size_t length = mv::placeholderLength(content, at, &number);
    if (length == 0) {
      if (strict && at + 2 < content.size() && isDigit(content[at + 2])) return false;
      i = at + 1;
      continue;
    }
    if (number >= counts.size()) return false;
    ++counts[std::size_t(number)];
    i = at + length;
  }
}

void checkReadAndWriteAgain(std::string_view text) {
  const mv::StoredPage page = mv::readStoredPage(text);
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < page.Links.size(); ++i) urls.push_back("{" + std::to_string(i) + "}");
  (void)page.Render(urls);
  if (!page.HasHeader) {
    FUZZ_CHECK(page.Content == text && page.Links.empty());
    return;
  }
  FUZZ_CHECK(mv::storedPageContent(text) == page.Content);
  // A link line that reads as the content marker cannot be written.
  for (const std::string& link : page.Links)
    if (mv::sameTextAscii(link, "MIRRAVANE DOCUMENT CONTENT")) return;
  for (const char* lineEnd : {"\r", "\r\n"}) {
    const mv::StoredPage again = mv::readStoredPage(mv::writeStoredPage(page.Links, page.Content, lineEnd));
    FUZZ_CHECK(again.HasHeader && again.Links == page.Links && again.Content == page.Content);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::u16string bases[] = {u"http://www.example.com/dir/page.html", u"https://127.0.0.1:8080/a/",
                                         u"ftp://ftp.example.com/pub/site.css", u"http://h.com"};
  static const std::u16string charsets[] = {u"", u"utf-8", u"windows-1251", u"x-unknown"};
  const uint8_t mode = data[0] % 3;
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  if (mode == 2) {
    checkReadAndWriteAgain(input);
    return 0;
  }

  TNimbContent content(nullptr);
  content.Kind = mode == 0 ? "TEXT/HTML" : "TEXT/CSS";
  content.ResponseCharSet = charsets[data[1] & 3];
  content.SetURL(bases[(data[1] >> 2) & 3]);
  content.SetLevel(1);
  content.MaxPageSize = 1 << 20;
  try {
    content.Parse(input);
  } catch (const Exception&) {
    return 0;  // the page outgrew the limit
  }

  const mv::StoredPage page = mv::readStoredPage(content.Output);
  FUZZ_CHECK(page.HasHeader);
  const int count = content.Links.Count();
  FUZZ_CHECK(page.Links.size() == std::size_t(count));
  for (int i = 0; i < count; ++i) {
    const PNimbLink link = content.Links.Items(i);
    const std::string url = mv::storedLinkText(link->URL());
    FUZZ_CHECK(page.Links[std::size_t(i)] == (link->LinkKind() == lkMail ? "mailto:" + url : url));
  }
  std::vector<int> counts(std::size_t(count), 0);
  FUZZ_CHECK(countPlaceholders(page.Content, counts, mode == 0));
  for (int n : counts) FUZZ_CHECK(n > 0);
  FUZZ_CHECK(mv::writeStoredPage(page.Links, page.Content) == content.Output);
  checkReadAndWriteAgain(content.Output);
  return 0;
}
