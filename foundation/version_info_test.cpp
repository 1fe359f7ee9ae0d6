/*
 * Checks TVVersionInfo filled from the program's own record, against the macros that built it, and
 * from hand-made records that pin down the key lookup.
 */
#include "foundation/version_info.h"

#include <gtest/gtest.h>

#include "foundation/version_values.h"

namespace {

TEST(VersionInfo, ProgramRecordFixedAtBuildTime) {
  TVVersionInfo info;
  EXPECT_TRUE(info.HasVersionInfo);
  EXPECT_EQ(info.Translation, MV_VERSION_TRANSLATION);
  // These comparisons with the raw macros hold only while utf8ToAnsi leaves their bytes unchanged.
  EXPECT_EQ(info.CompanyName, MV_VERSION_COMPANY_NAME);
  EXPECT_EQ(info.FileVersion, MV_VERSION_FILE_VERSION);
  EXPECT_EQ(info.ProductName, MV_VERSION_PRODUCT_NAME);
  EXPECT_EQ(info.ProductVersion, MV_VERSION_PRODUCT_VERSION);
  EXPECT_EQ(info.LegalCopyright, MV_VERSION_LEGAL_COPYRIGHT);
  EXPECT_FALSE(info.FileVersion.empty());
  EXPECT_EQ(info.FileName.front(), '/');
  // Renaming the test binary breaks this.
  EXPECT_NE(info.FileName.find("mv_foundation_tests"), std::string::npos);
}

TEST(VersionInfo, TranslationKeysTheStringTable) {
  mv::VersionBlock block;
  block.translations = {{0x0409, 0x04E4}, {0x0407, 0x04B0}};
  block.values["\\StringFileInfo\\040704B0\\CompanyName"] = "Other";
  // The explicit length 9 (4 + 1 + 4) keeps the embedded NUL and what follows; a plain literal
  // would end at "Mirr" and never exercise the cut in read().
  block.values["\\StringFileInfo\\040904E4\\ProductName"] = std::string("Mirr\0junk", 9);
  TVVersionInfo info(block, "/opt/x");
  EXPECT_EQ(info.Translation, "040904E4");
  EXPECT_EQ(info.Language, 0x0409);
  EXPECT_EQ(info.CharSet, 0x04E4);
  EXPECT_EQ(info.CompanyName, "");  // keyed under the second entry only
  EXPECT_EQ(info.ProductName, "Mirr");
  EXPECT_EQ(info.FileName, "/opt/x");

  // Values alone make the record non-empty, and without a translation entry the lookup uses
  // 00000000.
  mv::VersionBlock noTranslation;
  noTranslation.values["\\StringFileInfo\\00000000\\FileVersion"] = "9";
  TVVersionInfo bare(noTranslation, "f");
  EXPECT_TRUE(bare.HasVersionInfo);
  EXPECT_EQ(bare.Translation, "00000000");
  EXPECT_EQ(bare.FileVersion, "9");

  TVVersionInfo none(mv::VersionBlock{}, "f");
  EXPECT_FALSE(none.HasVersionInfo);
  EXPECT_EQ(none.Translation, "00000000");
  EXPECT_EQ(none.CompanyName, "");
  EXPECT_EQ(none.Comments, "");
}

}  // namespace
