/*
 * Checks with GoogleTest how a page's links are gathered and how the list finds, removes and
 * bounds its pages. Both tests build their snapshots with one helper that fixes the page's address
 * and title, so expected links resolve against "/dir/". The first runs a table of snapshots
 * through Load; the second takes a single list through a sequence in which each step relies on the
 * state left by the one before.
 */
#include "document/visited_urls.h"

#include <gtest/gtest.h>

#include "foundation/list_error.h"

namespace {

// Fills slots 0, 2 and 4, the links, images and scripts; the other three stay empty.
TPageSnapshot page(std::vector<std::optional<std::string>> links, std::vector<std::optional<std::string>> images = {},
                   std::vector<std::optional<std::string>> scripts = {}) {
  TPageSnapshot p;
  p.Location = "http://www.site.test/dir/page.html";
  p.Title = "A page";
  p.Collections[0] = std::move(links);
  p.Collections[2] = std::move(images);
  p.Collections[4] = std::move(scripts);
  return p;
}

// Searching from position 0 makes this a prefix test.
bool local(const std::string& url) { return url.rfind("http://127.0.0.1:8080/", 0) == 0; }

TEST(VisitedURL, LoadListsEveryReferencedAddressOnce) {
  struct Case {
    const char* name;
    TPageSnapshot snapshot;
    std::vector<std::string> links;
  } const cases[] = {
      {"a file linked as a.html and ./a.html", page({"a.html", "./a.html"}),
       {"http://www.site.test/dir/a.html"}},
      {"e-mail links are left out", page({"mailto:someone@site.test", "b.html"}),
       {"http://www.site.test/dir/b.html"}},
      {"the project's own server is left out", page({"http://127.0.0.1:8080/http://www.site.test/x.html"}), {}},
      {"missing and empty attributes give nothing", page({std::nullopt, std::string()}), {}},
      {"collections in order, every address in its normal form",
       page({"/top.html"}, {"img/p.png"}, {"http://other.test/s.js", "ftp://files.test/f.zip"}),
       {"http://www.site.test/top.html", "http://www.site.test/dir/img/p.png", "http://www.other.test/s.js",
        "ftp://www.files.test/f.zip"}},
      {"fragments name the same page", page({"c.html#one", "c.html#two"}), {"http://www.site.test/dir/c.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVisitedURL v;
    // A leftover link shows that Load replaces the list instead of adding to it.
    v.Links = {"stale"};
    v.Load(c.snapshot, local);
    EXPECT_EQ(v.URL, "http://www.site.test/dir/page.html");
    EXPECT_EQ(v.Title, "A page");
    EXPECT_EQ(v.Links, c.links);
  }
}

TEST(VisitedURLS, PagesAreFoundByTheirExactAddress) {
  TVisitedURLS list;
  TPageSnapshot a = page({"a.html"});
  TPageSnapshot b = a;
  b.Location = "http://www.site.test/DIR/page.html";
  list.Add(a, local);
  list.Add(b, local);
  ASSERT_EQ(list.Count(), 2);  // another letter case is another page
  EXPECT_EQ(list.IndexOf("http://www.site.test/DIR/page.html"), 1);
  EXPECT_EQ(list.IndexOf("http://www.site.test/dir/PAGE.html"), -1);
  EXPECT_EQ(list.Items(0).Links, std::vector<std::string>{"http://www.site.test/dir/a.html"});
  // The second page moves from index 1 to 0, which leaves 1 as the first index out of range.
  list.Delete(0);
  EXPECT_EQ(list.IndexOf("http://www.site.test/DIR/page.html"), 0);
  EXPECT_THROW(list.Items(1), EListError);
  // Clear then has a loaded and a blank page to remove.
  list.AddItem();
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
