// Pages whose stored bytes are damaged where the open does not look: every
// read of a page whole checks it against its digest, puts a damaged Ready page
// back in the Queue and says so; after an open that found damage, the pages it
// did not look at are checked in the background.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "document/damaged_bytes_test_support.h"
#include "document/nimb_document.h"
#include "document/project_home_test_support.h"
#include "foundation/ansi.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSmallPages = 24;

std::u16string smallUrl(int i) { return u"http://site.example/p" + ansiToUtf16(std::to_string(i)) + u".html"; }
std::string marker(int i) { return "<<PAGE-" + std::to_string(100 + i) + ">>"; }
std::string smallBytes(int i) {
  return std::string(1500, char('a' + i % 26)) + marker(i) + std::string(1500, char('A' + i % 26));
}
const std::u16string kBig = u"http://site.example/big.bin";
const std::string kBigMarker = "<<BIG-PAGE-MIDDLE>>";
// Its end far from the marker: the open looks at the file's last megabyte.
std::string bigBytes() { return std::string(20000, 'q') + kBigMarker + std::string(1200000, 'r'); }
const std::u16string kSound = u"http://site.example/sound.html";
const std::string kSoundBytes = "<html>sound</html>";

// How many pages the messages shown say were put back.
int64_t pagesTold(const std::vector<std::string>& Told) {
  static const std::regex count(R"((\d+) pages? (was|were) damaged and will be downloaded again)");
  int64_t pages = 0;
  for (const std::string& text : Told)
    for (std::sregex_iterator it(text.begin(), text.end(), count), end; it != end; ++it)
      pages += std::stoll((*it)[1].str());
  return pages;
}

class DamagedPagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    TNimbDocument doc(false);
    doc.SetFileName(file);
    auto put = [&](const std::u16string& url, const std::string& bytes) {
      doc.SetContent(url, bytes);
      doc.SetParentURL(url, u"http://site.example/");
      doc.SetLinkState(url, lsReady);
    };
    put(kSound, kSoundBytes);
    put(kBig, bigBytes());
    for (int i = 0; i < kSmallPages; ++i) put(smallUrl(i), smallBytes(i));
    ASSERT_TRUE(doc.Save(false)) << doc.SaveError();
    fs::copy_file(file, whole, fs::copy_options::overwrite_existing);
  }
  void TearDown() override { TNimbDocument::SetVerifyBudgetForTest(0); }

  // Opens the file, the open checking Budget bytes of pages; the pages the
  // document says are damaged after the load are kept.
  std::unique_ptr<TNimbDocument> open(int64_t Budget) {
    TNimbDocument::SetVerifyBudgetForTest(Budget);
    auto doc = std::make_unique<TNimbDocument>(false);
    doc->OnPagesDamaged = [this](TNimbDocument&, const std::vector<std::u16string>& URLs) {
      damaged.insert(damaged.end(), URLs.begin(), URLs.end());
    };
    EXPECT_TRUE(doc->Open(file));
    EXPECT_TRUE(home.invoker.pumpUntil([&] { return doc->Status() == dsReady; }, 60s));
    return doc;
  }
  void restoreWhole() {
    fs::copy_file(whole, file, fs::copy_options::overwrite_existing);
    home.told.clear();
    damaged.clear();
  }

  test::ProjectHome home;
  std::string file = home.dir / "site.mrv";
  std::string whole = file + ".whole";
  std::vector<std::u16string> damaged;
};

// A page with a flipped bit or an unreadable block, read whole in each way
// where the open did not look: the read gives none of its bytes, the page goes
// back to the Queue and the user is told once; the other pages read as stored.
TEST_F(DamagedPagesTest, AWholeReadFindsTheDamageQueuesThePageAndSaysSo) {
  struct Damage {
    const char* Name;
    std::u16string Page;
    bool (*Apply)(const std::string& Path);
  };
  const Damage damages[] = {
      {"bit flipped", smallUrl(7), [](const std::string& Path) { return test::flipBitIn(Path, marker(7)); }},
      {"block zeroed", kBig, [](const std::string& Path) { return test::zeroBlockAt(Path, kBigMarker); }},
  };
  enum Read { GetContent, ReadCheckedPage, OpenPage };
  for (const Damage& d : damages) {
    for (Read read : {GetContent, ReadCheckedPage, OpenPage}) {
      SCOPED_TRACE(testing::Message() << d.Name << ", read " << int(read));
      restoreWhole();
      ASSERT_TRUE(d.Apply(file));
      // The open looks at no page's bytes.
      const std::unique_ptr<TNimbDocument> doc = open(1);
      EXPECT_EQ(home.told, std::vector<std::string>{});
      ASSERT_EQ(doc->GetLinkState(d.Page), lsReady);

      switch (read) {
        case GetContent:
          EXPECT_EQ(doc->GetContent(d.Page), std::string());
          break;
        case ReadCheckedPage:
          try {
            (void)doc->ReadCheckedPage(d.Page, StateBit(lsReady));
            ADD_FAILURE() << "read as sound";
          } catch (const EPageDamaged& e) {
            EXPECT_EQ(e.URL(), d.Page);
            EXPECT_NE(std::string(e.what()).find(utf16ToUtf8(d.Page)), std::string::npos) << e.what();
          }
          break;
        case OpenPage: {
          std::optional<TStoredPages::TOpenPage> page = doc->OpenPage(d.Page, StateBit(lsReady));
          if (!page) break;  // not even opened: nothing was served
          std::string block(4096, '\0');
          EXPECT_THROW(
              {
                for (uint64_t at = 0; at < page->Content->Size();)
                  at += page->Content->Read(at, block.data(), block.size());
              },
              EPageDamaged);
          break;
        }
      }
      EXPECT_EQ(doc->GetLinkState(d.Page), lsQueue);
      home.invoker.processPending();
      EXPECT_EQ(damaged, std::vector<std::u16string>{d.Page});
      EXPECT_EQ(home.told, std::vector<std::string>{
                               "The project file is damaged. 1 page was damaged and will be downloaded again."});
      // Told once, however often it is read.
      (void)doc->GetContent(d.Page);
      home.invoker.processPending();
      EXPECT_EQ(home.told.size(), 1u);
      EXPECT_EQ(doc->GetContent(kSound), kSoundBytes);
      EXPECT_EQ(doc->GetContent(smallUrl(3)), smallBytes(3));
      EXPECT_EQ(doc->GetLinkState(smallUrl(3)), lsReady);
    }
  }
}

// An open whose look at a few pages finds damage has the pages it did not
// look at checked in the background: every damaged page is queued and told,
// the sound ones stay Ready. A sound file starts no such check, and a
// document closed while it checks stops it.
TEST_F(DamagedPagesTest, AnOpenThatFindsDamageChecksTheOtherPagesInTheBackground) {
  constexpr int64_t kBudget = 8000;  // a few of the pages
  {
    const std::unique_ptr<TNimbDocument> doc = open(kBudget);
    EXPECT_FALSE(doc->CheckingPages());
    EXPECT_EQ(home.told, std::vector<std::string>{});
  }
  for (int i = 0; i < kSmallPages; ++i) ASSERT_TRUE(test::flipBitIn(file, marker(i))) << i;
  ASSERT_TRUE(test::zeroBlockAt(file, kBigMarker));
  fs::copy_file(file, whole, fs::copy_options::overwrite_existing);

  const std::unique_ptr<TNimbDocument> doc = open(kBudget);
  ASSERT_FALSE(home.told.empty());
  ASSERT_TRUE(home.invoker.pumpUntil([&] { return !doc->CheckingPages(); }, 60s));
  home.invoker.processPending();
  for (int i = 0; i < kSmallPages; ++i) EXPECT_EQ(doc->GetLinkState(smallUrl(i)), lsQueue) << i;
  EXPECT_EQ(doc->GetLinkState(kBig), lsQueue);
  EXPECT_EQ(doc->GetLinkState(kSound), lsReady);
  EXPECT_EQ(pagesTold(home.told), kSmallPages + 1) << ::testing::PrintToString(home.told);

  // Closed at once: the check stops with the document.
  restoreWhole();
  const std::unique_ptr<TNimbDocument> closing = open(kBudget);
  EXPECT_FALSE(home.told.empty());
}

}  // namespace
}  // namespace mv
