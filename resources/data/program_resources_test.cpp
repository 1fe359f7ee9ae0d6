/*
 * Compares a compiled-in resource with its source file, read in binary, and checks that an unknown
 * name is found as null.
 */
#include "resources/data/program_resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace mv {
namespace {

TEST(ProgramResources, HoldTheFilesByteForByte) {
  std::ifstream in(std::string(MV_SOURCE_DIR) + "/resources/data/nimbbookmarks.htm", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // An unreadable source file stops the test here.
  ASSERT_FALSE(bytes.str().empty());
  std::string loaded;
  LoadResourceToStream(ProgramResources(), "NimbBookmarks.htm", loaded);
  EXPECT_EQ(loaded, bytes.str());
  EXPECT_EQ(ProgramResources().find("HTM", "nothing"), nullptr);
}

}  // namespace
}  // namespace mv
