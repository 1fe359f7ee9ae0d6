/*
 * Runs a title plug-in attached to a real parser and checks when it captures, fires and stops
 * listening. Each test feeds HTML through setInput, whose parser Reset also resets the plug-in.
 */
#include "html/title_plugin.h"

#include <gtest/gtest.h>

#include <string>

#include "html/html_parser.h"
#include "html/html_test_support.h"

namespace {

class TitlePluginTest : public ::testing::Test {
protected:
  void SetUp() override {
    mv::test::registerNames();
    plugin.OnTitle = [this](THxHtmlTitlePlugin& sender) {
      EXPECT_EQ(&sender, &plugin);
      ++fired;
    };
    plugin.SetHtmlParser(&parser);
  }
  void setInput(const std::string& input) {
    source = input;
    parser.SetSourceString(std::string_view(source));
    parser.Reset();
  }
  THxHtmlParser parser;
  // Declared after the parser, so it is destroyed first and its destructor detaches from a parser
  // that still exists.
  THxHtmlTitlePlugin plugin;
  std::string source;
  int fired = 0;
};

TEST_F(TitlePluginTest, CapturesTheFirstTitleOnceUntilReset) {
  setInput("<head><title>  Home &amp; Away </title><title>Second</title></head>");
  parser.ParseDocument();
  // Each run of white space becomes one space; the ends are not trimmed.
  EXPECT_EQ(plugin.Title(), u" Home & Away ");
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(plugin.FilterTitles(), fiHide);

  // Rewind returns to the start of the source, while Reset clears the title and makes the plug-in
  // listen again.
  parser.Rewind();
  parser.Reset();
  EXPECT_EQ(plugin.Title(), u"");
  EXPECT_EQ(plugin.FilterTitles(), fiShowLocal);
  parser.ParseDocument();
  EXPECT_EQ(fired, 2);
}

TEST_F(TitlePluginTest, NoTitleLeavesItEmpty) {
  setInput("<p>no title here</p><!-- <title>x</title> -->");
  parser.ParseDocument();
  EXPECT_EQ(plugin.Title(), u"");
  EXPECT_EQ(fired, 0);
}

TEST_F(TitlePluginTest, TitleIsNotShownToTheCaller) {
  parser.SetFilterText(fiShow);
  setInput("<title>T</title>body");
  EXPECT_EQ(mv::test::pieces(parser), (std::vector<std::string>{"text:body"}));
  EXPECT_EQ(plugin.Title(), u"T");
}

TEST_F(TitlePluginTest, SearchHandlerStopsTheParseAfterTheTitle) {
  // The page search binds OnTitle to StopParsing of its own parser.
  plugin.OnTitle = [this](THxHtmlTitlePlugin&) { parser.StopParsing(); };
  parser.SetFilterText(fiShowLocal);  // read in full, so the stop point is visible
  setInput("<title>Found</title><p>after</p>");
  parser.ParseDocument();
  EXPECT_EQ(plugin.Title(), u"Found");
  EXPECT_EQ(parser.PieceType(), ptTitle);
  // The current character is still valid, which shows that the parse stopped before the end of the
  // input.
  EXPECT_TRUE(parser.CharValid);
}

TEST_F(TitlePluginTest, DisabledPluginCapturesNothing) {
  plugin.SetEnabled(false);
  setInput("<title>T</title>");
  parser.ParseDocument();
  EXPECT_EQ(plugin.Title(), u"");
  plugin.SetEnabled(true);
  // No Reset is needed: no title was taken, so the title filter was never set to fiHide.
  parser.Rewind();
  parser.ParseDocument();
  EXPECT_EQ(plugin.Title(), u"T");
}

}  // namespace
