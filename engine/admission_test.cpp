#include "engine/admission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/crawl_test_fakes.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"

namespace {

using mv::test::u8;

constexpr const char* kStart = "http://www.site.test/dir/";

enum class Lands { Queue, Ignored, Emails, Dropped };

const char* landsName(Lands l) {
  switch (l) {
    case Lands::Queue: return "Queue";
    case Lands::Ignored: return "Ignored";
    case Lands::Emails: return "Emails";
    case Lands::Dropped: return "Dropped";
  }
  return "?";
}

class AdmissionTest : public ::testing::Test {
protected:
  void SetUp() override {
    mv::setMainThreadInvoker(&invoker);
    timing.Sleeper = [this](std::chrono::milliseconds p) {
      ++sleeps;
      paused += p;
    };
    dl = std::make_unique<TNimbDownload>(TNimbDownload::PoolFactory{}, timing,
                                         std::make_unique<mv::test::NullTimer>());
    mv::applyNewProjectDefaults(dl->Settings());
    dl->Settings().General.SetBaseURL({kStart});
  }
  void TearDown() override {
    dl->SetState(edsReady);
    invoker.processPending();
    dl.reset();
    invoker.processPending();
    mv::setMainThreadInvoker(nullptr);
  }

  static PNimbLink link(const std::string& Text, int Level = 1, TNimbPublishedTagsKind Kind = eptAnchor,
                        const std::string& Base = std::string(kStart) + "index.html") {
    PNimbLink l = TNimbLink::Create(mv::utf8ToUtf16(Base));
    l->SetLinkText(mv::utf8ToUtf16(Text));
    l->Level = Level;
    l->ElementKind = Kind;
    return l;
  }
  void run() {
    dl->SetState(edsDownload);
    mv::AdmitBulkLinks(*dl, timing);
    invoker.processPending();
  }
  static std::vector<std::string> urlsOf(const TNimbBaseLinks& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(u8(list.Items(i)->URL()));
    return out;
  }

  mv::QueueInvoker invoker;
  mv::CrawlTiming timing;
  int sleeps = 0;
  std::chrono::milliseconds paused{0};
  std::unique_ptr<TNimbDownload> dl;
};

struct AdmissionCase {
  std::string name;
  std::string text;  // against kStart + "index.html"
  int level = 1;
  TNimbPublishedTagsKind kind = eptAnchor;
  std::function<void(TNimbDownload&)> setup;
  Lands lands;
  std::string reason;  // of an ignored link
};

void keywords(TNimbRules& Rule, const std::string& Mask, bool Include) {
  TCheckStrings list;
  list.Add()->Value = Mask;
  if (Include)
    Rule.SetIncludedKeywords(list);
  else
    Rule.SetExcludedKeywords(list);
  Rule.SetEnabled(true);
}

PNimbLink known(const std::string& Url) {
  PNimbLink l = TNimbLink::Create(mv::utf8ToUtf16(Url));
  l->SetLinkText(mv::utf8ToUtf16(Url));
  return l;
}

std::function<void(TNimbDownload&)> inList(TNimbBaseLinks TNimbDownload::*List, const std::string& Url) {
  return [List, Url](TNimbDownload& d) { (d.*List).Add(known(Url)); };
}

const std::string kPage = std::string(kStart) + "page.html";

std::vector<AdmissionCase> admissionCases() {
  using D = TNimbDownload;
  const std::string otherImage = "http://www.cdn.test/img/a.png";
  return {
      {"NewPageQueued", "page.html", 1, eptAnchor, {}, Lands::Queue, ""},
      {"DuplicateInReady", "page.html", 1, eptAnchor, inList(&D::Ready, kPage), Lands::Dropped, ""},
      {"DuplicateInQueue", "HTTP://WWW.Site.TEST/dir/page.html", 1, eptAnchor, inList(&D::Queue, kPage), Lands::Dropped, ""},
      {"CaseTwinQueued", "PAGE.html", 1, eptAnchor, inList(&D::Queue, kPage), Lands::Queue, ""},
      {"DuplicateInFailed", "page.html", 1, eptAnchor, inList(&D::Failed, kPage), Lands::Dropped, ""},
      {"DuplicateInDeleted", "page.html", 1, eptAnchor, inList(&D::Deleted, kPage), Lands::Dropped, ""},
      {"DuplicateInWorking", "page.html", 1, eptAnchor, inList(&D::Working, kPage), Lands::Dropped, ""},
      {"DuplicateInIgnoredKept", "page.html", 1, eptAnchor, inList(&D::Ignored, kPage), Lands::Dropped, ""},
      {"InIgnoredNotKeptIsNew", "page.html", 1, eptAnchor,
       [](D& d) {
         d.Ignored.Add(known(kPage));
         d.Settings().System.SetBuildIgnored(false);
       },
       Lands::Queue, ""},
      {"BasicDropsOtherQuery", "page.html?b=2", 1, eptAnchor,
       [](D& d) {
         d.Settings().TagsRecognition.SetRecognitionMode(erBasic);
         d.Queue.Add(known(kPage + "?a=1"));
       },
       Lands::Dropped, ""},
      {"AggressiveKeepsOtherQuery", "page.html?b=2", 1, eptAnchor, inList(&D::Queue, kPage + "?a=1"),
       Lands::Queue, ""},
      {"EmailKept", "mailto:me@site.test", 1, eptAnchor, {}, Lands::Emails, ""},
      {"EmailDroppedWhenOff", "mailto:me@site.test", 1, eptAnchor,
       [](D& d) { d.Settings().System.SetBuildEmails(false); }, Lands::Dropped, ""},
      {"UnlistedExtensionBecomesText", "data.xyz", 1, eptAnchor, {}, Lands::Queue, ""},
      {"UnlistedExtensionTextNotDownloaded", "data.xyz", 1, eptAnchor,
       [](D& d) { d.Settings().FilterTextFiles.SetDownload(false); }, Lands::Ignored,
       "This file type is not listed into one of the filters area"},
      {"DirectoryInsideStartQueued", "sub/", 1, eptAnchor, {}, Lands::Queue, ""},
      {"DirectoryOnOtherHostSaysLocation", "http://www.other.test/x/", 1, eptAnchor, {}, Lands::Ignored,
       "Location not on starting directory or below"},
      {"ImageOtherHostStartingServer", otherImage, 1, eptImage,
       [](D& d) {
         d.Settings().FilterImagesFiles.SetFileLocation(fflStartingServer);
         d.Settings().DirectoryRules.SetDirectoryRules(edrAll);
       },
       Lands::Ignored, "Downloading images files only from the starting server"},
      {"ImageOtherHostAnySite", otherImage, 1, eptImage,
       [](D& d) { d.Settings().DirectoryRules.SetDirectoryRules(edrAll); }, Lands::Queue, ""},
      {"ImageAnySiteAsksServerRule", "a.png", 1, eptImage,
       [](D& d) { keywords(d.Settings().ServerRules, "*site*", false); }, Lands::Ignored, ""},
      {"ImageStartingServerSkipsServerRule", "a.png", 1, eptImage,
       [](D& d) {
         d.Settings().FilterImagesFiles.SetFileLocation(fflStartingServer);
         keywords(d.Settings().ServerRules, "*site*", false);
       },
       Lands::Queue, ""},
      // A file from any location is not held to the starting directory; a page is.
      {"ImageAnySiteOutsideStartingDirectory", "../images/a.png", 1, eptImage, {}, Lands::Queue, ""},
      {"ImageAnySiteKeepsDirectoryKeywords", "../images/a.png", 1, eptImage,
       [](D& d) {
         d.Settings().DirectoryRules.SetDirectoryRules(edrKeywords);
         keywords(d.Settings().DirectoryRules, "*IMAGES*", false);
       },
       Lands::Ignored, "Ignored images applying directory keywords"},
      {"PageOutsideStartingDirectory", "../other/a.html", 1, eptAnchor,
       [](D& d) { d.Settings().FilterTextFiles.SetFileLocation(fflStartingDirectory); }, Lands::Ignored,
       "text not on starting directory or below"},
      // A page's style sheet and script come from where its images may.
      {"StyleSheetFromAnyLocation", "../style/site.css", 1, eptLink,
       [](D& d) { d.Settings().FilterTextFiles.SetFileLocation(fflStartingDirectory); }, Lands::Queue, ""},
      {"ScriptFromAnyLocation", "http://www.cdn.test/lib/app.js", 1, eptScript,
       [](D& d) { d.Settings().FilterTextFiles.SetFileLocation(fflStartingDirectory); }, Lands::Queue, ""},
      {"StyleSheetWhereImagesMayNot", "../style/site.css", 1, eptLink,
       [](D& d) { d.Settings().FilterImagesFiles.SetFileLocation(fflStartingDirectory); }, Lands::Ignored,
       "text not on starting directory or below"},
      {"MustIgnoresLevelAndTag", "http://www.other.test/special/", 50, eptUnknown,
       [](D& d) {
         d.Settings().DirectoryRules.SetDirectoryRules(edrKeywords);
         keywords(d.Settings().DirectoryRules, "*SPECIAL*", true);
       },
       Lands::Queue, ""},
      {"NoBeforeMustRefuses", "http://www.other.test/special/a.html", 1, eptAnchor,
       [](D& d) {
         d.Settings().DirectoryRules.SetDirectoryRules(edrKeywords);
         keywords(d.Settings().DirectoryRules, "*SPECIAL*", true);
       },
       Lands::Ignored, "Downloading text files only from the starting server"},
      {"TagOutOfSensibility", "page.html", 1, eptUnknown, {}, Lands::Ignored,
       "Tag out of Tags Sensibility list"},
      {"LevelLimitZero", "page.html", 1, eptAnchor, [](D& d) { d.Settings().General.SetLevelLimit(0); },
       Lands::Ignored, "Level exceeds the level limit"},
      {"LevelAtLimit", "page.html", 10, eptAnchor, {}, Lands::Queue, ""},
      {"LevelOverLimit", "page.html", 11, eptAnchor, {}, Lands::Ignored, "Level exceeds the level limit"},
      {"RefusedDroppedWhenIgnoredOff", "page.html", 11, eptAnchor,
       [](D& d) { d.Settings().System.SetBuildIgnored(false); }, Lands::Dropped, ""},
  };
}

class AdmissionCases : public AdmissionTest, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(AdmissionCases, LinkLandsWhereExpected) {
  const AdmissionCase& c = GetParam();
  if (c.setup) c.setup(*dl);
  const int queue = dl->Queue.Count(), ignored = dl->Ignored.Count(), emails = dl->Emails.Count();
  const PNimbLink l = link(c.text, c.level, c.kind);
  const std::string url = u8(l->URL());
  dl->Bulk.Add(l);
  run();
  EXPECT_EQ(dl->Bulk.Count(), 0);
  const Lands got = dl->Queue.Count() > queue     ? Lands::Queue
                    : dl->Ignored.Count() > ignored ? Lands::Ignored
                    : dl->Emails.Count() > emails   ? Lands::Emails
                                                    : Lands::Dropped;
  EXPECT_STREQ(landsName(got), landsName(c.lands)) << url;
  if (got == Lands::Ignored && !c.reason.empty()) {
    const PNimbLink last = dl->Ignored.Items(dl->Ignored.Count() - 1);
    EXPECT_EQ(u8(last->URL()), url);
    EXPECT_EQ(u8(last->Reason()), c.reason);
  }
  if (got == Lands::Queue) {
    EXPECT_EQ(u8(dl->Queue.Items(dl->Queue.Count() - 1)->URL()), url);
  }
}

INSTANTIATE_TEST_SUITE_P(Admission, AdmissionCases, ::testing::ValuesIn(admissionCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(AdmissionTest, UnlistedExtensionIsAddedCheckedToTheTextFilter) {
  ASSERT_LT(dl->Settings().FilterTextFiles.IndexOfExtension("xyz"), 0);
  dl->Bulk.Add(link("data.xyz"));
  dl->Bulk.Add(link("dir2/"));  // no file name: no extension to add
  run();
  const int at = dl->Settings().FilterTextFiles.IndexOfExtension("xyz");
  ASSERT_GE(at, 0);
  TCheckStrings list;
  dl->Settings().FilterTextFiles.GetFileExtensions(list);
  EXPECT_TRUE(list.Items(at)->Checked);
  for (const TNimbFileFilters* f : dl->Settings().FiltersByPosition()) {
    if (f != &dl->Settings().FilterTextFiles) {
      EXPECT_LT(f->IndexOfExtension("xyz"), 0);
    }
  }
}

TEST_F(AdmissionTest, RunTakesLinksInOrderPausingOnceABurstAsLongAsAPausePerLink) {
  for (const char* t : {"a.html", "b.html", "a.html", "c.html"}) dl->Bulk.Add(link(t));
  run();
  EXPECT_EQ(dl->Bulk.Count(), 0);
  EXPECT_EQ(urlsOf(dl->Queue), (std::vector<std::string>{std::string(kStart) + "a.html",
                                                        std::string(kStart) + "b.html",
                                                        std::string(kStart) + "c.html"}));
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(paused, 4 * timing.BulkLinkPause);

  // Past one burst: a pause per burst, still one pause's length per link.
  sleeps = 0;
  paused = {};
  const int links = 2 * timing.AdmissionBurst + 3;
  for (int i = 0; i < links; ++i) dl->Bulk.Add(link("p" + std::to_string(i) + ".html"));
  run();
  EXPECT_EQ(dl->Bulk.Count(), 0);
  EXPECT_EQ(dl->Queue.Count(), 3 + links);
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(paused, links * timing.BulkLinkPause);
}

TEST_F(AdmissionTest, NothingIsAdmittedOutsideADownload) {
  dl->Bulk.Add(link("a.html"));
  mv::AdmitBulkLinks(*dl, timing);
  EXPECT_EQ(dl->Bulk.Count(), 1);
  EXPECT_EQ(dl->Queue.Count(), 0);
}

TEST_F(AdmissionTest, AStopEndsTheRunAndLeavesTheRestInBulk) {
  struct Case {
    int burst;
    int stopAtPause;
    std::vector<std::string> queued, left;
  };
  const std::string a = std::string(kStart) + "a.html", b = std::string(kStart) + "b.html",
                    c = std::string(kStart) + "c.html";
  // The first link of the burst whose pause had begun is still admitted.
  for (const Case& k : {Case{128, 1, {a}, {b, c}}, Case{1, 2, {a, b}, {c}}}) {
    SCOPED_TRACE(testing::Message() << "burst " << k.burst);
    dl->Queue.Clear();
    dl->Bulk.Clear();
    for (const char* t : {"a.html", "b.html", "c.html"}) dl->Bulk.Add(link(t));
    sleeps = 0;
    timing.AdmissionBurst = k.burst;
    timing.Sleeper = [this, &k](std::chrono::milliseconds) {
      if (++sleeps == k.stopAtPause) dl->SetState(edsCancel);
    };
    run();
    EXPECT_EQ(urlsOf(dl->Queue), k.queued);
    EXPECT_EQ(urlsOf(dl->Bulk), k.left);
  }
}

TEST_F(AdmissionTest, AnErrorDeletesTheLinkAndEndsTheRun) {
  for (const char* t : {"a.html", "b.html"}) dl->Bulk.Add(link(t));
  timing.Sleeper = [](std::chrono::milliseconds) { throw std::runtime_error("boom"); };
  dl->SetState(edsDownload);
  EXPECT_THROW(mv::AdmitBulkLinks(*dl, timing), std::runtime_error);
  EXPECT_EQ(urlsOf(dl->Bulk), (std::vector<std::string>{std::string(kStart) + "b.html"}));
}

TEST_F(AdmissionTest, InstalledJobRunsInTheControllersFilterThread) {
  mv::InstallAdmission(*dl, timing);
  ASSERT_TRUE(dl->AdmitBulkLinks && dl->SaveBulkLinks && dl->LoadBulkLinks);
  dl->Bulk.Add(link("a.html"));
  dl->SetState(edsDownload);
  dl->AdmitBulkLinks(*dl);
  invoker.processPending();
  EXPECT_EQ(dl->Queue.Count(), 1);
}

// Which page is fetched first must not decide what the crawl reaches: a link
// refused for its level, or queued at a deeper one, gives way to a copy found
// higher up, whether that copy meets it in Bulk or after its admission.
TEST_F(AdmissionTest, ALinkFoundHigherUpTakesThePlaceOfADeeperCopy) {
  const std::string page = kPage;
  auto found = [&](int Level) {
    TNimbLevelLinks links(false);
    links.SetLevel(Level);
    links.Add(link("page.html"));
    dl->Bulk.AddFrom(links);
  };
  struct Case {
    const char* name;
    int deeper;          // the level of the copy found first
    bool admittedFirst;  // admitted before the higher copy is found
    int higher;
    int queuedAt;  // the level it is queued at in the end
  };
  const Case cases[] = {
      {"refused for its level, both waiting in Bulk", 11, false, 3, 3},
      {"refused for its level before", 11, true, 3, 3},
      {"queued deeper, both waiting in Bulk", 8, false, 2, 2},
      {"queued deeper before", 8, true, 2, 2},
      {"found again as deep", 8, true, 8, 8},
      {"found again deeper", 4, true, 9, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dl->Queue.Clear();
    dl->Ignored.Clear();
    found(c.deeper);
    if (c.admittedFirst) run();
    found(c.higher);
    run();
    EXPECT_EQ(dl->Bulk.Count(), 0);
    ASSERT_EQ(urlsOf(dl->Queue), std::vector<std::string>{page});
    EXPECT_EQ(dl->Queue.Items(0)->Level, c.queuedAt);
    EXPECT_FALSE(dl->Ignored.ContainsURL(erAggresive, mv::utf8ToUtf16(page)));
  }
}

// Each record an admission files is written as one job, not a write per field:
// a field write rewrites the whole record.
TEST_F(AdmissionTest, EachFiledLinkIsOneRecordWrite) {
  struct OneJobDocument : mv::test::RecordingDocument {
    void SetFields(const std::u16string& URL, const TLinkFields& F) override {
      std::string line = "fields " + u8(URL) + " " + std::to_string(F.State ? int(*F.State) : -1) + " " +
                         std::to_string(F.Level ? *F.Level : -1) + " " + u8(F.ParentURL.value_or(u"-"));
      if (F.ErrorText) line += " error:" + u8(*F.ErrorText);
      if (F.Reason) line += " reason:" + u8(*F.Reason);
      RecordingDocument::SetFields(URL, F);  // the single writes, which are recorded too
      fields.push_back(line);
    }
    std::vector<std::string> fields;
  } doc;
  dl->SetNimbDocument(&doc);
  dl->Bulk.Add(link("a.html", 2));
  dl->Bulk.Add(link("b.html", 11));
  dl->Bulk.Add(link("mailto:me@site.test", 2));
  run();
  const std::string parent = std::string(kStart) + "index.html";
  // The order of the records of different links is free.
  std::sort(doc.fields.begin(), doc.fields.end());
  EXPECT_EQ(doc.fields, (std::vector<std::string>{
                            "fields " + std::string(kStart) + "a.html " + std::to_string(int(lsQueue)) + " 2 " + parent,
                            "fields " + std::string(kStart) + "b.html " + std::to_string(int(lsIgnored)) + " 11 " +
                                parent + " reason:Level exceeds the level limit",
                            "fields me@site.test " + std::to_string(int(lsEmail)) + " 2 " + parent,
                        }));
  dl->SetNimbDocument(nullptr);
}

// The run takes Bulk links in bursts, with pauses or without, and files the
// queued ones of a burst together (their records in one document write): what
// lands where, in which order and at which level, and the records written, are
// those of a run that takes one link at a time, duplicates and deeper copies
// within one burst and across bursts included.
// Whether this thread is within a document's write of a run of records.
thread_local bool tl_inRun = false;

TEST_F(AdmissionTest, ABurstFilesLinksAsOneAtATimeDoes) {
  // Written from the admission's thread and the thread that files its bursts.
  struct RunDocument : mv::test::RecordingDocument {
    void SetFields(const std::u16string& URL, const TLinkFields& F) override {
      std::lock_guard lock(m);
      fields.push_back(u8(URL) + " " + std::to_string(F.State ? int(*F.State) : -1) + " " +
                       std::to_string(F.Level ? *F.Level : -1));
      if (!tl_inRun && F.State == lsQueue) ++singles;
    }
    void SetFieldsRun(const std::vector<std::pair<std::u16string, TLinkFields>>& Records) override {
      ++runs;
      // Every record of a run is written before any of its links is in the Queue.
      for (const auto& [url, f] : Records)
        if (owner->Queue.ContainsURL(erAggresive, url)) ++early;
      tl_inRun = true;
      RecordingDocument::SetFieldsRun(Records);
      tl_inRun = false;
    }
    TNimbDownload* owner = nullptr;
    std::mutex m;
    std::vector<std::string> fields;
    std::atomic<int> runs = 0, early = 0, singles = 0;
  };
  // Page texts at levels: duplicates near and far, a host in other letter
  // case, query variants, a deeper copy before a higher one, refused levels,
  // e-mail addresses and an unlisted file type.
  std::vector<std::pair<std::string, int>> found;
  for (int i = 0; i < 300; ++i) {
    found.push_back({"p" + std::to_string(i) + ".html", 1});
    if (i % 7 == 0) found.push_back({"p" + std::to_string(i / 2) + ".html", 1});
    if (i % 11 == 0) found.push_back({"HTTP://WWW.SITE.TEST/dir/p" + std::to_string(i) + ".html", 1});
    if (i % 13 == 0) found.push_back({"q" + std::to_string(i) + ".html?a=" + std::to_string(i % 2), 1});
    if (i % 17 == 0) found.push_back({"d" + std::to_string(i) + ".html", 8});
    if (i % 17 == 1) found.push_back({"d" + std::to_string(i - 1) + ".html", 2});
    if (i % 19 == 0) found.push_back({"deep" + std::to_string(i) + ".html", 11});
    if (i % 19 == 2) found.push_back({"deep" + std::to_string(i - 2) + ".html", 3});
    if (i % 31 == 0) found.push_back({"far" + std::to_string(i) + ".html", 12});
    if (i % 23 == 0) found.push_back({"mailto:m" + std::to_string(i % 3) + "@site.test", 1});
    if (i % 29 == 0) found.push_back({"f" + std::to_string(i) + ".unlistedext", 1});
  }
  struct Outcome {
    std::vector<std::string> queue, ignored, emails, records;
    bool operator==(const Outcome&) const = default;
  };
  enum class Run { OneAtATime, Paced, Unpaced };
  auto admitAll = [&](TNimbRecognitionMode Mode, Run How) {
    dl->Settings().TagsRecognition.SetRecognitionMode(Mode);
    RunDocument doc;
    doc.owner = dl.get();
    dl->SetNimbDocument(&doc);
    for (TNimbBaseLinks* list : {&dl->Queue, &dl->Ignored, &dl->Emails, &dl->Bulk}) list->Clear();
    for (const auto& [text, level] : found) dl->Bulk.Add(link(text, level));
    mv::CrawlTiming unpaced = mv::CrawlTiming::zeroSleep();
    mv::CrawlTiming oneAtATime = timing;
    oneAtATime.AdmissionBurst = 1;
    dl->SetState(edsDownload);
    mv::AdmitBulkLinks(*dl, How == Run::OneAtATime ? oneAtATime : How == Run::Paced ? timing : unpaced);
    invoker.processPending();
    dl->SetNimbDocument(nullptr);
    Outcome o;
    auto withLevels = [](const TNimbBaseLinks& List) {
      std::vector<std::string> out;
      for (int i = 0; i < List.Count(); ++i)
        out.push_back(u8(List.Items(i)->URL()) + " " + std::to_string(List.Items(i)->Level.load()));
      return out;
    };
    o.queue = withLevels(dl->Queue);
    o.ignored = withLevels(dl->Ignored);
    o.emails = withLevels(dl->Emails);
    // The order of the records of different links is free.
    o.records = doc.fields;
    std::sort(o.records.begin(), o.records.end());
    EXPECT_EQ(dl->Bulk.Count(), 0);
    EXPECT_EQ(doc.early, 0);
    if (How == Run::OneAtATime) {
      EXPECT_EQ(doc.runs, 0);  // a record at a time
    } else {
      // A few runs, not a write per link.
      EXPECT_LT(doc.runs, int(found.size() / 4));
      EXPECT_LT(doc.singles, int(found.size() / 4));
    }
    return o;
  };
  dl->Settings().System.SetBuildIgnored(true);
  dl->Settings().System.SetBuildEmails(true);
  for (TNimbRecognitionMode mode : {erAggresive, erBasic}) {
    SCOPED_TRACE(mode == erBasic ? "without query" : "whole URLs");
    const Outcome one = admitAll(mode, Run::OneAtATime);
    EXPECT_GT(one.queue.size(), 300u);
    EXPECT_FALSE(one.ignored.empty());
    EXPECT_FALSE(one.emails.empty());
    for (Run how : {Run::Paced, Run::Unpaced}) {
      SCOPED_TRACE(how == Run::Paced ? "paced" : "unpaced");
      const Outcome bursts = admitAll(mode, how);
      EXPECT_EQ(bursts.queue, one.queue);
      EXPECT_EQ(bursts.ignored, one.ignored);
      EXPECT_EQ(bursts.emails, one.emails);
      EXPECT_EQ(bursts.records, one.records);
    }
  }
}

// A full burst's records are written and its links queued while the next burst
// is judged: the refused links of the second burst are filed before the
// first burst's record write ends, and everything lands as in one thread.
TEST_F(AdmissionTest, AFullBurstIsFiledWhileTheNextIsJudged) {
  struct HeldDocument : mv::test::RecordingDocument {
    void SetFieldsRun(const std::vector<std::pair<std::u16string, TLinkFields>>& Records) override {
      {
        // Held until a link of the next burst is filed, at most a few seconds.
        std::unique_lock lock(m);
        overlapped = filed.wait_for(lock, std::chrono::seconds(5), [&] { return ignoredFiled; });
      }
      RecordingDocument::SetFieldsRun(Records);
    }
    void SetFields(const std::u16string& URL, const TLinkFields& F) override {
      if (F.State == lsIgnored) {
        std::lock_guard lock(m);
        ignoredFiled = true;
        filed.notify_all();
      }
      RecordingDocument::SetFields(URL, F);
    }
    std::mutex m;
    std::condition_variable filed;
    bool ignoredFiled = false, overlapped = false;
  } doc;
  dl->SetNimbDocument(&doc);
  dl->Settings().System.SetBuildIgnored(true);
  std::vector<std::string> queued, ignored;
  for (int i = 0; i < 128; ++i) {
    dl->Bulk.Add(link("p" + std::to_string(i) + ".html"));
    queued.push_back(std::string(kStart) + "p" + std::to_string(i) + ".html");
  }
  for (int i = 0; i < 5; ++i) {
    dl->Bulk.Add(link("far" + std::to_string(i) + ".html", 11));
    ignored.push_back(std::string(kStart) + "far" + std::to_string(i) + ".html");
  }
  dl->SetState(edsDownload);
  mv::AdmitBulkLinks(*dl, mv::CrawlTiming::zeroSleep());
  invoker.processPending();
  dl->SetNimbDocument(nullptr);
  EXPECT_TRUE(doc.overlapped);
  EXPECT_EQ(urlsOf(dl->Queue), queued);
  EXPECT_EQ(urlsOf(dl->Ignored), ignored);
  EXPECT_EQ(dl->Bulk.Count(), 0);
}

// A stop between two links of a burst ends the run there: the links admitted
// before it are queued and leave Bulk, the others wait in Bulk.
TEST_F(AdmissionTest, AStopWithinABurstLeavesTheRestInBulk) {
  for (int i = 0; i < 10; ++i) dl->Bulk.Add(link("s" + std::to_string(i) + ".html"));
  int admitted = 0;
  dl->Queue.OnAddingRun = [&](TNimbBaseLinks&, const std::vector<PNimbLink>& Links) { admitted += int(Links.size()); };
  // The fourth link is refused for its level, filed at once; the stop comes then.
  dl->Bulk.Items(3)->Level = 11;
  dl->Ignored.OnAdding = [&](TNimbBaseLinks&, const PNimbLink&) { dl->SetState(edsCancel); };
  mv::CrawlTiming unpaced = mv::CrawlTiming::zeroSleep();
  dl->SetState(edsDownload);
  mv::AdmitBulkLinks(*dl, unpaced);
  invoker.processPending();
  std::vector<std::string> queued, waiting;
  for (int i = 0; i < 3; ++i) queued.push_back(std::string(kStart) + "s" + std::to_string(i) + ".html");
  for (int i = 4; i < 10; ++i) waiting.push_back(std::string(kStart) + "s" + std::to_string(i) + ".html");
  EXPECT_EQ(urlsOf(dl->Queue), queued);
  EXPECT_EQ(admitted, 3);
  EXPECT_EQ(urlsOf(dl->Ignored), std::vector<std::string>{std::string(kStart) + "s3.html"});
  EXPECT_EQ(urlsOf(dl->Bulk), waiting);
}

}  // namespace

TEST_F(AdmissionTest, AWidenedRuleReadmitsTheLinksItRefusedAtTheNextStart) {
  mv::InstallAdmission(*dl, timing);
  for (const char* text : {"../other/a.html", "../other/b.html", "page.html?x=1", "mailto:a@site.test"})
    dl->Bulk.Add(link(text));
  PNimbLink big = link("../images/big.png", 1, eptImage);
  dl->Bulk.Add(big);
  run();
  // The big image was fetched once and refused by its size; a page was skipped.
  ASSERT_EQ(dl->Queue.Count(), 2);
  const int at = dl->Queue.IndexOf(mv::utf8ToUtf16("http://www.site.test/images/big.png"));
  ASSERT_GE(at, 0);
  PNimbLink fetched = dl->Queue.Items(at);
  dl->Queue.Delete(at);
  fetched->Size = 300;  // the stand-in page a refused size stores
  fetched->SetReason(u"The file size is out of range");
  dl->Ignored.Add(fetched);
  PNimbLink skipped = link("../other/skipped.html");
  skipped->SetReason(u"Skipped by user");
  dl->Ignored.Add(skipped);
  EXPECT_EQ(urlsOf(dl->Ignored).size(), 4u);

  // Nothing is readmitted while the rules stand.
  EXPECT_EQ(mv::ReadmitIgnoredLinks(*dl), 0);
  // All directories: the two pages come back; what a fetch ignored stays.
  dl->Settings().DirectoryRules.SetDirectoryRules(edrAll);
  EXPECT_EQ(mv::ReadmitIgnoredLinks(*dl), 2);
  EXPECT_EQ(urlsOf(dl->Ignored), (std::vector<std::string>{"http://www.site.test/images/big.png",
                                                           "http://www.site.test/other/skipped.html"}));
  run();
  const std::vector<std::string> queue = urlsOf(dl->Queue);
  for (const char* url : {"http://www.site.test/other/a.html", "http://www.site.test/other/b.html"})
    EXPECT_NE(std::find(queue.begin(), queue.end(), url), queue.end()) << url;
  EXPECT_EQ(dl->Ignored.Count(), 2);
  EXPECT_EQ(dl->Emails.Count(), 1);
}

// A readmitted link waits in Bulk with its ignored record as it was: a crash
// before its admission finds it ignored, to be readmitted at the next start,
// not deleted while it existed only in memory.
TEST_F(AdmissionTest, AReadmittedLinkKeepsItsRecordUntilItIsFiledAgain) {
  mv::test::RecordingDocument doc;
  dl->SetNimbDocument(&doc);
  mv::InstallAdmission(*dl, timing);
  dl->Bulk.Add(link("../other/a.html"));
  run();
  const std::string url = "http://www.site.test/other/a.html";
  ASSERT_EQ(urlsOf(dl->Ignored), std::vector<std::string>{url});
  doc.clear();
  dl->Settings().DirectoryRules.SetDirectoryRules(edrAll);
  EXPECT_EQ(mv::ReadmitIgnoredLinks(*dl), 1);
  invoker.processPending();
  EXPECT_EQ(doc.writesOf(url), std::vector<std::string>{});
  run();
  EXPECT_EQ(urlsOf(dl->Queue), std::vector<std::string>{url});
  EXPECT_EQ(doc.writesOf(url), (std::vector<std::string>{"state " + std::to_string(int(lsQueue)), "level 1",
                                                         "parent " + std::string(kStart) + "index.html"}));
  dl->SetNimbDocument(nullptr);
}
