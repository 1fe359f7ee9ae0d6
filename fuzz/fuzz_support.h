#pragma once
// Shared by the fuzz targets: property checks that stop the run, and text of the
// kinds the parsers receive, drawn from the fuzzer's bytes.

#if __has_include(<fuzzer/FuzzedDataProvider.h>)
#include <fuzzer/FuzzedDataProvider.h>
#else
#include "fuzz/fuzzed_data_provider.h"  // the normal build's corpus replay
#endif

#include <cstdio>
#include <string>

#include "foundation/ansi.h"

// A property that must hold; a broken one ends the run with the fuzzer's crash report.
#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      __builtin_trap();                                                           \
    }                                                                             \
  } while (0)

// The address sanitizer's runtime (and its allocation hooks) is linked in.
#if defined(__SANITIZE_ADDRESS__)
#define MV_FUZZ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MV_FUZZ_ADDRESS_SANITIZER 1
#endif
#endif

namespace mv::fuzz {

// UTF-16 text as windows-1252 bytes, as UTF-8, or as raw 16-bit units (lone
// surrogates included), chosen by the next byte.
inline std::u16string takeText16(FuzzedDataProvider& in, size_t maxBytes) {
  const int kind = in.ConsumeIntegralInRange<int>(0, 2);
  std::string bytes = in.ConsumeRandomLengthString(maxBytes);
  if (kind == 0) return ansiToUtf16(bytes);
  if (kind == 1) return utf8ToUtf16(bytes);
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += char16_t(static_cast<unsigned char>(bytes[i]) |
                      static_cast<unsigned char>(bytes[i + 1]) << 8);
  return units;
}

}  // namespace mv::fuzz
