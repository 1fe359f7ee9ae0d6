#pragma once
// The document's GUID: it names the project's work folder and is kept in
// "settings.dat" in the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// (38 characters, upper-case hexadecimal).

#include <cstdint>
#include <string>
#include <string_view>

namespace mv {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
  bool operator==(const TGUID&) const = default;
};

// A new random GUID (version 4). Raises Exception when the system has no
// random bytes to give.
TGUID NewGuid();
// The GUID a name always gives (version 5 form, from its SHA-1): a project
// file that holds none is known by one made from what identifies the file.
TGUID NameGuid(std::string_view Name);
bool IsNullGuid(const TGUID& Guid);
std::string GuidToString(const TGUID& Guid);
// Only the exact registry form (hexadecimal digits of either case) is taken;
// any other text leaves Guid alone and answers false. The text names a
// folder, so nothing else may pass.
bool GuidFromString(std::string_view Text, TGUID& Guid);

}  // namespace mv
