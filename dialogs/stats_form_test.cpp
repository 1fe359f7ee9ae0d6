// The statistics window: the description text (title cut and shown as
// written, starting URLs, the project file's date and size), the counts and
// their bars.

#include "dialogs/stats_form.h"

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <ctime>

#include "dialogs/project_dialog_test_support.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/system_helpers.h"

namespace {

using namespace mv;
using namespace std::chrono_literals;
using StatsTest = test::ProjectDialogTest;

// Expected counts in the order of the rows, and the maximum that all four bars share.
struct Bars {
  int ready, queued, failed, ignored, maximum;
};

// Checks each count twice, as the bar's value and as the label's text, so a row wired to the wrong
// member is noticed. The maximum is passed in rather than summed, because an empty project has 100
// there and not 0.
void expectBars(const TStatsForm& f, const Bars& b) {
  const std::pair<QProgressBar*, int> bars[] = {
      {f.DownloadedPrg, b.ready}, {f.QueuedPrg, b.queued}, {f.FailedPrg, b.failed}, {f.IgnoredPrg, b.ignored}};
  for (auto [bar, value] : bars) {
    // Names the bar in a failure message, since the checks in the loop are the same for all four.
    SCOPED_TRACE(bar->objectName().toStdString());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), b.maximum);
    EXPECT_EQ(bar->value(), value);
    EXPECT_FALSE(bar->isTextVisible());
  }
  EXPECT_EQ(f.DownloadedLbl->text(), QString::number(b.ready));
  EXPECT_EQ(f.QueuedLbl->text(), QString::number(b.queued));
  EXPECT_EQ(f.FailedLbl->text(), QString::number(b.failed));
  EXPECT_EQ(f.IgnoredLbl->text(), QString::number(b.ignored));
}

std::vector<std::u16string> urls(const char16_t* prefix, int n) {
  std::vector<std::u16string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::u16string(1, char16_t(u'a' + i)) + u".html");
  return out;
}

TEST_F(StatsTest, ANewProjectWithoutLinks) {
  TStatsForm f(nullptr, *engine);
  EXPECT_EQ(f.windowTitle(), "Mirravane");
  EXPECT_EQ(f.size(), QSize(322, 369));
  EXPECT_EQ(f.Header->title(), "Statistics");
  EXPECT_EQ(f.Header->comment(), "Extended project information");
  EXPECT_EQ(f.ProjectDescLbl->text(),
            "<B>Project Title : </B><BR>Untitled<BR><br><B>Project URL(s) :</B><BR>No starting url's selected");
  // Four zeros add up to no usable range, so the bars fall back to a maximum of 100.
  expectBars(f, {0, 0, 0, 0, 100});
  EXPECT_EQ(f.LinksFoundLbl->text(), "0");
  EXPECT_EQ(f.OkBtn->text(), "&OK");
  EXPECT_EQ(f.ProjectDescLbl->palette().color(QPalette::Link), QColor(31, 46, 103));
  EXPECT_FALSE(f.ProjectDescLbl->openExternalLinks());
}

// Each list gets a different length, so swapped rows cannot pass unnoticed. The total of 3 + 2 + 1
// + 4 = 10 also shows that the five addresses in Emails stay out.
TEST_F(StatsTest, CountsOfTheFourListsAndTheirBars) {
  engine->Ready.LoadFromStrings(urls(u"http://r.example/", 3), u"", 0);
  engine->Queue.LoadFromStrings(urls(u"http://q.example/", 2), u"", 0);
  engine->Failed.LoadFromStrings(urls(u"http://f.example/", 1), u"", 0);
  engine->Ignored.LoadFromStrings(urls(u"http://i.example/", 4), u"", 0);
  engine->Emails.LoadFromStrings(urls(u"mailto:e", 5), u"", 0);  // not counted
  TStatsForm f(nullptr, *engine);
  expectBars(f, {3, 2, 1, 4, 10});
  EXPECT_EQ(f.LinksFoundLbl->text(), "10");
  engine->Ready.LoadFromStrings(urls(u"http://r.example/", 6), u"", 0);
  expectBars(f, {3, 2, 1, 4, 10});  // the counts of the moment of creation
}

// A value equal to the maximum fills the first bar, while the other three stay at 0 of 5.
TEST_F(StatsTest, AllReadyFillsOneBar) {
  engine->Ready.LoadFromStrings(urls(u"http://r.example/", 5), u"", 0);
  TStatsForm f(nullptr, *engine);
  expectBars(f, {5, 0, 0, 0, 5});
  EXPECT_EQ(f.LinksFoundLbl->text(), "5");
}

TEST_F(StatsTest, TitleAndStartingURLs) {
  struct Case {
    const char* name;
    std::string title;
    std::vector<std::string> urls;
    QString expected;  // the text after "<B>Project Title : </B><BR>"
  };
  // In the markup case "<" is the 28th character of the title, so the cut at 30 keeps "<im" and
  // drops "g"; escaping then turns it into "&lt;im". Escaping first would have used up the limit
  // on entities.
  const Case cases[] = {
      {"cut after the 30th character", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", {"http://a.example/"},
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123<BR><br><B>Project URL(s) :</B><BR><a href=\"#\">http://a.example/</a>"},
      {"two starting URLs", "Two", {"http://a.example/", "http://b.example/"},
       "Two<BR><br><B>Project URL(s) :</B><BR>2 starting url's selected"},
      {"markup shown as written, cut before escaping", "<b>Bold</b> & \"q\" 456789012<img", {"http://x/<img src=x>\"&"},
       "&lt;b&gt;Bold&lt;/b&gt; &amp; &quot;q&quot; 456789012&lt;im<BR><br><B>Project URL(s) :</B><BR>"
       "<a href=\"#\">http://x/&lt;img src=x&gt;&quot;&amp;</a>"},
      {"8-bit title", "Caf\xe9", {}, QString::fromUtf8("Café<BR><br><B>Project URL(s) :</B><BR>No starting url's selected")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine is shared by all cases, so title and URLs are both set each time and nothing
    // carries over. The form is made anew because its text is composed in the constructor.
    engine->Settings().General.SetProjectName(c.title);
    engine->Settings().General.SetBaseURL(c.urls);
    TStatsForm f(nullptr, *engine);
    EXPECT_EQ(f.ProjectDescLbl->text(), "<B>Project Title : </B><BR>" + c.expected);
  }
}

TEST_F(StatsTest, ANeverSavedUntitledProjectShowsNoDateOrSize) {
  doc = std::make_unique<TNimbDocument>();  // "Untitled.mrv", made on disk
  engine->SetNimbDocument(doc.get());
  struct stat st {};
  // Proves that the file exists, so the missing date and size below come from the document being
  // new and not from a failed lookup.
  ASSERT_EQ(::stat(doc->GetDocName().c_str(), &st), 0);
  TStatsForm f(nullptr, *engine);
  EXPECT_FALSE(f.ProjectDescLbl->text().contains("Date Modified"));
  EXPECT_FALSE(f.ProjectDescLbl->text().contains("Size"));
}

// Sets the time zone of the whole process for one scope and puts the former state back at the end.
class FixedZone {
public:
  explicit FixedZone(const char* zone) {
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library take over the changed TZ; the destructor needs the same call after
    // restoring it.
    tzset();
  }
  ~FixedZone() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  // Empty when TZ was not set at all, which is different from an empty value: the destructor then
  // removes the variable.
  std::optional<std::string> saved_;
};

TEST_F(StatsTest, DateAndSizeOfTheProjectFile) {
  // The expected dates are wall-clock times, and timegm below reads its fields as UTC. Fixing the
  // zone makes both agree on any machine.
  FixedZone zone("UTC");
  store({page("http://site.example/a.html", 0, 0)}, true);
  doc = std::make_unique<TNimbDocument>(false);
  engine->SetNimbDocument(doc.get());
  ASSERT_TRUE(doc->Open(file));
  // A successful Open does not yet mean a ready document, so this waits up to ten seconds. While
  // NewFile() is still true, the window would leave out the date.
  ASSERT_TRUE(pumpingWait([&] { return doc->Status() == dsReady && !doc->NewFile(); }, 10s));
  struct Case {
    const char* name;
    int year, month, day, hour, minute;
    const char* date;
  };
  // Hours at the edges of the 12-hour clock: 15:07 becomes 3:07 PM, hour 0 becomes 12 AM and hour
  // 12 stays 12 PM.
  const Case cases[] = {
      {"afternoon, one-digit minute", 2021, 3, 4, 15, 7, "Thursday, March 4, 2021, 3:07 PM"},
      {"midnight is 12 AM", 2026, 12, 14, 0, 45, "Monday, December 14, 2026, 12:45 AM"},
      {"noon is 12 PM", 2024, 2, 29, 12, 0, "Thursday, February 29, 2024, 12:00 PM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::tm t{};
    // tm counts years from 1900 and months from 0, so March 2021 is stored as 121 and 2.
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    // The first field is the access time, the second the modification time; both get the same
    // moment.
    const utimbuf times{timegm(&t), timegm(&t)};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    TStatsForm f(nullptr, *engine);
    // Only the end of the text is compared, so the title and URLs before it do not matter. The
    // size comes from the file itself and passes through the same formatter as in the window.
    EXPECT_TRUE(f.ProjectDescLbl->text().endsWith(
        QString("<BR><BR><B>Date Modified: </B><br>") + c.date + "<BR><BR><B>Size : </B>" +
        QString::fromStdU16String(FormatByteSize(double(st.st_size)))))
        << f.ProjectDescLbl->text().toStdString();
  }
}

}  // namespace
