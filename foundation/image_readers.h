#pragma once
// Readers for the picture kinds the platform's image readers do not know (or,
// for TGA, know only in one variant): ZSoft PCX, Truevision TGA and the first
// frame of an animated cursor (RIFF "ACON").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, row by row from the top
};

// Raises Exception for data that is not a PCX picture this reader handles
// (1, 2, 4 or 8 bits per pixel with 1 plane; 1 bit with 2 to 4 planes; 8 bits
// with 3 or 4 planes), or that ends early.
DecodedImage decodePcx(std::string_view data);

// Truevision TGA: colour-mapped, true-colour and grey pictures, plain or
// run-length encoded, 8 to 32 bits, any origin. Raises Exception otherwise.
DecodedImage decodeTga(std::string_view data);

// The icon or cursor file data of the first frame of an animated cursor.
// Raises Exception when the data is not one or holds no icon frame.
std::string_view aniFirstFrame(std::string_view data);

}  // namespace mv
