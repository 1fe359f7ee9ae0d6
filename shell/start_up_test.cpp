/*
 * Checks how a command-line parameter is turned into a macro and when it is sent to a running
 * instance. Both tests walk a table of cases, and the second replaces DDE with callbacks that
 * answer from the table and record what is sent.
 */
#include "shell/start_up.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(StartUp, HandOverMacroAndAbsoluteParameter) {
  // "URLCount=1" holds "URL" but not "URL=", so it counts as a file name. The empty parameter
  // still gives "OpenFile=" here; CheckPrevInstance is what keeps it from being sent.
  struct Case {
    const char* param;
    const char* macro;
    const char* absolute;  // against "/start/here"
  } cases[] = {
      {"site.mrv", "OpenFile=site.mrv", "/start/here/site.mrv"},
      {"../other/site.mrv", "OpenFile=../other/site.mrv", "/start/other/site.mrv"},
      {"/abs/site.mrv", "OpenFile=/abs/site.mrv", "/abs/site.mrv"},
      {"url=http://a/", "url=http://a/", "url=http://a/"},
      {"URLCount=1", "OpenFile=URLCount=1", "/start/here/URLCount=1"},
      {"x url=y", "x url=y", "x url=y"},
      {"", "OpenFile=", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    EXPECT_EQ(mv::handOverMacro(c.param), c.macro);
    EXPECT_EQ(mv::absoluteParameter(c.param, "/start/here"), c.absolute);
  }
}

TEST(StartUp, ASecondInstanceHandsOverItsParameterOnce) {
  struct Case {
    const char* name;
    bool running;
    std::vector<const char*> argv;
    bool first;
    std::vector<std::string> sent;
  };
  // CheckPrevInstance resolves against the real current folder, so the expected macro has to be
  // built from the same one.
  const std::string here = std::filesystem::current_path().string();
  const Case cases[] = {
      {"first, no parameter", false, {"mirravane"}, true, {}},
      {"first, parameter", false, {"mirravane", "/p/site.mrv"}, true, {}},
      {"second, no parameter", true, {"mirravane"}, false, {}},
      {"second, project", true, {"mirravane", "site.mrv", "ignored"}, false, {"OpenFile=" + here + "/site.mrv"}},
      {"second, link list", true, {"mirravane", "ProjectName=x\nURL=http://a/"}, false, {"ProjectName=x\nURL=http://a/"}},
      {"second, empty parameter", true, {"mirravane", ""}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sent;
    // The callbacks refer to this turn's case and list, so each case starts with nothing sent.
    mv::InstanceCheck check{[&] { return c.running; }, [&](const std::string& m) { sent.push_back(m); }};
    std::string param;
    EXPECT_EQ(mv::CheckPrevInstance(static_cast<int>(c.argv.size()), c.argv.data(), param, check), c.first);
    EXPECT_EQ(sent, c.sent);
    // A second instance that sent nothing must have an empty parameter, whether the argument was
    // absent or "".
    if (c.argv.size() >= 2 && !c.first && c.sent.empty()) {
      EXPECT_TRUE(param.empty());
    }
  }
}

}  // namespace
