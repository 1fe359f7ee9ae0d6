#pragma once
// Writes a ZIP archive entry by entry: raw deflate or stored, optional traditional
// PKWARE encryption, ZIP64 records only where a value does not fit the classic ones.
// The archive is written under a temporary name beside the target and renamed over
// it only after a checked close; an entry that fails is rolled back.

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/exception.h"

// The error class of the writer: "Class THxZipWriter: " + message.
class EHxZipError : public Exception {
public:
  using Exception::Exception;
};

enum THxZipCompressionMethod : uint8_t { cmNone = 0, cmDeflate = 1 };
enum THxZipCompressionStrategy : uint8_t { csDefault = 0, csFiltered = 1, csHuffmanOnly = 2 };
using THxZipCompressionLevel = int8_t;  // -1 (zlib's default) .. 9

// The CRC-32 of the rest of Stream (read in blocks); 0 for an empty rest.
uint32_t StreamCRC32(std::istream& Stream);

class THxZipWriter {
public:
  THxZipWriter();
  ~THxZipWriter();  // abandons an archive still open (its temporary file goes)
  THxZipWriter(const THxZipWriter&) = delete;
  THxZipWriter& operator=(const THxZipWriter&) = delete;

  std::string BaseFolder;
  THxZipCompressionLevel CompressionLevel = -1;
  THxZipCompressionMethod CompressionMethod = cmDeflate;
  THxZipCompressionStrategy CompressionStrategy = csDefault;
  std::string EntryComment;  // 8-bit
  std::string ZipComment;    // 8-bit
  std::string Password;      // 8-bit; not empty: new entries are encrypted
  std::function<void(THxZipWriter* Sender, uint64_t InBytes, uint64_t OutBytes)> OnProgress;

  // Starts a new archive that will replace FileName (UTF-8 path) on Close. An
  // archive still open is abandoned first.
  void CreateArchive(const std::string& FileName);
  // One entry from the rest of Stream. Name is 8-bit text; "\" separates folders.
  // The name is confined (no "..", no leading "/"); a name already in the archive
  // is skipped and gives false. DosTime 0 means now. On any failure the entry is
  // rolled back, the archive stays usable and the error is raised.
  bool AddStream(std::istream& Stream, const std::string& Name, uint32_t DosTime,
                 uint32_t Attributes);
  // The same with a UTF-16 name.
  bool AddStream(std::istream& Stream, const std::u16string& Name, uint32_t DosTime,
                 uint32_t Attributes);
  // Writes the central directory and the end records, closes and renames the
  // temporary file over the target. Raises when any of that fails; the temporary
  // file is removed then and an older archive of that name stays. Nothing to do
  // when no archive is open.
  void Close();
  // Drops the archive being written without touching the target.
  void Abandon();

  bool IsOpen() const { return fd_ >= 0; }
  size_t EntryCount() const { return entries_.size(); }

  struct Entry {
    std::string Name;  // as stored
    std::string Comment;
    uint32_t DosTime = 0;
    uint32_t Crc = 0;
    uint64_t CompressedSize = 0;
    uint64_t UncompressedSize = 0;
    uint64_t LocalOffset = 0;
    uint16_t Flags = 0;
    uint32_t ExternalAttributes = 0;
    uint16_t Method = 0;
    bool LocalZip64 = false;
  };

private:
  void writeEntry(std::istream& Stream, Entry& e, std::optional<uint64_t> restSize);
  void rollback(uint64_t entryStart);
  void put(const void* data, size_t size);
  void flush();
  void writeEncrypted(const unsigned char* data, size_t size);
  void resetDeflate();
  void writeCentral();
  [[noreturn]] void raise(const std::string& message) const;

  int fd_ = -1;
  bool broken_ = false;  // the file can no longer be trusted: Close fails
  std::string target_;
  std::string temp_;
  uint64_t offset_ = 0;
  std::vector<unsigned char> buf_;
  std::vector<Entry> entries_;
  std::unordered_set<std::string> names_;
  struct Deflate;
  std::unique_ptr<Deflate> deflate_;
  uint32_t keys_[3] = {0, 0, 0};
};

// The DOS date (high half) and time (low half) of a local time_t.
uint32_t DosDateTime(int64_t unixTime);
