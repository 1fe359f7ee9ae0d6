/*
 * Tests the three readers with files built in memory by small helpers. makePcx and makeTga write a
 * header followed by pixel data, while chunk and riff nest RIFF chunks for the cursor tests. Each
 * format has checks of files that must decode and of files that must be refused. The last test
 * damages good files at random and feeds each result to the three readers, whatever format it
 * started as.
 */
#include "foundation/image_readers.h"

#include <gtest/gtest.h>

#include <random>

#include "foundation/exception.h"

namespace {

// Low byte first, the order the readers expect.
void put16(std::string& s, size_t at, int v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

// A PCX file: header, run-length encoded rows (planes * bytesPerLine each).
std::string makePcx(int width, int height, int bits, int planes, int bytesPerLine,
                    const std::vector<uint8_t>& rows, const std::string& trailer = "",
                    bool encode = true) {
  // Unset header fields stay zero, so xmin and ymin are 0 and the far corner is the size minus
  // one.
  std::string s(128, '\0');
  s[0] = 0x0A;
  s[1] = 5;
  s[2] = encode ? 1 : 0;
  s[3] = static_cast<char>(bits);
  put16(s, 8, width - 1);
  put16(s, 10, height - 1);
  for (int i = 0; i < 16; ++i) {  // header palette: colour i = (i*16, i, 255-i)
    s[16 + 3 * i] = static_cast<char>(i * 16);
    s[17 + 3 * i] = static_cast<char>(i);
    s[18 + 3 * i] = static_cast<char>(255 - i);
  }
  s[65] = static_cast<char>(planes);
  put16(s, 66, bytesPerLine);
  for (size_t i = 0; i < rows.size();) {
    // A run stops at 63, the most that six bits can hold, and may cross a row end.
    size_t run = 1;
    while (encode && i + run < rows.size() && rows[i + run] == rows[i] && run < 63) ++run;
    // A single byte of 0xC0 or more also needs a count byte, or the reader would take it for a
    // run.
    if (encode && (run > 1 || (rows[i] & 0xC0) == 0xC0)) s += static_cast<char>(0xC0 | run);
    s += static_cast<char>(rows[i]);
    i += run;
  }
  return s + trailer;
}

TEST(PcxReader, EightBitWithVgaPalette) {
  std::string palette(769, '\0');
  palette[0] = 0x0C;
  palette[1 + 3 * 200] = 10;
  palette[2 + 3 * 200] = 20;
  palette[3 + 3 * 200] = 30;
  // 3 x 2, bytesPerLine 4 (padded); 0xC5 must be escaped as a run of one.
  const std::vector<uint8_t> rows = {200, 200, 200, 0, 0xC5, 1, 2, 0};
  palette[1 + 3 * 0xC5] = static_cast<char>(0xFF);
  mv::DecodedImage img = mv::decodePcx(makePcx(3, 2, 8, 1, 4, rows, palette));
  ASSERT_EQ(img.width, 3);
  ASSERT_EQ(img.height, 2);
  // Index 200 has the palette colour 10, 20, 30, which is 0x0A141E.
  EXPECT_EQ(img.pixels[0], 0xFF0A141Eu);
  EXPECT_EQ(img.pixels[2], 0xFF0A141Eu);
  // Pixel 3 opens the second row: the padding byte after the third pixel is skipped, and 0xC5 was
  // given pure red.
  EXPECT_EQ(img.pixels[3], 0xFFFF0000u);

  // Without the palette trailer: grey levels.
  img = mv::decodePcx(makePcx(3, 2, 8, 1, 4, rows));
  // The index is its own grey level: the last pixel holds 2.
  EXPECT_EQ(img.pixels[5], 0xFF020202u);
}

TEST(PcxReader, TrueColourMonoAndPlanar) {
  // 24 bits: planes R, G, B per row.
  mv::DecodedImage rgb = mv::decodePcx(makePcx(2, 1, 8, 3, 2, {1, 2, 3, 4, 5, 6}));
  // Pixel 0 takes the first byte of each plane: 1, 3 and 5.
  EXPECT_EQ(rgb.pixels, (std::vector<uint32_t>{0xFF010305u, 0xFF020406u}));
  // Uncompressed data reads the same.
  EXPECT_EQ(mv::decodePcx(makePcx(2, 1, 8, 3, 2, {1, 2, 3, 4, 5, 6}, "", false)).pixels,
            rgb.pixels);

  // 1 bit, 1 plane: black and white.
  mv::DecodedImage mono = mv::decodePcx(makePcx(10, 1, 1, 1, 2, {0b10100000, 0b01000000}));
  EXPECT_EQ(mono.pixels[0], 0xFFFFFFFFu);
  EXPECT_EQ(mono.pixels[1], 0xFF000000u);
  EXPECT_EQ(mono.pixels[2], 0xFFFFFFFFu);
  // Pixel 9 is the second bit from the top of the second byte.
  EXPECT_EQ(mono.pixels[9], 0xFFFFFFFFu);

  // 1 bit, 4 planes: 16 colours from the header; pixel 0 has planes 0 and 2 set.
  mv::DecodedImage ega =
      mv::decodePcx(makePcx(2, 1, 1, 4, 1, {0b10000000, 0b01000000, 0b10000000, 0}));
  // Header colour i is (i * 16, i, 255 - i), so 5 gives 80, 5, 250, or 0x5005FA.
  EXPECT_EQ(ega.pixels[0], 0xFF5005FAu);  // colour 5
  EXPECT_EQ(ega.pixels[1], 0xFF2002FDu);  // colour 2

  // 4 bits packed.
  mv::DecodedImage packed = mv::decodePcx(makePcx(2, 1, 4, 1, 1, {0x3F}));
  // 0x3F holds index 3 in its high half and 15 in its low half.
  EXPECT_EQ(packed.pixels[0], 0xFF3003FCu);
  EXPECT_EQ(packed.pixels[1], 0xFFF00FF0u);
}

TEST(PcxReader, RejectsWhatItCannotRead) {
  // Apart from the empty one, the broken files are made from this one; the last line checks that
  // it decodes undamaged.
  const std::string good = makePcx(2, 2, 8, 1, 2, {1, 2, 3, 4});
  std::string notPcx = good;
  notPcx[0] = 'P';
  std::string depth = good;
  depth[3] = 16;
  std::string shortLine = good;
  put16(shortLine, 66, 1);
  std::string huge = good;
  put16(huge, 8, 0xFFFF);
  put16(huge, 10, 0xFFFF);
  const std::string cases[] = {"", good.substr(0, 100), notPcx, depth, shortLine, huge,
                               good.substr(0, good.size() - 1)};
  for (const std::string& c : cases) EXPECT_THROW(mv::decodePcx(c), Exception) << c.size();
  EXPECT_NO_THROW(mv::decodePcx(good));
}

// A TGA file: header, optional colour map, pixel bytes as given.
std::string makeTga(int type, int width, int height, int depth, int descriptor,
                    const std::string& pixels, const std::string& map = "", int mapDepth = 0,
                    int mapFirst = 0) {
  std::string s(18, '\0');
  s[1] = map.empty() ? 0 : 1;
  s[2] = static_cast<char>(type);
  put16(s, 3, mapFirst);
  // The header counts map entries, not bytes: 6 bytes of 24-bit colours are 2 entries.
  put16(s, 5, mapDepth ? static_cast<int>(map.size()) / ((mapDepth + 7) / 8) : 0);
  s[7] = static_cast<char>(mapDepth);
  put16(s, 12, width);
  put16(s, 14, height);
  s[16] = static_cast<char>(depth);
  s[17] = static_cast<char>(descriptor);
  return s + map + pixels;
}

TEST(TgaReader, TypesDepthsAndOrigins) {
  // Stored as blue, green, red, so the bytes are reversed against the pixel value.
  const std::string bgr = std::string("\x03\x02\x01", 3);  // 0x010203
  const std::string white = "\xff\xff\xff";
  // The pixel bytes are given in stored order and the expected values in screen order, which is
  // where the origin cases differ. In the run-length case 0x82 repeats one colour three times and
  // the zero byte announces a single stored pixel.
  struct Case {
    const char* name;
    std::string file;
    std::vector<uint32_t> pixels;  // 2 x 2, from the top left
  } cases[] = {
      {"bottom-up 24", makeTga(2, 2, 2, 24, 0, bgr + white + white + bgr),
       {0xFFFFFFFF, 0xFF010203, 0xFF010203, 0xFFFFFFFF}},
      {"top-down 24", makeTga(2, 2, 2, 24, 0x20, bgr + white + white + bgr),
       {0xFF010203, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF010203}},
      {"right-to-left", makeTga(2, 2, 2, 24, 0x30, bgr + white + bgr + white),
       {0xFFFFFFFF, 0xFF010203, 0xFFFFFFFF, 0xFF010203}},
      {"32 with alpha", makeTga(2, 2, 2, 32, 0x28, std::string("\x03\x02\x01\x80", 4) + std::string(12, '\0')),
       {0x80010203, 0, 0, 0}},
      {"32 without alpha bits", makeTga(2, 2, 2, 32, 0x20, std::string(16, '\0')),
       {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000}},
      {"16 bits", makeTga(2, 2, 2, 16, 0x20, std::string("\x1f\x00\xe0\x03\x00\x7c\xff\x7f", 8)),
       {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF}},
      {"grey", makeTga(3, 2, 2, 8, 0x20, std::string("\x00\x40\x80\xff", 4)),
       {0xFF000000, 0xFF404040, 0xFF808080, 0xFFFFFFFF}},
      {"colour map from 5", makeTga(1, 2, 2, 8, 0x20, std::string("\x05\x06\x06\x05", 4), bgr + white, 24, 5),
       {0xFF010203, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF010203}},
      {"run-length", makeTga(10, 2, 2, 24, 0x20, "\x82" + bgr + std::string(1, '\0') + white),
       {0xFF010203, 0xFF010203, 0xFF010203, 0xFFFFFFFF}},
      {"run across rows, grey", makeTga(11, 2, 2, 8, 0x20, std::string("\x83\x7f", 2)),
       {0xFF7F7F7F, 0xFF7F7F7F, 0xFF7F7F7F, 0xFF7F7F7F}},
  };
  for (const Case& c : cases) {
    mv::DecodedImage img;
    ASSERT_NO_THROW(img = mv::decodeTga(c.file)) << c.name;
    EXPECT_EQ(img.width, 2);
    EXPECT_EQ(img.height, 2);
    EXPECT_EQ(img.pixels, c.pixels) << c.name;
  }
}

TEST(TgaReader, RejectsWhatItCannotRead) {
  const std::string px(12, '\0');
  // The large sizes meet different limits: 65535 by 65535 exceeds the pixel cap, while 8192 by
  // 8192 is within it and is refused because too few bytes follow the header.
  const std::string cases[] = {
      "",
      makeTga(2, 2, 2, 24, 0, px.substr(0, 11)),              // short
      makeTga(4, 2, 2, 24, 0, px),                            // unknown type
      makeTga(2, 2, 2, 12, 0, px),                            // depth
      makeTga(2, 0, 2, 24, 0, px),                            // empty
      makeTga(1, 2, 2, 8, 0, std::string(4, '\x09'), "abc", 24),  // index outside the map
      makeTga(1, 2, 2, 8, 0, std::string(4, '\0')),          // no map
      makeTga(10, 2, 2, 24, 0, "\x85\x01"),                  // run data ends
      makeTga(2, 0xFFFF, 0xFFFF, 24, 0, px),                  // too large
      makeTga(2, 8192, 8192, 24, 0, px),                      // huge, a few bytes of data
      makeTga(10, 8192, 8192, 24, 0, "\xff\x01\x02\x03"),     // huge run-length, one packet
  };
  for (const std::string& c : cases) EXPECT_THROW(mv::decodeTga(c), Exception) << c.size();
}

std::string chunk(const std::string& id, const std::string& body) {
  std::string s = id;
  const uint32_t n = static_cast<uint32_t>(body.size());
  // The size is written low byte first and leaves out the pad byte added below for an odd body.
  for (int i = 0; i < 4; ++i) s += static_cast<char>(n >> (8 * i));
  s += body;
  if (n & 1) s += '\0';
  return s;
}

std::string riff(const std::string& body) {
  std::string s = chunk("RIFF", "ACON" + body);
  return s;
}

TEST(AniReader, FirstIconFrame) {
  std::string anih(36, '\0');
  anih[0] = 36;
  anih[32] = 1;  // frames are icons
  // The INFO chunk has 3 bytes, so the walk reaches the LIST only if it skips the pad byte.
  const std::string ani =
      riff(chunk("anih", anih) + chunk("INFO", "odd") +
           chunk("LIST", "fram" + chunk("icon", "FIRST") + chunk("icon", "second")));
  EXPECT_EQ(mv::aniFirstFrame(ani), "FIRST");

  std::string rawFrames = anih;
  // Clears the flag that says the frames are icons, so a list that does hold an icon chunk must
  // still be refused.
  rawFrames[32] = 0;
  const std::string cases[] = {
      "",
      "RIFF\4\0\0\0ACOX",
      riff(chunk("anih", anih)),                                            // no frames
      riff(chunk("anih", rawFrames) + chunk("LIST", "fram" + chunk("icon", "x"))),
      riff(chunk("LIST", "fram") + "icon\xff\xff\xff\x0f"),                 // runs past the end
      riff(chunk("LIST", "fram" + std::string("icon\x10\0\0\0abc", 11))),  // sub-chunk too long
  };
  for (const std::string& c : cases) EXPECT_THROW(mv::aniFirstFrame(c), Exception) << c.size();
}

}  // namespace

namespace {

// Damaged files end in Exception or a picture, never in a crash (run under a
// sanitizer to see out-of-range reads).
TEST(ImageReaders, DamagedInputsAreRejectedCleanly) {
  std::string palette(769, '\x11');
  palette[0] = 0x0C;
  std::string anih(36, '\0');
  anih[0] = 36;
  anih[32] = 1;
  // Files that decode before any damage, so that edits can reach code past the header checks.
  const std::string seeds[] = {
      makePcx(5, 3, 8, 1, 6, std::vector<uint8_t>(18, 0xC7), palette),
      makePcx(9, 2, 1, 4, 2, std::vector<uint8_t>(16, 0x5A)),
      makePcx(4, 2, 8, 3, 4, std::vector<uint8_t>(24, 7)),
      makeTga(10, 3, 3, 32, 0x28, std::string("\x88\1\2\3\4\0\5\6\7\x8", 10)),
      makeTga(9, 2, 2, 8, 0, std::string("\x83\x01", 2), std::string(6, '\x40'), 24),
      riff(chunk("anih", anih) + chunk("LIST", "fram" + chunk("icon", "ICONDATA"))),
  };
  // A fixed seed keeps the generator's sequence the same from run to run.
  std::mt19937 rng(12345);
  int rejected = 0, decoded = 0;
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      std::string s = seed;
      const int edits = 1 + rng() % 4;
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 3) {
          case 0: s[rng() % s.size()] = static_cast<char>(rng()); break;
          case 1: s.resize(rng() % (s.size() + 1)); break;
          case 2: s.insert(rng() % (s.size() + 1), 1, static_cast<char>(rng())); break;
        }
        // A cut may leave nothing, and the next edit takes rng() % s.size(), which must not divide
        // by zero.
        if (s.empty()) s = "x";
      }
      // The plus sign turns the lambdas into plain function pointers, giving the list one element
      // type.
      for (auto decode : {+[](std::string_view d) { mv::decodePcx(d); },
                          +[](std::string_view d) { mv::decodeTga(d); },
                          +[](std::string_view d) { mv::aniFirstFrame(d); }}) {
        // Only Exception is caught; another type, such as std::bad_alloc, would fail the test.
        try {
          decode(s);
          ++decoded;
        } catch (const Exception&) {
          ++rejected;
        }
      }
    }
  }
  // Which damaged file decodes is left open; the counters just show that both outcomes occurred.
  EXPECT_GT(rejected, 0);
  EXPECT_GT(decoded, 0);
}

}  // namespace
