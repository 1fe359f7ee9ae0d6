// The DDE wire protocol on arbitrary bytes, read as a connection reads them: a
// header, then (when the lengths stay within the 1 MiB cap) exactly that many body
// bytes, again and again. Every piece is decoded from a buffer of exactly its own
// size, so reading past it is a memory error. A decoded request encodes to the
// bytes it came from; a body of any other size is refused; a header over the cap
// is never decoded further; macro lines hold no line break and no NUL. Answers
// and socket names are decoded and built from the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/dde_protocol.h"

namespace {

// The bytes at [at, at + n) in a heap block of exactly n bytes.
std::unique_ptr<char[]> exactCopy(const uint8_t* data, size_t n) {
  std::unique_ptr<char[]> copy(new char[n == 0 ? 1 : n]);
  if (n != 0) std::memcpy(copy.get(), data, n);
  return copy;
}

void checkLines(std::string_view macro) {
  size_t total = 0;
  for (const std::string& line : mv::splitDdeMacroLines(macro)) {
    FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    total += line.size();
  }
  FUZZ_CHECK(total <= macro.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (size - at >= mv::kDdeRequestHeaderSize) {
    auto header = exactCopy(data + at, mv::kDdeRequestHeaderSize);
    const auto sizes = mv::decodeDdeRequestHeader(std::string_view(header.get(), mv::kDdeRequestHeaderSize));
    if (!sizes) break;
    if (sizes->total() > mv::kDdeMaxMessage) break;  // answered TooLarge, body never read
    at += mv::kDdeRequestHeaderSize;
    const size_t available = size - at;
    const size_t n = static_cast<size_t>(sizes->total());
    if (available < n) {
      // A connection that ends early: a short body is refused.
      auto part = exactCopy(data + at, available);
      bool refused = false;
      try {
        mv::decodeDdeRequestBody(*sizes, std::string_view(part.get(), available));
      } catch (const mv::EDdeError&) {
        refused = true;
      }
      FUZZ_CHECK(refused);
      break;
    }
    auto body = exactCopy(data + at, n);
    const mv::DdeRequest request = mv::decodeDdeRequestBody(*sizes, std::string_view(body.get(), n));
    FUZZ_CHECK(request.service.size() == sizes->service && request.topic.size() == sizes->topic &&
               request.item.size() == sizes->item && request.macro.size() == sizes->macro);
    const std::string again = mv::encodeDdeRequest(request);
    FUZZ_CHECK(again.size() == mv::kDdeRequestHeaderSize + n);
    FUZZ_CHECK(std::memcmp(again.data(), header.get(), mv::kDdeRequestHeaderSize) == 0);
    FUZZ_CHECK(n == 0 || std::memcmp(again.data() + mv::kDdeRequestHeaderSize, body.get(), n) == 0);
    checkLines(request.macro);
    try {
      const std::string name = mv::ddeSocketName(request.service);
      FUZZ_CHECK(name.find('/') == std::string::npos && name.size() < 108);
    } catch (const mv::EDdeError&) {
      FUZZ_CHECK(request.service.empty());
    }
    at += n;
  }

  // The same bytes as answers.
  at = 0;
  while (size - at >= mv::kDdeAnswerHeaderSize) {
    auto header = exactCopy(data + at, mv::kDdeAnswerHeaderSize);
    const auto answer = mv::decodeDdeAnswerHeader(std::string_view(header.get(), mv::kDdeAnswerHeaderSize));
    if (!answer) break;
    at += mv::kDdeAnswerHeaderSize;
    const size_t n = std::min<size_t>(answer->textSize, size - at);
    const std::string text(reinterpret_cast<const char*>(data + at), n);
    const std::string encoded = mv::encodeDdeAnswer(answer->status, text);
    const auto back = mv::decodeDdeAnswerHeader(encoded);
    FUZZ_CHECK(back && back->status == answer->status && back->textSize == std::min(n, mv::kDdeMaxAnswerText));
    FUZZ_CHECK(encoded.size() == mv::kDdeAnswerHeaderSize + back->textSize);
    at += n;
  }
  return 0;
}
