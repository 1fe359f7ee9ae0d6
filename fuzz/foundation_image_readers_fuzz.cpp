// The program's own picture readers on arbitrary bytes. The first byte picks the
// reader (PCX, TGA, animated cursor), the rest is the file. A decoded picture has
// positive sides and exactly one pixel per place; an animated cursor's frame lies
// inside the data. Run with -malloc_limit_mb so a tiny file that makes a reader
// reserve a huge picture before it knows the data is there stops the run.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/exception.h"
#include "foundation/image_readers.h"
#include "fuzz/fuzz_support.h"

namespace {

void checkImage(const mv::DecodedImage& img, size_t inputSize) {
  FUZZ_CHECK(img.width > 0 && img.height > 0);
  FUZZ_CHECK(img.pixels.size() == static_cast<size_t>(img.width) * static_cast<size_t>(img.height));
  // The densest run-length packet gives 63 bytes of one-bit pixels in two bytes.
  FUZZ_CHECK(img.pixels.size() <= inputSize * 512 + 65536);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (data[0] % 3) {
      case 0: checkImage(mv::decodePcx(file), file.size()); break;
      case 1: checkImage(mv::decodeTga(file), file.size()); break;
      default: {
        const std::string_view frame = mv::aniFirstFrame(file);
        FUZZ_CHECK(frame.data() >= file.data() && frame.data() + frame.size() <= file.data() + file.size());
        break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
