/*
 * Compresses and expands single blocks with zlib, a run-length format or the host's callbacks,
 * chosen by kind in CompressBlock and ExpandBlock. The codecs report failure as false. Each keeps
 * its running length in a local value and assigns OutLen only after success, so a caller can still
 * use its old value after a failure. The output bytes themselves may already be partly overwritten
 * by then.
 */
#include "storage/block_codec.h"

#include <zlib.h>

#include <cstring>

namespace mv {

namespace {

// Since this byte opens a run, a 0xFF in the data can never be stored as it is; even a single one
// is written as a run.
constexpr uint8_t kRunMark = 0xFF;
constexpr uint32_t kLengthPrefix = 4;
// A count needs at most five 7-bit groups for 32 bits.
constexpr unsigned kMaxCountShift = 28;

// Shifts the bytes out one at a time, so the result depends neither on the machine's byte order
// nor on alignment. 1024 becomes 00 00 04 00 when big-endian and 00 04 00 00 otherwise.
void putLength(uint8_t* p, uint32_t v, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
    p[i] = static_cast<uint8_t>(v >> shift);
  }
}

uint32_t getLength(const uint8_t* p, bool bigEndian) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
    // The cast comes before the shift because a byte would otherwise be promoted to signed int,
    // and 0x80 or more shifted by 24 does not fit there.
    v |= static_cast<uint32_t>(p[i]) << shift;
  }
  return v;
}

// Writes a run-length stream into a bounded output, counting what it could not write.
class RleWriter {
public:
  RleWriter(uint8_t* out, uint32_t room) : out_(out), room_(room) {}
  bool full() const { return pos_ >= room_; }
  uint32_t length() const { return pos_; }
  // Past the room a byte is dropped and only the flag is set, so pos_ never exceeds room_.
  void put(uint8_t b) {
    if (pos_ < room_) out_[pos_++] = b;
    else overflow_ = true;
  }
  // Writes seven bits at a time, with the top bit meaning that more follow: 300 becomes AC 02.
  // Zero gives a single 00.
  void putCount(uint32_t count) {
    while (count >= 0x80) {
      put(static_cast<uint8_t>(count | 0x80));
      count >>= 7;
    }
    put(static_cast<uint8_t>(count));
  }
  // The stream fits only when it is shorter than the room.
  bool fits() const { return !overflow_ && pos_ < room_; }

private:
  uint8_t* out_;
  uint32_t room_;
  uint32_t pos_ = 0;
  bool overflow_ = false;
};

}  // namespace

bool ZlibCompressBlock(const uint8_t* In, uint32_t InLen, uint8_t* Out, uint32_t& OutLen, int32_t Level,
                       bool BigEndian) {
  // Without this check the unsigned subtraction below would wrap round to a huge room.
  if (OutLen < kLengthPrefix) return false;
  uLongf streamLen = OutLen - kLengthPrefix;
  if (compress2(Out + kLengthPrefix, &streamLen, In, InLen, Level) != Z_OK) return false;
  putLength(Out, InLen, BigEndian);
  OutLen = static_cast<uint32_t>(streamLen) + kLengthPrefix;
  return true;
}

bool ZlibExpandBlock(const uint8_t* In, uint32_t InLen, uint8_t* Out, uint32_t& OutLen, bool BigEndian) {
  if (InLen < kLengthPrefix) return false;
  const uint32_t expanded = getLength(In, BigEndian);
  // The length comes from the stored block, so it is held against the room before zlib may write
  // that many bytes.
  if (expanded > OutLen) return false;
  uLongf written = expanded;
  if (uncompress(Out, &written, In + kLengthPrefix, InLen - kLengthPrefix) != Z_OK) return false;
  // A stream that ends short of its length field would leave stale bytes counted as data.
  if (written != expanded) return false;
  OutLen = expanded;
  return true;
}

bool RleCompressBlock(const uint8_t* In, uint32_t InLen, uint8_t* Out, uint32_t& OutLen) {
  RleWriter w(Out, OutLen);
  uint32_t i = 0;
  while (i < InLen && !w.full()) {
    const uint8_t b = In[i];
    uint32_t run = 1;
    while (i + run < InLen && In[i + run] == b) ++run;
    // A coded run takes at least three bytes, so one to three equal bytes gain nothing and are
    // written as they are. Five bytes 41 and one FF become FF 05 41 FF 01 FF, followed by the end
    // mark FF 00: eight bytes, which need a room of at least nine.
    if (run < 4 && b != kRunMark) {
      for (uint32_t n = 0; n < run; ++n) w.put(b);
    } else {
      w.put(kRunMark);
      w.putCount(run);
      w.put(b);
    }
    i += run;
  }
  // The loop also stops when the output is full; input left over means that the block did not fit.
  if (i < InLen) return false;
  // A count of zero can serve as the end mark because real runs have a count of at least 1.
  w.put(kRunMark);
  w.put(0);
  if (!w.fits()) return false;
  OutLen = w.length();
  return true;
}

bool RleExpandBlock(const uint8_t* In, uint32_t InLen, uint8_t* Out, uint32_t& OutLen) {
  const uint32_t room = OutLen;
  uint32_t i = 0;
  uint32_t o = 0;
  while (i < InLen) {
    const uint8_t b = In[i++];
    if (b != kRunMark) {
      if (o >= room) return false;
      Out[o++] = b;
      continue;
    }
    // Five groups can carry 35 bits, so 64 bits keep an oversized count intact for the check
    // against the room.
    uint64_t count = 0;
    unsigned shift = 0;
    bool more = true;
    while (more) {
      // A sixth group would need a shift of 35, so a count that goes on that long is refused.
      if (i >= InLen || shift > kMaxCountShift) return false;
      const uint8_t group = In[i++];
      count |= static_cast<uint64_t>(group & 0x7F) << shift;
      shift += 7;
      more = (group & 0x80) != 0;
    }
    if (count == 0) {
      OutLen = o;
      return true;
    }
    // o never exceeds room, so the subtraction cannot wrap. The first test makes sure that the
    // byte to repeat is there.
    if (i >= InLen || count > room - o) return false;
    std::memset(Out + o, In[i++], static_cast<size_t>(count));
    o += static_cast<uint32_t>(count);
  }
  // The input ran out before an end mark, so the block is refused even if its bytes expanded well.
  return false;
}

bool CompressBlock(uint32_t Kind, const uint8_t* In, uint32_t InLen, uint8_t* Out, uint32_t& OutLen,
                   int32_t Level, bool BigEndian, const CompressionHandlers* Handlers) {
  switch (Kind) {
    case compression_kind::Default:
    case compression_kind::ZLib:
      return ZlibCompressBlock(In, InLen, Out, OutLen, Level, BigEndian);
    case compression_kind::RLE:
      return RleCompressBlock(In, InLen, Out, OutLen);
    case compression_kind::Custom: {
      if (!Handlers || !Handlers->OnCompress) return false;
      // The callback gets a copy of the room, so a failing one cannot change OutLen. A reported
      // size above the room counts as failure too.
      uint32_t size = OutLen;
      if (Handlers->OnCompress(In, InLen, Out, size, Level) != 0 || size > OutLen) return false;
      OutLen = size;
      return true;
    }
    default:
      return false;
  }
}

bool ExpandBlock(uint32_t Kind, const uint8_t* In, uint32_t InLen, uint8_t* Out, uint32_t& OutLen,
                 bool BigEndian, const CompressionHandlers* Handlers) {
  switch (Kind) {
    case compression_kind::Default:
    case compression_kind::ZLib:
      return ZlibExpandBlock(In, InLen, Out, OutLen, BigEndian);
    case compression_kind::RLE:
      return RleExpandBlock(In, InLen, Out, OutLen);
    case compression_kind::Custom: {
      if (!Handlers || !Handlers->OnDecompress) return false;
      // The same copy and the same size check as when compressing.
      uint32_t size = OutLen;
      if (Handlers->OnDecompress(In, InLen, Out, size) != 0 || size > OutLen) return false;
      OutLen = size;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace mv
