// Damaged project files: a file cut short goes through the repair when it is
// opened, and a new project killed inside its first save leaves a file that
// opens.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "document/damaged_bytes_test_support.h"
#include "document/nimb_document.h"
#include "document/project_file.h"
#include "document/project_home_test_support.h"
#include "document/save_marker.h"
#include "engine/project_settings.h"
#include "engine/stored_page.h"
#include "foundation/ansi.h"
#include "foundation/sanitizer.h"
#include "storage/byte_order.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPages = 60;

std::u16string pageUrl(int i) { return u"http://site.example/p" + ansiToUtf16(std::to_string(i)) + u".html"; }

class DamagedFileTest : public ::testing::Test {
protected:
  // Opens file in a new document: the links restored, the load's error.
  struct Opened {
    int links = 0;
    std::string error;
    std::vector<std::string> wrongReady;  // pages restored Ready whose bytes are not those saved
  };
  static std::string pageBytes(int i) { return std::string(2000 + i, char('a' + i % 26)); }
  Opened open(const std::string& path) {
    Opened out;
    TNimbDocument doc(false);
    std::vector<std::u16string> ready;
    doc.OnRestoreLink = [&](TNimbDocument&, const PNimbLink& Link, TNimbLinkState State) {
      ++out.links;
      if (State == lsReady) ready.push_back(Link->URL());
    };
    doc.OnLoadError = [&](TNimbDocument&, const std::string& Error) { out.error = Error; };
    try {
      EXPECT_TRUE(doc.Open(path));
    } catch (const std::exception& e) {
      out.error = e.what();
      return out;
    }
    EXPECT_TRUE(home.invoker.pumpUntil([&] { return doc.Status() == dsReady; }, 20s));
    for (const std::u16string& url : ready) {
      for (int i = 0; i < kPages; ++i)
        if (url == pageUrl(i) && doc.GetContent(url).value_or("") != pageBytes(i)) out.wrongReady.push_back(utf16ToUtf8(url));
    }
    return out;
  }

  test::ProjectHome home;
  std::string file = home.dir / "site.mrv";
};

TEST_F(DamagedFileTest, AFileCutShortIsRepairedWhenOpened) {
  {
    TNimbDocument doc(false);
    doc.SetFileName(file);
    for (int i = 0; i < kPages; ++i) {
      doc.SetContent(pageUrl(i), pageBytes(i));
      doc.SetParentURL(pageUrl(i), u"http://site.example/");
      doc.SetLinkState(pageUrl(i), lsReady);
    }
    ASSERT_TRUE(doc.Save(false)) << doc.SaveError();
  }
  const std::string whole = file + ".whole";
  fs::copy_file(file, whole);
  const Opened first = open(file);
  ASSERT_EQ(first.links, kPages) << first.error;
  // No page with other bytes than it was saved with is Ready after the repair:
  // such pages go back to the Queue, and the message says how many.
  for (int percent : {25, 50, 75}) {
    SCOPED_TRACE(testing::Message() << "cut to " << percent << "%");
    fs::copy_file(whole, file, fs::copy_options::overwrite_existing);
    fs::resize_file(file, fs::file_size(whole) * uint64_t(percent) / 100);
    fs::remove(file + ".damaged");
    home.told.clear();
    const Opened opened = open(file);
    ASSERT_EQ(home.told.size(), 1u) << opened.error;
    EXPECT_NE(home.told[0].find("repaired"), std::string::npos) << home.told[0];
    EXPECT_TRUE(fs::exists(file + ".damaged"));
    EXPECT_GT(opened.links, 0) << opened.error;
    EXPECT_EQ(opened.wrongReady, std::vector<std::string>{});
    // The repaired file opens without a word.
    home.told.clear();
    const Opened again = open(file);
    EXPECT_TRUE(home.told.empty());
    EXPECT_EQ(again.links, opened.links);
    EXPECT_EQ(again.error, "");
  }
}

// A project of pages whose content and state the test knows, saved, then
// damaged and opened: what each open restores.
class DamagedProjectTest : public DamagedFileTest {
protected:
  struct Page {
    std::u16string Parent;
    std::string Content;  // empty: queued
  };
  struct Restored {
    std::map<std::u16string, std::vector<TNimbLinkState>> States;
    std::vector<std::string> Unknown;     // URLs restored that no page has
    std::vector<std::string> WrongReady;  // Ready pages whose bytes are not those saved
    std::string Error;
  };

  void save(bool WithLongFields, size_t BigPage = 0) {
    const std::u16string home = u"http://site.example/";
    pages[home] = {home, "<html>index</html>"};
    for (int i = 0; i < 40; ++i) pages[pageUrl(i)] = {home, pageBytes(i)};
    if (BigPage) pages[home + u"zz.bin"] = {home, std::string(BigPage, 'B')};
    if (WithLongFields) {
      const std::u16string long5k = home + u"long?" + std::u16string(5000, u'x');
      const std::u16string long16k = home + u"long?" + std::u16string(16000, u'y');
      const std::u16string target = home + u"target?" + std::u16string(100000, u'z');
      pages[long5k] = {home, std::string(3000, 'L')};
      pages[long16k] = {home, std::string(7000, 'M')};
      pages[home + u"child.html"] = {long16k, std::string(2500, 'C')};
      pages[home + u"redirect.html"] = {home, "<html>moved</html>"};
      pages[target] = {home + u"redirect.html", ""};
    }
    TNimbDocument doc(false);
    doc.SetFileName(file);
    for (const auto& [url, page] : pages) {
      if (!page.Content.empty()) doc.SetContent(url, page.Content);
      doc.SetParentURL(url, page.Parent);
      doc.SetDate(url, kSavedDate);
      doc.SetLinkState(url, page.Content.empty() ? lsQueue : lsReady);
    }
    ASSERT_TRUE(doc.Save(false)) << doc.SaveError();
    fs::copy_file(file, whole, fs::copy_options::overwrite_existing);
  }

  Restored openProject() {
    Restored out;
    TNimbDocument doc(false);
    doc.OnRestoreLink = [&](TNimbDocument&, const PNimbLink& Link, TNimbLinkState State) {
      out.States[Link->URL()].push_back(State);
    };
    doc.OnLoadError = [&](TNimbDocument&, const std::string& Error) { out.Error = Error; };
    try {
      EXPECT_TRUE(doc.Open(file));
    } catch (const std::exception& e) {
      out.Error = e.what();
      return out;
    }
    EXPECT_TRUE(home.invoker.pumpUntil([&] { return doc.Status() == dsReady; }, 60s));
    for (const auto& [url, states] : out.States) {
      const auto page = pages.find(url);
      if (page == pages.end()) {
        out.Unknown.push_back(utf16ToUtf8(url).substr(0, 60) + "... (" + std::to_string(url.size()) + " characters)");
        continue;
      }
      // A page put back in the Queue after the load is Ready no more.
      if (states.size() == 1 && states[0] == lsReady && doc.GetLinkState(url) == lsReady &&
          doc.GetContent(url).value_or("") != page->second.Content)
        out.WrongReady.push_back(utf16ToUtf8(url).substr(0, 60));
    }
    return out;
  }

  // Copies the whole file back, then damages it.
  void restoreWhole() {
    fs::copy_file(whole, file, fs::copy_options::overwrite_existing);
    fs::remove(file + ".damaged");
    home.told.clear();
  }

  // Every URL restored once at most, each a page's own, no page Ready with
  // other bytes; when a page saved Ready came back queued with the file it
  // was saved in, what the open told says how many.
  void expectSound(const Restored& r) {
    EXPECT_EQ(r.Unknown, std::vector<std::string>{});
    EXPECT_EQ(r.WrongReady, std::vector<std::string>{});
    TVaultStorage storage;
    SetupProjectStorage(storage);
    storage.SetFileName(utf8ToUtf16(file));
    try {
      storage.Open(omOpenExisting);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the project file does not open: " << e.what();
      return;
    }
    bool putBack = false;
    for (const auto& [url, states] : r.States) {
      EXPECT_EQ(states.size(), 1u) << utf16ToUtf8(url).substr(0, 60);
      const auto page = pages.find(url);
      if (page == pages.end() || page->second.Content.empty() || states[0] != lsQueue) continue;
      const std::optional<TFileContentInfo> stored = storedFile(storage, url);
      if (stored && stored->Date == kSavedDate) putBack = true;
    }
    storage.Close();
    if (putBack) {
      ASSERT_FALSE(home.told.empty());
      EXPECT_NE(home.told[0].find("downloaded again"), std::string::npos) << home.told[0];
    }
  }

  // A page's file in the repaired project: its fields and content, or nullopt
  // when it is gone or cannot be read whole.
  std::optional<TFileContentInfo> storedFile(TVaultStorage& Storage, const std::u16string& Url) {
    TFileContentInfo info;
    try {
      const std::u16string name = StorageNameOf(Url);
      TTagSet found = 0;
      if (!ReadStorageTagsIfAny(Storage, name, info, found)) return std::nullopt;
      if (found & kMayHaveLongFields) ReadLongFields(Storage, name, info);
      std::string content;
      ReadStorageFile(Storage, name, content);
      info.Content = content;
    } catch (const std::exception&) {
      return std::nullopt;
    }
    return info;
  }

  // The date every page is saved with; a link queued again by the repair
  // has another.
  static constexpr double kSavedDate = 40000.5;
  std::map<std::u16string, Page> pages;
  std::string whole = file + ".whole";
};

// Writes the file as a program before the content digests did: no digest
// tags, companions without their own digest.
void stripDigests(const std::string& Path) {
  TVaultStorage storage;
  SetupProjectStorage(storage);
  storage.SetFileName(utf8ToUtf16(Path));
  storage.Open(omOpenExisting);
  std::vector<std::u16string> folders{u""};
  VaultFolderListing listing;
  while (!folders.empty()) {
    const std::u16string folder = folders.back();
    folders.pop_back();
    storage.ListFolder(folder, project::kFolderAttribute | project::kFileAttribute, project::tagDigest,
                       project::tagDigest, listing);
    for (const VaultFolderListing::Entry& e : listing.entries) {
      const std::u16string name = (folder.empty() ? folder : folder + u"\\") + std::u16string(listing.name(e));
      if (e.attributes & project::kFolderAttribute) {
        folders.push_back(name);
      } else if (name.ends_with(project::kLongFieldsSuffix)) {
        std::string bytes;
        ReadStorageFile(storage, name, bytes);
        if (bytes.size() >= 10 &&
            loadLE16(reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size() - 10)) == project::tagDigest) {
          bytes.resize(bytes.size() - 10);
          WriteStorageFile(storage, bytes, name, false);
        }
      } else if (listing.tagsBegin(e) != listing.tagsEnd(e)) {
        storage.DeleteFileTag(name, project::tagDigest);
      }
    }
  }
  storage.Close();
}

// A file holding URLs of 5,000 and 16,000 characters and a 100 KB redirect
// target, cut at points from 40 % to its last byte: no page is listed under a
// URL of its own, twice, or Ready with other bytes, and the message counts
// the pages put back.
TEST_F(DamagedProjectTest, ACutFileHoldingLongFieldsListsEveryPageUnderItsOwnURL) {
  ASSERT_NO_FATAL_FAILURE(save(true));
  const uint64_t size = fs::file_size(whole);
  for (uint64_t cut : {size * 40 / 100, size * 55 / 100, size * 70 / 100, size * 80 / 100, size * 90 / 100,
                       size * 95 / 100, size - 1}) {
    SCOPED_TRACE(testing::Message() << "cut to " << cut << " of " << size << " bytes");
    restoreWhole();
    fs::resize_file(file, cut);
    const Restored r = openProject();
    ASSERT_EQ(home.told.size(), 1u) << r.Error;
    EXPECT_NE(home.told[0].find("repaired"), std::string::npos) << home.told[0];
    expectSound(r);
    // What the repair left opens as it is, without a word.
    home.told.clear();
    const Restored again = openProject();
    EXPECT_TRUE(home.told.empty()) << home.told[0];
    EXPECT_EQ(again.States, r.States);
  }
}

// A file written before the digests, cut at points along it: no page of
// wrong bytes is left Ready, whatever the program that wrote it.
TEST_F(DamagedProjectTest, AFileWrittenWithoutDigestsCutAnywhereKeepsNoWrongPageReady) {
  ASSERT_NO_FATAL_FAILURE(save(true));
  ASSERT_NO_FATAL_FAILURE(stripDigests(whole));
  const uint64_t size = fs::file_size(whole);
  for (int percent : {15, 25, 35, 50, 65, 75, 85, 95}) {
    SCOPED_TRACE(testing::Message() << "cut to " << percent << "%");
    restoreWhole();
    fs::resize_file(file, size * uint64_t(percent) / 100);
    const Restored r = openProject();
    ASSERT_EQ(home.told.size(), 1u) << r.Error;
    expectSound(r);
  }
}

// Small damage: a file cut by its last byte, one whose last 64 KB are
// zeros, one with bits flipped in pages' contents. The open finds it and
// repairs or queues what it must, and says so.
TEST_F(DamagedProjectTest, SmallDamageIsFoundWhenTheFileOpens) {
  ASSERT_NO_FATAL_FAILURE(save(false));
  const Restored sound = openProject();
  ASSERT_EQ(sound.States.size(), pages.size()) << sound.Error;
  const uint64_t size = fs::file_size(whole);
  enum Damage { LastByteCut, TailZeroed, BitsFlipped };
  for (Damage damage : {LastByteCut, TailZeroed, BitsFlipped}) {
    SCOPED_TRACE(testing::Message() << "damage " << int(damage));
    restoreWhole();
    int flipped = 0;
    if (damage == LastByteCut) {
      fs::resize_file(file, size - 1);
    } else {
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (damage == TailZeroed) {
        std::fill(bytes.end() - 65536, bytes.end(), '\0');
      } else {
        // One bit in the middle of each of a few pages' runs of one letter.
        for (int i = 0; i < 40; i += 4) {
          const size_t at = bytes.find(std::string(600, char('a' + i % 26)));
          ASSERT_NE(at, std::string::npos);
          bytes[at + 300] ^= 0x10;
          ++flipped;
        }
      }
      f.seekp(0);
      f.write(bytes.data(), std::streamsize(bytes.size()));
    }
    const Restored r = openProject();
    expectSound(r);
    EXPECT_EQ(home.told.size(), 1u) << r.Error;
    const std::string told = home.told.empty() ? "" : home.told[0];
    if (damage == BitsFlipped) {
      EXPECT_NE(told.find(std::to_string(flipped) + " pages were damaged"), std::string::npos) << told;
      EXPECT_EQ(r.States.size(), pages.size());
    } else {
      EXPECT_NE(told.find("repaired"), std::string::npos) << told;
    }
    // A repaired file opens without a word; the queued pages wait for a save.
    home.told.clear();
    const Restored again = openProject();
    EXPECT_EQ(home.told.size(), damage == BitsFlipped ? 1u : 0u);
    EXPECT_EQ(again.Error, "");
  }
}

// Zeros inside the file, where the open's own look at the file does not
// reach: what the load meets is told, and a load that could not read a file
// has the next open repair it.
TEST_F(DamagedProjectTest, DamageTheLoadMeetsIsRepairedByTheNextOpen) {
  // A big page keeps the small ones away from the file's end.
  ASSERT_NO_FATAL_FAILURE(save(false, 2 << 20));
  const Restored sound = openProject();
  std::string bytes;
  {
    std::ifstream f(whole, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // Where a page's content lies, and where the name of a page's file does.
  const std::u16string name = u"p17.html";
  const std::string wide(reinterpret_cast<const char*>(name.data()), name.size() * 2);
  const size_t places[] = {bytes.find(std::string(900, 'B')) + 100000, bytes.find(std::string(900, 'h')),
                           bytes.find(wide)};
  for (size_t at : places) {
    SCOPED_TRACE(testing::Message() << "1 KB zeroed at " << at << " of " << bytes.size());
    ASSERT_LT(at, bytes.size() - (1 << 20));
    restoreWhole();
    {
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(std::streamoff(at / 1024 * 1024));
      const std::string zeros(1024, '\0');
      f.write(zeros.data(), std::streamsize(zeros.size()));
    }
    const Restored first = openProject();
    expectSound(first);
    if (first.Error.empty()) {
      // Nothing met that a repair must mend: whatever changed was told.
      if (home.told.empty()) {
        EXPECT_EQ(first.States, sound.States);
      }
      continue;
    }
    EXPECT_NE(first.Error.find("checked and repaired when it is opened again"), std::string::npos) << first.Error;
    home.told.clear();
    const Restored second = openProject();
    ASSERT_EQ(home.told.size(), 1u) << second.Error;
    EXPECT_NE(home.told[0].find("repaired"), std::string::npos) << home.told[0];
    EXPECT_EQ(second.Error, "");
    expectSound(second);
    home.told.clear();
    const Restored third = openProject();
    EXPECT_TRUE(home.told.empty());
    EXPECT_EQ(third.States, second.States);
  }
}

// A site of stored HTML pages that link to each other and to pictures, as a
// crawl leaves it: small damage (a cut, zeros, damage the load meets) keeps
// every page whose bytes are whole Ready, queues again the links lost with
// their files, and the message counts only the pages found damaged.
class SmallDamageTest : public DamagedProjectTest {
protected:
  static constexpr int kHtmlPages = 40, kPictures = 8;

  static std::u16string site(const std::string& Name) { return u"http://site.example/" + ansiToUtf16(Name); }
  static std::u16string htmlPage(int i) { return site("p" + std::to_string(i) + ".html"); }
  static std::u16string picture(int i) { return site("i" + std::to_string(i) + ".png"); }

  struct Saved {
    std::string ContentType;
    int32_t Level = 0;
  };

  // A stored page linking to Links, its body Fill bytes of one letter.
  static std::string storedHtml(const std::vector<std::u16string>& Links, size_t Fill, char Letter) {
    std::vector<std::string> lines;
    std::string body = "<html><body>";
    for (size_t n = 0; n < Links.size(); ++n) {
      lines.push_back(storedLinkText(Links[n]));
      body += "<a href=\"" + placeholderText(n) + "\">x</a>";
    }
    return writeStoredPage(lines, body + std::string(Fill, Letter) + "</body></html>");
  }

  void saveSite(bool WithLongFields, size_t BigPicture) {
    const std::u16string home = site("");
    std::vector<std::u16string> fromHome;
    for (int i = 0; i < kHtmlPages; ++i) {
      std::vector<std::u16string> links{htmlPage((i + 1) % kHtmlPages), htmlPage((i * 7) % kHtmlPages),
                                        picture(i % kPictures)};
      add(htmlPage(i), home, 1, storedHtml(links, 1500 + 97 * size_t(i), char('a' + i % 26)), kStoredHtml);
      fromHome.push_back(htmlPage(i));
    }
    for (int i = 0; i < kPictures; ++i) add(picture(i), htmlPage(i), 2, std::string(700 + 300 * i, char('0' + i)), "image/png");
    if (BigPicture) {
      // Saved last: it keeps the other pages away from the file's end.
      add(site("zz.bin"), home, 1, std::string(BigPicture, 'B'), "application/octet-stream");
      fromHome.push_back(site("zz.bin"));
    }
    if (WithLongFields) {
      const std::u16string long5k = site("long?" + std::string(5000, 'x'));
      const std::u16string long16k = site("long?" + std::string(16000, 'y'));
      add(long5k, home, 1, storedHtml({htmlPage(3)}, 3000, 'L'), kStoredHtml);
      add(long16k, home, 1, storedHtml({site("child.html")}, 7000, 'M'), kStoredHtml);
      add(site("child.html"), long16k, 2, storedHtml({htmlPage(5)}, 2500, 'C'), kStoredHtml);
      const std::u16string target = site("target?" + std::string(20000, 'z'));
      add(target, home, 1, "", "");
      for (const std::u16string& url : {long5k, long16k, target}) fromHome.push_back(url);
    }
    add(home, home, 0, storedHtml(fromHome, 100, 'h'), kStoredHtml);
    TNimbDocument doc(false);
    doc.SetFileName(file);
    doc.OnSaveSettings = [&](TNimbDocument&, MemIni& Ini, bool) {
      int64_t ready = 0;
      for (const auto& [url, page] : pages) ready += page.Content.empty() ? 0 : 1;
      Ini.writeInt64("FQuickInfo", "FReadyLinks", ready);
      Ini.writeInt64("FQuickInfo", "FQueueLinks", int64_t(pages.size()) - ready);
      Ini.writeInt64("FQuickInfo", "FFailedLinks", 0);
      Ini.writeInt64("FQuickInfo", "FIgnoredLinks", 0);
    };
    for (const auto& [url, page] : pages) {
      if (!page.Content.empty()) doc.SetContent(url, page.Content);
      doc.SetParentURL(url, page.Parent);
      doc.SetContentType(url, ansiToUtf16(saved[url].ContentType));
      doc.SetLevel(url, saved[url].Level);
      doc.SetDate(url, kSavedDate);
      doc.SetLinkState(url, page.Content.empty() ? lsQueue : lsReady);
    }
    ASSERT_TRUE(doc.Save(false)) << doc.SaveError();
    fs::copy_file(file, whole, fs::copy_options::overwrite_existing);
  }
  void add(const std::u16string& Url, const std::u16string& Parent, int32_t Level, std::string Content,
           std::string_view Type) {
    pages[Url] = {Parent, std::move(Content)};
    saved[Url] = {std::string(Type), Level};
  }

  // The count of a message part ("N pages were damaged", "N pages could not
  // be read"), 0 when it does not say it.
  static int64_t toldCount(const std::string& Told, const std::string& Singular, const std::string& Plural) {
    for (const std::string& words : {Singular, Plural}) {
      const size_t at = Told.find(words);
      if (at == std::string::npos) continue;
      size_t from = Told.rfind(' ', at - 2);
      from = from == std::string::npos ? 0 : from + 1;
      return std::stoll(Told.substr(from, at - 1 - from));
    }
    return 0;
  }

  // After an open that repaired: no intact page is queued, each link of a
  // page restored Ready is in a list, and the message counts the pages found
  // damaged: those queued whose file is still the one saved.
  void expectOnlyDamagedQueued(const Restored& r, const std::string& Told) {
    expectSound(r);
    TVaultStorage storage;
    SetupProjectStorage(storage);
    storage.SetFileName(utf8ToUtf16(file));
    storage.Open(omOpenExisting);
    int64_t damaged = 0, gone = 0;
    for (const auto& [url, page] : pages) {
      const std::string shown = utf16ToUtf8(url).substr(0, 60);
      const auto restored = r.States.find(url);
      const std::optional<TFileContentInfo> stored = storedFile(storage, url);
      if (page.Content.empty()) continue;
      if (!stored || stored->Date != kSavedDate) ++gone;
      if (restored == r.States.end() || restored->second[0] != lsQueue || !stored) continue;
      if (stored->Date == kSavedDate) ++damaged;
      // Its file whole: bytes, fields and all.
      EXPECT_FALSE(stored->Content == page.Content && stored->BaseURL == utf16ToAnsi(page.Parent) &&
                   stored->URL == utf16ToAnsi(url) && stored->ContentType == saved[url].ContentType)
          << shown << " is whole and was queued";
    }
    for (const auto& [url, states] : r.States) {
      const auto page = pages.find(url);
      if (page == pages.end() || states[0] != lsReady || saved[url].ContentType != kStoredHtml) continue;
      for (const std::string& link : readStoredPage(page->second.Content).Links)
        EXPECT_TRUE(r.States.count(ansiToUtf16(link))) << link.substr(0, 60) << ", linked from a Ready page, is in no list";
    }
    storage.Close();
    EXPECT_EQ(toldCount(Told, "page was damaged", "pages were damaged"), damaged) << Told;
    EXPECT_LE(toldCount(Told, "page could not be read", "pages could not be read"), gone) << Told;
  }

  // An open that repaired (R) told it once, as expectOnlyDamagedQueued
  // wants; what the repair left opens as it is, without a word.
  void expectRepairedAndSettled(const Restored& R) {
    ASSERT_EQ(home.told.size(), 1u) << R.Error;
    EXPECT_NE(home.told[0].find("repaired"), std::string::npos) << home.told[0];
    expectOnlyDamagedQueued(R, home.told[0]);
    home.told.clear();
    const Restored again = openProject();
    EXPECT_TRUE(home.told.empty()) << home.told[0];
    EXPECT_EQ(again.States, R.States);
  }

  static constexpr std::string_view kStoredHtml = kStoredHtmlContentType;
  std::map<std::u16string, Saved> saved;
};

struct SmallDamage {
  const char* Name;
  bool LongFields;
  size_t BigPicture;
  enum { Cut, ZeroedTail, ZeroedAtPage } Kind;
  double Amount;  // Cut: the part of the file kept (1: all but its last byte); ZeroedTail: bytes
};

void PrintTo(const SmallDamage& Damage, std::ostream* Out) { *Out << Damage.Name; }

class SmallDamageTable : public SmallDamageTest, public ::testing::WithParamInterface<SmallDamage> {};

TEST_P(SmallDamageTable, KeepsEveryIntactPageReadyAndQueuesOnlyWhatWasLost) {
  const SmallDamage& d = GetParam();
  ASSERT_NO_FATAL_FAILURE(saveSite(d.LongFields, d.BigPicture));
  const uint64_t size = fs::file_size(whole);
  restoreWhole();
  if (d.Kind == SmallDamage::Cut) {
    fs::resize_file(file, d.Amount >= 1 ? size - 1 : uint64_t(double(size) * d.Amount));
  } else {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    uint64_t at = size - uint64_t(d.Amount);
    if (d.Kind == SmallDamage::ZeroedAtPage) {
      // 1 KB where the name of a page's file lies, far from the file's end.
      std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      const std::u16string name = u"p17.html";
      const size_t found = bytes.find(std::string(reinterpret_cast<const char*>(name.data()), name.size() * 2));
      ASSERT_NE(found, std::string::npos);
      ASSERT_LT(found, size - (1 << 20));
      at = found / 1024 * 1024;
    }
    const std::string zeros(size_t(d.Amount), '\0');
    f.seekp(std::streamoff(at));
    f.write(zeros.data(), std::streamsize(zeros.size()));
  }
  Restored r = openProject();
  if (d.Kind == SmallDamage::ZeroedAtPage) {
    // The load met it: the next open repairs.
    ASSERT_NE(r.Error.find("checked and repaired when it is opened again"), std::string::npos) << r.Error;
    expectSound(r);
    home.told.clear();
    r = openProject();
  }
  expectRepairedAndSettled(r);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, SmallDamageTable,
    ::testing::Values(SmallDamage{"LastByteCut", false, 0, SmallDamage::Cut, 1},
                      SmallDamage{"Last64KZeroed", false, 0, SmallDamage::ZeroedTail, 65536},
                      SmallDamage{"CutTo90Percent", false, 0, SmallDamage::Cut, 0.90},
                      SmallDamage{"CutTo98Percent", false, 0, SmallDamage::Cut, 0.98},
                      SmallDamage{"MetByTheLoadThenRepaired", false, 2 << 20, SmallDamage::ZeroedAtPage, 1024},
                      SmallDamage{"LongFieldsLastByteCut", true, 0, SmallDamage::Cut, 1},
                      SmallDamage{"LongFieldsCutTo85Percent", true, 0, SmallDamage::Cut, 0.85},
                      SmallDamage{"LongFieldsCutTo95Percent", true, 0, SmallDamage::Cut, 0.95}),
    [](const ::testing::TestParamInfo<SmallDamage>& info) { return std::string(info.param.Name); });

// One byte of a page's URL tag changed in the file (its content, which the
// digest covers, whole): the page is never listed under the changed URL. The
// open that meets it has the next open repair, which lists the page Ready
// under its own URL again, as an intact page links to it.
struct UrlByteFlip {
  const char* Name;
  int Page;       // an HTML page of the site; -1: a picture (i3.png)
  size_t Char;    // the character of the URL changed
  uint8_t Mask;   // XORed into its low byte
};

void PrintTo(const UrlByteFlip& Flip, std::ostream* Out) { *Out << Flip.Name; }

class UrlByteFlipTable : public SmallDamageTest, public ::testing::WithParamInterface<UrlByteFlip> {};

TEST_P(UrlByteFlipTable, NoPageIsListedUnderADamagedURLAndTheNextOpenFindsItsOwn) {
  const UrlByteFlip& d = GetParam();
  ASSERT_NO_FATAL_FAILURE(saveSite(false, 0));
  const std::u16string url = d.Page >= 0 ? htmlPage(d.Page) : picture(3);
  ASSERT_LT(d.Char, url.size());
  restoreWhole();
  ASSERT_TRUE(test::changeFileBytes(file, [&](std::string& Bytes) {
    // The URL tag is the URL's only UTF-16 copy in the file.
    const std::string wide(reinterpret_cast<const char*>(url.data()), url.size() * 2);
    const size_t at = Bytes.find(wide);
    if (at == std::string::npos || Bytes.rfind(wide) != at) return false;
    Bytes[at + 2 * d.Char] = char(Bytes[at + 2 * d.Char] ^ d.Mask);
    return true;
  }));
  const Restored first = openProject();
  expectSound(first);
  EXPECT_EQ(first.States.count(url), 0u);
  EXPECT_NE(first.Error.find("checked and repaired when it is opened again"), std::string::npos) << first.Error;
  home.told.clear();
  const Restored second = openProject();
  // Every page of the site is listed, the changed one Ready under its URL.
  for (const auto& [page, saved] : pages) EXPECT_TRUE(second.States.count(page)) << utf16ToUtf8(page) << " is in no list";
  ASSERT_TRUE(second.States.count(url));
  EXPECT_EQ(second.States.at(url), std::vector<TNimbLinkState>{lsReady});
  expectRepairedAndSettled(second);
}

// "http://site.example/p17.html": the scheme, the host, the path's letter, a
// digit giving another page's URL (p16's), the dot before the extension.
INSTANTIATE_TEST_SUITE_P(
    Damage, UrlByteFlipTable,
    ::testing::Values(UrlByteFlip{"Scheme", 17, 2, 0x10}, UrlByteFlip{"Host", 17, 9, 0x10},
                      UrlByteFlip{"PathLetter", 17, 20, 0x10}, UrlByteFlip{"AnotherPagesURL", 17, 22, 0x01},
                      UrlByteFlip{"ExtensionDot", 17, 23, 0x10}, UrlByteFlip{"PictureName", -1, 20, 0x04}),
    [](const ::testing::TestParamInfo<UrlByteFlip>& info) { return std::string(info.param.Name); });

// Pages of every kind of name the program gives (slots, host twins, hashed
// parts, letters outside 8 bits, escapes) open under their own URLs without a
// word: the check of a file's name against its URL tag refuses none of them.
TEST_F(DamagedFileTest, PagesOfEveryKindOfNameOpenUnderTheirOwnURLs) {
  const std::vector<std::u16string> urls = {
      u"http://site.example/",
      u"http://site.example/dir/",
      u"http://site.example/P.html",
      u"http://site.example/p.html",  // the same storage name: slot 2
      u"http://site.example/p~2.html",
      u"http://www.site.example/p.html",  // a host twin
      u"http://site.example:8080/port.html",
      u"http://site.example/caf\u00e9.html",
      u"http://site.example/\u4e2d\u6587.html",  // not spelled in 8 bits
      u"http://site.example/q?a=1&b=<2>|*",
      u"http://site.example/q?" + std::u16string(40, u'x'),  // a hashed query
      u"http://site.example/" + std::u16string(80, u's') + u"/x.html",  // a hashed segment
      u"http://site.example/sp%20ace.html",
      u"https://site.example/secure.html",
  };
  {
    TNimbDocument doc(false);
    doc.SetFileName(file);
    for (size_t i = 0; i < urls.size(); ++i) {
      doc.SetContent(urls[i], "page " + std::to_string(i));
      doc.SetParentURL(urls[i], urls[0]);
      doc.SetLinkState(urls[i], lsReady);
    }
    ASSERT_TRUE(doc.Save(false)) << doc.SaveError();
  }
  // Opened as it is, then repaired (the repair looks at every name too).
  for (const bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repaired" : "opened");
    if (repair) WriteDamageMarker(file);
    home.told.clear();
    TNimbDocument doc(false);
    std::map<std::u16string, std::vector<TNimbLinkState>> states;
    std::string error;
    doc.OnRestoreLink = [&](TNimbDocument&, const PNimbLink& Link, TNimbLinkState State) {
      states[Link->URL()].push_back(State);
    };
    doc.OnLoadError = [&](TNimbDocument&, const std::string& Error) { error = Error; };
    ASSERT_TRUE(doc.Open(file));
    ASSERT_TRUE(home.invoker.pumpUntil([&] { return doc.Status() == dsReady; }, 20s));
    EXPECT_EQ(error, "");
    if (repair) {
      ASSERT_EQ(home.told.size(), 1u);
      EXPECT_EQ(home.told[0].find("could not be read"), std::string::npos) << home.told[0];
    } else {
      EXPECT_TRUE(home.told.empty()) << home.told[0];
    }
    EXPECT_EQ(states.size(), urls.size());
    for (size_t i = 0; i < urls.size(); ++i) {
      // A URL the 8-bit tag cannot spell is listed as the tag holds it.
      const std::u16string listed = ansiToUtf16(utf16ToAnsi(urls[i]));
      ASSERT_TRUE(states.count(listed)) << utf16ToUtf8(urls[i]);
      EXPECT_EQ(states[listed], std::vector<TNimbLinkState>{lsReady}) << utf16ToUtf8(urls[i]);
      EXPECT_EQ(doc.GetContent(urls[i]).value_or(""), "page " + std::to_string(i)) << utf16ToUtf8(urls[i]);
    }
  }
}

// The links of a page whose files were lost, found again by the repair: the
// project's rules place each as the crawl's admission would.
struct RefoundLink {
  const char* Name;
  std::u16string Link;  // on the home page
  std::function<void(ProjectSettings&)> Set;
  std::optional<TNimbLinkState> State;  // none: in no list
  std::u16string Listed;                // the URL it is listed under (empty: Link)
};

void PrintTo(const RefoundLink& Link, std::ostream* Out) { *Out << Link.Name; }

class RefoundLinkTable : public DamagedFileTest, public ::testing::WithParamInterface<RefoundLink> {};

TEST_P(RefoundLinkTable, TheRepairPlacesALostLinkAsTheCrawlWould) {
  const RefoundLink& d = GetParam();
  const std::u16string start = u"http://site.example/";
  {
    ProjectSettings settings;
    applyNewProjectDefaults(settings);
    settings.General.SetBaseURL({"http://site.example/"});
    if (d.Set) d.Set(settings);
    TNimbDocument doc(false);
    doc.SetFileName(file);
    doc.OnSaveSettings = [&](TNimbDocument&, MemIni& Ini, bool Template) {
      settings.SaveSettings(Ini, Template, QuickInfoCounts{});
    };
    // The home page alone is left: the files of its links are lost.
    doc.SetContent(start, writeStoredPage({storedLinkText(d.Link)}, "<a href=\"" + placeholderText(0) + "\">x</a>"));
    doc.SetContentType(start, ansiToUtf16(kStoredHtmlContentType));
    doc.SetParentURL(start, start);
    doc.SetLinkState(start, lsReady);
    ASSERT_TRUE(doc.Save(false)) << doc.SaveError();
  }
  WriteDamageMarker(file);
  std::map<std::u16string, TNimbLinkState> states;
  std::map<std::u16string, std::u16string> reasons;
  {
    TNimbDocument doc(false);
    doc.OnRestoreLink = [&](TNimbDocument&, const PNimbLink& Link, TNimbLinkState State) {
      states[Link->URL()] = State;
      reasons[Link->URL()] = Link->Reason();
    };
    ASSERT_TRUE(doc.Open(file));
    ASSERT_TRUE(home.invoker.pumpUntil([&] { return doc.Status() == dsReady; }, 20s));
  }
  EXPECT_EQ(states[start], lsReady);
  const std::u16string listed = d.Listed.empty() ? d.Link : d.Listed;
  if (!d.State) {
    EXPECT_EQ(states.size(), 1u) << utf16ToUtf8(states.rbegin()->first);
    return;
  }
  ASSERT_TRUE(states.count(listed)) << utf16ToUtf8(listed) << " is in no list";
  EXPECT_EQ(states[listed], *d.State);
  if (*d.State == lsIgnored) {
    EXPECT_FALSE(reasons[listed].empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Admission, RefoundLinkTable,
    ::testing::Values(
        RefoundLink{"PageOfTheSite", u"http://site.example/a.html", nullptr, lsQueue, u""},
        RefoundLink{"AnotherServer", u"http://elsewhere.example/b.html", nullptr, lsIgnored, u""},
        RefoundLink{"AnotherServerNoIgnoredList", u"http://elsewhere.example/b.html",
                    [](ProjectSettings& S) { S.System.SetBuildIgnored(false); }, std::nullopt, u""},
        RefoundLink{"FileTypeNotDownloaded", u"http://site.example/x.zip", nullptr, lsIgnored, u""},
        RefoundLink{"PastTheLevelLimit", u"http://site.example/a.html",
                    [](ProjectSettings& S) { S.General.SetLevelLimit(0); }, lsIgnored, u""},
        RefoundLink{"EmailAddress", u"mailto:me@site.example", nullptr, lsEmail, u"me@site.example"},
        RefoundLink{"EmailAddressNotKept", u"mailto:me@site.example",
                    [](ProjectSettings& S) { S.System.SetBuildEmails(false); }, std::nullopt, u""}),
    [](const ::testing::TestParamInfo<RefoundLink>& info) { return std::string(info.param.Name); });

// The child saves a new project with pages and kills itself at a step of
// that first save; the file it leaves opens.
TEST_F(DamagedFileTest, ANewProjectKilledInItsFirstSaveLeavesAFileThatOpens) {
  if (mv::kThreadSanitizer) GTEST_SKIP() << "forks a threaded process, which ThreadSanitizer does not follow";
  for (int step = 0; step < 12; ++step) {
    SCOPED_TRACE(testing::Message() << "killed at save step " << step);
    fs::remove(file);
    const pid_t pid = fork();
    if (pid == 0) {
      TNimbDocument doc(false);
      doc.SetFileName(file);
      for (int i = 0; i < 5; ++i) doc.SetContent(pageUrl(i), std::string(3000, 'x'));
      int seen = 0;
      doc.OnSaveStep = [&](const char*) {
        if (seen++ == step) kill(getpid(), SIGKILL);
      };
      (void)doc.Save(false);
      _exit(3);  // the save had fewer steps
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) break;
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    const Opened opened = open(file);
    EXPECT_EQ(opened.error, "");
  }
}

}  // namespace
}  // namespace mv
