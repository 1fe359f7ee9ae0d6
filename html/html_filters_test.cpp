/*
 * Checks how the filters of a parser, its plug-ins and their tag tables combine to decide which
 * pieces are returned and which plug-ins are called. A typical case attaches Recorder plug-ins to
 * the fixture's parser, feeds it a short input and compares two lists: what pieces() gets from the
 * parser, and what the plug-ins kept in seen. The lists can differ, because a plug-in may watch a
 * piece that is not shown. Filters are set before parsing, and a second run over the same input
 * calls Rewind() and Reset() first.
 */
#include "html/html_filters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "html/html_parser.h"
#include "html/html_test_support.h"
#include "html/unicode_base.h"

namespace {

using mv::test::describe;
using mv::test::pieces;
using Pieces = std::vector<std::string>;

// Records what it is shown; can force Show for one kind.
class Recorder : public THxHtmlParserPlugin {
public:
  explicit Recorder(std::string name = "P", std::vector<std::string>* log = nullptr)
      : name_(std::move(name)), log_(log) {}
  Pieces seen;
  int resets = 0;
  THxHtmlPieceType forceKind = ptNone;
  bool forceValue = false;

  void Reset() override { ++resets; }
  void HandleHtmlTag(bool& Show) override { record(Show); }
  void HandleText(bool& Show) override { record(Show); }
  // The filter is changed after recording, from inside the parser's call into the plug-in, so the
  // title in hand is still kept.
  void HandleTitle(bool& Show) override {
    record(Show);
    if (hideTitlesAfterFirst) {
      SetFilterTitles(fiHide);
    }
  }
  void HandleComment(bool& Show) override { record(Show); }
  void HandleSsiTag(bool& Show) override { record(Show); }
  bool hideTitlesAfterFirst = false;

private:
  // The piece is described inside the handler because the parser reuses its data buffer for the
  // next piece. A log shared by several recorders gives the order of calls across them. The show
  // flag stays as passed in unless the kind matches forceKind.
  void record(bool& show) {
    seen.push_back(describe(*HtmlParser()));
    if (log_ != nullptr) {
      log_->push_back(name_);
    }
    if (HtmlParser()->PieceType() == forceKind) {
      show = forceValue;
    }
  }
  std::string name_;
  std::vector<std::string>* log_;
};

class FiltersTest : public ::testing::Test {
protected:
  void SetUp() override { mv::test::registerNames(); }
  // The text is copied into the fixture first, since the parser is handed a view and the argument
  // may be a temporary. Reset() then drops state left by the previous input, such as a pending
  // script body.
  void setInput(const std::string& input) {
    source = input;
    parser.SetSourceString(std::string_view(source));
    parser.Reset();
  }
  THxHtmlParser parser;
  std::string source;
};

TEST(TagFilterTest, NotifiesOncePerChange) {
  THxTagFilter f;
  int changes = 0;
  f.OnChange = [&] { ++changes; };
  f.SetStartTags(fiHide);
  // Start tags were already hidden, so setting the same value again notifies nobody.
  EXPECT_EQ(changes, 0);
  f.SetFilter(fiShow);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(f.StartTags(), fiShow);
  EXPECT_EQ(f.EndTags(), fiShow);
  f.SetEndTags(fiShowLocal);
  THxTagFilter g;
  g.Assign(f);
  // One notification came from SetFilter(), although it set both values, and one from
  // SetEndTags(). Being the source of Assign() adds none.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(g.EndTags(), fiShowLocal);
}

TEST_F(FiltersTest, CrawlEngineSetUp) {
  // The caller is told about the start tags of the table's ids only; the writer-like
  // plug-in sees every other start tag and every end tag.
  THxTagFilters table;
  table.SetTagsFilter({1, 56}, fiShow);
  table.SetTagFilter(0, fiShow);
  // Id 0 adds no entry, so the count stays at the two real ids.
  EXPECT_EQ(table.Entries().size(), 2u);
  parser.SetTagFilters(&table);
  Recorder writer;
  writer.FilterHtmlTags().SetFilter(fiShowHidden);
  writer.SetFilterText(fiShowHidden);
  writer.SetHtmlParser(&parser);
  setInput("<p><a href=x>t</a><img src=y></p>");
  EXPECT_EQ(pieces(parser), (Pieces{"<a href='x'>", "<img src='y'>"}));
  EXPECT_EQ(writer.seen, (Pieces{"<p>", "text:t", "</a>", "</p>"}));
}

TEST_F(FiltersTest, LocalPluginSeesWithoutShowing) {
  Recorder title;
  title.SetFilterTitles(fiShowLocal);
  title.SetHtmlParser(&parser);
  parser.SetFilterTitles(fiHide);
  setInput("<title>a</title>");
  EXPECT_TRUE(pieces(parser).empty());
  EXPECT_EQ(title.seen, (Pieces{"title:a"}));
}

TEST_F(FiltersTest, ShowHiddenPluginYieldsToAShowingOne) {
  Recorder hidden("H"), showing("S");
  hidden.SetFilterComments(fiShowHidden);
  showing.SetFilterComments(fiShow);
  hidden.SetHtmlParser(&parser);
  showing.SetHtmlParser(&parser);
  setInput("<!--1-->");
  // ParseDocument() masks the initial show flag but still calls plug-ins. Which of the two
  // recorders is called therefore depends on their filters alone.
  parser.ParseDocument();
  EXPECT_TRUE(hidden.seen.empty());
  EXPECT_EQ(showing.seen, (Pieces{"comment:1"}));

  showing.SetEnabled(false);
  parser.Rewind();
  parser.Reset();
  parser.ParseDocument();
  EXPECT_EQ(hidden.seen, (Pieces{"comment:1"}));

  showing.SetEnabled(true);
  // The plug-in is enabled again before it is detached, so the next result can only come from the
  // detachment.
  showing.SetHtmlParser(nullptr);
  EXPECT_EQ(parser.PluginCount(), 1);
  parser.Rewind();
  parser.Reset();
  parser.ParseDocument();
  EXPECT_EQ(hidden.seen, (Pieces{"comment:1", "comment:1"}));
}

TEST_F(FiltersTest, ParserShowShownTagsFollowOtherParties) {
  parser.FilterHtmlTags().SetFilter(fiShowShown);
  Recorder plugin;
  plugin.FilterHtmlTags().SetStartTags(fiShow);
  plugin.SetHtmlParser(&parser);
  setInput("<b>x</b>");
  // The parser's own filter follows what others show. The plug-in shows start tags, so the start
  // tag is returned, while nobody shows the end tag.
  EXPECT_EQ(pieces(parser), (Pieces{"<b>"}));
  parser.FilterHtmlTags().SetFilter(fiShowHidden);
  setInput("<b>x</b>");
  EXPECT_EQ(pieces(parser), (Pieces{"</b>"}));
}

TEST_F(FiltersTest, KindLevelLocalPluginGetsEveryStartTagWithAttributes) {
  Recorder plugin;
  plugin.FilterHtmlTags().SetStartTags(fiShowLocal);
  plugin.SetHtmlParser(&parser);
  setInput("<a href=1><span id=2></span>");
  // Nothing is returned, yet the attributes were read, because a listening plug-in is enough to
  // make the parser collect them.
  EXPECT_FALSE(parser.ParseNextPiece());
  EXPECT_EQ(plugin.seen, (Pieces{"<a href='1'>", "<span id='2'>"}));
}

TEST_F(FiltersTest, TableEntriesAffectOnlyStartTags) {
  THxTagFilters table;
  parser.FilterHtmlTags().SetEndTags(fiShow);
  parser.SetTagFilters(&table);
  setInput("<a><b></a></b>");
  EXPECT_EQ(pieces(parser), (Pieces{"</a>", "</b>"}));
  table.SetTagFilter(1, fiShow);
  setInput("<a><b></a></b>");
  EXPECT_EQ(pieces(parser), (Pieces{"<a>", "</a>", "</b>"}));
  // An entry also works against the kind-level filter: start tags are now shown in general, but
  // the one with id 1 stays hidden.
  table.SetTagFilter(1, fiHide);
  parser.FilterHtmlTags().SetEndTags(fiHide);
  parser.FilterHtmlTags().SetStartTags(fiShow);
  setInput("<a><b></a></b>");
  EXPECT_EQ(pieces(parser), (Pieces{"<b>"}));
}

TEST_F(FiltersTest, DestroyedTableIsForgotten) {
  Recorder plugin;
  plugin.SetHtmlParser(&parser);
  {
    THxTagFilters table;
    table.SetTagFilter(7, fiShow);
    parser.SetTagFilters(&table);
    plugin.SetTagFilters(&table);
    setInput("<b>");
    EXPECT_EQ(pieces(parser), (Pieces{"<b>"}));
    EXPECT_EQ(plugin.seen, (Pieces{"<b>"}));
  }
  // The table went out of scope while both the parser and the plug-in pointed to it, and both
  // pointers must have been cleared by then.
  EXPECT_EQ(parser.TagFilters(), nullptr);
  EXPECT_EQ(plugin.TagFilters(), nullptr);
  setInput("<b>");
  EXPECT_TRUE(pieces(parser).empty());
}

TEST_F(FiltersTest, HandlersChangeShowInChainOrder) {
  std::vector<std::string> log;
  Recorder p1("P1", &log), p2("P2", &log), p3("P3", &log);
  for (Recorder* p : {&p1, &p2, &p3}) {
    p->SetFilterText(fiShowLocal);
    p->SetHtmlParser(&parser);
  }
  p2.SetEnabled(false);
  parser.SetFilterText(fiShow);
  setInput("a<b>c");
  parser.ParseDocument();
  // Two text pieces give two rounds of calls in order of attachment, and the disabled P2 is left
  // out without disturbing the others.
  EXPECT_EQ(log, (std::vector<std::string>{"P1", "P3", "P1", "P3"}));
  log.clear();
  p2.SetEnabled(true);
  setInput("a");
  parser.Rewind();
  parser.ParseDocument();
  EXPECT_EQ(log, (std::vector<std::string>{"P1", "P2", "P3"}));

  // A plug-in hides a piece the parser shows, another shows a hidden one.
  p3.forceKind = ptText;
  p3.forceValue = false;
  // Text is still shown by the parser's filter, but P3 turns its flag off. The start tag is hidden
  // by the filter, but P1 listens locally and turns its flag on, so the tag alone comes back.
  parser.FilterHtmlTags().SetFilter(fiHide);
  p1.FilterHtmlTags().SetStartTags(fiShowLocal);
  p1.forceKind = ptHtmlTag;
  p1.forceValue = true;
  setInput("a<b>c");
  parser.Rewind();
  EXPECT_EQ(pieces(parser), (Pieces{"<b>"}));
}

TEST_F(FiltersTest, AttachmentAndResetCallReset) {
  Recorder enabled, disabled;
  enabled.SetHtmlParser(&parser);
  EXPECT_EQ(enabled.resets, 1);
  disabled.SetEnabled(false);
  disabled.SetHtmlParser(&parser);
  // Attaching resets a plug-in once even when it is disabled, and parser.Reset() below reaches
  // disabled plug-ins too.
  EXPECT_EQ(disabled.resets, 1);
  enabled.SetHtmlParser(&parser);  // already attached: unchanged
  EXPECT_EQ(enabled.resets, 1);
  parser.Reset();
  EXPECT_EQ(enabled.resets, 2);
  EXPECT_EQ(disabled.resets, 2);
  EXPECT_EQ(parser.PluginCount(), 2);
}

TEST_F(FiltersTest, PluginsMoveBetweenParsersAndOutliveThem) {
  Recorder plugin;
  auto other = std::make_unique<THxHtmlParser>();
  plugin.SetHtmlParser(&parser);
  plugin.SetHtmlParser(other.get());
  EXPECT_EQ(parser.PluginCount(), 0);
  EXPECT_EQ(other->PluginCount(), 1);
  try {
    // The plug-in is attached to the other parser now, so this one must refuse it rather than
    // ignore the call.
    parser.RemovePlugin(&plugin);
    FAIL() << "no error";
  } catch (const EHxError& e) {
    EXPECT_STREQ(e.what(), "Class THxHtmlParserPlugin: Plugin does not belong to this HtmlParser instance");
  }
  other.reset();
  EXPECT_EQ(plugin.HtmlParser(), nullptr);
  {
    Recorder shortLived;
    shortLived.SetHtmlParser(&parser);
    EXPECT_EQ(parser.PluginCount(), 1);
  }
  EXPECT_EQ(parser.PluginCount(), 0);
}

TEST_F(FiltersTest, FilterChangedByAHandlerTakesEffectForTheNextPiece) {
  Recorder titles;
  titles.hideTitlesAfterFirst = true;
  titles.SetFilterTitles(fiShowLocal);
  titles.SetHtmlParser(&parser);
  setInput("<title>one</title><title>two</title>");
  parser.ParseDocument();
  // The first title changed the filter, so the second is parsed without a call to the plug-in.
  EXPECT_EQ(titles.seen, (Pieces{"title:one"}));
}

TEST_F(FiltersTest, FiltersOfADetachedPluginAreOnlyStored) {
  Recorder plugin;
  // With no parser attached there is nothing to recompute. The stored value takes effect when
  // attaching recomputes the answers.
  plugin.SetFilterText(fiShow);
  EXPECT_EQ(plugin.FilterText(), fiShow);
  plugin.SetHtmlParser(&parser);
  setInput("x");
  parser.ParseDocument();
  EXPECT_EQ(plugin.seen, (Pieces{"text:x"}));
}

}  // namespace
