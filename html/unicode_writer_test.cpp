/*
 * Drives THxUnicodeWriter through its two modes. In memory mode the tests read the bytes back with
 * GetOutputAsString and watch OutputCapacity grow; in stream mode they attach a recording or
 * failing stream and check what reached it. Switching streams links the modes, so several tests
 * look at what becomes of pending bytes at that moment.
 */
#include "html/unicode_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records every write the writer hands to it.
class RecordingStream : public mv::MemoryByteStream {
public:
  // Notes the size before passing the bytes on, so a test can check where the blocks were cut as
  // well as what they held.
  void Write(const void* buffer, uint32_t count) override {
    writes.push_back(count);
    MemoryByteStream::Write(buffer, count);
  }
  std::vector<uint32_t> writes;
};

class FailingStream : public mv::MemoryByteStream {
public:
  void Write(const void*, uint32_t) override { throw Exception("disk full"); }
};

TEST(UnicodeWriter, Latin1AndInvalidChar) {
  THxUnicodeWriter w;
  EXPECT_EQ(w.WriteChar(), &WriteCharLatin1);
  EXPECT_EQ(w.InvalidChar, u'?');
  w.WriteString(u"a\u00FF\u20AC\u0100");
  EXPECT_EQ(w.GetOutputAsString(), "a\xFF??");
  w.InvalidChar = 0x20AC;
  // The replacement itself has no Latin-1 byte now, so this call adds nothing and the output goes
  // straight on to "b".
  w.WriteWideChar(0x20AC);
  w.WriteWideChar(u'b');
  EXPECT_EQ(w.GetOutputAsString(), "a\xFF??b");
  w.SetWriteChar(nullptr);
  EXPECT_EQ(w.WriteChar(), &WriteCharLatin1);
}

TEST(UnicodeWriter, SurrogatePairIsOneCharacter) {
  THxUnicodeWriter w;
  // The pair gives one "?"; the high half before "c" and the low half at the end have no partner
  // and give one apiece.
  w.WriteString(u"a\U0001F600b\xD800" u"c\xDC00");
  EXPECT_EQ(w.GetOutputAsString(), "a?b?c?");
  // An encoder that takes surrogates writes both halves.
  THxUnicodeWriter all;
  // This encoder writes the high byte of what it gets: U+1F600 is D83D DE00 and gives D8 DE, and
  // "A" gives 00.
  all.SetWriteChar([](THxUnicodeWriter& wr, char16_t c) {
    wr.AppendByte(static_cast<uint8_t>(c >> 8));
    return true;
  });
  all.WriteString(u"\U0001F600A");
  EXPECT_EQ(all.GetOutputAsString(), std::string("\xD8\xDE\0", 3));  // ASCII goes through the encoder too
}

TEST(UnicodeWriter, MemoryOutputGrowsByAQuarterPlusFour) {
  THxUnicodeWriter w;
  std::vector<uint32_t> capacities{w.OutputCapacity};
  for (int i = 0; i < 33; ++i) {
    w.WriteWideChar(u'x');
    if (capacities.back() != w.OutputCapacity) capacities.push_back(w.OutputCapacity);
    if (i == 4) {
      EXPECT_EQ(w.OutputCapacity, 8u);
    }
  }
  // From capacity c the next is c + c/4 + 4, rounded down to a multiple of 4: 16 gives 24, 24
  // gives 34 and so 32, 32 gives 44.
  EXPECT_EQ(capacities, (std::vector<uint32_t>{0, 4, 8, 12, 16, 24, 32, 44}));
  EXPECT_EQ(w.GetOutputAsString(), std::string(33, 'x'));
  w.Flush();  // nothing in memory mode
  EXPECT_EQ(w.OutputLength, 33u);
  w.Clear();
  EXPECT_EQ(w.OutputLength, 0u);
  EXPECT_EQ(w.OutputCapacity, 0u);
  EXPECT_EQ(w.GetOutputAsString(), "");
}

TEST(UnicodeWriter, MemoryOutputStopsAtItsLimit) {
  EXPECT_EQ(THxUnicodeWriter().OutputLimit(), THxUnicodeWriter::DefaultOutputLimit);
  THxUnicodeWriter w;
  w.SetOutputLimit(10);
  w.WriteString(u"0123456789");  // exactly the limit fits
  // Growth from 8 would give 12; the limit cuts it to 10.
  EXPECT_EQ(w.OutputCapacity, 10u);
  try {
    w.WriteWideChar(u'x');
    FAIL() << "no error past the limit";
  } catch (const EHxError& e) {
    EXPECT_STREQ(e.what(), "Class THxUnicodeWriter: Output longer than 10 bytes");
  }
  EXPECT_EQ(w.GetOutputAsString(), "0123456789");
}

TEST(UnicodeWriter, DetachingInMemoryModeDiscardsTheOutput) {
  THxUnicodeWriter w;
  w.WriteString(u"abcdef");
  const uint32_t capacity = w.OutputCapacity;
  w.SetOutputStream(nullptr);
  EXPECT_EQ(w.OutputLength, 0u);
  EXPECT_EQ(w.OutputCapacity, capacity);
  EXPECT_EQ(w.GetOutputAsString(), "");
}

TEST(UnicodeWriter, StreamModeWritesBlocksOf4096) {
  RecordingStream stream;
  {
    THxUnicodeWriter w;
    w.WriteString(u"old");
    w.SetOutputStream(&stream);
    EXPECT_EQ(w.OutputCapacity, 4096u);
    EXPECT_EQ(w.OutputLength, 0u);
    // A full buffer is written out when the next byte arrives, so 10000 bytes make two blocks of
    // 4096 and leave 1808 pending.
    w.WriteString(std::u16string(10000, u'z'));
    EXPECT_EQ(stream.writes, (std::vector<uint32_t>{4096, 4096}));
    EXPECT_EQ(w.OutputLength, 10000u - 8192u);
    w.Clear();  // hands the pending bytes over
    EXPECT_EQ(stream.writes.back(), 10000u - 8192u);
    EXPECT_EQ(w.OutputCapacity, 4096u);
    w.WriteString(u"tail");
  }  // destruction writes what is pending
  EXPECT_EQ(stream.bytes(), std::string(10000, 'z') + "tail");
}

TEST(UnicodeWriter, ReplacingTheStreamFlushesTheOldOne) {
  RecordingStream first, second;
  THxUnicodeWriter w;
  w.SetOutputStream(&first);
  w.WriteString(u"one");
  w.SetOutputStream(&second);
  EXPECT_EQ(first.bytes(), "one");
  EXPECT_EQ(w.OutputCapacity, 4096u);
  w.WriteString(u"two");
  w.Flush();
  EXPECT_EQ(second.bytes(), "two");
  w.WriteString(u"three");
  w.SetOutputStream(nullptr);
  EXPECT_EQ(second.bytes(), "twothree");
  EXPECT_EQ(w.OutputCapacity, 0u);
  EXPECT_EQ(w.OutputBuffer, nullptr);
  w.WriteString(u"mem");
  EXPECT_EQ(w.GetOutputAsString(), "mem");
}

TEST(UnicodeWriter, StreamErrorsPropagate) {
  FailingStream stream;
  THxUnicodeWriter w;
  w.SetOutputStream(&stream);
  w.WriteString(u"x");
  EXPECT_THROW(w.Flush(), Exception);
  // The failed write left OutputLength at 1 and the stream attached, so detaching tries the same
  // byte again and fails as well.
  EXPECT_THROW(w.SetOutputStream(nullptr), Exception);
}  // the destructor swallows the third failure

}  // namespace
