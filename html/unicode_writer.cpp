#include "html/unicode_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "html/code_pages.h"

namespace {

// The output buffer lives in malloc memory, so that growing it can use realloc.
uint8_t* allocateBytes(uint32_t n) {
  void* p = std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

}  // namespace

bool WriteCharLatin1(THxUnicodeWriter& Writer, char16_t Ch) {
  if (Ch > 0xFF) return false;
  Writer.AppendByte(static_cast<uint8_t>(Ch));
  return true;
}

void THxUnicodeWriter::SetWriteChar(THxUnicodeWriteCharFunc Func) {
  FWriteChar = Func != nullptr ? Func : WriteCharLatin1;
  FAsciiAsIs = FWriteChar == WriteCharLatin1 || FWriteChar == WriteCharWindows1258;
  FByteTable = mv::FindByteEncodeTable(FWriteChar);
}

THxUnicodeWriter::~THxUnicodeWriter() {
  if (FOutputStream != nullptr) {
    try {
      WritePending();
    } catch (...) {
      // Destructors never throw; a caller that needs the result calls Flush.
    }
  }
  std::free(OutputBuffer);
}

void THxUnicodeWriter::WritePending() {
  if (OutputLength != 0) FOutputStream->Write(OutputBuffer, OutputLength);
  OutputLength = 0;
}

void THxUnicodeWriter::SetOutputStream(mv::ByteStream* Stream) {
  if (FOutputStream != nullptr) {
    WritePending();
    if (Stream == nullptr) {
      std::free(OutputBuffer);
      OutputBuffer = nullptr;
      OutputCapacity = FAllocated = 0;
    }
  } else if (Stream != nullptr) {
    std::free(OutputBuffer);
    OutputBuffer = nullptr;  // nothing dangles should the allocation fail
    OutputCapacity = FAllocated = 0;
    OutputBuffer = allocateBytes(StreamBufferSize);
    OutputCapacity = FAllocated = StreamBufferSize;
  }
  FOutputStream = Stream;
  OutputLength = 0;
}

void THxUnicodeWriter::WriteBuffer(const char16_t* Chars, uint32_t Count) {
  for (uint32_t i = 0; i < Count; ++i) {
    const char16_t c = Chars[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Count && Chars[i + 1] >= 0xDC00 && Chars[i + 1] <= 0xDFFF) {
      if (EncodeOne(c))
        WriteWideChar(Chars[i + 1]);
      else
        WriteInvalidChar();
      ++i;
      continue;
    }
    WriteWideChar(c);
  }
}

void THxUnicodeWriter::Flush() {
  if (FOutputStream != nullptr) WritePending();
}

void THxUnicodeWriter::Clear() {
  if (FOutputStream != nullptr) {
    WritePending();
  } else {
    std::free(OutputBuffer);
    OutputBuffer = nullptr;
    OutputCapacity = FAllocated = 0;
  }
  OutputLength = 0;
}

std::string THxUnicodeWriter::GetOutputAsString() const {
  if (OutputLength == 0) return {};
  return std::string(reinterpret_cast<const char*>(OutputBuffer), OutputLength);
}

void THxUnicodeWriter::FlushOrGrow() {
  if (FOutputStream != nullptr) {
    WritePending();
    return;
  }
  // The capacity grows by a quarter plus 4; the allocation below it at least
  // doubles, so that big outputs are not copied over and over.
  // Sizes in 64 bits: a quarter more of a buffer near 4 GiB would wrap.
  if (OutputCapacity >= FOutputLimit)
    RaiseHxError(ClassName(), "Output longer than " + std::to_string(FOutputLimit) + " bytes");
  const uint32_t capacity = static_cast<uint32_t>(
      std::min<uint64_t>((uint64_t{OutputCapacity} + OutputCapacity / 4 + 4) & ~uint64_t{3}, FOutputLimit));
  if (capacity > FAllocated) {
    const uint64_t doubled = std::max<uint64_t>(2 * uint64_t{FAllocated}, 16384);
    const uint32_t allocated = static_cast<uint32_t>(std::clamp<uint64_t>(doubled, capacity, FOutputLimit));
    // realloc may grow in place (or remap a big block) instead of copying.
    void* grown = std::realloc(OutputBuffer, allocated);
    if (grown == nullptr) throw std::bad_alloc();
    OutputBuffer = static_cast<uint8_t*>(grown);
    FAllocated = allocated;
  }
  OutputCapacity = capacity;
}

void THxUnicodeWriter::AppendBytesSlow(const void* Bytes, uint32_t Count) {
  const auto* from = static_cast<const uint8_t*>(Bytes);
  while (Count != 0) {
    while (OutputLength >= OutputCapacity) FlushOrGrow();
    const uint32_t n = std::min(Count, OutputCapacity - OutputLength);
    std::memcpy(OutputBuffer + OutputLength, from, n);
    OutputLength += n;
    from += n;
    Count -= n;
  }
}
