#pragma once
// Field layout of the ZIP archive records this program writes (little-endian).

#include <cstdint>

namespace mv::zip {

constexpr uint32_t kLocalHeaderSig = 0x04034B50;
constexpr uint32_t kCentralHeaderSig = 0x02014B50;
constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint32_t kZip64EndSig = 0x06064B50;
constexpr uint32_t kZip64LocatorSig = 0x07064B50;

constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kEndSize = 22;
constexpr uint32_t kZip64EndSize = 56;
constexpr uint32_t kZip64LocatorSize = 20;
constexpr uint32_t kEncryptionHeaderSize = 12;

// Local header offsets.
constexpr uint32_t kLocVersion = 4, kLocFlags = 6, kLocMethod = 8, kLocDosTime = 10,
                   kLocCrc = 14, kLocCompressed = 18, kLocUncompressed = 22,
                   kLocNameLength = 26, kLocExtraLength = 28;

// Central header offsets.
constexpr uint32_t kCenMadeBy = 4, kCenVersion = 6, kCenFlags = 8, kCenMethod = 10,
                   kCenDosTime = 12, kCenCrc = 16, kCenCompressed = 20,
                   kCenUncompressed = 24, kCenNameLength = 28, kCenExtraLength = 30,
                   kCenCommentLength = 32, kCenDiskStart = 34, kCenInternalAttr = 36,
                   kCenExternalAttr = 38, kCenLocalOffset = 42;

// End record offsets.
constexpr uint32_t kEndDisk = 4, kEndCdDisk = 6, kEndDiskEntries = 8, kEndEntries = 10,
                   kEndCdSize = 12, kEndCdOffset = 16, kEndCommentLength = 20;

constexpr uint16_t kVersionDefault = 20;
constexpr uint16_t kVersionZip64 = 45;
// The host of "version made by" (its high byte) for an entry with a UTF-8 name:
// an archive made on FAT (0) has its names read in the OEM code page by
// Info-ZIP's unzip, UTF-8 flag or not; one made on NTFS is read as flagged.
constexpr uint16_t kMadeOnNtfs = 11 << 8;

constexpr uint16_t kFlagEncrypted = 1 << 0;
constexpr uint16_t kFlagUtf8 = 1 << 11;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

constexpr uint16_t kZip64ExtraTag = 0x0001;
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMax16 = 0xFFFFu;

}  // namespace mv::zip
