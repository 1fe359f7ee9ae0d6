/*
 * Streams entries into a ZIP file under a temporary name, patching CRC and sizes into each local
 * header once its data is written. AddStream checks the name, registers the entry and calls
 * writeEntry, whose data passes through writeEncrypted, put and flush to the descriptor. offset_
 * is the shared logical position, buffered bytes included, and header offsets are taken from it.
 * CreateArchive must come first; Close writes the central directory from entries_ and renames the
 * file over the target. A failure inside an entry leads to rollback, which cuts the file back to
 * that entry's start.
 */
#include "export/zip_writer.h"

#include <openssl/rand.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/zip_format.h"
#include "foundation/ansi.h"
#include "foundation/confined_path.h"

using namespace mv::zip;

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kOutBufferSize = 256 * 1024;

// Slot n holds byte value n after eight shift steps with the reflected polynomial: slot 0 stays 0,
// slot 128 becomes 0xEDB88320. The table is built once, on the first call.
const std::array<uint32_t, 256>& crcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// A bare table step, without the inversion zlib's crc32 applies before and after, because the
// cipher keys carry the raw register from byte to byte.
inline uint32_t crcStep(uint32_t crc, unsigned char b) {
  return crcTable()[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

void le16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void le32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void le64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// kMax32 itself is the marker that sends a reader to the ZIP64 fields, so a value equal to it
// counts as too large as well.
uint32_t clamp32(uint64_t v) { return v >= kMax32 ? kMax32 : static_cast<uint32_t>(v); }

std::string errnoText(int err) { return std::strerror(err); }

// Room for what deflate (plus the encryption header) may give for size bytes.
uint64_t compressedBound(uint64_t size) {
  // For 1 MiB this adds 256 + 64 + 0 + 13 bytes, giving 1048909 plus the encryption header.
  return size + (size >> 12) + (size >> 14) + (size >> 25) + 13 + kEncryptionHeaderSize;
}

}  // namespace

// Leaves the stream at its end with the end and fail bits set, so a caller that reads again must
// clear it before seeking.
uint32_t StreamCRC32(std::istream& Stream) {
  std::vector<char> block(kChunk);
  uLong crc = crc32(0L, Z_NULL, 0);
  while (Stream) {
    Stream.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = Stream.gcount();
    // A short last block still has its bytes counted by gcount, so it is hashed before the loop
    // condition ends the reading.
    if (got <= 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(got));
  }
  if (Stream.bad()) throw EHxZipError("Class THxZipWriter: the stream could not be read");
  return static_cast<uint32_t>(crc);
}

uint32_t DosDateTime(int64_t unixTime) {
  const time_t t = static_cast<time_t>(unixTime);
  struct tm tm {};
  localtime_r(&t, &tm);
  // The DOS year field counts from 1980, so an earlier year would turn negative; such times become
  // the first day, month 1 and day 1.
  if (tm.tm_year < 80) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00
  // tm_mon starts at 0 and the DOS month at 1, hence the + 1.
  const uint32_t date = static_cast<uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) |
                                              tm.tm_mday);
  // Seconds have five bits and are kept in steps of two: 13:45:31 gives 13 << 11 | 45 << 5 | 15 =
  // 0x6DAF.
  const uint32_t time = static_cast<uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) |
                                              (tm.tm_sec / 2));
  return (date << 16) | time;
}

// Keeps the zlib state between entries, along with the level and strategy it was set up with, so
// resetDeflate can tell whether a cheap reset will do. initialised guards deflateEnd against a
// state that was never set up.
struct THxZipWriter::Deflate {
  z_stream z{};
  bool initialised = false;
  int level = 0;
  int strategy = 0;
  ~Deflate() {
    if (initialised) deflateEnd(&z);
  }
};

THxZipWriter::THxZipWriter() : deflate_(std::make_unique<Deflate>()) {
  // put never lets the buffer pass this size, so it does not reallocate while entries are written.
  buf_.reserve(kOutBufferSize);
}

THxZipWriter::~THxZipWriter() { Abandon(); }

void THxZipWriter::raise(const std::string& message) const {
  throw EHxZipError("Class THxZipWriter: " + message);
}

// Also serves as the common reset after Close: with fd_ already -1 it leaves the disk alone and
// just clears the state. The public settings, such as Password and the compression options,
// survive.
void THxZipWriter::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temp_.c_str());
  }
  fd_ = -1;
  broken_ = false;
  buf_.clear();
  entries_.clear();
  names_.clear();
  offset_ = 0;
}

void THxZipWriter::CreateArchive(const std::string& FileName) {
  Abandon();
  // The temporary file lies in the target's folder because rename cannot cross file systems.
  // mkstemp fills in the six X's in place, so tmpl holds the real name afterwards.
  std::string tmpl = FileName + ".XXXXXX";
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) raise("Unable to create \"" + FileName + "\": " + errnoText(errno));
  ::fchmod(fd, 0644);
  // The members change only once the file exists; after a failed creation the writer is simply
  // closed.
  fd_ = fd;
  temp_ = tmpl;
  target_ = FileName;
}

// Buffers bytes and flushes as soon as the buffer is full, so room is above zero on each pass.
// With 262000 of 262144 bytes in use, 1000 more are split into 144, a flush, and 856. offset_
// moves first; if flush raises inside an entry, rollback sets it back.
void THxZipWriter::put(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  offset_ += size;
  while (size > 0) {
    const size_t room = kOutBufferSize - buf_.size();
    const size_t n = size < room ? size : room;
    buf_.insert(buf_.end(), p, p + n);
    p += n;
    size -= n;
    if (buf_.size() == kOutBufferSize) flush();
  }
}

// write may take fewer bytes than asked, so done tracks the progress. The buffer is emptied only
// after all of it is out; on an error it stays filled until rollback or Abandon clears it.
void THxZipWriter::flush() {
  size_t done = 0;
  while (done < buf_.size()) {
    const ssize_t w = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Saved first because building the message allocates, which may change errno.
      const int err = errno;
      raise("Unable to write \"" + target_ + "\": " + errnoText(err));
    }
    done += static_cast<size_t>(w);
  }
  buf_.clear();
}

void THxZipWriter::writeEncrypted(const unsigned char* data, size_t size) {
  // Looks at the last entry in entries_, so the entry must be registered, with its flag set,
  // before any of its data comes here.
  if (!(entries_.back().Flags & kFlagEncrypted)) {
    put(data, size);
    return;
  }
  unsigned char out[4096];
  while (size > 0) {
    const size_t n = size < sizeof out ? size : sizeof out;
    for (size_t i = 0; i < n; ++i) {
      // The key byte comes from the low half of keys_[2]: 0x7890 becomes 0x7892, times 0x7893, and
      // bits 8 to 15 of the product give 0xAB.
      const uint16_t temp = static_cast<uint16_t>((keys_[2] & 0xFFFF) | 2);
      const unsigned char k = static_cast<unsigned char>((temp * (temp ^ 1)) >> 8);
      const unsigned char plain = data[i];
      out[i] = plain ^ k;
      // The keys advance with the plain byte, not the encrypted one, so the reader can follow them
      // after decrypting. Each output byte thus depends on all bytes before it, and blocks must
      // arrive in file order.
      keys_[0] = crcStep(keys_[0], plain);
      keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
      keys_[2] = crcStep(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
    }
    put(out, n);
    data += n;
    size -= n;
  }
}

void THxZipWriter::resetDeflate() {
  Deflate& d = *deflate_;
  // A level outside -1 to 9 falls back to zlib's default instead of failing in deflateInit2.
  const int level = CompressionLevel < -1 || CompressionLevel > 9 ? -1 : CompressionLevel;
  const int strategy = CompressionStrategy == csFiltered      ? Z_FILTERED
                       : CompressionStrategy == csHuffmanOnly ? Z_HUFFMAN_ONLY
                                                              : Z_DEFAULT_STRATEGY;
  // deflateReset keeps the old parameters, so a changed level or strategy needs a new state.
  if (d.initialised && (d.level != level || d.strategy != strategy)) {
    deflateEnd(&d.z);
    d.initialised = false;
  }
  if (!d.initialised) {
    d.z = z_stream{};
    // The negative window size asks for raw deflate, without zlib header and checksum, as ZIP
    // entries require.
    if (deflateInit2(&d.z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
      raise("zlib could not be initialised");
    d.initialised = true;
    d.level = level;
    d.strategy = strategy;
  } else if (deflateReset(&d.z) != Z_OK) {
    raise("zlib could not be reset");
  }
}

void THxZipWriter::rollback(uint64_t entryStart) {
  // writeEntry flushes at its end, so everything before entryStart is already on disk and the
  // buffer holds nothing but bytes of the failed entry.
  buf_.clear();
  offset_ = entryStart;
  // Truncating does not move the file position; without the seek the next write would leave a gap
  // of zeros. If either call fails the file's end is unknown, and broken_ makes later AddStream
  // and Close calls raise.
  if (::ftruncate(fd_, static_cast<off_t>(entryStart)) != 0 ||
      ::lseek(fd_, static_cast<off_t>(entryStart), SEEK_SET) < 0)
    broken_ = true;
  if (deflate_->initialised && deflateReset(&deflate_->z) != Z_OK) broken_ = true;
}

bool THxZipWriter::AddStream(std::istream& Stream, const std::string& Name, uint32_t DosTime,
                             uint32_t Attributes) {
  return AddStream(Stream, mv::ansiToUtf16(Name), DosTime, Attributes);
}

bool THxZipWriter::AddStream(std::istream& Stream, const std::u16string& Name, uint32_t DosTime,
                             uint32_t Attributes) {
  if (fd_ < 0) raise("No Zip archive created yet");
  if (broken_) raise("The archive \"" + target_ + "\" can no longer be written");
  const std::string stored = mv::confinedRelative(Name);
  // These checks, and the duplicate test on the confined name, run before anything is written, so
  // a refusal needs no rollback.
  if (stored.empty()) raise("Invalid entry name \"" + mv::utf16ToAnsi(Name) + "\"");
  if (stored.size() > kMax16) raise("Entry name too long");
  if (names_.count(stored)) return false;

  Entry e;
  e.Name = stored;
  e.Comment = EntryComment.size() > kMax16 ? EntryComment.substr(0, kMax16) : EntryComment;
  e.Method = CompressionMethod == cmNone ? kMethodStored : kMethodDeflated;
  // Bits 1 and 2 merely tell a reader how hard deflate tried; they are not needed for unpacking.
  switch (CompressionLevel) {
    case 1: e.Flags = 6; break;
    case 2: e.Flags = 4; break;
    case 8:
    case 9: e.Flags = 2; break;
    default: e.Flags = 0;
  }
  // A pure ASCII name reads the same in either encoding and goes without the flag.
  for (unsigned char c : stored)
    if (c >= 0x80) {
      e.Flags |= kFlagUtf8;
      break;
    }
  e.DosTime = DosTime != 0 ? DosTime : DosDateTime(::time(nullptr));
  e.ExternalAttributes = Attributes;
  e.LocalOffset = offset_;

  // The size of the rest, when the stream can tell it.
  std::optional<uint64_t> rest;
  // Measures by seeking to the end and back. When the stream cannot do this, rest stays empty and
  // writeEntry reserves ZIP64 room.
  const auto start = Stream.tellg();
  if (start != std::istream::pos_type(-1) && Stream.seekg(0, std::ios::end)) {
    const auto end = Stream.tellg();
    if (end != std::istream::pos_type(-1) && end >= start)
      rest = static_cast<uint64_t>(end - start);
    Stream.seekg(start);
  }
  // A failed seek leaves the fail bit set, and the first read would then return nothing.
  Stream.clear();

  const uint64_t entryStart = offset_;
  // Registered before writing because writeEncrypted reads the flags of the last entry.
  entries_.push_back(e);
  try {
    // Whatever is thrown, by the stream or by OnProgress too, takes the entry out and passes on
    // unchanged. The name joins names_ only after success, so it can be used again after a
    // failure.
    writeEntry(Stream, entries_.back(), rest);
  } catch (...) {
    entries_.pop_back();
    rollback(entryStart);
    throw;
  }
  names_.insert(stored);
  return true;
}

// Writes the local header with CRC and sizes still zero, then name, extra field, encryption header
// and data, and finally goes back to fill in the zeros.
void THxZipWriter::writeEntry(std::istream& Stream, Entry& e, std::optional<uint64_t> rest) {
  const bool encrypted = !Password.empty();
  const auto start = Stream.tellg();
  uint32_t crcExpected = 0;
  // The encryption header precedes the data yet carries part of its CRC, so the stream is read
  // once in advance and has to be seekable.
  if (encrypted) {
    e.Flags |= kFlagEncrypted;
    crcExpected = StreamCRC32(Stream);
    Stream.clear();
    if (start == std::istream::pos_type(-1) || !Stream.seekg(start))
      raise("The stream cannot be read twice for an encrypted entry");
  }
  // Decided before the data because the extra field sits in front of it and could not be inserted
  // later.
  e.LocalZip64 = !rest || compressedBound(*rest) >= kMax32 || *rest >= kMax32;

  unsigned char hdr[kLocalHeaderSize + 20];
  std::memset(hdr, 0, sizeof hdr);
  le32(hdr, kLocalHeaderSig);
  le16(hdr + kLocVersion, e.LocalZip64 ? kVersionZip64 : kVersionDefault);
  le16(hdr + kLocFlags, e.Flags);
  le16(hdr + kLocMethod, e.Method);
  le32(hdr + kLocDosTime, e.DosTime);
  le16(hdr + kLocNameLength, static_cast<uint16_t>(e.Name.size()));
  le16(hdr + kLocExtraLength, e.LocalZip64 ? 20 : 0);
  put(hdr, kLocalHeaderSize);
  put(e.Name.data(), e.Name.size());
  if (e.LocalZip64) {
    unsigned char extra[20] = {};
    le16(extra, kZip64ExtraTag);
    le16(extra + 2, 16);
    put(extra, sizeof extra);
  }

  // The keys start afresh for each entry and take in the password before the header.
  if (encrypted) {
    keys_[0] = 0x12345678;
    keys_[1] = 0x23456789;
    keys_[2] = 0x34567890;
    for (unsigned char c : Password) {
      keys_[0] = crcStep(keys_[0], c);
      keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
      keys_[2] = crcStep(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
    }
    unsigned char head[kEncryptionHeaderSize];
    if (RAND_bytes(head, 10) != 1) raise("No random bytes for the encryption header");
    // After decryption a reader compares the last byte with the top byte of the CRC to tell a
    // wrong password.
    head[10] = static_cast<unsigned char>(crcExpected >> 16);
    head[11] = static_cast<unsigned char>(crcExpected >> 24);
    writeEncrypted(head, sizeof head);
  }

  // Taken after the encryption header, which the compressed size below must therefore add again.
  const uint64_t dataStart = offset_;
  uint64_t inTotal = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<char> in(kChunk);
  unsigned char out[kChunk];
  const bool deflated = e.Method == kMethodDeflated;
  z_stream* z = nullptr;
  if (deflated) {
    resetDeflate();
    z = &deflate_->z;
  }
  // A completely filled output buffer means deflate may hold more, so it is called again. With
  // room left over, all input has been consumed and the read buffer can be reused; finishing goes
  // on until the end of the stream is reported.
  auto drain = [&](int mode) {
    int rc;
    do {
      z->next_out = out;
      z->avail_out = sizeof out;
      rc = deflate(z, mode);
      if (rc == Z_STREAM_ERROR) raise("zlib failed");
      writeEncrypted(out, sizeof out - z->avail_out);
    } while (z->avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
  };
  for (;;) {
    Stream.read(in.data(), static_cast<std::streamsize>(in.size()));
    const auto got = Stream.gcount();
    if (Stream.bad()) raise("The stream of \"" + e.Name + "\" could not be read");
    if (got <= 0) break;
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
    crc = crc32(crc, bytes, static_cast<uInt>(got));
    inTotal += static_cast<uint64_t>(got);
    if (deflated) {
      z->next_in = const_cast<Bytef*>(bytes);
      z->avail_in = static_cast<uInt>(got);
      drain(Z_NO_FLUSH);
    } else {
      writeEncrypted(bytes, static_cast<size_t>(got));
    }
    // The output count lags behind because deflate holds data back.
    if (OnProgress) OnProgress(this, inTotal, offset_ - dataStart);
  }
  // Runs for empty input too, as deflate still needs its closing block.
  if (deflated) {
    z->next_in = nullptr;
    z->avail_in = 0;
    drain(Z_FINISH);
  }
  e.Crc = static_cast<uint32_t>(crc);
  // The check byte was made from the first reading; different data now would make the right
  // password look wrong.
  if (encrypted && e.Crc != crcExpected) raise("The stream of \"" + e.Name + "\" changed");
  e.UncompressedSize = inTotal;
  e.CompressedSize = offset_ - dataStart + (encrypted ? kEncryptionHeaderSize : 0);
  if (!e.LocalZip64 && (e.CompressedSize >= kMax32 || e.UncompressedSize >= kMax32))
    raise("The entry \"" + e.Name + "\" outgrew its header");

  // The final CRC and sizes go into the local header.
  flush();
  // The flush puts the header on disk before it is patched, and pwrite leaves the file position at
  // the end for the next entry.
  unsigned char patch[12];
  le32(patch, e.Crc);
  le32(patch + 4, e.LocalZip64 ? kMax32 : static_cast<uint32_t>(e.CompressedSize));
  le32(patch + 8, e.LocalZip64 ? kMax32 : static_cast<uint32_t>(e.UncompressedSize));
  auto pwriteAll = [&](const unsigned char* p, size_t n, uint64_t at) {
    while (n > 0) {
      const ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(at));
      if (w < 0) {
        if (errno == EINTR) continue;
        raise("Unable to write \"" + target_ + "\": " + errnoText(errno));
      }
      p += w;
      n -= static_cast<size_t>(w);
      at += static_cast<uint64_t>(w);
    }
  };
  pwriteAll(patch, sizeof patch, e.LocalOffset + kLocCrc);
  if (e.LocalZip64) {
    // The ZIP64 field lists the uncompressed size first, the reverse of the 32-bit pair. The 4
    // skips its tag and length.
    unsigned char sizes[16];
    le64(sizes, e.UncompressedSize);
    le64(sizes + 8, e.CompressedSize);
    pwriteAll(sizes, sizeof sizes, e.LocalOffset + kLocalHeaderSize + e.Name.size() + 4);
  }
}

void THxZipWriter::writeCentral() {
  const uint64_t cdOffset = offset_;
  for (const Entry& e : entries_) {
    const bool bigU = e.UncompressedSize >= kMax32, bigC = e.CompressedSize >= kMax32,
               bigO = e.LocalOffset >= kMax32;
    // The central extra field holds just the values that overflow, in this fixed order. If only
    // the offset is too large, it takes 4 + 8 = 12 bytes.
    const uint16_t extraLen =
        (bigU || bigC || bigO) ? static_cast<uint16_t>(4 + 8 * (bigU + bigC + bigO)) : 0;
    const bool zip64 = extraLen != 0 || e.LocalZip64;
    unsigned char h[kCentralHeaderSize] = {};
    le32(h, kCentralHeaderSig);
    le16(h + kCenMadeBy, uint16_t(((e.Flags & kFlagUtf8) != 0 ? kMadeOnNtfs : 0) |
                                  (zip64 ? kVersionZip64 : kVersionDefault)));
    le16(h + kCenVersion, zip64 ? kVersionZip64 : kVersionDefault);
    le16(h + kCenFlags, e.Flags);
    le16(h + kCenMethod, e.Method);
    le32(h + kCenDosTime, e.DosTime);
    le32(h + kCenCrc, e.Crc);
    le32(h + kCenCompressed, clamp32(e.CompressedSize));
    le32(h + kCenUncompressed, clamp32(e.UncompressedSize));
    le16(h + kCenNameLength, static_cast<uint16_t>(e.Name.size()));
    le16(h + kCenExtraLength, extraLen);
    le16(h + kCenCommentLength, static_cast<uint16_t>(e.Comment.size()));
    le32(h + kCenExternalAttr, e.ExternalAttributes);
    le32(h + kCenLocalOffset, clamp32(e.LocalOffset));
    put(h, sizeof h);
    put(e.Name.data(), e.Name.size());
    if (extraLen) {
      unsigned char x[28];
      size_t n = 4;
      le16(x, kZip64ExtraTag);
      le16(x + 2, static_cast<uint16_t>(extraLen - 4));
      if (bigU) le64(x + n, e.UncompressedSize), n += 8;
      if (bigC) le64(x + n, e.CompressedSize), n += 8;
      if (bigO) le64(x + n, e.LocalOffset), n += 8;
      put(x, n);
    }
    put(e.Comment.data(), e.Comment.size());
  }
  const uint64_t cdSize = offset_ - cdOffset;
  const uint64_t count = entries_.size();
  if (count >= kMax16 || cdSize >= kMax32 || cdOffset >= kMax32) {
    const uint64_t z64Offset = offset_;
    unsigned char r[kZip64EndSize] = {};
    le32(r, kZip64EndSig);
    // The size field leaves out the signature and itself, 4 + 8 bytes.
    le64(r + 4, kZip64EndSize - 12);
    le16(r + 12, kVersionZip64);
    le16(r + 14, kVersionZip64);
    le64(r + 24, count);
    le64(r + 32, count);
    le64(r + 40, cdSize);
    le64(r + 48, cdOffset);
    put(r, sizeof r);
    // The locator follows directly, so a reader going backwards from the classic end record finds
    // the ZIP64 one.
    unsigned char l[kZip64LocatorSize] = {};
    le32(l, kZip64LocatorSig);
    le64(l + 8, z64Offset);
    le32(l + 16, 1);
    put(l, sizeof l);
  }
  const std::string comment = ZipComment.size() > kMax16 ? ZipComment.substr(0, kMax16) : ZipComment;
  unsigned char end[kEndSize] = {};
  le32(end, kEndSig);
  const uint16_t n16 = count >= kMax16 ? kMax16 : static_cast<uint16_t>(count);
  le16(end + kEndDiskEntries, n16);
  le16(end + kEndEntries, n16);
  le32(end + kEndCdSize, clamp32(cdSize));
  le32(end + kEndCdOffset, clamp32(cdOffset));
  le16(end + kEndCommentLength, static_cast<uint16_t>(comment.size()));
  put(end, sizeof end);
  put(comment.data(), comment.size());
}

void THxZipWriter::Close() {
  if (fd_ < 0) return;
  try {
    if (broken_) raise("The archive \"" + target_ + "\" could not be written");
    writeCentral();
    flush();
    const int fd = fd_;
    // Cleared before close so the handler below cannot close the same descriptor twice.
    fd_ = -1;
    // close can report a late write error, so the rename waits for its result.
    if (::close(fd) != 0) raise("Unable to write \"" + target_ + "\": " + errnoText(errno));
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
      raise("Unable to write \"" + target_ + "\": " + errnoText(errno));
  } catch (...) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    Abandon();
    throw;
  }
  Abandon();
}
