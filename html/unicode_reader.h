#pragma once
// THxUnicodeReader: turns bytes (from a stream or from memory) into UTF-16 code
// units through a pluggable decoder, one current character at a time, with a
// look-ahead buffer, character/line/column counters and a data buffer in which a
// tokenizer collects the text of the piece it reads.
//
// Decoding runs a block at a time: the built-in decoders (code_pages.h) have a
// per-buffer form that fills an internal block of UTF-16 units, and NextChar takes
// from that block. A decoder without such a form (one written elsewhere) is called
// once per character. Either way the characters, the counters, the look-ahead and
// the data buffer behave as if the decoder were called once per character; only
// SourceBufferPos may run ahead of the current character by the undelivered part
// of the block. Switching the decoder gives back those undelivered bytes, so a new
// decoder starts at the byte after the last character delivered.
//
// The data buffer has a cap, DataLimit characters (DefaultDataLimit unless set):
// a piece that is collected (a text, an attribute value, a comment, a script, ...)
// and would grow past it is not cut or split; the reading raises EHxError
// "Piece longer than <DataLimit> characters" and the page is refused. Pieces that
// are passed over without being collected have no cap. Sizes are computed in 64
// bits.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "html/byte_stream.h"
#include "html/char_scan.h"
#include "html/unicode_base.h"

class THxUnicodeReader;

// A decoder: stores one UTF-16 code unit in Ch and returns true, or returns false
// (Ch unchanged) when the input is exhausted. It takes bytes with TakeByte and
// PeekByte (or PeekBytes) of the reader.
using THxUnicodeReadCharFunc = bool (*)(THxUnicodeReader& Reader, char16_t& Ch);
// A character test used by the run operations.
using THxCharTest = bool (*)(char16_t Ch);

// The Latin-1 decoder: one byte, the character of the same value.
bool ReadCharLatin1(THxUnicodeReader& Reader, char16_t& Ch);

namespace mv {
struct BulkDecoder;
}

class THxUnicodeReader : public THxUnicodeBase {
public:
  static constexpr uint32_t StreamBufferSize = 4096;
  // 256 Mi characters (512 MiB of data buffer).
  static constexpr uint32_t DefaultDataLimit = 256u << 20;

  THxUnicodeReader();
  ~THxUnicodeReader() override;
  std::string ClassName() const override { return "THxUnicodeReader"; }

  // --- Fields ---
  bool CharValid = false;       // Char holds a character that was read
  char16_t Char = 0;            // the current character
  char16_t PrevChar = 0;        // the character current before it
  uint32_t CharPosition = 0;    // characters read so far (1-based index of Char)
  uint32_t Line = 1;            // 1-based line of Char
  uint32_t Column = 0;          // 1-based column of Char; 0 before the first one
  const uint8_t* SourceBuffer = nullptr;  // the bytes being decoded
  uint32_t SourceBufferSize = 0;          // valid bytes in SourceBuffer
  uint32_t SourceBufferPos = 0;           // next byte to decode
  char16_t* CharBuffer = nullptr;         // look-ahead, oldest first
  uint32_t CharBufferCount = 0;
  uint32_t CharBufferCapacity = 0;
  char16_t* Data = nullptr;               // text collected for the current piece
  uint32_t DataLength = 0;
  uint32_t DataCapacity = 0;

  // --- Source ---
  mv::ByteStream* SourceStream() const { return FSourceStream; }
  // Attaches a stream (not owned) or, with nullptr, returns to buffer mode with no
  // bytes. Call Rewind afterwards to reset the counters.
  void SetSourceStream(mv::ByteStream* Stream);
  // Reads from the caller's Size bytes, which must stay alive and unchanged while
  // the reader uses them. Raises EHxError in stream mode.
  void SetSourceBuffer(const void* Buffer, uint32_t Size);
  // Reads the string's bytes (8-bit) or its UTF-16LE bytes (pair it with the
  // UTF-16LE decoder). The reader keeps its own copy of the string. Raises EHxError
  // for a string of more than 4294967295 bytes.
  void SetSourceString(std::string_view S);
  void SetSourceString(std::u16string_view S);
  // Starts again at the first byte (stream: seeks to 0). Data is kept.
  void Rewind();
  // Char := 0, Line := 1, CharPosition := 0, Column := 0.
  void ResetPosition();
  THxUnicodeReadCharFunc ReadChar() const { return FReadChar; }
  // nullptr selects ReadCharLatin1. The new decoder applies from the next byte
  // decoded; look-ahead characters stay as they were decoded.
  void SetReadChar(THxUnicodeReadCharFunc Func);
  // For decoders: in stream mode reads the next block of up to 4096 bytes
  // (SourceBufferPos := 0); in buffer mode does nothing.
  void FillSourceBuffer();

  // --- Decoder helpers ---
  // Takes the next byte, refilling the source buffer when it is used up; false at
  // the end of the input.
  bool TakeByte(uint8_t& B) {
    if (SourceBufferPos >= SourceBufferSize) {
      FillSourceBuffer();
      if (SourceBufferPos >= SourceBufferSize) return false;
    }
    B = SourceBuffer[SourceBufferPos++];
    return true;
  }
  // Looks at the next byte without taking it; false at the end of the input.
  bool PeekByte(uint8_t& B) {
    if (SourceBufferPos >= SourceBufferSize) {
      FillSourceBuffer();
      if (SourceBufferPos >= SourceBufferSize) return false;
    }
    B = SourceBuffer[SourceBufferPos];
    return true;
  }
  // Makes the next Count bytes (at most 2) readable at SourceBuffer + SourceBufferPos
  // without taking them: in stream mode a refill keeps the unread bytes in front of
  // the new ones. Returns how many of them are there (fewer only at the end of the
  // input).
  uint32_t PeekBytes(uint32_t Count) {
    const uint32_t left = SourceBufferSize - SourceBufferPos;
    if (left >= Count) return Count;
    return RefillKeeping(Count);
  }
  // The state of a decoder that has one (ISO-2022-JP's mode): 0 whenever a source
  // is set, the input rewound or another decoder chosen.
  uint32_t DecoderState = 0;
  // A decoder that produced a surrogate pair returns the high surrogate and parks
  // the low one here; it is the next character delivered, whatever the decoder.
  void SetPendingUnit(char16_t Unit) {
    FPendingUnit = Unit;
    FHasPendingUnit = true;
  }
  bool TakePendingUnit(char16_t& Unit) {
    if (!FHasPendingUnit) return false;
    Unit = FPendingUnit;
    FHasPendingUnit = false;
    return true;
  }

  // --- Reading ---
  // Makes the next character current; returns CharValid.
  bool NextChar() {
    PrevChar = Char;
    char16_t c;
    if (CharBufferCount != 0) {
      c = TakeFromCharBuffer();
    } else if (FBlockPos < FBlockCount) {
      c = FBlock[FBlockPos++];
    } else if (!DecodeSlow(c)) {
      CharValid = false;
      return false;
    }
    Accept(c);
    return true;
  }
  // Ensures Count characters wait in the look-ahead; false when the input ends first
  // (the characters decoded so far stay).
  bool FillCharBuffer(uint32_t Count);
  void ClearCharBuffer();

  // --- Data buffer ---
  // The most characters Data may hold; checked whenever Data grows.
  uint32_t DataLimit() const { return FDataLimit; }
  void SetDataLimit(uint32_t Limit) { FDataLimit = Limit; }
  void AddCurrentChar() { AddChar(Char); }
  void AddChar(char16_t Ch) {
    if (DataLength >= DataCapacity) GrowData(DataLength);
    Data[DataLength++] = Ch;
  }
  void AddCharNormalized(char16_t Ch);
  void AddSpace();
  void AddString(std::u16string_view S);
  void AddStringNormalized(std::u16string_view S);
  bool AddCharAndNext() {
    AddChar(Char);
    return NextChar();
  }
  void ClearData();
  std::u16string GetDataAsString() const { return std::u16string(Data, DataLength); }
  std::u16string DataAsString() const { return GetDataAsString(); }

  // --- Runs of characters ---
  void AddCharsWhile(char16_t Ch);
  void SkipCharsWhile(char16_t Ch);
  void AddCharsWhileFunc(THxCharTest Test);
  void SkipCharsWhileFunc(THxCharTest Test);
  void AddCharsUntil(char16_t Ch);
  void SkipCharsUntil(char16_t Ch);
  void AddCharsUntil(char16_t Ch1, char16_t Ch2);
  void AddCharsUntil(char16_t Ch1, char16_t Ch2, char16_t Ch3);
  void SkipCharsUntil(char16_t Ch1, char16_t Ch2);
  void AddCharsUntilFunc(THxCharTest Test);
  void SkipCharsUntilFunc(THxCharTest Test);
  void AddWhiteSpace();
  void SkipWhiteSpace();

protected:
  // The character at Index of the look-ahead as FillCharBuffer(Index + 1) would
  // make it; false when the input ends first. While the look-ahead is empty the
  // character is read in the decoded block without moving it; a decoder switch
  // turns the characters peeked at there into look-ahead, so they stay as decoded.
  bool PeekChar(uint32_t Index, char16_t& Ch) {
    if (Index < CharBufferCount) {
      Ch = CharBuffer[Index];
      return true;
    }
    if (CharBufferCount == 0 && FBlockCount - FBlockPos > Index) {
      Ch = FBlock[FBlockPos + Index];
      if (FPeekEnd <= FBlockPos + Index) FPeekEnd = FBlockPos + Index + 1;
      return true;
    }
    return PeekSlow(Index, Ch);
  }

  // One run: append (Add) or pass over the current character and move on while
  // keep(Char) holds. A keep that offers cleanPrefix (an mv::html::StopSet) lets
  // the run pass over many characters of the decoded block at once.
  template <bool Add, class Keep>
  void Run(Keep keep) {
    if (!CharValid || !keep(Char)) return;
    if constexpr (requires(uint32_t n) { keep.cleanPrefix(FBlock, n, Data, n, n); }) {
      // The common case in line: no look-ahead, and the run ends inside the decoded
      // block after characters that only move the column.
      if (CharBufferCount == 0 && Char != u'\r' && Char != u'\n') {
        uint32_t copied;
        const uint32_t k = ScanClean<Add>(keep, FBlockPos, Data, DataLength, DataCapacity, copied);
        // Char and the k characters are taken, or (when the run goes on) Char and
        // all but the last, which becomes Char.
        const bool ends = FBlockPos + k < FBlockCount && !keep(FBlock[FBlockPos + k]);
        const uint32_t taken = ends ? k + 1 : k;
        if (taken != 0 && (!Add || (DataLength + taken <= DataCapacity && copied + 1 >= taken))) {
          if constexpr (Add) {
            Data[DataLength] = Char;
            DataLength += taken;
          }
          PrevChar = taken >= 2 ? FBlock[FBlockPos + taken - 2] : Char;
          Char = FBlock[FBlockPos + taken - 1];
          CharPosition += taken;
          Column += taken;
          FBlockPos += taken;
          if (ends) return;
        }
      }
    }
    RunOn<Add>(keep);
  }

private:
  template <bool Add, class Keep>
  void RunOn(Keep keep);
  // How many characters of the block from pos on are kept and no line break (see
  // cleanPrefix); with Add they are also copied to data + length + 1 as far as
  // capacity allows, and copied tells how many.
  template <bool Add, class Keep>
  uint32_t ScanClean(const Keep& keep, uint32_t pos, char16_t* data, uint32_t length, uint32_t capacity,
                     uint32_t& copied) const {
    const uint32_t room = Add && capacity > length ? capacity - length - 1 : 0;
    return keep.cleanPrefix(FBlock + pos, FBlockCount - pos, room != 0 ? data + length + 1 : nullptr, room, copied);
  }

  static constexpr uint32_t BlockSize = 2048;

  char16_t TakeFromCharBuffer();
  // Line and column of c, which follows prev: CR LF, a lone CR and a lone LF each
  // end a line.
  static void CountLine(char16_t prev, char16_t c, uint32_t& line, uint32_t& column) {
    if (prev == u'\r') {
      if (c != u'\n') {
        ++line;
        column = 1;
      }
    } else if (prev == u'\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  void Accept(char16_t c) {
    ++CharPosition;
    CountLine(PrevChar, c, Line, Column);
    Char = c;
    CharValid = true;
  }
  // Decodes the next character when the block is used up: the pending unit, a new
  // block, or one call of the decoder.
  bool DecodeSlow(char16_t& c);
  bool DecodeNext(char16_t& c) {
    if (FBlockPos < FBlockCount) {
      c = FBlock[FBlockPos++];
      return true;
    }
    return DecodeSlow(c);
  }
  uint32_t RefillKeeping(uint32_t Count);
  bool PeekSlow(uint32_t Index, char16_t& Ch);
  void GiveBackBlock();
  void DropDecoded();
  // Room for one more character after n: Data grows to a quarter more than n plus
  // four (rounded down to a multiple of four).
  void GrowData(uint32_t n) { GrowDataFrom(n, uint64_t{n} + 1); }
  // Data grows to what GrowData(From) gives, which holds Needed characters; raises
  // when Needed is over the cap, and stops at the cap.
  void GrowDataFrom(uint64_t From, uint64_t Needed);
  // Grows Data as appending one character at a time up to Needed would.
  void ReserveData(uint64_t Needed);
  // Data moved to a new allocation of Capacity units.
  void MoveData(uint32_t Capacity);
  [[noreturn]] void RaisePieceTooLong() const;
  // A string source is read through 32-bit positions: a longer one is refused.
  void CheckSourceSize(uint64_t Bytes) const;

  uint32_t FDataLimit = DefaultDataLimit;
  THxUnicodeReadCharFunc FReadChar = ReadCharLatin1;
  const mv::BulkDecoder* FBulk = nullptr;
  mv::ByteStream* FSourceStream = nullptr;
  uint8_t* FStreamBuffer = nullptr;
  std::string FSourceCopy;  // SetSourceString keeps the text alive here
  char16_t FPendingUnit = 0;
  bool FHasPendingUnit = false;
  // The decoded block: FBlock[FBlockPos, FBlockCount) are not delivered yet; they
  // came from SourceBuffer[FBlockStart, SourceBufferPos).
  uint32_t FBlockPos = 0;
  uint32_t FBlockCount = 0;
  uint32_t FBlockStart = 0;
  uint32_t FPeekEnd = 0;  // FBlock[FBlockPos, FPeekEnd) were peeked at
  char16_t FBlock[BlockSize];
};

// The run once Char is known to be kept. Look-ahead characters are taken in one
// pass and the rest of the look-ahead moves up once; then the decoded block is
// walked with the state in locals (stores into Data could otherwise alias every
// character field).
template <bool Add, class Keep>
void THxUnicodeReader::RunOn(Keep keep) {
  uint32_t taken = 0;
  bool stopped = false;
  while (taken < CharBufferCount) {
    if constexpr (Add) AddChar(Char);
    PrevChar = Char;
    Accept(CharBuffer[taken++]);
    if (!keep(Char)) {
      stopped = true;
      break;
    }
  }
  if (taken != 0) {
    CharBufferCount -= taken;
    std::memmove(CharBuffer, CharBuffer + taken, CharBufferCount * sizeof(char16_t));
  }
  while (!stopped) {
    char16_t cur = Char, prev = PrevChar;
    uint32_t line = Line, column = Column, position = CharPosition;
    uint32_t length = DataLength, capacity = DataCapacity;
    char16_t* data = Data;
    uint32_t blockPos = FBlockPos;
    const uint32_t blockCount = FBlockCount;
    while (blockPos < blockCount) {
      if constexpr (requires(uint32_t n) { keep.cleanPrefix(FBlock, n, data, n, n); }) {
        // Characters that are kept and follow no line break only move the column:
        // take them all at once. The scan copies them after cur where Data has room.
        if (cur != u'\r' && cur != u'\n') {
          uint32_t copied;
          const uint32_t k = ScanClean<Add>(keep, blockPos, data, length, capacity, copied);
          if (k != 0) {
            if constexpr (Add) {
              if (length + k > capacity || copied + 1 < k) {
                if (length + k > capacity) {
                  DataLength = length;
                  ReserveData(uint64_t{length} + k);
                  data = Data;
                  capacity = DataCapacity;
                }
                std::memcpy(data + length + 1, FBlock + blockPos, (k - 1) * sizeof(char16_t));
              }
              data[length] = cur;
              length += k;
            }
            prev = k >= 2 ? FBlock[blockPos + k - 2] : cur;
            cur = FBlock[blockPos + k - 1];
            blockPos += k;
            column += k;
            position += k;
            if (blockPos >= blockCount) break;
          }
        }
      }
      if constexpr (Add) {
        if (length >= capacity) {
          DataLength = length;
          GrowData(length);
          data = Data;
          capacity = DataCapacity;
        }
        data[length++] = cur;
      }
      prev = cur;
      cur = FBlock[blockPos++];
      ++position;
      CountLine(prev, cur, line, column);
      if (!keep(cur)) {
        stopped = true;
        break;
      }
    }
    Char = cur;
    PrevChar = prev;
    Line = line;
    Column = column;
    CharPosition = position;
    DataLength = length;
    FBlockPos = blockPos;
    if (stopped) break;
    // The block is used up: one step the slow way (pending unit, new block, decoder).
    if constexpr (Add) AddChar(Char);
    PrevChar = Char;
    char16_t c;
    if (!DecodeSlow(c)) {
      CharValid = false;
      break;
    }
    Accept(c);
    stopped = !keep(c);
  }
}
