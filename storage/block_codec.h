#pragma once
// Block codecs of the storage engine: zlib with a length prefix, the engine's own
// run-length format, and the host's custom compression callbacks.
//
// Every function works on caller-owned buffers. `OutLen` is in-out: on entry the room
// of `Out`, on success the number of bytes written; on failure it is left unchanged.
// No codec ever writes beyond the room it was given.

#include <cstdint>
#include <functional>

namespace mv {

// Compression kinds as stored (the values of TVaultCompression).
namespace compression_kind {
inline constexpr uint32_t None = 0;
inline constexpr uint32_t Default = 1;  // taken as ZLib
inline constexpr uint32_t Custom = 2;
inline constexpr uint32_t ZLib = 3;
inline constexpr uint32_t RLE = 4;
}  // namespace compression_kind

// Extra room the file-data layer gives a block's stored buffer beyond the block size.
inline constexpr uint32_t kBlockCodecSlack = 84;

// The host's compression callbacks (OnCompress, OnDecompress). They return 0 on
// success; OutSize holds the room on entry and the bytes written on return.
struct CompressionHandlers {
  std::function<int32_t(const uint8_t* InData, uint32_t InSize, uint8_t* OutData, uint32_t& OutSize,
                        int32_t Level)>
      OnCompress;
  std::function<int32_t(const uint8_t* InData, uint32_t InSize, uint8_t* OutData, uint32_t& OutSize)>
      OnDecompress;
};

// zlib: a u32 uncompressed length (big-endian when `BigEndian`), then the zlib stream.
// Fails when the stream does not fit the room less 4, or on any zlib failure.
bool ZlibCompressBlock(const uint8_t* In, uint32_t InLen, uint8_t* Out, uint32_t& OutLen, int32_t Level,
                       bool BigEndian);
// Fails on a damaged stream, a stream that does not give exactly the prefixed length,
// and a prefixed length beyond the room. Bytes after the end of the stream are ignored.
bool ZlibExpandBlock(const uint8_t* In, uint32_t InLen, uint8_t* Out, uint32_t& OutLen, bool BigEndian);

// Run-length: 0xFF starts a run (count in 7-bit groups, low group first, then the
// byte); 0xFF 0x00 ends the stream. Succeeds only when the whole stream, end mark
// included, is shorter than the room.
bool RleCompressBlock(const uint8_t* In, uint32_t InLen, uint8_t* Out, uint32_t& OutLen);
// Fails on an empty input, a stream without end mark, a run cut short, or output
// beyond the room. Bytes after the end mark are ignored.
bool RleExpandBlock(const uint8_t* In, uint32_t InLen, uint8_t* Out, uint32_t& OutLen);

// Dispatch by compression kind (Default is ZLib). Kind None, an unknown kind, missing
// custom callbacks (the engine's -32) or a failing callback all give false: the caller
// then stores the block plain.
bool CompressBlock(uint32_t Kind, const uint8_t* In, uint32_t InLen, uint8_t* Out, uint32_t& OutLen,
                   int32_t Level, bool BigEndian, const CompressionHandlers* Handlers);
// false means the block cannot be expanded: the caller reports it as corrupted (-23).
bool ExpandBlock(uint32_t Kind, const uint8_t* In, uint32_t InLen, uint8_t* Out, uint32_t& OutLen,
                 bool BigEndian, const CompressionHandlers* Handlers);

}  // namespace mv
