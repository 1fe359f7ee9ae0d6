/*
 * Checks the block codecs by their output bytes, their reported lengths and their failures. The
 * tests pass codecs to one helper, run, as callables taking input, input size, output and a length
 * that enters as the room and leaves as the bytes written. Run-length output is compared with
 * hand-written streams, and zlib output is also decoded by zlib itself, so a matching mistake in
 * both directions cannot hide. The last tests go through CompressBlock and ExpandBlock, which
 * choose the codec by kind and may call back into handlers.
 */
#include "storage/block_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace mv {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGuard = 0xCC;

Bytes repeat(size_t n, uint8_t b) { return Bytes(n, b); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs a codec into a buffer of `room` bytes followed by guard bytes, checks that
// nothing beyond the room was touched, and returns the output (empty optional on false).
template <typename Codec>
std::optional<Bytes> run(Codec codec, const Bytes& in, uint32_t room) {
  // The 16 guard bytes are part of the allocation, so a short overrun shows as a changed byte
  // instead of damaging the heap.
  Bytes out(room + 16, kGuard);
  uint32_t len = room;
  const bool ok = codec(in.data(), static_cast<uint32_t>(in.size()), out.data(), len);
  for (size_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << "written beyond the room at " << i;
  if (!ok) {
    // A failing codec must leave the length as it was; this holds for each rejected input below,
    // since all of them pass through here.
    EXPECT_EQ(len, room) << "length changed on failure";
    return std::nullopt;
  }
  EXPECT_LE(len, room);
  // Drops the unused room and the guard, so callers compare exactly the bytes the codec reported.
  out.resize(len);
  return out;
}

const auto rleCompress = [](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& len) {
  return RleCompressBlock(in, n, out, len);
};
const auto rleExpand = [](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& len) {
  return RleExpandBlock(in, n, out, len);
};
auto zlibCompress(int level, bool bigEndian) {
  // Captures by value because the lambda outlives this function's parameters.
  return [=](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& len) {
    return ZlibCompressBlock(in, n, out, len, level, bigEndian);
  };
}
auto zlibExpand(bool bigEndian) {
  return [=](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& len) {
    return ZlibExpandBlock(in, n, out, len, bigEndian);
  };
}

// Builds exactly n bytes of short and long runs, rich in 0xFF, the byte the run-length code must
// escape. The fixed seed keeps failures repeatable.
Bytes mixedBlock(size_t n) {
  std::mt19937 rng(42);
  Bytes b;
  while (b.size() < n) {
    const uint8_t v = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    // The product binds as (rng() % 300) * (0 or 1): about two runs in three have length 1, the
    // others 1 to 300. A draw of 250 gives 251 or 1. The min cuts the last run to fit n.
    b.insert(b.end(), std::min<size_t>(n - b.size(), 1 + rng() % 300 * (rng() % 3 == 0)), v);
  }
  return b;
}

struct RleCase {
  const char* name;
  Bytes plain;
  Bytes stream;
};

TEST(RunLength, CodesRunsAndEveryFFAsRuns) {
  // A run is 0xFF, a count in 7-bit groups with the lowest first and the high bit set on all but
  // the last, then the byte; count 0 ends the stream. So 70000 = 112 + 34 * 128 + 4 * 16384
  // becomes F0 A2 04. Three equal bytes stay literal because a run would take three bytes too,
  // while 0xFF is coded as a run even when single.
  const RleCase cases[] = {
      {"empty", {}, {0xFF, 0x00}},
      {"one byte", {0x41}, {0x41, 0xFF, 0x00}},
      {"two equal", {0x41, 0x41}, {0x41, 0x41, 0xFF, 0x00}},
      {"three equal", {0x41, 0x41, 0x41}, {0x41, 0x41, 0x41, 0xFF, 0x00}},
      {"four equal", repeat(4, 0x41), {0xFF, 0x04, 0x41, 0xFF, 0x00}},
      {"single FF", {0xFF}, {0xFF, 0x01, 0xFF, 0xFF, 0x00}},
      {"two FF", {0xFF, 0xFF}, {0xFF, 0x02, 0xFF, 0xFF, 0x00}},
      {"127 zeros", repeat(127, 0), {0xFF, 0x7F, 0x00, 0xFF, 0x00}},
      {"128 zeros", repeat(128, 0), {0xFF, 0x80, 0x01, 0x00, 0xFF, 0x00}},
      {"200 equal", repeat(200, 0x20), {0xFF, 0xC8, 0x01, 0x20, 0xFF, 0x00}},
      {"70000 equal", repeat(70000, 7), {0xFF, 0xF0, 0xA2, 0x04, 0x07, 0xFF, 0x00}},
      {"mixed", {0x01, 0xFF, 0xFF, 0x02, 0x02, 0x02, 0x02, 0x02, 0x03, 0x03},
       {0x01, 0xFF, 0x02, 0xFF, 0xFF, 0x05, 0x02, 0x03, 0x03, 0xFF, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte more than the stream is the smallest room that compression accepts; expansion below
    // gets exactly the plain size, as the end mark produces no output.
    EXPECT_EQ(run(rleCompress, c.plain, static_cast<uint32_t>(c.stream.size() + 1)), c.stream);
    EXPECT_EQ(run(rleExpand, c.stream, static_cast<uint32_t>(c.plain.size())), c.plain);
  }
}

TEST(RunLength, WholeStreamMustBeShorterThanTheRoom) {
  Bytes distinct(10);
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<uint8_t>(i + 1);
  EXPECT_FALSE(run(rleCompress, distinct, 12));  // 12-byte stream
  EXPECT_TRUE(run(rleCompress, distinct, 13));
  // The run takes 3 bytes, the six literals 6 and the end mark 2.
  const Bytes withRun = concat({repeat(4, 'A'), {'B', 'C', 'D', 'E', 'F', 'G'}});  // 11-byte stream
  EXPECT_TRUE(run(rleCompress, withRun, 12));
  EXPECT_FALSE(run(rleCompress, withRun, 11));
  // Single 0xFF bytes triple in size: the walk stops at the room, never beyond it.
  EXPECT_FALSE(run(rleCompress, repeat(1, 0xFF), 0));
  // The 496 zeros stay literal and the 496 single 0xFF bytes take 3 each: 496 + 1488 + 2 = 1986
  // bytes for 992 of input.
  Bytes alternating(992);
  for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0xFF : 0x00;
  EXPECT_FALSE(run(rleCompress, alternating, 992 + kBlockCodecSlack));
}

TEST(RunLength, DamagedStreamsAreRejected) {
  // Each stream breaks a different rule. In the last one, five count bytes of 0xFF and a 0x01 make
  // 2^36 - 1, which a 32-bit count cannot hold. In the cut count, 0x84 has its high bit set and so
  // promises another byte.
  const struct {
    const char* name;
    Bytes stream;
    uint32_t room;
  } bad[] = {
      {"empty input", {}, 16},
      {"no end mark", {0x41, 0x42}, 16},
      {"mark without count", {0x41, 0xFF}, 16},
      {"cut inside the count", {0xFF, 0x84}, 16},
      {"cut before the byte", {0xFF, 0x04}, 16},
      {"run beyond the room", {0xFF, 0x10, 0x41, 0xFF, 0x00}, 8},
      {"literal beyond the room", {0x41, 0x42, 0x43, 0xFF, 0x00}, 2},
      {"count beyond 32 bits", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x41, 0xFF, 0x00}, 16},
  };
  for (const auto& c : bad) EXPECT_FALSE(run(rleExpand, c.stream, c.room)) << c.name;
  // Bytes after the end mark (zero padding of inline data) are ignored.
  EXPECT_EQ(run(rleExpand, {0xFF, 0x03, 0x61, 0xFF, 0x00, 0, 0, 0}, 3), repeat(3, 0x61));
  // Success with no output differs from failure: run returns an empty vector here, not an empty
  // optional.
  EXPECT_EQ(run(rleExpand, {0xFF, 0x00}, 0), Bytes{});
}

TEST(Zlib, LengthPrefixThenTheStream) {
  const Bytes plain = mixedBlock(992);
  for (bool bigEndian : {false, true}) {
    const auto block = run(zlibCompress(6, bigEndian), plain, 992 + kBlockCodecSlack);
    ASSERT_TRUE(block);
    const Bytes prefix(block->begin(), block->begin() + 4);
    // 992 is 0x03E0.
    EXPECT_EQ(prefix, bigEndian ? Bytes({0, 0, 0x03, 0xE0}) : Bytes({0xE0, 0x03, 0, 0}));
    // What follows is a plain zlib stream of the whole input.
    Bytes direct(plain.size());
    uLongf n = direct.size();
    ASSERT_EQ(uncompress(direct.data(), &n, block->data() + 4, block->size() - 4), Z_OK);
    EXPECT_EQ(direct, plain);
    EXPECT_EQ(run(zlibExpand(bigEndian), *block, 992), plain);
    // Read the other way round, E0 03 00 00 is 0xE0030000, far beyond the room of 992.
    EXPECT_FALSE(run(zlibExpand(!bigEndian), *block, 992)) << "prefix read in the wrong order";
  }
}

TEST(Zlib, BlocksThatDoNotMatchTheirLengthFieldFail) {
  const Bytes plain = mixedBlock(992);
  const auto block = run(zlibCompress(9, false), plain, 2000);
  ASSERT_TRUE(block);
  Bytes overlong = *block;
  // The field is little-endian, so its low byte goes from 0xE0 to 0xDF and the length from 992 to
  // 991. The room of 2000 stays ample, leaving the mismatch as the only reason to fail.
  overlong[0] -= 1;  // the stream expands to one byte more than the field says
  EXPECT_FALSE(run(zlibExpand(false), overlong, 2000));
  Bytes short_ = *block;
  short_[0] += 1;  // the field promises a byte the stream does not hold
  EXPECT_FALSE(run(zlibExpand(false), short_, 2000));
  EXPECT_FALSE(run(zlibExpand(false), *block, 991)) << "field beyond the room";
  // A zlib stream ends with a four-byte Adler-32 checksum. Losing three of its bytes leaves the
  // compressed data whole, so the expander must insist on reaching the stream's end.
  Bytes cut(block->begin(), block->end() - 3);
  EXPECT_FALSE(run(zlibExpand(false), cut, 2000));
  Bytes damaged = *block;
  // Offset 10 lies past the 4-byte length and the 2-byte zlib header, inside the compressed data.
  damaged[10] ^= 0x55;
  EXPECT_FALSE(run(zlibExpand(false), damaged, 2000));
  EXPECT_FALSE(run(zlibExpand(false), {0xE0, 0x03, 0}, 2000));
  // Zero padding after the stream (inline data is stored in multiples of 32) is ignored.
  Bytes padded = *block;
  // Rounds up to a multiple of 32 and adds 32 more, so there is padding even when the size is
  // already a multiple: 700 becomes 704 + 32 = 736.
  padded.resize((padded.size() + 31) / 32 * 32 + 32, 0);
  EXPECT_EQ(run(zlibExpand(false), padded, 992), plain);
}

TEST(Zlib, OutputThatDoesNotFitFails) {
  const Bytes plain = mixedBlock(992);
  const auto block = run(zlibCompress(6, false), plain, 2000);
  ASSERT_TRUE(block);
  const uint32_t exact = static_cast<uint32_t>(block->size());
  // Unlike the run-length code, a zlib block may fill its room completely.
  EXPECT_EQ(run(zlibCompress(6, false), plain, exact), block);
  EXPECT_FALSE(run(zlibCompress(6, false), plain, exact - 1));
  // Not even the 4-byte length prefix fits.
  EXPECT_FALSE(run(zlibCompress(6, false), plain, 3));
  EXPECT_FALSE(run(zlibCompress(42, false), plain, 2000)) << "invalid level";
}

TEST(BlockCodec, EveryKindRoundTripsALargeBlock) {
  const Bytes plain = mixedBlock(16 * 992);
  const uint32_t room = static_cast<uint32_t>(plain.size()) + kBlockCodecSlack;
  CompressionHandlers h;
  // Handlers return 0 for success and get the room in size. Reversing the bytes is its own inverse
  // and keeps the length, which is why Custom is left out of the size comparison below.
  h.OnCompress = [](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& size, int32_t level) {
    // Shows that the level given to CompressBlock reaches the handler unchanged.
    EXPECT_EQ(level, 5);
    if (n > size) return 1;
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[n - 1 - i]);
    size = n;
    return 0;
  };
  h.OnDecompress = [](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& size) {
    if (n > size) return 1;
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[n - 1 - i]);
    size = n;
    return 0;
  };
  for (uint32_t kind : {compression_kind::Default, compression_kind::ZLib, compression_kind::RLE,
                        compression_kind::Custom}) {
    SCOPED_TRACE(kind);
    auto compress = [&](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& len) {
      return CompressBlock(kind, in, n, out, len, 5, false, &h);
    };
    auto expand = [&](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& len) {
      return ExpandBlock(kind, in, n, out, len, false, &h);
    };
    const auto block = run(compress, plain, room);
    ASSERT_TRUE(block);
    if (kind != compression_kind::Custom) {
      EXPECT_LT(block->size(), plain.size());
    }
    EXPECT_EQ(run(expand, *block, static_cast<uint32_t>(plain.size())), plain);
  }
  // Default is zlib.
  EXPECT_EQ(run([&](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& len) {
              return CompressBlock(compression_kind::Default, in, n, out, len, 6, false, nullptr);
            }, plain, room),
            run(zlibCompress(6, false), plain, room));
}

TEST(BlockCodec, NoKindMissingOrLyingCallbacksFail) {
  const Bytes plain = mixedBlock(100);
  // Custom fails here because the null handlers argument leaves it nothing to call.
  for (uint32_t kind : {compression_kind::None, compression_kind::Custom, 5u}) {
    auto compress = [&](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& len) {
      return CompressBlock(kind, in, n, out, len, 6, false, nullptr);
    };
    auto expand = [&](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& len) {
      return ExpandBlock(kind, in, n, out, len, false, nullptr);
    };
    EXPECT_FALSE(run(compress, plain, 200)) << kind;
    EXPECT_FALSE(run(expand, plain, 200)) << kind;
  }
  CompressionHandlers h;
  h.OnCompress = [](const uint8_t*, uint32_t, uint8_t*, uint32_t&, int32_t) { return 3; };
  // The handler reports success with size raised from 200 to 201. ExpandBlock must turn that into
  // a failure and also keep the 201 from its caller, as run expects the length to still be 200.
  h.OnDecompress = [](const uint8_t*, uint32_t, uint8_t*, uint32_t& size) {
    size += 1;  // claims more than the room it was given
    return 0;
  };
  EXPECT_FALSE(run([&](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& len) {
                 return CompressBlock(compression_kind::Custom, in, n, out, len, 6, false, &h);
               }, plain, 200));
  EXPECT_FALSE(run([&](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& len) {
                 return ExpandBlock(compression_kind::Custom, in, n, out, len, false, &h);
               }, plain, 200));
}

}  // namespace
}  // namespace mv
