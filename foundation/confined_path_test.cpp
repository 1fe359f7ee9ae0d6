/*
 * Checks both outcomes of joining a local path to a root: the exact path when it stays below, and
 * PathOutsideRootError when it would climb out or holds a NUL.
 */
#include "foundation/confined_path.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfinedPath, JoinsBelowTheRoot) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"http-www.site.example\\dir\\page.html", "/root/http-www.site.example/dir/page.html"},
      {u"a/b", "/root/a/b"},
      {u"\\a\\\\b\\", "/root/a/b"},
      {u"a\\.\\b", "/root/a/b"},
      {u"a\\x\\..\\b", "/root/a/b"},
      {u"%2E%2E\\x", "/root/%2E%2E/x"},
      {u"...\\..x", "/root/.../..x"},
      {u"caf\u00e9\\\u4e2d", "/root/caf\xc3\xa9/\xe4\xb8\xad"},
      {u"", "/root"},
      {u".", "/root"},
      {u"a\\..", "/root"},
  };
  // Just the exact component ".." climbs: "..." and "..x" are ordinary names, and "%2E%2E" is kept
  // undecoded.
  for (const auto& [local, joined] : cases) EXPECT_EQ(mv::confinedJoin("/root", local), joined);
  EXPECT_EQ(mv::confinedJoin("/root/", u"a"), "/root/a");
  EXPECT_EQ(mv::confinedJoin("", u"a\\b"), "a/b");
  EXPECT_EQ(mv::confinedJoinAnsi("/root", "a\\caf\xe9"), "/root/a/caf\xc3\xa9");
  EXPECT_EQ(mv::confinedRelative(u"\\x\\y"), "x/y");
}

TEST(ConfinedPath, RefusesToLeaveTheRoot) {
  const std::u16string cases[] = {
      u"..",          u"..\\x",       u"../x",          u"a\\..\\..\\x",
      u"a/../../etc", u"\\..\\etc",   u"a\\b\\..\\..\\..", std::u16string(u"a\0b", 3),
  };
  // The NUL case is built with an explicit length of 3, since a plain literal would end at the NUL
  // and test only "a".
  for (const auto& local : cases) {
    EXPECT_THROW(mv::confinedJoin("/root", local), mv::PathOutsideRootError);
    EXPECT_THROW(mv::confinedRelative(local), Exception);
  }
  EXPECT_THROW(mv::confinedJoinAnsi("/root", "..\\..\\etc\\passwd"), mv::PathOutsideRootError);
}

}  // namespace
