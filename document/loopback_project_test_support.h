#pragma once
// A fixture for crawls on loopback into real projects: the project home (XDG
// folders in a temporary folder, a queue invoker, message boxes answered OK
// and kept in told) and projects with the real pool and admission, two
// connections and no pauses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/project_home_test_support.h"

namespace mv::test {

class LoopbackProjectTest : public ::testing::Test {
protected:
  using Project = CrawlProject;
  static Project project() { return Project(); }

  ProjectHome home;
  TempFolder& dir = home.dir;
  QueueInvoker& invoker = home.invoker;
  std::vector<std::string>& told = home.told;
};

}  // namespace mv::test
