/*
 * Turns the bytes of PCX and TGA pictures into 32-bit pixels and finds the first icon inside an
 * animated cursor. The picture decoders work in the same order: check the header, compare the
 * claimed size with the data at hand, unpack the stored bytes, then write out rows of colours from
 * the top. The small byte readers do no range checks, so a decoder has to prove an offset is
 * inside the data before using it. Bad input ends in an Exception with a reason, and no state is
 * kept between calls.
 */
#include "foundation/image_readers.h"

#include "foundation/exception.h"

namespace mv {
namespace {

// Goes through uint8_t because char may be signed: a byte 0xFF would otherwise become -1 and set
// the upper bits as well. The caller guarantees that at + 1 is in range.
uint16_t le16(std::string_view d, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
}

uint32_t le32(std::string_view d, size_t at) {
  return static_cast<uint32_t>(le16(d, at)) | static_cast<uint32_t>(le16(d, at + 2)) << 16;
}

uint32_t rgb(std::string_view d, size_t at) {
  return 0xFF000000u | static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 8 |
         static_cast<uint8_t>(d[at + 2]);
}

[[noreturn]] void badPcx(const char* why) { throw Exception(std::string("Invalid PCX image: ") + why); }

constexpr int kMaxSide = 32768;
constexpr long long kMaxPixels = 128LL * 1024 * 1024;
constexpr size_t kHeader = 128;

}  // namespace

DecodedImage decodePcx(std::string_view data) {
  if (data.size() < kHeader || static_cast<uint8_t>(data[0]) != 0x0A) badPcx("no PCX header");
  const int encoding = static_cast<uint8_t>(data[2]);
  const int bits = static_cast<uint8_t>(data[3]);
  const int xmin = le16(data, 4), ymin = le16(data, 6), xmax = le16(data, 8), ymax = le16(data, 10);
  const int planes = static_cast<uint8_t>(data[65]);
  const int bytesPerLine = le16(data, 66);
  if (xmax < xmin || ymax < ymin) badPcx("empty picture");
  // The corners are inclusive: 0 to 2 is three pixels wide, and 0 to 65535 fails the side limit.
  const int width = xmax - xmin + 1, height = ymax - ymin + 1;
  if (width > kMaxSide || height > kMaxSide ||
      static_cast<long long>(width) * height > kMaxPixels)
    badPcx("picture too large");
  const bool packed = planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
  const bool planar = bits == 1 && planes >= 2 && planes <= 4;
  const bool trueColour = bits == 8 && (planes == 3 || planes == 4);
  if (!packed && !planar && !trueColour) badPcx("unsupported depth");
  // Keeps the pixel loop inside its line: 10 pixels of 1 bit need 2 bytes, so 1 byte per line is
  // refused.
  if (static_cast<long long>(bytesPerLine) * 8 < static_cast<long long>(width) * bits)
    badPcx("line too short");
  if (encoding != 0 && encoding != 1) badPcx("unknown encoding");

  // Decode the whole run-length stream: planes * bytesPerLine bytes per row.
  const size_t lineBytes = static_cast<size_t>(planes) * bytesPerLine;
  const size_t total = lineBytes * height;
  // Two stored bytes give at most 63 decoded ones, so a header that claims more than this bound is
  // refused before memory is reserved for it.
  if (total > (data.size() - kHeader) * 63 + 63) badPcx("data ends early");
  std::vector<uint8_t> raw;
  raw.reserve(total);
  size_t at = kHeader;
  while (raw.size() < total) {
    if (at >= data.size()) badPcx("data ends early");
    uint8_t c = static_cast<uint8_t>(data[at++]);
    size_t count = 1;
    // Two top bits set mark a run whose length is the low six bits: 0xC3 0x07 gives three bytes of
    // 7.
    if (encoding == 1 && (c & 0xC0) == 0xC0) {
      count = c & 0x3F;
      if (at >= data.size()) badPcx("data ends early");
      c = static_cast<uint8_t>(data[at++]);
    }
    // A run may cross from one row into the next, but is cut at the end of the picture.
    count = std::min(count, total - raw.size());
    raw.insert(raw.end(), count, c);
  }

  // Palette: 256 colours after a 0x0C byte at the end for 8-bit pictures,
  // else the 16 colours of the header (black and white for 1 bit, 1 plane).
  uint32_t palette[256];
  if (packed && bits == 8) {
    // Adding the header size to the test keeps a palette from being read out of the header;
    // without a palette the index itself is the grey level.
    const bool hasVga = data.size() >= kHeader + 769 &&
                        static_cast<uint8_t>(data[data.size() - 769]) == 0x0C;
    for (int i = 0; i < 256; ++i)
      palette[i] = hasVga ? rgb(data, data.size() - 768 + 3 * i)
                          : 0xFF000000u | static_cast<uint32_t>(i) * 0x010101u;
  } else if (packed && bits == 1) {
    palette[0] = 0xFF000000u;
    palette[1] = 0xFFFFFFFFu;
  } else {
    // Sixteen entries suffice: packed pixels of 2 or 4 bits and up to four planes give indexes up
    // to 15. True colour does not use the palette.
    for (int i = 0; i < 16; ++i) palette[i] = rgb(data, 16 + 3 * i);
  }

  DecodedImage img;
  img.width = width;
  img.height = height;
  img.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* line = raw.data() + lineBytes * y;
    uint32_t* out = img.pixels.data() + static_cast<size_t>(width) * y;
    for (int x = 0; x < width; ++x) {
      if (trueColour) {
        uint32_t a = planes == 4 ? line[3 * bytesPerLine + x] : 0xFF;
        out[x] = a << 24 | static_cast<uint32_t>(line[x]) << 16 |
                 static_cast<uint32_t>(line[bytesPerLine + x]) << 8 | line[2 * bytesPerLine + x];
      } else if (planar) {
        // Plane p supplies bit p of the index, and the leftmost pixel is the top bit of its byte:
        // planes 0 and 2 set give colour 5.
        int index = 0;
        for (int p = 0; p < planes; ++p)
          index |= ((line[p * bytesPerLine + x / 8] >> (7 - x % 8)) & 1) << p;
        out[x] = palette[index];
      } else {
        const int perByte = 8 / bits;
        // Leftmost pixels sit in the high bits: with 2 bits, x = 1 gives shift 8 - 2 * 2 = 4, the
        // second pair from the top.
        const int shift = 8 - bits * (x % perByte + 1);
        out[x] = palette[(line[x / perByte] >> shift) & ((1 << bits) - 1)];
      }
    }
  }
  return img;
}

namespace {

[[noreturn]] void badTga(const char* why) { throw Exception(std::string("Invalid TGA image: ") + why); }

// One pixel or colour-map entry of `depth` bits at `p`.
uint32_t tgaColour(const uint8_t* p, int depth, bool alpha) {
  switch (depth) {
    case 8:
      return 0xFF000000u | p[0] * 0x010101u;
    case 15:
    case 16: {
      const unsigned v = p[0] | p[1] << 8;
      // Repeats the top bits at the bottom, so that 31 becomes 248 | 7 = 255 and 0 stays 0.
      const auto expand = [](unsigned c) { return (c << 3) | (c >> 2); };
      const uint32_t a = depth == 16 && alpha && !(v & 0x8000) ? 0 : 0xFF;
      return a << 24 | expand((v >> 10) & 31) << 16 | expand((v >> 5) & 31) << 8 | expand(v & 31);
    }
    case 24:
      return 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
    default:  // 32
      return static_cast<uint32_t>(alpha ? p[3] : 0xFF) << 24 | p[2] << 16 | p[1] << 8 | p[0];
  }
}

}  // namespace

DecodedImage decodeTga(std::string_view data) {
  constexpr size_t kTgaHeader = 18;
  if (data.size() < kTgaHeader) badTga("no header");
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  const int idLength = d[0], mapType = d[1], type = d[2];
  const int mapFirst = le16(data, 3), mapLength = le16(data, 5), mapDepth = d[7];
  const int width = le16(data, 12), height = le16(data, 14), depth = d[16], descriptor = d[17];
  const bool rle = type >= 9;
  // Run-length types are the plain ones plus 8, so 10 gives base 2; types 4 to 8 give a base above
  // 3 and are refused.
  const int base = rle ? type - 8 : type;
  if (base < 1 || base > 3 || (mapType != 0 && mapType != 1)) badTga("unsupported type");
  if (width == 0 || height == 0) badTga("empty picture");
  if (static_cast<long long>(width) * height > kMaxPixels) badTga("picture too large");
  const bool alpha = (descriptor & 0x0F) != 0;
  if (base == 1 && (mapType != 1 || depth != 8)) badTga("bad colour map");
  if (base == 2 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
    badTga("unsupported depth");
  if (base == 3 && depth != 8) badTga("unsupported depth");

  size_t at = kTgaHeader + idLength;
  std::vector<uint32_t> map;
  if (mapType == 1) {
    if (mapDepth != 15 && mapDepth != 16 && mapDepth != 24 && mapDepth != 32)
      badTga("bad colour map");
    const size_t entry = (mapDepth + 7) / 8;
    if (at + entry * mapLength > data.size()) badTga("data ends early");
    for (int i = 0; i < mapLength; ++i) map.push_back(tgaColour(d + at + entry * i, mapDepth, alpha));
    at += entry * mapLength;
  }

  const size_t bytes = (depth + 7) / 8;
  const size_t count = static_cast<size_t>(width) * height;
  // The smallest data that can fill the picture: every pixel stored, or one
  // run packet per 128 pixels. Refuse before allocating for a picture that a few
  // bytes claim to be huge.
  const size_t left = data.size() > at ? data.size() - at : 0;
  const size_t needed = rle ? (count + 127) / 128 * (1 + bytes) : count * bytes;
  if (left < needed) badTga("data ends early");
  std::vector<uint32_t> pixels;
  pixels.reserve(count);
  auto pixelAt = [&](size_t pos) -> uint32_t {
    if (base != 1) return tgaColour(d + pos, depth, alpha);
    // The first map entry stands for index mapFirst: with mapFirst 5, a pixel of 6 takes map[1].
    const int index = d[pos] - mapFirst;
    if (index < 0 || index >= static_cast<int>(map.size())) badTga("colour index outside the map");
    return map[index];
  };
  while (pixels.size() < count) {
    size_t n = 1;
    bool run = false;
    if (rle) {
      if (at >= data.size()) badTga("data ends early");
      run = d[at] & 0x80;
      // The low seven bits hold the length minus one: 0x82 is a run of three pixels, 0x02 three
      // separate ones.
      n = (d[at] & 0x7F) + 1u;
      ++at;
    }
    n = std::min(n, count - pixels.size());
    // Checked after n is cut to the pixels still wanted, so the last packet may claim more than
    // the picture needs.
    if (at + (run ? 1 : n) * bytes > data.size()) badTga("data ends early");
    if (run) {
      pixels.insert(pixels.end(), n, pixelAt(at));
      at += bytes;
    } else {
      for (size_t i = 0; i < n; ++i, at += bytes) pixels.push_back(pixelAt(at));
    }
  }

  DecodedImage img;
  img.width = width;
  img.height = height;
  img.pixels.resize(count);
  // The pixels are still in file order. Without the top bit the first stored row goes to row
  // height - 1; with the right bit each row is mirrored.
  const bool top = descriptor & 0x20, right = descriptor & 0x10;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      img.pixels[static_cast<size_t>(top ? y : height - 1 - y) * width +
                 (right ? width - 1 - x : x)] = pixels[static_cast<size_t>(y) * width + x];
  return img;
}

// The result points into data and copies nothing, so the caller's bytes must outlive it.
std::string_view aniFirstFrame(std::string_view data) {
  auto bad = [](const char* why) -> Exception {
    return Exception(std::string("Invalid animated cursor: ") + why);
  };
  if (data.size() < 12 || data.substr(0, 4) != "RIFF" || data.substr(8, 4) != "ACON")
    throw bad("no RIFF ACON header");
  const size_t end = std::min<size_t>(data.size(), 8 + static_cast<size_t>(le32(data, 4)));
  // Stays true if no anih chunk comes before the frames.
  bool iconFrames = true;
  // The first "icon" chunk of the "fram" list.
  for (size_t at = 12; at + 8 <= end;) {
    const std::string_view id = data.substr(at, 4);
    const size_t size = le32(data, at + 4);
    const size_t body = at + 8;
    // Compared by subtraction, since end - body cannot wrap while a sum with a huge size might.
    if (size > end - body) throw bad("chunk runs past the end");
    // Bit 0 of the value at offset 32 says that the frames are icons; 36 bytes are needed to read
    // it.
    if (id == "anih" && size >= 36) iconFrames = (le32(data, body + 32) & 1) != 0;
    if (id == "LIST" && size >= 4 && data.substr(body, 4) == "fram") {
      if (!iconFrames) throw bad("frames are not icons");
      for (size_t in = body + 4; in + 8 <= body + size;) {
        const size_t sub = le32(data, in + 4);
        if (sub > body + size - (in + 8)) throw bad("chunk runs past the end");
        if (data.substr(in, 4) == "icon") return data.substr(in + 8, sub);
        in += 8 + sub + (sub & 1);
      }
    }
    // Chunks are padded to an even length and the size does not count the pad: a body of 3 takes 4
    // bytes.
    at = body + size + (size & 1);
  }
  throw bad("no frame");
}

}  // namespace mv
