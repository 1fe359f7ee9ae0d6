// INI text on arbitrary bytes: the text written after a load reads back to the same
// content and writes the same bytes again, and every listed name is found.

#include <string>

#include "foundation/mem_ini.h"
#include "fuzz/fuzz_support.h"

namespace {

// Formats the value here and expects the parsers to return it: decimal in both widths, "$" hex in
// 32 bits only.
void checkIntegers(int64_t v) {
  int64_t out64 = 0;
  FUZZ_CHECK(mv::parseInt64(std::to_string(v), out64) && out64 == v);
  // Keeps the low 32 bits, so one draw serves both widths: 4294967295 becomes -1 here.
  const int32_t v32 = static_cast<int32_t>(v);
  int32_t out32 = 0;
  FUZZ_CHECK(mv::parseInt32(std::to_string(v32), out32) && out32 == v32);
  char hex[16];
  // Printed as unsigned, so -1 becomes "$FFFFFFFF" and parseInt32 has to wrap it back to -1.
  std::snprintf(hex, sizeof hex, "$%X", static_cast<uint32_t>(v32));
  FUZZ_CHECK(mv::parseInt32(hex, out32) && out32 == v32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  checkIntegers(in.ConsumeIntegral<int64_t>());
  const std::string text = in.ConsumeRemainingBytesAsString();
  int32_t i32;
  int64_t i64;
  // Arbitrary text may or may not be a number, so neither the result nor the output is looked at.
  mv::parseInt32(text, i32);
  mv::parseInt64(text, i64);

  mv::MemIni first;
  first.loadFromBytes(text);
  const std::string written = first.toBytes();
  mv::MemIni second;
  second.loadFromBytes(written);
  // Compared with the first written text, not with the input, which may be laid out differently
  // from what toBytes writes.
  FUZZ_CHECK(second.toBytes() == written);
  FUZZ_CHECK(second.sectionNames() == first.sectionNames());

  size_t reads = 0;
  for (const std::string& section : first.sectionNames()) {
    FUZZ_CHECK(first.sectionExists(section));
    FUZZ_CHECK(second.sectionValues(section) == first.sectionValues(section));
    for (const std::string& key : first.keyNames(section)) {
      // The count runs across all sections; the 65th key ends the whole run as a pass, which
      // bounds the work on large inputs.
      if (++reads > 64) return 0;
      FUZZ_CHECK(first.valueExists(section, key));
      FUZZ_CHECK(second.readString(section, key, "") == first.readString(section, key, ""));
      first.readInteger(section, key, 0);
      first.readInt64(section, key, 0);
      first.readFloat(section, key, 0.5);
      first.readBool(section, key, false);
    }
  }
  return 0;
}
