// Storage block codecs on arbitrary stored blocks and room sizes: an expander never
// writes beyond its room, reports no more than the room, leaves the length alone when
// it fails, and what a compressor wrote expands back to the original bytes.

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "storage/block_codec.h"

namespace {

constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

// Output room followed by guard bytes: a write past the room changes them, a write
// past the guard is caught by the address sanitizer.
struct Room {
  explicit Room(uint32_t size) : room(size), bytes(size + kGuard, kGuardByte) {}
  uint8_t* data() { return bytes.data(); }
  bool guardIntact() const {
    for (size_t i = room; i < bytes.size(); ++i)
      if (bytes[i] != kGuardByte) return false;
    return true;
  }
  uint32_t room;
  std::vector<uint8_t> bytes;
};

using Codec = bool (*)(const uint8_t*, uint32_t, uint8_t*, uint32_t&);

bool zlibLittle(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t& outLen) {
  return mv::ZlibExpandBlock(in, inLen, out, outLen, false);
}
bool zlibBig(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t& outLen) {
  return mv::ZlibExpandBlock(in, inLen, out, outLen, true);
}
bool dispatchZlib(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t& outLen) {
  return mv::ExpandBlock(mv::compression_kind::Default, in, inLen, out, outLen, false, nullptr);
}
bool dispatchRle(const uint8_t* in, uint32_t inLen, uint8_t* out, uint32_t& outLen) {
  return mv::ExpandBlock(mv::compression_kind::RLE, in, inLen, out, outLen, false, nullptr);
}

// Expands into a room of the given size; the bytes written on success.
bool expand(Codec codec, const std::vector<uint8_t>& in, uint32_t roomSize, std::vector<uint8_t>* result) {
  Room out(roomSize);
  uint32_t len = roomSize;
  const bool ok = codec(in.data(), static_cast<uint32_t>(in.size()), out.data(), len);
  FUZZ_CHECK(out.guardIntact());
  if (!ok) {
    FUZZ_CHECK(len == roomSize);
    return false;
  }
  FUZZ_CHECK(len <= roomSize);
  if (result) result->assign(out.bytes.begin(), out.bytes.begin() + len);
  return true;
}

// Compresses into a room of the given size and, when that worked, expands into rooms
// of exactly the original size and one byte less.
void roundTrip(bool rle, bool bigEndian, const std::vector<uint8_t>& plain, uint32_t roomSize, int level) {
  Room packed(roomSize);
  uint32_t len = roomSize;
  const uint32_t plainLen = static_cast<uint32_t>(plain.size());
  const bool ok = rle ? mv::RleCompressBlock(plain.data(), plainLen, packed.data(), len)
                      : mv::ZlibCompressBlock(plain.data(), plainLen, packed.data(), len, level, bigEndian);
  FUZZ_CHECK(packed.guardIntact());
  if (!ok) {
    FUZZ_CHECK(len == roomSize);
    return;
  }
  FUZZ_CHECK(rle ? len < roomSize : len <= roomSize);
  const std::vector<uint8_t> stored(packed.bytes.begin(), packed.bytes.begin() + len);
  const Codec codec = rle ? Codec(mv::RleExpandBlock) : bigEndian ? Codec(zlibBig) : Codec(zlibLittle);
  std::vector<uint8_t> back;
  FUZZ_CHECK(expand(codec, stored, plainLen, &back));
  FUZZ_CHECK(back == plain);
  if (plainLen > 0) FUZZ_CHECK(!expand(codec, stored, plainLen - 1, nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint32_t room = in.ConsumeIntegralInRange<uint32_t>(0, 70000);
  const bool bigEndian = in.ConsumeBool();
  const int level = in.ConsumeIntegralInRange<int>(-1, 9);
  const std::vector<uint8_t> block = in.ConsumeRemainingBytes<uint8_t>();

  // The block as stored: every expander and the dispatch.
  for (Codec codec : {Codec(zlibLittle), Codec(zlibBig), Codec(mv::RleExpandBlock), Codec(dispatchZlib),
                      Codec(dispatchRle)})
    expand(codec, block, room, nullptr);
  std::vector<uint8_t> a, b;
  const bool okA = expand(Codec(mv::RleExpandBlock), block, room, &a);
  const bool okB = expand(Codec(dispatchRle), block, room, &b);
  FUZZ_CHECK(okA == okB && a == b);

  // The block as data to store.
  roundTrip(true, false, block, room, level);
  roundTrip(false, bigEndian, block, room, level);
  roundTrip(true, false, block, static_cast<uint32_t>(block.size()) + mv::kBlockCodecSlack, level);
  roundTrip(false, bigEndian, block, static_cast<uint32_t>(block.size()) + mv::kBlockCodecSlack, level);
  return 0;
}
