/*
 * Checks the name tables, the bit layout of the sets and the stored defaults of the engine
 * enumerations. A shared template compares each table with a list of expected names in both
 * directions, from ordinal to name and back. The other tests cover lookups that ignore case or
 * fail, the masking of surplus bits and the default values.
 */
#include "foundation/engine_enums.h"

#include <gtest/gtest.h>

#include <string>

namespace {

template <class E>
void expectNames(std::initializer_list<const char*> names) {
  // A different length ends the helper here, so the loop below runs only with a matching table.
  ASSERT_EQ(mv::enumCount<E>(), int(names.size()));
  int i = 0;
  for (const char* n : names) {
    EXPECT_EQ(mv::enumName(E(i)), n);
    E v{};
    // The result is checked as well as the value: v starts at ordinal 0, so for the first name a
    // failed lookup would otherwise look right.
    EXPECT_TRUE(mv::enumFromName(n, v)) << n;
    EXPECT_EQ(int(v), i) << n;
    ++i;
  }
  // After the loop i equals the count, for instance 3 for TLinkTranslation.
  EXPECT_EQ(mv::enumName(E(i)), "");  // beyond the last value
  EXPECT_EQ(sizeof(E), 1u);
}

TEST(EngineEnums, OrdinalsAndNames) {
  expectNames<TFileFiltersLocation>({"fflStartingServer", "fflStartingDirectory", "fflAySite"});
  expectNames<TFileFiltersExtension>({"ffeAll", "ffeSelected"});
  expectNames<TFileFiltersSize>({"ffsAll", "ffsSelected"});
  expectNames<TFileModificationCheck>({"fmcOnlyModified", "fmcAll", "fmcNotExisting"});
  expectNames<TNimbAuthAction>({"eaUseDefault", "eaPrompt"});
  expectNames<TLinkTranslation>({"eltNone", "eltOnline", "EltOffline"});
  expectNames<TNimbWizardReason>({"ewrBlankBaseUrl"});
  expectNames<TNimbState>({"edsReady", "edsDownload", "edsCancel", "edsLoading", "edsSaving"});
  expectNames<TNimbLinkValidation>({"elvNotThisType", "elvOk", "elvNo", "elvMust"});
  expectNames<TNimbRecognitionMode>({"erAggresive", "erBasic"});
  expectNames<TNimbRecognitionType>({"ertHTML", "ertJava", "ertCSS"});
  expectNames<TNimbDirRules>({"edrOnlyStartingDirectory", "edrAll", "edrKeywords"});
  expectNames<TNimbFilesRules>({"efrAll", "efrKeywords"});
  expectNames<TNimbServersRules>({"esrAll", "esrStartingProtocol", "esrStartingProtocolAnd"});
  expectNames<TNimbPublishedTagsKind>(
      {"eptAnchor", "eptApplet", "eptArea", "eptBase", "eptBgSound", "eptBody", "eptComment",
       "eptEmbed", "eptForm", "eptFrame", "eptIFrame", "eptImage", "eptInput", "eptLayer",
       "eptLink", "eptMeta", "eptObject", "eptRedirect", "eptScript", "eptSound", "eptTable",
       "eptTD", "eptTR", "eptTH", "eptUnknown"});
  // Ties the enumerator itself to the last of the 25 ordinals, which the loop by position does not
  // do.
  EXPECT_EQ(eptUnknown, 24);
}

TEST(EngineEnums, NameLookupIgnoresCaseAndRejectsUnknown) {
  TLinkTranslation t = eltNone;
  EXPECT_TRUE(mv::enumFromName("eltoffline", t));
  EXPECT_EQ(t, EltOffline);
  TNimbRecognitionMode m = erBasic;
  EXPECT_FALSE(mv::enumFromName("erAggressive", m));  // the stored name has one s
  // The preset has ordinal 1, so a lookup that reset its output to 0 on failure would show here.
  EXPECT_EQ(m, erBasic);
}

TEST(EngineEnums, SetsAreBitSetsByOrdinal) {
  TNimbTagSensibility tags{eptAnchor, eptTH};
  // eptAnchor has ordinal 0 and eptTH ordinal 23, hence these two bits.
  EXPECT_EQ(tags.bits(), (1u << 0) | (1u << 23));
  EXPECT_TRUE(tags.contains(eptTH));
  EXPECT_FALSE(tags.contains(eptTD));
  tags.exclude(eptAnchor);
  EXPECT_EQ(tags.bits(), 1u << 23);
  EXPECT_EQ(TNimbTagSensibility::fromBits(0xFFFFFFFF).bits(), 0x1FFFFFFu);  // 25 bits
  EXPECT_EQ(TNimbRecognition::all().bits(), 7u);
  // Two guards meet here: fromBits drops bit 3, and contains rejects ordinal 3 because the type
  // ends at 2.
  EXPECT_FALSE(TNimbRecognition::fromBits(8).contains(TNimbRecognitionType(3)));
}

TEST(EngineEnums, StoredDefaults) {
  namespace d = mv::stored_defaults;
  EXPECT_EQ(d::TagsSensibility.bits(), 0xFFFFFFu);  // all but eptUnknown
  EXPECT_FALSE(d::TagsSensibility.contains(eptUnknown));
  EXPECT_EQ(d::Recognition, (TNimbRecognition{ertHTML, ertJava, ertCSS}));
  EXPECT_EQ(d::ImageFileLocation, fflAySite);
  EXPECT_EQ(d::FileLocation, fflStartingServer);
  EXPECT_EQ(d::Translatation, eltOnline);
  EXPECT_EQ(d::RecognitionMode, erAggresive);
}

}  // namespace
