/*
 * Pins how result codes and messages belong together: exact texts for some codes, a text for each
 * code from -1 down to kLowestStorageResult, and nullptr outside that range. It also checks how
 * keepFirstFailure folds a run of steps into one result.
 */
#include "storage/result_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace mv {
namespace {

TEST(StorageResultText, GivesTheExactTexts) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {-1, "Invalid storage file"},
      {-4, "Too many transactions commiting"},
      {-14, "Can not perform this opeartion on active storage"},
      {-18, "Can't set custom encryption because no encryption handlers have been set"},
      {-25, "Storage is full and can't be resized"},
      {-30, "Invalid file/stream handle"},
      {-33, "Fuction is not implemented in this version of Vault"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(StorageResultText(c.code)), c.text) << c.code;
}

TEST(StorageResultText, EveryEngineCodeHasATextAndNothingElseDoes) {
  // A code added below -33 needs both a text and a lower kLowestStorageResult, or the -34 check
  // below no longer fits.
  for (int32_t code = -1; code >= kLowestStorageResult; --code) EXPECT_NE(StorageResultText(code), nullptr);
  EXPECT_EQ(StorageResultText(0), nullptr);
  EXPECT_EQ(StorageResultText(-34), nullptr);
  EXPECT_EQ(StorageResultText(2), nullptr);  // a system error code
}

TEST(KeepFirstFailure, KeepsOnlyTheFirst) {
  int32_t result = 0;
  keepFirstFailure(result, 0);
  keepFirstFailure(result, -6);
  keepFirstFailure(result, 5);
  EXPECT_EQ(result, -6);
}

}  // namespace
}  // namespace mv
