// The program's own picture readers on arbitrary bytes. The first byte picks the
// reader (PCX, TGA, animated cursor), the rest is the file. A decoded picture has
// positive sides and exactly one pixel per place; an animated cursor's frame lies
// inside the data. No single allocation may be larger than the data can fill:
// a tiny file must not make a reader reserve a huge picture before it knows the
// data is there.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/exception.h"
#include "foundation/image_readers.h"
#include "fuzz/fuzz_support.h"

// The allocation hooks come with the sanitizer runtime; without it (the corpus
// replay of the normal build) the largest allocation is not watched.
#if defined(MV_FUZZ_ADDRESS_SANITIZER)
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// The largest block asked for while a reader runs.
size_t largestAllocation = 0;
bool watching = false;

#if defined(MV_FUZZ_ADDRESS_SANITIZER)
void onMalloc(const volatile void*, size_t size) {
  if (watching && size > largestAllocation) largestAllocation = size;
}
void onFree(const volatile void*) {}
#endif

// Four bytes per pixel; the densest run-length packet gives 63 bytes of one-bit
// pixels (504 pixels) in two bytes.
size_t allocationBound(size_t inputSize) { return (size_t{16} << 20) + inputSize * 2048; }

void checkImage(const mv::DecodedImage& img, size_t inputSize) {
  FUZZ_CHECK(img.width > 0 && img.height > 0);
  FUZZ_CHECK(img.pixels.size() == static_cast<size_t>(img.width) * static_cast<size_t>(img.height));
  FUZZ_CHECK(img.pixels.size() <= inputSize * 512 + 65536);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#if defined(MV_FUZZ_ADDRESS_SANITIZER)
  __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  largestAllocation = 0;
  watching = true;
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
  watching = false;
  if (largestAllocation > allocationBound(file.size()))
    std::fprintf(stderr, "a %zu-byte file made a reader allocate %zu bytes at once\n", file.size(), largestAllocation);
  FUZZ_CHECK(largestAllocation <= allocationBound(file.size()));
  return 0;
}
