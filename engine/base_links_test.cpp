#include "engine/base_links.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ansi.h"
#include "foundation/list_error.h"

namespace {

const std::u16string kPage = u"http://www.site.com/dir/page.htm";

PNimbLink makeLink(const std::u16string& text, const std::u16string& base = kPage) {
  PNimbLink link = TNimbLink::Create(base);
  link->SetLinkText(text);
  return link;
}

std::vector<std::u16string> urlsOf(const TNimbBaseLinks& list) {
  std::vector<std::u16string> urls;
  for (int i = 0; i < list.Count(); ++i) urls.push_back(list.Items(i)->URL());
  return urls;
}

std::string narrow(const std::u16string& text) { return mv::utf16ToUtf8(text); }

TEST(BaseLinks, AddFromSkipsURLsTheIndexHoldsAndCopiesTheRestInOrder) {
  TNimbBaseLinks source(false);
  for (const char16_t* text : {u"a.htm", u"b.htm", u"HTTP://WWW.SITE.COM/dir/a.htm", u"c.htm?q=1", u"c.htm?q=2"})
    source.Add(makeLink(text));
  TNimbBaseLinks target(true);
  target.Add(makeLink(u"b.htm"));
  std::vector<PNimbLink> added;
  target.OnAdd = [&](TNimbBaseLinks& sender, const PNimbLink& link) {
    EXPECT_EQ(&sender, &target);
    EXPECT_EQ(link->Owner(), &target);  // placed before the event
    added.push_back(link);
  };

  target.AddFrom(source);

  // b is there already and HTTP://WWW.SITE.COM/dir/a.htm names a.htm's URL (scheme
  // and host ignore case); the queries count.
  EXPECT_EQ(urlsOf(target), (std::vector<std::u16string>{u"http://www.site.com/dir/b.htm",
                                                          u"http://www.site.com/dir/a.htm",
                                                          u"http://www.site.com/dir/c.htm?q=1",
                                                          u"http://www.site.com/dir/c.htm?q=2"}));
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0], target.Items(1));
  for (int i = 0; i < source.Count(); ++i) EXPECT_EQ(source.Items(i)->Owner(), &source);
  // Copies, not the source's links; each with its source's URL and fields.
  EXPECT_NE(added[0], source.Items(0));
  EXPECT_EQ(added[0]->URL(), source.Items(0)->URL());
  EXPECT_EQ(added[0]->LinkText(), u"a.htm");
  EXPECT_EQ(target.IndexOf(u"HTTP://WWW.SITE.COM/dir/c.htm?q=2"), 3);
  // The path's letter case counts: a server may tell the two apart.
  EXPECT_EQ(target.IndexOf(u"http://www.site.com/DIR/C.HTM?Q=2"), -1);

  // An unindexed target copies every link.
  TNimbBaseLinks working(false);
  working.AddFrom(source);
  EXPECT_EQ(working.Count(), 5);
}

TEST(BaseLinks, TakeFromMovesTheLinksThemselvesAndLeavesTheSourceEmpty) {
  TNimbLevelLinks source(true);
  source.SetLevel(2);
  std::vector<PNimbLink> made;
  for (const char16_t* text : {u"a.htm", u"b.htm", u"c.htm"}) {
    made.push_back(makeLink(text));
    source.Add(made.back());
  }
  TNimbBaseLinks target(true);
  PNimbLink deeper = makeLink(u"a.htm");
  deeper->Level = 3;
  target.Add(deeper);
  PNimbLink higher = makeLink(u"b.htm");
  higher->Level = 1;
  target.Add(higher);
  std::vector<PNimbLink> adding, added;
  target.OnAdding = [&](TNimbBaseLinks&, const PNimbLink& link) {
    EXPECT_EQ(link->Owner(), nullptr);
    adding.push_back(link);
  };
  target.OnAdd = [&](TNimbBaseLinks&, const PNimbLink& link) {
    EXPECT_EQ(link->Owner(), &target);
    added.push_back(link);
  };

  target.TakeFrom(source);

  // b is held at a lower level; a only deeper, so it joins as AddFrom would copy it.
  EXPECT_EQ(source.Count(), 0);
  EXPECT_EQ(source.IndexOf(u"http://www.site.com/dir/a.htm"), -1);
  EXPECT_EQ(adding, (std::vector<PNimbLink>{made[0], made[2]}));
  EXPECT_EQ(added, adding);
  ASSERT_EQ(target.Count(), 4);
  EXPECT_EQ(target.Items(2), made[0]);
  EXPECT_EQ(target.Items(3), made[2]);
  EXPECT_EQ(made[0]->Level.load(), 2);
  EXPECT_EQ(made[1]->Owner(), nullptr);  // skipped: in no list
  EXPECT_EQ(target.IndexOf(u"http://www.site.com/dir/c.htm"), 3);
  // The source takes links again, and a taken link moves on as any other.
  source.Add(made[1]);
  EXPECT_EQ(source.IndexOf(u"http://www.site.com/dir/b.htm"), 0);
  target.Delete(3);
  source.Add(made[2]);
  EXPECT_EQ(source.Count(), 2);
}

// The taken links are found in the target under their URLs as they stand, a
// link re-texted in the source included, whole and without query and fragment.
TEST(BaseLinks, TakenLinksAreFoundUnderTheirURLsAsTheyStand) {
  TNimbLevelLinks source(true);
  source.SetLevel(1);
  PNimbLink moved = makeLink(u"old.htm");
  source.Add(moved);
  moved->SetLinkText(u"new.htm?q=1#f");
  source.Add(makeLink(u"http://WWW.Other.COM/x.htm?a=%7e"));
  TNimbBaseLinks target(true);
  target.TakeFrom(source);
  ASSERT_EQ(target.Count(), 2);
  struct Case {
    const char16_t* url;
    TNimbRecognitionMode mode;
    int index;
  };
  for (const Case& c : {Case{u"http://www.site.com/dir/new.htm?q=1", erAggresive, 0},
                        Case{u"http://www.site.com/dir/new.htm", erBasic, 0},
                        Case{u"http://www.site.com/dir/old.htm", erBasic, -1},
                        Case{u"http://www.other.com/x.htm?a=~", erAggresive, 1},
                        Case{u"http://www.other.com/x.htm", erBasic, 1}}) {
    SCOPED_TRACE(mv::utf16ToUtf8(c.url));
    EXPECT_EQ(target.IndexOfURL(c.mode, std::u16string(c.url)), c.index);
  }
}

// A page's links taken into an empty list answer as the same links added one
// by one to an empty list: the links, their order, levels and owners, and every
// look-up, whole and without query and fragment (the first added of several);
// the list and the source take, give up and find links afterwards as any other.
TEST(BaseLinks, LinksTakenIntoAnEmptyListAnswerAsLinksAddedOneByOne) {
  struct Source {
    const char* name;
    bool indexed;
    std::vector<std::pair<const char16_t*, int>> links;  // text, level
    const char16_t* retext = nullptr;                    // the first link's later text
  };
  const std::vector<Source> sources = {
      {"a page's links", true, {{u"a.htm", 2}, {u"b.htm?x", 2}, {u"b.htm#f", 2}, {u"b.htm", 2}, {u"mailto:x@y.z", 2}}},
      {"one URL twice, the deeper first",
       true,
       {{u"a.htm", 3}, {u"b.htm", 2}, {u"HTTP://WWW.SITE.COM/dir/a.htm", 2}, {u"a.htm", 4}}},
      {"a link re-texted after others", true, {{u"a.htm", 1}, {u"b.htm", 1}, {u"c.htm?q", 1}}, u"c.htm"},
      {"unindexed", false, {{u"a.htm", 1}, {u"a.htm", 1}, {u"b.htm", 1}}},
      {"empty", true, {}},
  };
  const std::vector<std::u16string> probes = {
      u"http://www.site.com/dir/a.htm", u"http://www.site.com/dir/b.htm", u"http://www.site.com/dir/b.htm?x",
      u"http://www.site.com/dir/c.htm",  u"http://www.site.com/dir/c.htm?q", u"x@y.z", u"http://www.site.com/dir/d.htm"};
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    TNimbBaseLinks source(s.indexed);
    std::vector<PNimbLink> made;
    for (const auto& [text, level] : s.links) {
      made.push_back(makeLink(text));
      made.back()->Level = level;
      source.Add(made.back());
    }
    if (s.retext) made[0]->SetLinkText(s.retext);
    // What one by one gives: the links a look-up does not find at the same or a
    // lower level join, in order.
    TNimbBaseLinks expected(true);
    std::vector<PNimbLink> joined;
    for (const PNimbLink& link : made) {
      const int at = expected.IndexOf(link->URL());
      if (at >= 0 && expected.Items(at)->Level <= link->Level) continue;
      PNimbLink copy = TNimbLink::CreateFrom(*link);
      copy->Assign(*link);
      expected.Add(copy);
      joined.push_back(link);
    }

    TNimbBaseLinks target(true);
    target.TakeFrom(source);

    EXPECT_EQ(source.Count(), 0);
    if (source.Index()) {
      EXPECT_TRUE(source.Index()->Empty());
    }
    ASSERT_EQ(target.Count(), expected.Count());
    EXPECT_EQ(target.Index()->Count(), expected.Count());
    for (int i = 0; i < target.Count(); ++i) {
      EXPECT_EQ(target.Items(i), joined[size_t(i)]);
      EXPECT_EQ(target.Items(i)->Owner(), &target);
      EXPECT_EQ(target.Items(i)->Level.load(), expected.Items(i)->Level.load());
    }
    for (const PNimbLink& link : made) {
      if (std::find(joined.begin(), joined.end(), link) == joined.end()) {
        EXPECT_EQ(link->Owner(), nullptr);
      }
    }
    for (const std::u16string& url : probes) {
      SCOPED_TRACE(narrow(url));
      EXPECT_EQ(target.IndexOfURL(erAggresive, url), expected.IndexOfURL(erAggresive, url));
      EXPECT_EQ(target.IndexOfURL(erBasic, url), expected.IndexOfURL(erBasic, url));
    }
    // Both lists go on as any other: links leave, join and are found.
    if (target.Count() > 0) {
      const std::u16string first = target.Items(0)->URL();
      target.Delete(0);
      expected.Delete(0);
      EXPECT_EQ(target.IndexOf(first), expected.IndexOf(first));
      source.Add(makeLink(first));
      EXPECT_EQ(source.IndexOf(first), 0);
    }
    target.Add(makeLink(u"d.htm"));
    EXPECT_EQ(target.IndexOf(u"http://www.site.com/dir/d.htm"), target.Count() - 1);
    target.Clear();
    EXPECT_TRUE(target.Index()->Empty());
  }
}

// Whatever happened to a list, a found link's position is where it stands.
TEST(BaseLinks, AFoundLinksPositionIsWhereItStandsAfterEveryKindOfChange) {
  TNimbBaseLinks list(true), other(true);
  int made = 0;
  auto add = [&](TNimbBaseLinks& to, int count) {
    for (int i = 0; i < count; ++i) to.Add(makeLink(u"p" + mv::utf8ToUtf16(std::to_string(made++)) + u".htm"));
  };
  struct Step {
    const char* name;
    std::function<void()> act;
  };
  const std::vector<Step> steps = {
      {"added to", [&] { add(list, 6); }},
      {"taken from the front", [&] { list.Delete(0), list.Delete(0); }},
      {"added to again", [&] { add(list, 3); }},
      {"taken from the middle", [&] { list.Delete(3); }},
      {"put in at the front", [&] { list.Insert(0, makeLink(u"first.htm")); }},
      {"a link re-texted", [&] { list.Items(2)->SetLinkText(u"moved.htm"); }},
      {"moved on to another list", [&] {
         std::vector<PNimbLink> links{list.Items(0), list.Items(1)};
         std::vector<mv::LinkUrlKeys> keys{mv::LinkUrlKeys(links[0]->URL()), mv::LinkUrlKeys(links[1]->URL())};
         other.MoveKeyedRun(list, links, keys);
       }},
      {"taken by an empty list", [&] { add(other, 2), other.TakeFrom(list), list.TakeFrom(other); }},
      {"cleared and added to", [&] { other.Clear(), add(other, 4), list.Clear(), list.TakeFrom(other); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    for (TNimbBaseLinks* l : {&list, &other})
      for (int i = 0; i < l->Count(); ++i) {
        EXPECT_EQ(l->IndexOf(l->Items(i)->URL()), i);
        EXPECT_EQ(l->IndexOfURL(erBasic, l->Items(i)->URL()), i);
      }
  }
}

TEST(BaseLinks, BasicRecognitionIgnoresQueryAndFragmentInIndexedAndUnindexedLists) {
  // Sorted by the whole URL these keys do not stand in the order of their query-less
  // forms: ".../A.HTM?1" comes after ".../A.HTM/B" while "A.HTM" comes before it.
  const std::u16string held[] = {u"http://www.site.com/a.htm-x", u"http://www.site.com/a.htm.b",
                                 u"http://www.site.com/a.htm/b", u"http://www.site.com/a.htm?1",
                                 u"http://www.site.com/a.htmx"};
  struct Probe {
    std::u16string url;
    int aggressive;  // expected positions (the lists hold the links in the order above)
    int basic;
  } probes[] = {
      {u"http://www.site.com/a.htm?1", 3, 3},
      {u"HTTP://WWW.SITE.COM/a.htm?1", 3, 3},
      {u"http://www.site.com/A.HTM?1", -1, -1},
      {u"http://www.site.com/a.htm?2", -1, 3},
      {u"http://www.site.com/a.htm", -1, 3},
      {u"http://www.site.com/a.htm#top", -1, 3},
      {u"http://www.site.com/a.htm/b?z", -1, 2},
      {u"http://www.site.com/b.htm", -1, -1},
      {u"", -1, -1},
      {u"?1", -1, -1},
  };
  for (bool indexed : {true, false}) {
    TNimbBaseLinks list(indexed);
    for (const std::u16string& url : held) list.Add(makeLink(url));
    list.Add(makeLink(u"javascript:go()"));  // no URL: never matches
    for (const Probe& p : probes) {
      SCOPED_TRACE((indexed ? "indexed " : "unindexed ") + narrow(p.url));
      EXPECT_EQ(list.IndexOfURL(erAggresive, p.url), p.aggressive);
      EXPECT_EQ(list.IndexOf(p.url), p.aggressive);
      EXPECT_EQ(list.IndexOfURL(erBasic, p.url), p.basic);
      EXPECT_EQ(list.ContainsURL(erBasic, p.url), p.basic >= 0);
      EXPECT_EQ(list.ContainsURL(erAggresive, p.url), p.aggressive >= 0);
      // Keys made once answer as the URL does.
      const mv::LinkUrlKeys keys(p.url);
      EXPECT_EQ(list.ContainsURL(erBasic, keys), p.basic >= 0);
      EXPECT_EQ(list.ContainsURL(erAggresive, keys), p.aggressive >= 0);
      EXPECT_EQ(list.IndexOfURL(erBasic, keys), p.basic);
      EXPECT_EQ(list.IndexOfURL(erAggresive, keys), p.aggressive);
    }
    // A link added with its keys is found as one added without them.
    TNimbBaseLinks keyed(indexed);
    for (const std::u16string& url : held) {
      PNimbLink link = makeLink(url);
      keyed.AddKeyed(link, mv::LinkUrlKeys(link->URL()));
    }
    for (const Probe& p : probes) {
      SCOPED_TRACE((indexed ? "keyed, indexed " : "keyed, unindexed ") + narrow(p.url));
      EXPECT_EQ(keyed.IndexOfURL(erAggresive, p.url), p.aggressive);
      EXPECT_EQ(keyed.IndexOfURL(erBasic, p.url), p.basic);
    }
  }
}

TEST(BaseLinks, BasicRecognitionFindsTheFirstAddedOfSeveralLinksWithOnePartBeforeQueryAndFragment) {
  // Four links of one page among neighbours whose keys sort between theirs, added in
  // every order: the indexed list finds the one an unindexed list finds (the
  // first in list order), and after each delete the next one.
  std::vector<std::u16string> same = {u"http://www.site.com/a.htm", u"http://www.site.com/a.htm#f",
                                      u"http://www.site.com/a.htm?q", u"http://www.site.com/a.htm?q#g"};
  const std::u16string others[] = {u"http://www.site.com/a.htm!", u"http://www.site.com/a.htm.b",
                                   u"http://www.site.com/a.htm/b?c", u"http://www.site.com/a.htmx#f"};
  std::sort(same.begin(), same.end());
  int orders = 0;
  do {
    SCOPED_TRACE(std::to_string(++orders));
    TNimbBaseLinks indexed(true), unindexed(false);
    for (TNimbBaseLinks* list : {&indexed, &unindexed}) {
      for (size_t i = 0; i < same.size(); ++i) {
        list->Add(makeLink(same[i]));
        list->Add(makeLink(others[i]));
      }
    }
    for (size_t left = same.size(); left > 0; --left) {
      const int at = unindexed.IndexOfURL(erBasic, u"http://www.site.com/a.htm?z");
      ASSERT_GE(at, 0);
      EXPECT_EQ(indexed.IndexOfURL(erBasic, u"http://www.site.com/a.htm?z"), at);
      EXPECT_EQ(indexed.Index()->FindLink(erBasic, u"http://www.site.com/a.htm#z"), indexed.Items(at).get());
      indexed.Delete(at);
      unindexed.Delete(at);
    }
    EXPECT_EQ(indexed.IndexOfURL(erBasic, u"http://www.site.com/a.htm"), -1);
    EXPECT_EQ(indexed.IndexOfURL(erBasic, u"http://www.site.com/a.htm.b"), unindexed.IndexOfURL(erBasic, u"http://www.site.com/a.htm.b"));
  } while (std::next_permutation(same.begin(), same.end()));
  EXPECT_EQ(orders, 24);
}

TEST(BaseLinks, IdentityKeysFoldSchemeAndHostWhateverTheirCharacters) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"HTTP://WWW.Site.COM/Dir/A.htm?Q=%2f#F", "HTTP://WWW.SITE.COM/Dir/A.htm?Q=%2F#F"},
      {u"http://user:PW@Site.com:80/a", "HTTP://USER:PW@SITE.COM:80/a"},
      {u"http://\u00c9t\u00e9.com/\u00c9", "HTTP://\xe9T\xe9.COM/\xc9"},
      {u"http://\u0416.com/a", "HTTP://%D0%B6.COM/a"},
      {u"http://site.com", "HTTP://SITE.COM"},
      {u"Me@Site.com", "ME@SITE.COM"},
      {u"http://Site.com?q=%ab#%Cd", "HTTP://SITE.COM?q=%AB#%CD"},
      {u"ftp://H.org/%7euser/%7Ex%g1/a%e", "FTP://H.ORG/%7Euser/%7Ex%g1/a%E"},
      {u"http://site.com/a%", "HTTP://SITE.COM/a%"},
      {u"HTTP://Site.com/\u00e9?%e9", "HTTP://SITE.COM/\xe9?%E9"},
  };
  for (const auto& [url, key] : cases) {
    SCOPED_TRACE(narrow(url));
    EXPECT_EQ(mv::linkUrlIdentityKey(url), key);
    const mv::LinkUrlKeys keys(url);
    EXPECT_EQ(keys.Of(erAggresive), key);
    EXPECT_EQ(keys.Of(erBasic), mv::linkUrlIdentityBasicKey(url));
  }
}

TEST(BaseLinks, IndexKeysKeepCharactersOutsideTheCodePageApart) {
  // Both keys would be "?"-laden or equal in an 8-bit copy of the URL.
  TNimbBaseLinks list(true);
  list.Add(makeLink(u"http://www.site.com/\u0436.htm"));
  list.Add(makeLink(u"http://www.site.com/\u0437.htm"));
  list.Add(makeLink(u"http://www.site.com/\u00e9t\u00e9.htm"));
  EXPECT_EQ(list.IndexOf(u"http://www.site.com/\u0436.htm"), 0);
  EXPECT_EQ(list.IndexOf(u"http://www.site.com/\u0437.htm"), 1);
  // A character matches its percent-encoded UTF-8 form, as in the local path rule,
  // in either case of hex digits; letter case folds in scheme and host only.
  EXPECT_EQ(list.IndexOf(u"HTTP://WWW.SITE.COM/\u0436.htm"), 0);
  EXPECT_EQ(list.IndexOf(u"http://www.site.com/%d0%b6.htm"), 0);
  EXPECT_EQ(list.IndexOf(u"http://www.site.com/\u0416.htm"), -1);
  EXPECT_EQ(list.IndexOf(u"http://www.site.com/\u00c9T\u00c9.htm"), -1);
  EXPECT_EQ(mv::linkUrlIdentityKey(u"http://X.com/\u0436?A#b"), "HTTP://X.COM/%D0%B6?A#b");
  EXPECT_EQ(list.IndexOf(u"http://www.site.com/?.htm"), -1);
  EXPECT_EQ(mv::linkUrlKey(u"http://x.com/\u0436?a"), "HTTP://X.COM/%D0%B6?A");
  EXPECT_EQ(mv::linkUrlBasicKey(u"http://x.com/\u0436?a#b"), "HTTP://X.COM/%D0%B6");

  TNimbBaseLinks copies(true);
  copies.Add(makeLink(u"HTTP://www.site.com/\u0436.htm"));
  copies.AddFrom(list);
  EXPECT_EQ(copies.Count(), 3);
}

TEST(BaseLinks, GetNamesGivesDistinctNonEmptyDerivedURLsInOrder) {
  TNimbBaseLinks list(true);
  list.Add(makeLink(u"sub/a.htm"));
  list.Add(makeLink(u"http://www.site.com/DIR/SUB/A.HTM"));  // same URL, other case
  list.Add(makeLink(u"Sub/A.htm"));                         // and its relative link too
  list.Add(makeLink(u"/other/b.htm"));
  list.Add(makeLink(u"javascript:void(0)"));  // no derived URL at all
  list.Add(makeLink(u"mailto:me@site.com"));  // a URL, but no path

  EXPECT_EQ(list.GetNames(2), (std::vector<std::u16string>{u"http://www.site.com/dir/sub/a.htm",
                                                           u"http://www.site.com/other/b.htm",
                                                           u"me@site.com"}));
  EXPECT_EQ(list.GetNames(1),
            (std::vector<std::u16string>{u"/dir/sub/a.htm", u"/other/b.htm"}));
  EXPECT_EQ(list.GetNames(0),
            (std::vector<std::u16string>{u"sub/a.htm", u"../DIR/SUB/A.HTM", u"../other/b.htm"}));
  EXPECT_TRUE(TNimbBaseLinks(false).GetNames(2).empty());
}

TEST(BaseLinks, LoadFromStringsSkipsEmptyAndBareSchemesOnlyWithoutABase) {
  TNimbBaseLinks list(true);
  list.Add(makeLink(u"old.htm"));
  int deleted = 0;
  std::vector<std::u16string> added;
  list.OnDelete = [&](TNimbBaseLinks&, const PNimbLink&) { ++deleted; };
  list.OnAdd = [&](TNimbBaseLinks&, const PNimbLink& link) { added.push_back(link->URL()); };

  list.LoadFromStrings({u"", u"http://", u"ftp://", u"https://", u"HTTP://", u"http://www.a.com/x%20y.htm"},
                       u"", 3);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(added, (std::vector<std::u16string>{u"HTTP://", u"http://www.a.com/x y.htm"}));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(1)->BaseURL(), u"http://www.a.com/x%20y.htm");  // its own base
  EXPECT_EQ(list.Items(1)->Level.load(), 3);

  // With a base, every string makes a link.
  list.LoadFromStrings({u"", u"http://", u"a.htm"}, kPage, 1);
  EXPECT_EQ(urlsOf(list), (std::vector<std::u16string>{u"", u"http://", u"http://www.site.com/dir/a.htm"}));

  // A "%" that starts no escape is a character of the name, sent as "%25".
  list.LoadFromStrings({u"b.htm", u"c%zz.htm"}, kPage, 0);
  EXPECT_EQ(urlsOf(list),
            (std::vector<std::u16string>{u"http://www.site.com/dir/b.htm", u"http://www.site.com/dir/c%25zz.htm"}));
}

TEST(BaseLinks, OnDeleteTakesTheLinkWhileDestructionReleasesWithoutTheHandler) {
  std::vector<PNimbLink> taken;
  std::weak_ptr<TNimbLink> a, b, c;
  {
    TNimbBaseLinks list(true);
    list.OnDelete = [&](TNimbBaseLinks& sender, const PNimbLink& link) {
      EXPECT_EQ(&sender, &list);
      EXPECT_EQ(sender.IndexOf(link->URL()), -1);  // out of the index, still in the list
      EXPECT_EQ(sender.Count(), 3);
      taken.push_back(link);
    };
    list.Add(makeLink(u"a.htm"));
    list.Add(makeLink(u"b.htm"));
    list.Add(makeLink(u"c.htm"));
    a = list.Items(0);
    b = list.Items(1);
    c = list.Items(2);

    list.Delete(1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], b.lock());
    EXPECT_EQ(taken[0]->Owner(), nullptr);
    EXPECT_EQ(urlsOf(list), (std::vector<std::u16string>{u"http://www.site.com/dir/a.htm",
                                                         u"http://www.site.com/dir/c.htm"}));
    EXPECT_EQ(list.IndexOf(u"http://www.site.com/dir/c.htm"), 1);
    EXPECT_THROW(list.Delete(2), EListError);
    EXPECT_THROW(list.Items(-1), EListError);
  }
  EXPECT_EQ(taken.size(), 1u);  // destruction did not call the handler
  EXPECT_TRUE(a.expired());
  EXPECT_TRUE(c.expired());
  EXPECT_FALSE(b.expired());  // the handler's
}

TEST(BaseLinks, ClearHandsEveryLinkToOnDeleteInOrder) {
  TNimbBaseLinks list(true);
  for (const char16_t* text : {u"a.htm", u"b.htm", u"c.htm"}) list.Add(makeLink(text));
  std::vector<std::u16string> order;
  list.OnDelete = [&](TNimbBaseLinks&, const PNimbLink& link) { order.push_back(link->LinkText()); };
  list.Clear();
  EXPECT_EQ(order, (std::vector<std::u16string>{u"a.htm", u"b.htm", u"c.htm"}));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Index()->Count(), 0);
  list.Add(makeLink(u"a.htm"));  // the links left no stale entries
  EXPECT_EQ(list.IndexOf(u"http://www.site.com/dir/a.htm"), 0);
}

TEST(BaseLinks, ALinkIsInOneListAtATime) {
  TNimbBaseLinks first(true), second(false);
  PNimbLink link = makeLink(u"a.htm");
  first.Add(link);
  EXPECT_THROW(second.Add(link), EListError);
  EXPECT_EQ(second.Count(), 0);
  first.Delete(0);
  second.Add(link);  // free again once deleted
  EXPECT_EQ(link->Owner(), &second);
}

// An indexed list that empties answers its look-ups without its lock: each
// step leaves the answers of the list as it then stands.
TEST(BaseLinks, AnIndexedListThatEmptiesAndFillsAgainAnswersAsItStands) {
  TNimbBaseLinks list(true);
  const std::u16string a = u"http://www.site.com/dir/a.htm", b = u"http://www.site.com/dir/b.htm?x=1";
  struct Step {
    const char* name;
    std::function<void()> act;
    bool empty, hasA, hasBWithoutQuery;
  };
  const std::vector<Step> steps = {
      {"new", [] {}, true, false, false},
      {"add a", [&] { list.Add(makeLink(u"a.htm")); }, false, true, false},
      {"delete a", [&] { list.Delete(0); }, true, false, false},
      {"add b", [&] { list.Add(makeLink(u"b.htm?x=1")); }, false, false, true},
      {"add a", [&] { list.Add(makeLink(u"a.htm")); }, false, true, true},
      {"clear", [&] { list.Clear(); }, true, false, false},
      {"add a again", [&] { list.Add(makeLink(u"a.htm")); }, false, true, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(list.Index()->Empty(), step.empty);
    EXPECT_EQ(list.ContainsURL(erAggresive, a), step.hasA);
    EXPECT_EQ(list.ContainsURL(erBasic, u"http://www.site.com/dir/b.htm"), step.hasBWithoutQuery);
    EXPECT_EQ(list.ContainsURL(erAggresive, b), step.hasBWithoutQuery);
  }
}

TEST(BaseLinks, TextChangesReKeyTheLinkInItsIndex) {
  TNimbBaseLinks list(true);
  list.Add(makeLink(u"a.htm"));
  list.Add(makeLink(u"b.htm"));
  PNimbLink link = list.Items(0);
  EXPECT_EQ(link->URL(), u"http://www.site.com/dir/a.htm");  // derived and kept

  link->SetLinkText(u"z.htm?x");
  EXPECT_EQ(list.IndexOf(u"http://www.site.com/dir/a.htm"), -1);
  EXPECT_EQ(list.IndexOf(u"http://www.site.com/dir/z.htm?x"), 0);
  EXPECT_EQ(list.IndexOfURL(erBasic, u"http://www.site.com/dir/z.htm"), 0);

  // A copy assigned onto a held link, and a new base, re-key it as well.
  link->Assign(*makeLink(u"y.htm"));
  EXPECT_EQ(list.IndexOf(u"http://www.site.com/dir/y.htm"), 0);
  link->SetBaseURL(u"http://www.other.com/");
  EXPECT_EQ(list.IndexOf(u"http://www.other.com/y.htm"), 0);
  EXPECT_EQ(list.IndexOf(u"http://www.site.com/dir/y.htm"), -1);
  EXPECT_EQ(list.Index()->Count(), 2);

  // Out of the list, a text change touches no index.
  list.Delete(0);
  link->SetLinkText(u"b.htm");
  EXPECT_EQ(list.Index()->Count(), 1);
  EXPECT_EQ(list.IndexOf(u"http://www.site.com/dir/b.htm"), 0);
}

TEST(BaseLinks, LevelLinksGiveTheirLevelAfterTheAddEvent) {
  TNimbLevelLinks list(false);
  list.SetLevel(4);
  int levelSeen = -1;
  list.OnAdd = [&](TNimbBaseLinks&, const PNimbLink& link) { levelSeen = link->Level; };
  PNimbLink link = makeLink(u"a.htm");
  link->Level = 9;
  list.Add(link);
  EXPECT_EQ(levelSeen, 9);
  EXPECT_EQ(link->Level.load(), 4);
  PNimbLink keyed = makeLink(u"c.htm");
  keyed->Level = 8;
  list.AddKeyed(keyed, mv::LinkUrlKeys(keyed->URL()));  // with its keys made beforehand: the same
  EXPECT_EQ(levelSeen, 8);
  EXPECT_EQ(keyed->Level.load(), 4);
  list.Add(makeLink(u"b.htm"));
  list.SetLevel(5);
  EXPECT_EQ(list.Items(0)->Level.load(), 5);
  EXPECT_EQ(list.Items(1)->Level.load(), 5);
  EXPECT_EQ(list.Items(2)->Level.load(), 5);
  EXPECT_EQ(list.Level(), 5);
}

// A run of links joins in order under one hold of the lock: the run's event
// first, with every link still outside the list, then an OnAdd per link; a
// link already in a list refuses the whole run. So too with index entries made
// beforehand, which the index takes (a list without an index leaves them).
TEST(BaseLinks, ARunJoinsInOrderOrNotAtAll) {
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "entries made beforehand" : "keys made beforehand");
    TNimbBaseLinks list(true);
    std::vector<std::string> events;
    list.OnAddingRun = [&](TNimbBaseLinks&, const std::vector<PNimbLink>& Links) {
      for (const PNimbLink& link : Links) EXPECT_EQ(link->Owner(), nullptr);
      events.push_back("run of " + std::to_string(Links.size()));
    };
    list.OnAdd = [&](TNimbBaseLinks& Sender, const PNimbLink& Link) {
      EXPECT_EQ(Link->Owner(), &Sender);
      events.push_back("add " + narrow(Link->URL()));
    };
    auto addRun = [&](TNimbBaseLinks& into, const std::vector<PNimbLink>& links,
                      const std::vector<mv::LinkUrlKeys>& keys) {
      if (!prepared) return into.AddKeyedRun(links, keys);
      std::vector<mv::PreparedLinkEntry> entries;
      for (const mv::LinkUrlKeys& k : keys) entries.emplace_back(k);
      into.AddPreparedRun(links, entries);
      for (const mv::PreparedLinkEntry& e : entries) EXPECT_EQ(bool(e), into.Index() == nullptr);
    };
    std::vector<PNimbLink> links;
    std::vector<mv::LinkUrlKeys> keys;
    for (const char16_t* text : {u"b.htm", u"a.htm", u"c.htm"}) {
      links.push_back(makeLink(text));
      keys.emplace_back(links.back()->URL());
    }
    addRun(list, links, keys);
    EXPECT_EQ(events, (std::vector<std::string>{"run of 3", "add http://www.site.com/dir/b.htm",
                                                "add http://www.site.com/dir/a.htm",
                                                "add http://www.site.com/dir/c.htm"}));
    EXPECT_EQ(urlsOf(list), (std::vector<std::u16string>{u"http://www.site.com/dir/b.htm",
                                                         u"http://www.site.com/dir/a.htm",
                                                         u"http://www.site.com/dir/c.htm"}));
    EXPECT_TRUE(list.ContainsURL(erAggresive, u"http://WWW.SITE.COM/dir/a.htm"));
    EXPECT_TRUE(list.ContainsURL(erBasic, u"http://www.site.com/dir/c.htm?x=1"));

    events.clear();
    const std::vector<PNimbLink> again{makeLink(u"d.htm"), links[1]};
    const std::vector<mv::LinkUrlKeys> againKeys{mv::LinkUrlKeys(again[0]->URL()), keys[1]};
    EXPECT_THROW(addRun(list, again, againKeys), EListError);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(again[0]->Owner(), nullptr);

    TNimbBaseLinks unindexed(false);
    addRun(unindexed, {makeLink(u"e.htm")}, {mv::LinkUrlKeys(u"http://www.site.com/dir/e.htm")});
    EXPECT_EQ(unindexed.Count(), 1);
  }
}

// A run moved from another list: the run's event while every link is still in
// the source, then each leaves the source and its index and joins in order, the
// source's other links staying as they were; a link the source does not hold
// refuses the whole run.
TEST(BaseLinks, ARunMovesFromAnotherListInOrderOrNotAtAll) {
  TNimbBaseLinks source(true), list(true);
  std::vector<std::string> events;
  source.OnDelete = [&](TNimbBaseLinks&, const PNimbLink& Link) { events.push_back("delete " + narrow(Link->URL())); };
  list.OnAddingRun = [&](TNimbBaseLinks&, const std::vector<PNimbLink>& Links) {
    for (const PNimbLink& link : Links) EXPECT_EQ(link->Owner(), &source);
    events.push_back("run of " + std::to_string(Links.size()));
  };
  list.OnAdd = [&](TNimbBaseLinks& Sender, const PNimbLink& Link) {
    EXPECT_EQ(Link->Owner(), &Sender);
    events.push_back("add " + narrow(Link->URL()));
  };
  for (const char16_t* text : {u"a.htm", u"b.htm", u"c.htm", u"d.htm"}) source.Add(makeLink(text));
  const std::vector<PNimbLink> moving{source.Items(2), source.Items(0)};
  const std::vector<mv::LinkUrlKeys> keys{mv::LinkUrlKeys(moving[0]->URL()), mv::LinkUrlKeys(moving[1]->URL())};
  list.MoveKeyedRun(source, moving, keys);
  EXPECT_EQ(events, (std::vector<std::string>{"run of 2", "add http://www.site.com/dir/c.htm",
                                              "add http://www.site.com/dir/a.htm"}));
  EXPECT_EQ(urlsOf(list),
            (std::vector<std::u16string>{u"http://www.site.com/dir/c.htm", u"http://www.site.com/dir/a.htm"}));
  EXPECT_EQ(urlsOf(source),
            (std::vector<std::u16string>{u"http://www.site.com/dir/b.htm", u"http://www.site.com/dir/d.htm"}));
  EXPECT_TRUE(list.ContainsURL(erAggresive, u"http://www.site.com/dir/c.htm"));
  EXPECT_FALSE(source.ContainsURL(erAggresive, u"http://www.site.com/dir/c.htm"));
  EXPECT_FALSE(source.ContainsURL(erAggresive, u"http://www.site.com/dir/a.htm"));
  EXPECT_TRUE(source.ContainsURL(erAggresive, u"http://www.site.com/dir/d.htm"));

  events.clear();
  const std::vector<PNimbLink> again{source.Items(0), moving[0]};
  const std::vector<mv::LinkUrlKeys> againKeys{mv::LinkUrlKeys(again[0]->URL()), keys[0]};
  EXPECT_THROW(list.MoveKeyedRun(source, again, againKeys), EListError);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(source.Count(), 2);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(again[0]->Owner(), &source);
}

}  // namespace

namespace {

// Bytes of the heap in use.
size_t heapInUse() { return mallinfo2().uordblks; }

}  // namespace

TEST(BaseLinks, AnIndexOfManyLinksInAnyOrderFindsEachAndKeepsItsKeysInOrder) {
  // Enough links for the index's runs to split many times, added in a shuffled
  // order, each URL twice: a look-up finds the first added of a URL.
  constexpr int kURLs = 3000;
  std::vector<int> order;
  for (int i = 0; i < kURLs; ++i) order.insert(order.end(), {i, i});
  std::uint32_t seed = 7;
  for (std::size_t i = order.size() - 1; i > 0; --i) {
    seed = seed * 1103515245u + 12345u;
    std::swap(order[i], order[(seed >> 8) % (i + 1)]);
  }
  auto textOf = [](int i) { return u"p" + mv::utf8ToUtf16(std::to_string(i)) + u".htm"; };
  TNimbBaseLinks list(true), other(true);
  std::vector<int> firstAt(kURLs, -1);
  for (int i : order) {
    if (firstAt[i] < 0) firstAt[i] = list.Count();
    list.Add(makeLink(textOf(i)));
  }
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    const TLinksIndex& index = *list.Index();
    ASSERT_EQ(index.Count(), list.Count());
    for (int p = 1; p < index.Count(); ++p) ASSERT_LE(index.Entries(p - 1).Key(), index.Entries(p).Key());
    for (int i = 0; i < kURLs; ++i) {
      const std::u16string url = u"http://www.site.com/dir/" + textOf(i);
      const int at = list.IndexOf(url);
      if (firstAt[i] < 0) {
        EXPECT_EQ(at, -1);
        continue;
      }
      ASSERT_EQ(at, firstAt[i]) << narrow(url);
      EXPECT_EQ(list.Items(at)->URL(), url);
      EXPECT_EQ(index.Entries(index.FindURL(erAggresive, url)).Link, list.Items(at).get());
    }
  };
  check("added");
  // Every other link taken out; the first of a URL goes, the second is found.
  for (int p = list.Count() - 1; p >= 0; p -= 2) list.Delete(p);
  std::fill(firstAt.begin(), firstAt.end(), -1);
  for (int p = 0; p < list.Count(); ++p) {
    const std::u16string text = list.Items(p)->LinkText();
    const int i = std::stoi(mv::utf16ToUtf8(text.substr(1)));
    if (firstAt[i] < 0) firstAt[i] = p;
  }
  check("half taken out");
  // Moved one by one into another list and back.
  while (list.Count() > 0) {
    std::vector<PNimbLink> links{list.Items(list.Count() - 1)};
    other.MoveKeyedRun(list, links, {mv::LinkUrlKeys(links[0]->URL())});
  }
  EXPECT_TRUE(list.Index()->Empty());
  while (other.Count() > 0) {
    std::vector<PNimbLink> links{other.Items(other.Count() - 1)};
    list.MoveKeyedRun(other, links, {mv::LinkUrlKeys(links[0]->URL())});
  }
  check("moved away and back");
}

TEST(BaseLinks, AFetchedPagesLinkInAnIndexedListTakesAFewHundredBytes) {
  // What a crawl of 100,000 pages keeps per page in its Ready list: the link, its
  // texts and derived URL, its content type and its index entry.
  constexpr int kLinks = 20000;
  const std::u16string base = u"http://127.0.0.1:40123/site/index.html";
  TNimbBaseLinks list(true);
  std::vector<PNimbLink> made;
  made.reserve(kLinks);
  const size_t before = heapInUse();
  for (int i = 0; i < kLinks; ++i) {
    PNimbLink link = TNimbLink::Create(base);
    link->SetLinkText(u"s" + mv::ansiToUtf16(std::to_string(i % 100)) + u"/p" + mv::ansiToUtf16(std::to_string(i)) +
                      u".html");
    link->SetContentType(u"text/html");
    link->Size = 4000;
    list.Add(link);
    made.push_back(std::move(link));
  }
  const double each = double(heapInUse() - before) / kLinks;
  RecordProperty("BytesPerLink", std::to_string(each));
  // 736 when each link carried a lock, a handler and three strings; 560 was the
  // bound while its text and URL were two wide strings and its index entry a
  // tree's node.
  EXPECT_LE(each, 340.0);
  EXPECT_EQ(list.Count(), kLinks);
  EXPECT_EQ(list.IndexOf(u"http://127.0.0.1:40123/site/s7/p107.html"), 107);
  EXPECT_EQ(list.Items(9)->ContentType(), u"text/html");
}
