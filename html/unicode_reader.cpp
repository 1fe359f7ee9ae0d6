/*
 * Turns the bytes of a stream or memory buffer into UTF-16 units, with look-ahead, and gathers
 * text in the growing array Data. Units are decoded a block at a time where the encoding has a
 * bulk decoder, otherwise singly through FReadChar. Setting a new source discards everything
 * already decoded, while changing the decoder hands the unread part of the block back to the
 * source. The Add and Skip methods are thin wrappers that pass a test to Run.
 */
#include "html/unicode_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "html/code_pages.h"

bool ReadCharLatin1(THxUnicodeReader& Reader, char16_t& Ch) {
  uint8_t b;
  if (!Reader.TakeByte(b)) return false;
  Ch = b;
  return true;
}

THxUnicodeReader::THxUnicodeReader() : FBulk(mv::FindBulkDecoder(ReadCharLatin1)) {}

THxUnicodeReader::~THxUnicodeReader() {
  delete[] FStreamBuffer;
  delete[] Data;
  delete[] CharBuffer;
}

// Forgets the block, a pending low surrogate and the decoder's state; otherwise units of the old
// source would turn up in the new one.
void THxUnicodeReader::DropDecoded() {
  FBlockPos = FBlockCount = FBlockStart = FPeekEnd = 0;
  FHasPendingUnit = false;
  DecoderState = 0;
}

// The reader owns the read buffer but not the stream. The buffer is allocated on the change from
// no stream to a stream, reused when one stream replaces another, and freed on nullptr, which
// leaves an empty source in memory mode.
void THxUnicodeReader::SetSourceStream(mv::ByteStream* Stream) {
  if (Stream == nullptr) {
    delete[] FStreamBuffer;
    FStreamBuffer = nullptr;
    SourceBuffer = nullptr;
  } else if (FSourceStream == nullptr) {
    FStreamBuffer = new uint8_t[StreamBufferSize];
    SourceBuffer = FStreamBuffer;
  }
  FSourceStream = Stream;
  SourceBufferSize = 0;
  SourceBufferPos = 0;
  CharBufferCount = 0;
  CharValid = false;
  DropDecoded();
}

// Buffer is not copied, so it must stay alive and unchanged while it is being read.
void THxUnicodeReader::SetSourceBuffer(const void* Buffer, uint32_t Size) {
  if (FSourceStream != nullptr) RaiseHxError(ClassName(), "Operation not allowed in Source Stream Mode");
  SourceBuffer = static_cast<const uint8_t*>(Buffer);
  SourceBufferSize = Size;
  SourceBufferPos = 0;
  CharBufferCount = 0;
  ResetPosition();
  CharValid = false;
  DropDecoded();
}

void THxUnicodeReader::CheckSourceSize(uint64_t Bytes) const {
  if (Bytes > UINT32_MAX) RaiseHxError(ClassName(), "Source longer than 4294967295 bytes");
}

void THxUnicodeReader::SetSourceString(std::string_view S) {
  if (FSourceStream != nullptr) RaiseHxError(ClassName(), "Operation not allowed in Source Stream Mode");
  CheckSourceSize(S.size());
  // The copy lets the caller's string go away once this returns.
  FSourceCopy.assign(S);
  SetSourceBuffer(FSourceCopy.data(), static_cast<uint32_t>(FSourceCopy.size()));
}

void THxUnicodeReader::SetSourceString(std::u16string_view S) {
  if (FSourceStream != nullptr) RaiseHxError(ClassName(), "Operation not allowed in Source Stream Mode");
  // Doubled in 64 bits, so the byte count cannot wrap before it is checked.
  CheckSourceSize(uint64_t{S.size()} * 2);
  FSourceCopy.resize(S.size() * 2);
  char* out = FSourceCopy.data();
  // Stores the low byte first whatever the machine's byte order, so the text has to be read with a
  // UTF-16LE decoder.
  for (char16_t c : S) {
    *out++ = static_cast<char>(c & 0xFF);
    *out++ = static_cast<char>(c >> 8);
  }
  SetSourceBuffer(FSourceCopy.data(), static_cast<uint32_t>(FSourceCopy.size()));
}

void THxUnicodeReader::Rewind() {
  if (FSourceStream != nullptr) {
    FSourceStream->SeekToBeginning();
    // Marks the buffer as used up so the next read goes to the stream. In memory mode the size is
    // kept, as it is the length of the source itself.
    SourceBufferSize = 0;
  }
  SourceBufferPos = 0;
  CharBufferCount = 0;
  ResetPosition();
  CharValid = false;
  DropDecoded();
}

void THxUnicodeReader::ResetPosition() {
  Char = 0;
  Line = 1;
  CharPosition = 0;
  Column = 0;
}

void THxUnicodeReader::SetReadChar(THxUnicodeReadCharFunc Func) {
  if (Func == nullptr) Func = ReadCharLatin1;
  // Must come before FBulk changes, because the block is decoded again with the decoder that
  // produced it.
  GiveBackBlock();
  if (Func != FReadChar) DecoderState = 0;
  FReadChar = Func;
  FBulk = mv::FindBulkDecoder(Func);
}

// Returns the bytes of the block's undelivered characters to the source, so the
// next decoder starts right after the last character delivered. The block's bytes
// are still in SourceBuffer (a block never spans a refill), and decoding them again
// gives the same units.
void THxUnicodeReader::GiveBackBlock() {
  // Characters peeked at in the block count as look-ahead: they stay as decoded.
  if (FPeekEnd > FBlockPos) FillCharBuffer(CharBufferCount + (FPeekEnd - FBlockPos));
  FPeekEnd = 0;
  if (FBlockPos >= FBlockCount) return;
  uint32_t pos = FBlockStart;
  // Decodes just the delivered units again to learn where their bytes end. In a one-byte encoding
  // with 100 units decoded from offset 0 and 10 delivered, pos ends at 10.
  const uint32_t n = FBulk->Decode(FBulk->Table, SourceBuffer, SourceBufferSize, pos, FBlock, FBlockPos);
  if (n < FBlockPos) {
    // The last unit delivered is the high half of a pair: its low half is pending.
    char16_t pair[2];
    // Moves pos past the whole character; pair[0] has already been delivered.
    FBulk->Decode(FBulk->Table, SourceBuffer, SourceBufferSize, pos, pair, 2);
    SetPendingUnit(pair[1]);
  }
  SourceBufferPos = pos;
  FBlockPos = FBlockCount = 0;
}

void THxUnicodeReader::FillSourceBuffer() {
  if (FSourceStream == nullptr) return;
  // Position and size are cleared first, so the buffer counts as empty if Read throws. In memory
  // mode nothing is touched and the source stays at its end.
  SourceBufferPos = 0;
  SourceBufferSize = 0;
  SourceBufferSize = FSourceStream->Read(FStreamBuffer, StreamBufferSize);
}

// Moves the unread bytes to the front and reads on until Count are there or the stream ends, since
// one Read may return fewer. With 1 byte of a 3-byte character left, it goes to index 0 and new
// bytes follow from index 1. Without a stream it only reports what is left. Count must not exceed
// StreamBufferSize.
uint32_t THxUnicodeReader::RefillKeeping(uint32_t Count) {
  uint32_t left = SourceBufferSize - SourceBufferPos;
  if (FSourceStream == nullptr) return left;
  std::memmove(FStreamBuffer, FStreamBuffer + SourceBufferPos, left);
  SourceBufferPos = 0;
  while (left < Count) {
    const uint32_t n = FSourceStream->Read(FStreamBuffer + left, StreamBufferSize - left);
    if (n == 0) break;
    left += n;
  }
  SourceBufferSize = left;
  return std::min(left, Count);
}

bool THxUnicodeReader::DecodeSlow(char16_t& c) {
  FBlockPos = FBlockCount = FPeekEnd = 0;
  // A low surrogate held back earlier goes out before anything new is decoded, or the pair would
  // be torn apart.
  if (TakePendingUnit(c)) return true;
  if (FBulk != nullptr) {
    if (SourceBufferPos >= SourceBufferSize) FillSourceBuffer();
    // Remembered for GiveBackBlock, which decodes again from here.
    FBlockStart = SourceBufferPos;
    const uint32_t n = FBulk->Decode(FBulk->Table, SourceBuffer, SourceBufferSize, SourceBufferPos, FBlock, BlockSize);
    if (n != 0) {
      FBlockCount = n;
      // The first unit is returned at once, so the block continues at index 1.
      FBlockPos = 1;
      c = FBlock[0];
      return true;
    }
  }
  // A custom decoder, or a character whose bytes may cross the end of the buffer.
  return FReadChar(*this, c);
}

// CharBufferCount must not be 0, or the decrement would wrap.
char16_t THxUnicodeReader::TakeFromCharBuffer() {
  const char16_t c = CharBuffer[0];
  --CharBufferCount;
  if (CharBufferCount != 0) std::memmove(CharBuffer, CharBuffer + 1, CharBufferCount * sizeof(char16_t));
  return c;
}

bool THxUnicodeReader::PeekSlow(uint32_t Index, char16_t& Ch) {
  if (!FillCharBuffer(Index + 1)) return false;
  Ch = CharBuffer[Index];
  return true;
}

// Returns false when the source ends first; the units decoded until then stay in CharBuffer, so
// none are lost.
bool THxUnicodeReader::FillCharBuffer(uint32_t Count) {
  if (CharBufferCount >= Count) return true;
  if (CharBufferCapacity < Count) {
    auto* grown = new char16_t[Count];
    if (CharBufferCount != 0) std::memcpy(grown, CharBuffer, CharBufferCount * sizeof(char16_t));
    delete[] CharBuffer;
    CharBuffer = grown;
    CharBufferCapacity = Count;
  }
  while (CharBufferCount < Count) {
    char16_t c;
    if (!DecodeNext(c)) return false;
    CharBuffer[CharBufferCount++] = c;
  }
  return true;
}

void THxUnicodeReader::ClearCharBuffer() {
  delete[] CharBuffer;
  CharBuffer = nullptr;
  CharBufferCount = 0;
  CharBufferCapacity = 0;
}

namespace {
// Adds a quarter plus 4, rounded down to a multiple of 4: 0 gives 4, 8 gives 12, 100 gives 128.
// The result exceeds n, so the loop in ReserveData comes to an end.
constexpr uint64_t grownCapacity(uint64_t n) { return (n + n / 4 + 4) & ~uint64_t{3}; }
}  // namespace

void THxUnicodeReader::RaisePieceTooLong() const {
  RaiseHxError(ClassName(), "Piece longer than " + std::to_string(FDataLimit) + " characters");
}

// Computes the capacity from From, not from the present capacity, and caps it at FDataLimit.
// Needed is checked against the limit before anything is allocated.
void THxUnicodeReader::GrowDataFrom(uint64_t From, uint64_t Needed) {
  if (Needed > FDataLimit) RaisePieceTooLong();
  const uint64_t capacity = std::min<uint64_t>(grownCapacity(From), FDataLimit);
  if (capacity != DataCapacity) MoveData(static_cast<uint32_t>(capacity));
}

// Grows in steps from the present capacity: from 0, a need of 10 goes through 4 and 8 to 12. The
// cap cannot fall below Needed, which was checked first.
void THxUnicodeReader::ReserveData(uint64_t Needed) {
  if (Needed > FDataLimit) RaisePieceTooLong();
  uint64_t capacity = DataCapacity;
  while (capacity < Needed) capacity = grownCapacity(capacity);
  capacity = std::min<uint64_t>(capacity, FDataLimit);
  if (capacity != DataCapacity) MoveData(static_cast<uint32_t>(capacity));
}

void THxUnicodeReader::MoveData(uint32_t Capacity) {
  // Allocated before the old array is freed, so a failed allocation leaves Data intact. Capacity
  // must be at least DataLength.
  auto* grown = new char16_t[Capacity];
  if (DataLength != 0) std::memcpy(grown, Data, DataLength * sizeof(char16_t));
  delete[] Data;
  Data = grown;
  DataCapacity = Capacity;
}

// Every unit up to U+0020 counts as white space, control characters included; a no-break space
// (U+00A0) is kept as a character.
void THxUnicodeReader::AddCharNormalized(char16_t Ch) {
  if (Ch <= u' ')
    AddSpace();
  else
    AddChar(Ch);
}

void THxUnicodeReader::AddSpace() {
  // Looks at the last unit stored, so runs collapse across separate calls too. A leading space is
  // kept.
  if (DataLength == 0 || Data[DataLength - 1] != u' ') AddChar(u' ');
}

void THxUnicodeReader::AddString(std::u16string_view S) {
  const uint64_t k = S.size();
  if (k == 0) return;
  // Also grows when the text would exactly fill the array: capacity 8 with 5 units stored and 3
  // added becomes 12. S must not view Data itself, since growing frees the old array.
  if (DataCapacity <= DataLength + k) GrowDataFrom(DataLength + k, DataLength + k);
  std::memcpy(Data + DataLength, S.data(), k * sizeof(char16_t));
  DataLength += static_cast<uint32_t>(k);
}

void THxUnicodeReader::AddStringNormalized(std::u16string_view S) {
  const uint64_t k = S.size();
  if (k == 0) return;
  // Collapsing may leave fewer characters: room is made for them all.
  if (DataCapacity <= DataLength + k) GrowDataFrom(DataLength + k, DataLength + k);
  // Data's last unit is examined only where a run starts. With "x " stored, adding " \n y" writes
  // no further space and gives "x y".
  bool inRun = false;
  for (char16_t c : S) {
    if (c <= u' ') {
      if (!inRun && (DataLength == 0 || Data[DataLength - 1] != u' ')) Data[DataLength++] = u' ';
      inRun = true;
    } else {
      Data[DataLength++] = c;
      inRun = false;
    }
  }
}

void THxUnicodeReader::ClearData() {
  delete[] Data;
  Data = nullptr;
  DataLength = 0;
  DataCapacity = 0;
}

// In these wrappers Run<true> serves the Add methods and Run<false> the Skip methods; the test
// passed in returns true for as long as the run goes on.
void THxUnicodeReader::AddCharsWhile(char16_t Ch) {
  Run<true>([Ch](char16_t c) { return c == Ch; });
}
void THxUnicodeReader::SkipCharsWhile(char16_t Ch) {
  Run<false>([Ch](char16_t c) { return c == Ch; });
}
void THxUnicodeReader::AddCharsWhileFunc(THxCharTest Test) {
  Run<true>([Test](char16_t c) { return Test(c); });
}
void THxUnicodeReader::SkipCharsWhileFunc(THxCharTest Test) {
  Run<false>([Test](char16_t c) { return Test(c); });
}
void THxUnicodeReader::AddCharsUntil(char16_t Ch) { Run<true>(mv::html::stopAt(Ch)); }
void THxUnicodeReader::SkipCharsUntil(char16_t Ch) { Run<false>(mv::html::stopAt(Ch)); }
void THxUnicodeReader::AddCharsUntil(char16_t Ch1, char16_t Ch2) { Run<true>(mv::html::stopAt(Ch1, Ch2)); }
void THxUnicodeReader::AddCharsUntil(char16_t Ch1, char16_t Ch2, char16_t Ch3) {
  Run<true>(mv::html::stopAt(Ch1, Ch2, Ch3));
}
void THxUnicodeReader::SkipCharsUntil(char16_t Ch1, char16_t Ch2) { Run<false>(mv::html::stopAt(Ch1, Ch2)); }
// Test names the characters to stop at, so it is negated for Run.
void THxUnicodeReader::AddCharsUntilFunc(THxCharTest Test) {
  Run<true>([Test](char16_t c) { return !Test(c); });
}
void THxUnicodeReader::SkipCharsUntilFunc(THxCharTest Test) {
  Run<false>([Test](char16_t c) { return !Test(c); });
}
void THxUnicodeReader::AddWhiteSpace() {
  Run<true>([](char16_t c) { return c <= u' '; });
}
void THxUnicodeReader::SkipWhiteSpace() {
  Run<false>([](char16_t c) { return c <= u' '; });
}
