/*
 * Ties each enumeration to a table of its value names and derives the rest from that table: the
 * number of values, the ordinal check, the conversion between value and name, and a bit set.
 * Because the count comes from the table, an ordinal without a name is rejected by the checks, the
 * lookups and the sets alike. The project defaults at the end are compile-time constants built
 * from the same types.
 */
#pragma once
// Enumerations and sets shared by the crawl engine's settings groups, the crawl
// controller, the project document and the dialogs. Ordinals are stored in settings
// texts and value names in form resources: neither may change.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

// The uint8_t base lets a variable of these types hold any ordinal from 0 to 255, so having a
// value does not prove that a name exists for it. The functions below check the ordinal for that
// reason.
enum TFileFiltersLocation : uint8_t { fflStartingServer, fflStartingDirectory, fflAySite };
enum TFileFiltersExtension : uint8_t { ffeAll, ffeSelected };
enum TFileFiltersSize : uint8_t { ffsAll, ffsSelected };
enum TFileModificationCheck : uint8_t { fmcOnlyModified, fmcAll, fmcNotExisting };
enum TNimbAuthAction : uint8_t { eaUseDefault, eaPrompt };
enum TLinkTranslation : uint8_t { eltNone, eltOnline, EltOffline };
enum TNimbWizardReason : uint8_t { ewrBlankBaseUrl };
enum TNimbState : uint8_t { edsReady, edsDownload, edsCancel, edsLoading, edsSaving };
enum TNimbLinkValidation : uint8_t { elvNotThisType, elvOk, elvNo, elvMust };
enum TNimbRecognitionMode : uint8_t { erAggresive, erBasic };
enum TNimbRecognitionType : uint8_t { ertHTML, ertJava, ertCSS };
enum TNimbDirRules : uint8_t { edrOnlyStartingDirectory, edrAll, edrKeywords };
enum TNimbFilesRules : uint8_t { efrAll, efrKeywords };
enum TNimbServersRules : uint8_t { esrAll, esrStartingProtocol, esrStartingProtocolAnd };
enum TNimbPublishedTagsKind : uint8_t {
  eptAnchor, eptApplet, eptArea, eptBase, eptBgSound, eptBody, eptComment, eptEmbed, eptForm,
  eptFrame, eptIFrame, eptImage, eptInput, eptLayer, eptLink, eptMeta, eptObject, eptRedirect,
  eptScript, eptSound, eptTable, eptTD, eptTR, eptTH, eptUnknown
};

namespace mv {

// Value names of an enumeration in ordinal order.
template <class E>
struct EnumNames;

// The count comes from the array size, and the compiler does not compare the list with the
// enumerators. A value added to an enumeration needs its name at the same position here.
#define MV_ENUM_NAMES(Type, ...)                                                  \
  template <>                                                                     \
  struct EnumNames<Type> {                                                        \
    static constexpr std::string_view list[] = {__VA_ARGS__};                     \
    static constexpr int count = int(sizeof list / sizeof list[0]);               \
  }

MV_ENUM_NAMES(TFileFiltersLocation, "fflStartingServer", "fflStartingDirectory", "fflAySite");
MV_ENUM_NAMES(TFileFiltersExtension, "ffeAll", "ffeSelected");
MV_ENUM_NAMES(TFileFiltersSize, "ffsAll", "ffsSelected");
MV_ENUM_NAMES(TFileModificationCheck, "fmcOnlyModified", "fmcAll", "fmcNotExisting");
MV_ENUM_NAMES(TNimbAuthAction, "eaUseDefault", "eaPrompt");
// The capital E follows the enumerator. Lookups ignore case, but enumName returns exactly this
// spelling.
MV_ENUM_NAMES(TLinkTranslation, "eltNone", "eltOnline", "EltOffline");
MV_ENUM_NAMES(TNimbWizardReason, "ewrBlankBaseUrl");
MV_ENUM_NAMES(TNimbState, "edsReady", "edsDownload", "edsCancel", "edsLoading", "edsSaving");
MV_ENUM_NAMES(TNimbLinkValidation, "elvNotThisType", "elvOk", "elvNo", "elvMust");
MV_ENUM_NAMES(TNimbRecognitionMode, "erAggresive", "erBasic");
MV_ENUM_NAMES(TNimbRecognitionType, "ertHTML", "ertJava", "ertCSS");
MV_ENUM_NAMES(TNimbDirRules, "edrOnlyStartingDirectory", "edrAll", "edrKeywords");
MV_ENUM_NAMES(TNimbFilesRules, "efrAll", "efrKeywords");
MV_ENUM_NAMES(TNimbServersRules, "esrAll", "esrStartingProtocol", "esrStartingProtocolAnd");
MV_ENUM_NAMES(TNimbPublishedTagsKind, "eptAnchor", "eptApplet", "eptArea", "eptBase", "eptBgSound",
              "eptBody", "eptComment", "eptEmbed", "eptForm", "eptFrame", "eptIFrame", "eptImage",
              "eptInput", "eptLayer", "eptLink", "eptMeta", "eptObject", "eptRedirect", "eptScript",
              "eptSound", "eptTable", "eptTD", "eptTR", "eptTH", "eptUnknown");

#undef MV_ENUM_NAMES

template <class E>
constexpr int enumCount() {
  return EnumNames<E>::count;
}

// True when an ordinal read from a settings text names a value of E.
template <class E>
constexpr bool validOrdinal(int ordinal) {
  // The ordinal is signed, so the lower bound matters too: with three values 0 to 2 pass, while -1
  // and 3 fail.
  return ordinal >= 0 && ordinal < enumCount<E>();
}

// The value name; empty for an ordinal outside the type.
template <class E>
constexpr std::string_view enumName(E value) {
  // The range is tested before the table is indexed, since a cast can produce a value that has no
  // entry.
  return validOrdinal<E>(int(value)) ? EnumNames<E>::list[int(value)] : std::string_view();
}

// Defined in the .cpp, which keeps the text comparison's header out of this one.
bool sameEnumName(std::string_view a, std::string_view b);

// The value of a name (compared without ASCII case); false when no value has it.
template <class E>
bool enumFromName(std::string_view name, E& value) {
  // Tries the names in ordinal order. The output is written only on a match, so a caller's preset
  // value survives a failed lookup.
  for (int i = 0; i < enumCount<E>(); ++i)
    if (sameEnumName(EnumNames<E>::list[i], name)) {
      value = E(i);
      return true;
    }
  return false;
}

// A set of values of E: bit n holds ordinal n.
template <class E>
class EnumSet {
public:
  // The bits live in a uint32_t, so a type with more than 32 values stops the build.
  static_assert(enumCount<E>() <= 32);
  // One bit per value: 3 values give (1 << 3) - 1 = 7. A count of 32 is handled apart because
  // shifting a 32-bit number by 32 is undefined.
  static constexpr uint32_t kAllBits =
      enumCount<E>() == 32 ? 0xFFFFFFFFu : (uint32_t(1) << enumCount<E>()) - 1;

  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> values) {
    for (E v : values)
      include(v);
  }
  // Bits beyond the last value are dropped: with 3 values, the input 8 gives an empty set. Both
  // empty() and the comparison look at the raw bits, so a stray bit would mislead them.
  static constexpr EnumSet fromBits(uint32_t bits) {
    EnumSet s;
    s.bits_ = bits & kAllBits;
    return s;
  }
  static constexpr EnumSet all() { return fromBits(kAllBits); }

  constexpr uint32_t bits() const { return bits_; }
  // The ordinal check comes first because a shift by 32 or more is undefined; an ordinal outside
  // the type counts as not contained.
  constexpr bool contains(E v) const { return validOrdinal<E>(int(v)) && (bits_ >> int(v) & 1); }
  // Ignores an ordinal outside the type; including a value twice changes nothing.
  constexpr void include(E v) {
    if (validOrdinal<E>(int(v)))
      bits_ |= uint32_t(1) << int(v);
  }
  constexpr void exclude(E v) {
    if (validOrdinal<E>(int(v)))
      bits_ &= ~(uint32_t(1) << int(v));
  }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool operator==(const EnumSet&) const = default;

private:
  // Invariant: no bit outside kAllBits is set. fromBits masks its input, and include checks the
  // ordinal.
  uint32_t bits_ = 0;
};

}  // namespace mv

using TNimbRecognition = mv::EnumSet<TNimbRecognitionType>;
using TNimbTagSensibility = mv::EnumSet<TNimbPublishedTagsKind>;

namespace mv::stored_defaults {

// The values a new project takes from the crawl controller's stored defaults.
inline constexpr TFileFiltersLocation FileLocation = fflStartingServer;
inline constexpr TFileFiltersLocation ImageFileLocation = fflAySite;  // the image filter
inline constexpr TFileFiltersExtension FileExtensionsUsage = ffeAll;
inline constexpr TFileFiltersSize FileSizeUsage = ffsAll;
inline constexpr TFileModificationCheck FileModificationCheck = fmcOnlyModified;
inline constexpr TLinkTranslation Translatation = eltOnline;
inline constexpr TNimbState State = edsReady;
inline constexpr TNimbRecognitionMode RecognitionMode = erAggresive;
inline constexpr TNimbDirRules DirectoryRules = edrOnlyStartingDirectory;
inline constexpr TNimbFilesRules FileRules = efrAll;
inline constexpr TNimbServersRules ServerRules = esrAll;
inline constexpr TNimbRecognition Recognition = TNimbRecognition::all();
// Clears bit 24 of the 25, which turns 0x1FFFFFF into 0xFFFFFF.
inline constexpr TNimbTagSensibility TagsSensibility =
    TNimbTagSensibility::fromBits(TNimbTagSensibility::kAllBits & ~(uint32_t(1) << eptUnknown));

}  // namespace mv::stored_defaults
