#include "options/typed_urls.h"

#include <gtest/gtest.h>

#include "foundation/temp_folder_test_support.h"
#include "platform/registry_store.h"

namespace mv {
namespace {

TEST(TypedURLs, ReadSkipsEmptyNamesAndValuesAndCreatesAMissingKey) {
  test::TempFolder dir;
  RegistryStore registry(dir / "registry");
  EXPECT_TRUE(ReadTypedURLs(registry).empty());
  EXPECT_TRUE(registry.keyExists(RegistryHive::CurrentUser, kTypedURLsKey));

  registry.writeString(RegistryHive::CurrentUser, kTypedURLsKey, "url1", "http://one.test/");
  registry.writeString(RegistryHive::CurrentUser, kTypedURLsKey, "url2", "");
  registry.writeString(RegistryHive::CurrentUser, kTypedURLsKey, "", "http://default.test/");
  registry.writeString(RegistryHive::CurrentUser, kTypedURLsKey, "url3", "http://three.test/");
  EXPECT_EQ(ReadTypedURLs(registry), (std::vector<std::string>{"http://one.test/", "http://three.test/"}));
}

TEST(TypedURLs, AddPutsTheNewestFirstOnceAndKeepsTwentyFive) {
  test::TempFolder dir;
  RegistryStore registry(dir / "registry");
  for (int i = 1; i <= 30; ++i) AddTypedURL(registry, "http://site" + std::to_string(i) + ".test/");
  std::vector<std::string> urls = ReadTypedURLs(registry);
  ASSERT_EQ(urls.size(), 25u);
  EXPECT_EQ(urls.front(), "http://site30.test/");
  EXPECT_EQ(urls.back(), "http://site6.test/");

  AddTypedURL(registry, "HTTP://SITE10.test/");  // typed again: moves up, once
  AddTypedURL(registry, "");
  urls = ReadTypedURLs(registry);
  EXPECT_EQ(urls.size(), 25u);
  EXPECT_EQ(urls.front(), "HTTP://SITE10.test/");
  EXPECT_EQ(std::count(urls.begin(), urls.end(), "http://site10.test/"), 0);
  EXPECT_EQ(registry.readString(RegistryHive::CurrentUser, kTypedURLsKey, "url1"), "HTTP://SITE10.test/");
  // Another store on the same folder reads what was written.
  RegistryStore again(dir / "registry");
  EXPECT_EQ(ReadTypedURLs(again), urls);
}

}  // namespace
}  // namespace mv
