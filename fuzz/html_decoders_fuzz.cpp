// Every character decoder over arbitrary bytes. The bytes are read four ways: from
// one buffer or from a stream that hands them out in chunks of fuzzer-chosen sizes,
// each through the decoder's per-buffer form and through the decoder called once per
// character. After a fuzzer-chosen number of characters the reader may switch to a
// second decoder. All four ways must give the same characters, and no decoder may
// deliver a lone surrogate (malformed input decodes to U+FFFD).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "html/byte_stream.h"
#include "html/code_pages.h"
#include "html/multi_byte_sets.h"
#include "html/unicode_reader.h"

namespace {

// The same decoder without a per-buffer form: the reader calls it per character.
template <THxUnicodeReadCharFunc F>
bool oneByOne(THxUnicodeReader& reader, char16_t& ch) {
  return F(reader, ch);
}

struct Decoder {
  THxUnicodeReadCharFunc bulk;
  THxUnicodeReadCharFunc single;
};

#define MV_FUZZ_DECODER(Name) {ReadChar##Name, oneByOne<ReadChar##Name>},
const Decoder kDecoders[] = {
    MV_FUZZ_DECODER(Latin1) MV_FUZZ_DECODER(UsAscii) MV_FUZZ_DECODER(Utf8) MV_FUZZ_DECODER(Utf16BE)
    MV_FUZZ_DECODER(Utf16LE) MV_FUZZ_DECODER(GB18030) MV_SINGLE_BYTE_CODE_PAGES(MV_FUZZ_DECODER)
    MV_FUZZ_DECODER(EucKr) MV_FUZZ_DECODER(ShiftJis) MV_FUZZ_DECODER(EucJp) MV_FUZZ_DECODER(Iso2022Jp)
    MV_FUZZ_DECODER(Big5)};
#undef MV_FUZZ_DECODER
constexpr size_t kDecoderCount = sizeof(kDecoders) / sizeof(kDecoders[0]);

// Hands out its bytes in chunks of the given sizes, in turn.
class ChunkedStream : public mv::ByteStream {
public:
  ChunkedStream(const std::string& bytes, std::vector<uint32_t> chunks) : bytes_(bytes), chunks_(std::move(chunks)) {}
  uint32_t Read(void* buffer, uint32_t count) override {
    const uint32_t chunk = chunks_[turn_++ % chunks_.size()];
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>({count, chunk, bytes_.size() - at_}));
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  void Write(const void*, uint32_t) override { __builtin_trap(); }
  void SeekToBeginning() override { at_ = 0; }

private:
  const std::string& bytes_;
  std::vector<uint32_t> chunks_;
  size_t turn_ = 0;
  size_t at_ = 0;
};

std::u16string readAll(THxUnicodeReader& reader, THxUnicodeReadCharFunc first, THxUnicodeReadCharFunc second,
                       size_t switchAfter) {
  reader.SetReadChar(first);
  std::u16string out;
  while (true) {
    if (out.size() == switchAfter) reader.SetReadChar(second);
    if (!reader.NextChar()) break;
    out += reader.Char;
  }
  FUZZ_CHECK(out.size() == reader.CharPosition);
  return out;
}

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 as it should decode: a pair passes, a lone surrogate becomes U+FFFD and
// the unit after it stays a character of its own. A lone high surrogate that ends
// the input may also give nothing; a last odd byte gives nothing.
bool soundUtf16(const std::string& bytes, bool bigEndian, const std::u16string& out) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    units += char16_t(bigEndian ? a << 8 | b : b << 8 | a);
  }
  std::u16string expected;
  for (size_t i = 0; i < units.size(); ++i) {
    if (isHigh(units[i]) && i + 1 < units.size() && isLow(units[i + 1])) {
      expected += units[i];
      expected += units[++i];
    } else {
      expected += isHigh(units[i]) || isLow(units[i]) ? u'\uFFFD' : units[i];
    }
  }
  if (out == expected) return true;
  return !units.empty() && isHigh(units.back()) && out + u'\uFFFD' == expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Decoder& first = kDecoders[in.ConsumeIntegralInRange<size_t>(0, kDecoderCount - 1)];
  const Decoder& second = kDecoders[in.ConsumeIntegralInRange<size_t>(0, kDecoderCount - 1)];
  const size_t switchAfter = in.ConsumeIntegralInRange<size_t>(0, 64);
  std::vector<uint32_t> chunks(in.ConsumeIntegralInRange<size_t>(1, 8));
  for (uint32_t& c : chunks) c = in.ConsumeIntegralInRange<uint32_t>(1, 4100);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  std::u16string results[4];
  for (int way = 0; way < 4; ++way) {
    const bool bulk = way & 1;
    THxUnicodeReader reader;
    ChunkedStream stream(bytes, chunks);
    if (way & 2) {
      reader.SetSourceStream(&stream);
    } else {
      reader.SetSourceBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    reader.Rewind();
    results[way] = readAll(reader, bulk ? first.bulk : first.single, bulk ? second.bulk : second.single, switchAfter);
    reader.SetSourceStream(nullptr);
  }
  for (int way = 1; way < 4; ++way) FUZZ_CHECK(results[way] == results[0]);

  const std::u16string& out = results[0];
  if (&first == &second && (first.bulk == ReadCharUtf16LE || first.bulk == ReadCharUtf16BE))
    FUZZ_CHECK(soundUtf16(bytes, first.bulk == ReadCharUtf16BE, out));
  for (size_t i = 0; i < out.size(); ++i) {
    if (isHigh(out[i])) FUZZ_CHECK(i + 1 < out.size() && isLow(out[i + 1]));
    if (isLow(out[i])) FUZZ_CHECK(i > 0 && isHigh(out[i - 1]));
  }
  return 0;
}
