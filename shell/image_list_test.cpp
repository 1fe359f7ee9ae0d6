/*
 * Checks the image list, the browser window around it and the project window that hosts both, by
 * writing page records straight into a document's work folder and reading back what the widgets
 * show. Small pictures are encoded in memory, stored under made-up URLs and loaded by the list's
 * own thread. Because finished images come in through the event loop, a test sets the folder,
 * activates the list and then pumps events until Busy() turns false. Message boxes, file and
 * folder dialogs and the desktop wallpaper are replaced by callbacks whose answers the tests
 * choose. The plain functions for type texts, filters, thumbnails and file names are tested from
 * tables, without the fixture.
 */
#include "shell/image_list.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "document/nimb_document.h"
#include "document/page_record.h"
#include "document/project_file.h"
#include "document/work_folder.h"
#include "engine/crawl_test_fakes.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/templates.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/thumb_rect.h"
#include "foundation/ui/ui_test_support.h"
#include "options/options.h"
#include "platform/registry_store.h"
#include "platform/test_support.h"
#include "shell/image_browser.h"
#include "shell/image_viewer.h"
#include "shell/www_doc_form.h"

namespace {

using namespace std::chrono_literals;

// One message box as the replaced presenter received it; nothing is displayed, so tests read the
// texts from here.
struct Shown {
  std::string text, caption;
  uint8_t type;
};

// A GIF of w by h in one colour (Qt reads GIF but does not write it): a clear
// code before every second pixel keeps the codes 3 bits wide.
std::string gifPicture(int w, int h, QColor colour) {
  // The code width stays at 3 because the table never fills: 4 is the clear code, 5 the end code,
  // and the two pixels after a clear add just entry 6. Without the repeated clears, entries would
  // pass 7 and the decoder would expect 4-bit codes.
  std::string g = "GIF89a";
  // GIF stores its 16-bit numbers low byte first: 600 becomes the bytes 0x58, 0x02.
  auto word = [&](int v) { g += char(v & 0xFF), g += char(v >> 8); };
  word(w);
  word(h);
  g += char(0x80);  // a global table of two colours
  g += char(0);
  g += char(0);
  g += char(colour.red()), g += char(colour.green()), g += char(colour.blue());
  // The second colour of the table is black and stays unused, but the header promises two entries,
  // so its three bytes must be there.
  g += std::string(3, '\0');
  g += ',';
  word(0);
  word(0);
  word(w);
  word(h);
  g += char(0);
  g += char(2);  // minimum code size
  std::string data;
  uint32_t acc = 0;
  int bits = 0;
  // Packs 3-bit codes from the low bit upwards and moves out whole bytes. A 2 by 2 picture gives
  // the codes 4 0 0 4 0 0 5, which is 21 bits and the bytes 0x04 0x08 0x14.
  auto put = [&](int code) {
    acc |= uint32_t(code) << bits;
    bits += 3;
    while (bits >= 8) {
      data += char(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  };
  for (int i = 0; i < w * h; ++i) {
    // A clear code comes first in the stream, since i starts at 0, and then again before pixels 2,
    // 4 and so on.
    if (i % 2 == 0) put(4);
    put(0);
  }
  put(5);
  // The last byte is padded with zero bits. In the 2 by 2 example 5 bits are left here; without
  // this line the end code would be lost.
  if (bits > 0) data += char(acc & 0xFF);
  // Image data goes in blocks led by a length byte, so a block holds at most 255 bytes. A 100 by
  // 40 picture has 6001 codes, or 2251 bytes, and needs nine blocks.
  for (size_t i = 0; i < data.size(); i += 255) {
    const std::string part = data.substr(i, 255);
    g += char(part.size());
    g += part;
  }
  // A block of length zero ends the image data; the semicolon then ends the file.
  g += char(0);
  g += ';';
  return g;
}

// A picture of w by h in one colour, encoded as format.
std::string picture(int w, int h, const char* format, QColor colour = Qt::red) {
  // The GIF branch has to come before QImage::save, which has no GIF writer.
  if (std::string(format) == "GIF") return gifPicture(w, h, colour);
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes.toStdString();
}

using mv::test::pumpEventsUntil;

// Supplies a document, options and registry inside a temporary folder. A test stores pages first,
// then calls make() and show(); the browser is not built by SetUp, so options and filters can
// still be changed before it exists.
class ImageListTest : public mv::test::UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    // The cache folder is redirected before the document is created, so that whatever the document
    // puts under XDG_CACHE_HOME lands in the temporary folder.
    cache = std::make_unique<mv::test::EnvGuard>("XDG_CACHE_HOME", (dir / "cache").c_str());
    registry = std::make_unique<mv::RegistryStore>(dir / "registry");
    mv::OptionsEnvironment oe;
    oe.ConfigFolder = dir / "config";
    // The options get a plain pointer, so the registry has to outlive them; TearDown releases it
    // after them.
    oe.Registry = registry.get();
    options = std::make_unique<mv::TOptions>(oe);
    options->ImageViewer->Thumbnails.Width = 96;
    options->ImageViewer->Thumbnails.Height = 96;
    options->ImageViewer->Thumbnails.ThumbBorder = 4;
    doc = std::make_unique<mv::TNimbDocument>(false);
    download = std::make_unique<TNimbDownload>();
    download->SetNimbDocument(doc.get());
    download->NimbOptions = options.get();
    // The presenter captures this and is installed globally, so TearDown has to remove it before
    // the fixture is gone. It reads answer at the time of the call, which lets a test change the
    // reply between two clicks.
    mv::setMessageDlgPresenter([this](const std::string& text, uint8_t type, uint16_t, int32_t,
                                      const std::string& caption, bool&) -> uint16_t {
      shown.push_back({text, caption, type});
      return answer;
    });
  }
  void TearDown() override {
    // Users go before what they use: the browser with its list and loader first, then the
    // download, the document, the options and the registry. Releasing the document earlier would
    // pull it away from a loader that may still be reading.
    browser.reset();
    download.reset();
    doc.reset();
    options.reset();
    registry.reset();
    mv::setMessageDlgPresenter({});
    cache.reset();
    UiTest::TearDown();
  }

  // Builds the browser and hooks counters into its list. A test that needs a second browser resets
  // the first one itself; list points into the current browser and dangles between that reset and
  // the next make().
  TImageBrowser& make() {
    browser = std::make_unique<TImageBrowser>(*options);
    browser->resize(900, 600);
    browser->SetDownload(download.get());
    list = browser->MVImageList;
    // Selecting an image takes effect after this timer, normally 500 ms; 1 ms keeps the tests
    // short.
    list->FSelectTimer->setInterval(1);
    // The browser has already set its own handler, so it is saved in inner and called after
    // counting. Replacing it outright would cut off the label and progress updates the tests look
    // at.
    list->OnLoadBegin = [this, inner = list->OnLoadBegin](TMVImageList& l) {
      ++begins;
      inner(l);
    };
    list->OnLoadProgress = [this, inner = list->OnLoadProgress](TMVImageList& l, int p) {
      progress.push_back(p);
      inner(l, p);
    };
    return *browser;
  }
  // A negative size means the real length of bytes. Any other value, 0 included, is recorded as
  // given, so filter and sort tests can claim 9 KB for a tiny picture.
  void store(const std::string& url, const std::string& bytes, const std::string& type, int32_t size = -1,
             double date = 45000) {
    // The page's record straight into the work folder: one write per page.
    mv::TFileContentInfo record;
    record.URL = url;
    record.Content = bytes;
    record.ContentType = type;
    record.Size = size < 0 ? int32_t(bytes.size()) : size;
    record.Date = date;
    record.State = lsReady;
    mv::TWorkFolder(doc->Folder()).WriteRecord(mv::StorageNameOf(mv::ansiToUtf16(url)), record);
  }
  // Shows folder and waits for its load to end.
  void show(const std::string& folder) {
    // While the list is inactive, setting the folder starts nothing and SetActive begins the load.
    // On a later call the list is already active, so SetFolder itself switches to the new folder.
    list->SetFolder(mv::ansiToUtf16(folder));
    list->SetActive(true);
    ASSERT_TRUE(pumpEventsUntil([this] { return !list->Busy(); }));
  }
  // The names in list order; tests that don't check the order sort the result first.
  std::vector<std::string> captions() const {
    std::vector<std::string> out;
    for (int i = 0; i < list->Count(); ++i) out.push_back(list->ItemText(i, 0).toStdString());
    return out;
  }

  // Declared first and so destroyed last, after the members that keep files in it.
  mv::test::TempFolder dir;
  std::unique_ptr<mv::test::EnvGuard> cache;
  std::unique_ptr<mv::RegistryStore> registry;
  std::unique_ptr<mv::TOptions> options;
  std::unique_ptr<mv::TNimbDocument> doc;
  std::unique_ptr<TNimbDownload> download;
  std::unique_ptr<TImageBrowser> browser;
  // Owned by the browser; null until make() has run.
  TMVImageList* list = nullptr;
  std::vector<Shown> shown;
  uint16_t answer = mv::mrOk;
  // Counts over the whole test, across several browsers too, so tests compare it with an earlier
  // value or know that nothing was loaded before.
  int begins = 0;
  std::vector<int> progress;
};

TEST(ImageTypeTextTest, ContentTypeOrExtension) {
  struct Case {
    std::u16string type, url, text;
    bool fromType;
  } cases[] = {
      {u"image/jpeg", u"http://h/a.jpg", u"jpeg", true},
      {u"image/gif; charset=x", u"http://h/a.gif", u"gif", true},
      {u"IMAGE/PNG;", u"http://h/a", u"PNG", true},
      {u"image/x-icon", u"http://h/f.ico", u"x-icon", true},
      {u"application/octet-stream", u"http://h/a.bmp", u"BMP", false},
      {u"", u"http://h/dir/pic.Tiff", u"TIFF", false},
      {u"text/html", u"http://h/dir/", u"", false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a function that left the flag untouched
    // would fail.
    bool fromType = !c.fromType;
    EXPECT_EQ(ImageTypeText(c.type, c.url, &fromType), c.text) << mv::utf16ToUtf8(c.type);
    EXPECT_EQ(fromType, c.fromType) << mv::utf16ToUtf8(c.type);
  }
}

TEST(ImageFilterTest, EachSwitchedOnConditionMustHold) {
  struct Case {
    const char* name;
    // Each case starts from a default filter and switches on just the conditions it names.
    std::function<void(mv::TImageFilter&)> set;
    int32_t size;
    QSize picture;
    TImageKind kind;
    bool accepted;
  } cases[] = {
      {"no condition", [](mv::TImageFilter&) {}, 50000, {1, 1}, ikJpeg, true},
      {"9 KB below 10", [](mv::TImageFilter& f) { f.FileSizeSmaller = true; f.FileSizeSmallerValue = 10; },
       9 * 1024 + 1023, {10, 10}, ikPng, true},
      {"10 KB not below 10", [](mv::TImageFilter& f) { f.FileSizeSmaller = true; f.FileSizeSmallerValue = 10; },
       10 * 1024, {10, 10}, ikPng, false},
      {"larger", [](mv::TImageFilter& f) { f.FileSizeLarger = true; f.FileSizeLargerValue = 1; }, 2048, {1, 1},
       ikPng, true},
      {"width below", [](mv::TImageFilter& f) { f.FileWidthSmaller = true; f.FileWidthSmallerValue = 100; }, 1,
       {100, 10}, ikPng, false},
      {"height above", [](mv::TImageFilter& f) { f.FileHeightLarger = true; f.FileHeightLargerValue = 5; }, 1,
       {1, 6}, ikPng, true},
      {"newer", [](mv::TImageFilter& f) { f.ImageNewer = true; f.ImageNewerDate = 45000; }, 1, {1, 1}, ikPng, false},
      {"type outside the set",
       [](mv::TImageFilter& f) { f.AllImagesTypes = false; f.ImageTypes = 1u << ikGif; }, 1, {1, 1}, ikPng, false},
      {"type in the set",
       [](mv::TImageFilter& f) { f.AllImagesTypes = false; f.ImageTypes = 1u << ikGif; }, 1, {1, 1}, ikGif, true},
  };
  // The date passed is 45000 for each case, so the "newer" case with the same limit shows that an
  // equal date does not count as newer. Likewise a width of 100 is not below 100.
  for (const Case& c : cases) {
    mv::TImageFilter f;
    c.set(f);
    EXPECT_EQ(ImageFilterAccepts(f, c.size, 45000, c.picture, c.kind), c.accepted) << c.name;
  }
}

TEST(ImageThumbnailTest, SmallPictureCentredOrStretchedWithTypeLabel) {
  int argc = 1;
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  // Drawing the label text needs a running application object, and this test has no fixture to
  // provide one. Qt keeps references to argc and argv, so they are declared before it.
  QApplication app(argc, argv);
  QImage red(40, 30, QImage::Format_RGB32);
  red.fill(Qt::red);
  // With stretching off the picture keeps its 40 by 30 pixels: the left edge is (128 - 40) / 2 =
  // 44, and the top edge (96 - 30) / 2 = 33.
  const QImage kept = MakeImageThumbnail({128, 96}, 4, false, red, u"png");
  EXPECT_EQ(kept.pixelColor(64, 48), QColor(Qt::red));
  EXPECT_EQ(kept.pixelColor(44, 48), QColor(Qt::red));   // left edge of 40 centred: 44
  EXPECT_EQ(kept.pixelColor(43, 48), QColor(Qt::white));
  EXPECT_EQ(kept.pixelColor(10, 48), QColor(Qt::white));
  EXPECT_EQ(kept.pixelColor(0, 95), kThumbFrameColor);
  const QImage stretched = MakeImageThumbnail({128, 96}, 4, true, red, u"png");
  // 117 x 88 in the 120 x 88 inside the border: the height fills it, the aspect is kept.
  EXPECT_EQ(stretched.pixelColor(64, 4), QColor(Qt::red));
  // The scale is the smaller of 120 / 40 = 3 and 88 / 30 = 2.93. The picture therefore fills rows
  // 4 to 91, and about 5 columns stay free on each side.
  EXPECT_EQ(stretched.pixelColor(64, 91), QColor(Qt::red));
  EXPECT_EQ(stretched.pixelColor(64, 3), QColor(Qt::white));
  EXPECT_EQ(stretched.pixelColor(7, 48), QColor(Qt::red));
  EXPECT_EQ(stretched.pixelColor(4, 48), QColor(Qt::white));
  // The label box in the top right corner, with white text on the frame colour.
  int label = 0, text = 0;
  // Starts below row 0 and stops before column 127, so the frame line itself, drawn in the same
  // colour as the label, is not counted.
  for (int x = 100; x < 127; ++x)
    for (int y = 1; y < 8; ++y) {
      label += kept.pixelColor(x, y) == kThumbFrameColor;
      text += kept.pixelColor(x, y).lightness() > 200;
    }
  // Lower bounds rather than exact counts, since the drawn letters depend on the font.
  EXPECT_GT(label, 20);
  EXPECT_GT(text, 3);
  EXPECT_EQ(ImageProperties({640, 480}, u"jpeg", ikJpeg), u"640 X 480 jpeg (JPEG/JIFF Image)");
}

TEST_F(ImageListTest, FolderShowsItsImagesOfEveryFormatWithTypesAndProperties) {
  store("http://site/img/a.png", picture(40, 30, "PNG"), "image/png");
  store("http://site/img/b.jpg", picture(64, 48, "JPEG"), "image/jpeg");
  store("http://site/img/c.gif", picture(8, 8, "GIF"), "image/gif; charset=iso-8859-1");
  // The content type says nothing about a picture, so the type text falls back to the extension
  // and appears as "BMP".
  store("http://site/img/d.bmp", picture(5, 5, "BMP"), "application/octet-stream");
  // Three pages must stay out: one that is no image, one whose bytes do not decode despite its
  // image type, and one in a subfolder.
  store("http://site/img/page.html", "<html></html>", "text/html");
  store("http://site/img/broken.png", "not a picture", "image/png");
  store("http://site/img/sub/e.png", picture(4, 4, "PNG"), "image/png");
  make();
  show("http://site/img/");
  std::vector<std::string> got = captions();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a.png", "b.jpg", "c.gif", "d.bmp"}));
  std::map<std::string, std::string> props;
  for (int i = 0; i < list->Count(); ++i)
    props[list->ItemText(i, 0).toStdString()] = list->ItemText(i, 3).toStdString();
  EXPECT_EQ(props["a.png"], "40 X 30 png (Portable network graphic image)");
  EXPECT_EQ(props["b.jpg"], "64 X 48 jpeg (JPEG/JIFF Image)");
  EXPECT_EQ(props["c.gif"], "8 X 8 gif (CompuServe image)");
  EXPECT_EQ(props["d.bmp"], "5 X 5 BMP (Standard Windows bitmap image)");
  EXPECT_EQ(browser->InfoLoadLbl->text(), "  4 pictures");
  EXPECT_FALSE(browser->LoadProgress->isVisible());
  // Each item's link carries its URL; the first item is selected.
  EXPECT_EQ(mv::utf16ToUtf8(list->ItemURL(0)), "http://site/img/" + list->ItemText(0, 0).toStdString());
  EXPECT_EQ(list->SelectedRows(), std::vector<int>{0});
  EXPECT_FALSE(list->ItemThumbnail(0).isNull());
  // The size comes from the options that SetUp wrote, not from the list's initial 100 by 100.
  EXPECT_EQ(list->ItemThumbnail(0).size(), QSize(96, 96));

  // A single file is shown alone.
  show("http://site/img/sub/e.png");
  EXPECT_EQ(captions(), std::vector<std::string>{"e.png"});
}

TEST_F(ImageListTest, ProgressOnlyWhenTheWholePercentChangesAndLabelCountsPictures) {
  const std::string gif = picture(2, 2, "GIF");
  // With 200 pages each one is worth half a percent, so two in a row can share a whole percent and
  // must not be reported twice. Every fourth page is a picture, which makes 50.
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(1000 + i);
    if (i % 4 == 0)
      store("http://site/p/" + n + ".gif", gif, "image/gif");
    else
      store("http://site/p/" + n + ".html", "x", "text/html");
  }
  make();
  show("http://site/p/");
  EXPECT_EQ(list->Count(), 50);
  EXPECT_EQ(browser->InfoLoadLbl->text(), "  50 pictures");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), 0);
  // Strictly rising values prove that no percentage is repeated.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]) << i;
  EXPECT_LE(progress.back(), 100);
}

TEST_F(ImageListTest, FilterDropsImagesAndAnIndexOutsideTheListIsReset) {
  // The recorded sizes decide here: 9 KB passes the limit of 10, exactly 10 KB does not, and the
  // GIF passes with its 1 byte.
  store("http://site/f/nine.png", picture(3, 3, "PNG"), "image/png", 9 * 1024);
  store("http://site/f/ten.png", picture(3, 3, "PNG"), "image/png", 10 * 1024);
  store("http://site/f/pic.gif", picture(3, 3, "GIF"), "image/gif", 1);
  auto filter = std::make_unique<mv::TImageFilter>();
  filter->Name = u"small";
  filter->FileSizeSmaller = true;
  filter->FileSizeSmallerValue = 10;
  options->ImageViewer->ImageFilters.AddFilter(std::move(filter));
  auto types = std::make_unique<mv::TImageFilter>();
  types->Name = u"gif only";
  types->AllImagesTypes = false;
  types->ImageTypes = 1u << ikGif;
  options->ImageViewer->ImageFilters.AddFilter(std::move(types));
  make();
  // Dropping down the combo fills it from the options' filters; its row numbers are then the
  // filter indexes.
  browser->ImageFilterComboDropDown();
  ASSERT_EQ(browser->ImageFilterCombo->count(), 2);
  EXPECT_EQ(browser->ImageFilterCombo->itemText(1), "gif only");
  list->SetFolder(u"http://site/f/");
  list->SetActive(true);
  // Comes while the unfiltered load just begun is still running, so the change has to replace that
  // load, not wait for it.
  browser->ImageFilterComboChange(0);
  ASSERT_TRUE(pumpEventsUntil([this] { return !list->Busy(); }));
  std::vector<std::string> got = captions();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"nine.png", "pic.gif"}));
  browser->ImageFilterComboChange(1);
  ASSERT_TRUE(pumpEventsUntil([this] { return !list->Busy(); }));
  EXPECT_EQ(captions(), std::vector<std::string>{"pic.gif"});
  // The settings window reloads the list only when OK changed the options.
  const int loads = begins;
  bool changed = false;
  browser->ShowImageFilterSettings = [&](mv::TOptions& o, QWidget*) {
    EXPECT_EQ(&o, options.get());
    return changed;
  };
  browser->ImageFiltersBtn->trigger();
  // A load begins inside the click itself, so the counter can be checked without pumping events.
  EXPECT_EQ(begins, loads);
  changed = true;
  browser->ImageFiltersBtn->trigger();
  EXPECT_EQ(begins, loads + 1);
  ASSERT_TRUE(pumpEventsUntil([this] { return !list->Busy(); }));
  // Only indexes 0 and 1 exist. The load falls back to -1, no filter, and all three images appear.
  list->FFilterIndex = 7;
  list->Reload();
  ASSERT_TRUE(pumpEventsUntil([this] { return !list->Busy(); }));
  EXPECT_EQ(list->FFilterIndex, -1);
  EXPECT_EQ(list->Count(), 3);
}

TEST_F(ImageListTest, LeavingTheTabStopsTheLoadAndReturningToTheSameFolderDoesNotReload) {
  const std::string png = picture(600, 600, "PNG");  // slow enough to stop midway
  for (int i = 0; i < 150; ++i) store("http://site/many/" + std::to_string(i) + ".png", png, "image/png");
  make();
  list->SetFolder(u"http://site/many/");
  list->SetActive(true);
  EXPECT_TRUE(list->Busy());
  list->SetActive(false);
  // Stopping is finished when SetActive returns; no events have to run for Busy() to turn false.
  EXPECT_FALSE(list->Busy());
  const int shownAtStop = list->Count();
  EXPECT_LT(shownAtStop, 150);
  // The condition never holds, so this simply runs events for 150 ms. That is longer than the 100
  // ms batch period, giving a leftover batch time to show up.
  pumpEventsUntil([] { return false; }, 150ms);
  EXPECT_EQ(list->Count(), shownAtStop);  // nothing of the stopped load arrives later
  list->SetActive(true);
  EXPECT_FALSE(list->Busy());
  // The folder counts as loaded although its load was cut short, so coming back keeps the partial
  // list.
  EXPECT_EQ(begins, 1);
}

TEST_F(ImageListTest, FolderSwitchMidLoadNeverShowsAnImageOfTheOldFolder) {
  const std::string png = picture(600, 600, "PNG");  // slow enough to stop midway
  for (int i = 0; i < 200; ++i) store("http://site/old/" + std::to_string(i) + ".png", png, "image/png");
  for (int i = 0; i < 3; ++i) store("http://site/new/n" + std::to_string(i) + ".png", png, "image/png");
  make();
  list->SetFolder(u"http://site/old/");
  list->SetActive(true);
  // Waits until old images are really in the list. The switch must then both remove those and drop
  // the ones still on their way.
  ASSERT_TRUE(pumpEventsUntil([this] { return list->Count() > 0; }));
  ASSERT_TRUE(list->Busy());
  list->SetFolder(u"http://site/new/");
  ASSERT_TRUE(pumpEventsUntil([this] { return !list->Busy(); }));
  pumpEventsUntil([] { return false; }, 150ms);
  // Compared without sorting, so this also relies on the order in which the loader delivers the
  // pages.
  EXPECT_EQ(captions(), (std::vector<std::string>{"n0.png", "n1.png", "n2.png"}));
}

TEST_F(ImageListTest, TwoThousandImagesKeepTheWindowAnswering) {
  const std::string gif = picture(16, 16, "GIF");
  for (int i = 0; i < 2000; ++i) store("http://site/big/" + std::to_string(i) + ".gif", gif, "image/gif");
  make();
  browser->show();
  QElapsedTimer clock;
  qint64 last = 0, worst = 0;
  // Declared after the values its handler refers to, so it is destroyed before them.
  QTimer heartbeat;
  heartbeat.setInterval(10);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    // Measures how much later than its 10 ms a tick came: ticks at 50 and 75 give 15. Anything
    // that holds up the window's thread, such as inserting a large batch, shows up as a late tick.
    worst = std::max(worst, now - last - 10);
    last = now;
  });
  clock.start();
  heartbeat.start();
  show("http://site/big/");
  heartbeat.stop();
  EXPECT_EQ(list->Count(), 2000);
  // A frozen window, not a slow machine.
  EXPECT_LT(worst, 2000);
}

TEST_F(ImageListTest, SortByNameWithoutCaseThenBySizeAndBackAgain) {
  const std::string png = picture(3, 3, "PNG");
  store("http://site/s/b.png", png, "image/png", 300);
  store("http://site/s/A.png", png, "image/png", 200);
  store("http://site/s/c.png", png, "image/png", 100);
  make();
  show("http://site/s/");
  list->SortByColumn(0);
  EXPECT_EQ(captions(), (std::vector<std::string>{"A.png", "b.png", "c.png"}));
  // The same column again reverses the order; a different column starts ascending, even after a
  // descending sort.
  list->SortByColumn(0);
  EXPECT_EQ(captions(), (std::vector<std::string>{"c.png", "b.png", "A.png"}));
  list->SortByColumn(1);
  EXPECT_TRUE(list->Ascending());
  // The recorded sizes are 100 for c, 200 for A and 300 for b, though the stored bytes are equal.
  EXPECT_EQ(captions(), (std::vector<std::string>{"c.png", "A.png", "b.png"}));
  list->SortByColumn(2);  // no order of its own
  EXPECT_EQ(captions(), (std::vector<std::string>{"c.png", "A.png", "b.png"}));
}

TEST_F(ImageListTest, ViewStyleComesFromTheRegistryAndIsKept) {
  make();
  EXPECT_EQ(list->ViewStyle(), TMVImageList::vsThumbnails);  // no value yet
  list->SetViewStyle(TMVImageList::vsDetails);
  EXPECT_EQ(list->Pages->currentWidget(), list->DetailsView);
  // The value is read only after the browser is gone, so it has to have been stored by then at the
  // latest.
  browser.reset();
  EXPECT_EQ(registry->readDword(mv::RegistryHive::CurrentUser, "Software\\Mirravane", "ImageViewStyle"), 2u);
  make();
  EXPECT_EQ(list->ViewStyle(), TMVImageList::vsDetails);
  // Changing to or from thumbnails loads again.
  store("http://site/v/a.png", picture(3, 3, "PNG"), "image/png");
  show("http://site/v/");
  EXPECT_EQ(begins, 1);
  // Neither details nor list uses thumbnails, so the items already loaded can serve both. Going to
  // thumbnails needs pictures that only a load draws.
  list->SetViewStyle(TMVImageList::vsList);
  EXPECT_EQ(begins, 1);
  list->SetViewStyle(TMVImageList::vsThumbnails);
  ASSERT_TRUE(pumpEventsUntil([this] { return !list->Busy(); }));
  EXPECT_EQ(begins, 2);
  EXPECT_EQ(list->Pages->currentWidget(), list->ListView);
  EXPECT_EQ(list->ListView->iconSize(), QSize(96, 96));
}

TEST_F(ImageListTest, SelectionLoadsTheViewerAndMovesWalkTheList) {
  for (const char* n : {"a", "b", "c"}) store(std::string("http://site/m/") + n + ".png", picture(50, 20, "PNG"), "image/png");
  make();
  show("http://site/m/");
  // The load selects the first item, but the viewer follows later, after the select timer.
  ASSERT_TRUE(pumpEventsUntil([this] { return browser->FCurrentImage != nullptr; }));
  EXPECT_TRUE(browser->ImageViewer->HasImage());
  EXPECT_EQ(browser->ImageViewer->Image().size(), QSize(50, 20));
  EXPECT_TRUE(browser->SaveImgBtn->isEnabled());
  browser->LastImageBtnClick();
  EXPECT_EQ(list->SelectedRows(), std::vector<int>{2});
  browser->NextImageBtnClick();  // nothing after the last
  EXPECT_EQ(list->SelectedRows(), std::vector<int>{2});
  browser->PriorImageBtnClick();
  EXPECT_EQ(list->SelectedRows(), std::vector<int>{1});
  browser->FirstImageBtnClick();
  browser->PriorImageBtnClick();
  EXPECT_EQ(list->SelectedRows(), std::vector<int>{0});
  // The moves above change the selection at once; the viewer catches up with the last one only
  // after the timer.
  ASSERT_TRUE(pumpEventsUntil([this] { return browser->FCurrentImage == list->ItemLink(0); }));
  list->ListView->clearSelection();
  // An empty selection unloads the viewer immediately, without waiting for the timer, so no events
  // are pumped here.
  EXPECT_EQ(browser->FCurrentImage, nullptr);
  EXPECT_FALSE(browser->ImageViewer->HasImage());
  EXPECT_FALSE(browser->SaveImgBtn->isEnabled());
}

TEST(SafeImageFileNameTest, NamesThatAreNotPlainFilesBecomeNumberedImages) {
  struct Case {
    std::u16string url;
    std::string name;
  } cases[] = {
      {u"http://site/sv/a.png", "a.png"},   {u"http://site/sv/..", "image7"},
      {u"http://site/sv/.", "image7"},      {u"http://site/sv/.bashrc", "image7"},
      {u"http://site/sv/", "image7"},       {u"http://site/sv/x.png?y=1", "x.png"},
  };
  // The second argument is the number used when the URL yields no usable name: empty, made of dots
  // or starting with a dot. A query is cut off first.
  for (const Case& c : cases) EXPECT_EQ(TImageBrowser::SafeImageFileName(c.url, 7), c.name) << c.name;
}

TEST_F(ImageListTest, SavingSeveralImagesToAFolderReplacesFilesAndReportsFailures) {
  store("http://site/sv/a.png", picture(3, 3, "PNG"), "image/png");
  store("http://site/sv/b.gif", picture(4, 4, "GIF"), "image/gif");
  make();
  show("http://site/sv/");
  ASSERT_EQ(list->Count(), 2);
  const std::string out = dir / "out";
  std::filesystem::create_directories(out);
  // Existing files make the overwriting visible. The single message expected below also shows that
  // no question is asked for each file.
  std::ofstream(out + "/a.png") << "old";
  std::ofstream(out + "/b.gif") << "old";
  browser->AskFolder = [&] { return QString::fromStdString(out); };
  list->ListView->selectAll();
  browser->SaveSelImagesBtnClick(false);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Done");
  EXPECT_EQ(shown[0].text, "Mirravane saved selected images in the specified location");
  // The stored bytes are written unchanged, not decoded and encoded again, so the file equals the
  // original encoding.
  EXPECT_EQ(mv::test::readFile(out + "/a.png"), picture(3, 3, "PNG"));
  EXPECT_EQ(mv::test::readFile(out + "/b.gif"), picture(4, 4, "GIF"));

  // A destination that cannot be written is reported, not "Done".
  shown.clear();
  // A plain file in place of the folder makes each write fail whatever rights the test runs with.
  std::ofstream(dir / "notafolder") << "x";
  browser->AskFolder = [&] { return QString::fromStdString(dir / "notafolder"); };
  browser->SaveSelImagesBtnClick(true);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Write Error");
  EXPECT_EQ(shown[0].type, mv::mtError);
  // A cancelled folder dialog saves and shows nothing; one selected image is saved as the current one.
  shown.clear();
  browser->AskFolder = [] { return QString(); };
  browser->SaveSelImagesBtnClick(true);
  EXPECT_TRUE(shown.empty());
  int asked = 0;
  // Counts the call and returns false, as a cancelled dialog would.
  browser->AskSaveFileName = [&](const QString&, QString&) { return ++asked, false; };
  list->SelectItem(1);
  ASSERT_TRUE(pumpEventsUntil([this] { return browser->ImageViewer->HasImage(); }));
  browser->SaveSelImagesBtnClick(false);
  EXPECT_EQ(asked, 1);
}

TEST_F(ImageListTest, SavingTheCurrentImageAsksForAnExtensionAndBeforeReplacing) {
  store("http://site/c/a.png", picture(7, 5, "PNG"), "image/png");
  make();
  show("http://site/c/");
  ASSERT_TRUE(pumpEventsUntil([this] { return browser->ImageViewer->HasImage(); }));
  QString name;
  // Refers to name instead of copying it, so each step below sets the file to be chosen just
  // before its click.
  browser->AskSaveFileName = [&](const QString& filter, QString& chosen) {
    EXPECT_TRUE(filter.startsWith("All (")) << filter.toStdString();
    EXPECT_TRUE(filter.contains("Portable Network Graphic (*.png)"));
    EXPECT_FALSE(filter.contains("*.emf"));  // nothing here writes metafiles
    chosen = name;
    return true;
  };
  name = QString::fromStdString(dir / "noext");
  browser->SaveImgBtnClick();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "An extension must be specifed to indicate\r the file format.");
  EXPECT_EQ(shown[0].type, mv::mtConfirmation);
  EXPECT_FALSE(std::filesystem::exists(dir / "noext"));

  shown.clear();
  // The extension decides the format: a stored PNG is saved here under a bitmap name and still has
  // to read back as 7 by 5.
  name = QString::fromStdString(dir / "pic.bmp");
  browser->SaveImgBtnClick();
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(QImage(name).size(), QSize(7, 5));

  std::ofstream(dir / "keep.png") << "keep";
  name = QString::fromStdString(dir / "keep.png");
  // Declining must leave the file's old text in place; the same click with mrYes then replaces it.
  answer = mv::mrNo;
  browser->SaveImgBtnClick();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "File " + (dir / "keep.png") + " exists.\r Overwrite ?");
  EXPECT_EQ(mv::test::readFile(dir / "keep.png"), "keep");
  answer = mv::mrYes;
  browser->SaveImgBtnClick();
  EXPECT_EQ(QImage(name).size(), QSize(7, 5));

  shown.clear();
  // The parent folders do not exist, so the file cannot be opened and the failure is reported in a
  // message.
  name = QString::fromStdString(dir / "missing/dir/x.png");
  browser->SaveImgBtnClick();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Write Error");
}

TEST_F(ImageListTest, WallpaperIsWrittenAsBitmapAndHandedOnWithItsStyle) {
  store("http://site/w/a.jpg", picture(12, 9, "JPEG"), "image/jpeg");
  make();
  show("http://site/w/");
  ASSERT_TRUE(pumpEventsUntil([this] { return browser->FCurrentImage != nullptr; }));
  // Nothing in the test creates this folder, so the browser has to make it before writing the
  // bitmap.
  browser->WallpaperFolder = dir / "data/Mirravane";
  std::string file;
  int style = -1;
  browser->SetWallpaper = [&](const std::string& f, int s) {
    file = f;
    style = s;
  };
  browser->WallCenteredBtn->trigger();
  EXPECT_EQ(file, dir / "data/Mirravane/Mirravane Wallpaper.bmp");
  EXPECT_EQ(style, 1);
  EXPECT_EQ(QImage(QString::fromStdString(file)).size(), QSize(12, 9));
  // A failing desktop call must end as a message with the exception's text and not escape from the
  // click.
  browser->SetWallpaper = [](const std::string&, int) { throw Exception("no desktop"); };
  browser->WallPaperBtnClick(0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "no desktop");
}

TEST_F(ImageListTest, TheProjectWindowShowsImagesWhileItsTabIsVisibleAndStopsTheLoaderWhenItCloses) {
  const std::string png = picture(600, 600, "PNG");
  TWWWDocFormEnvironment e;
  // The port range depends on the process number, so that test programs running side by side
  // seldom meet: process 12345 gets 42345 to 44345.
  e.Server.FirstPort = 30000 + int(getpid() % 20000);
  e.Server.LastPort = e.Server.FirstPort + 2000;
  e.Server.AdapterPresent = [] { return true; };
  e.MakeAutoSaveTimer = [] { return std::make_unique<mv::test::NullTimer>(); };
  e.AttachDocument = false;
  e.ControlsFile = dir / "config/controls.dat";
  TNimbTemplates templates;
  auto form = std::make_unique<TWWWDocForm>(*options, templates, nullptr, e);
  mv::TNimbDocument& projectDoc = form->NimbDocument();
  // The project window has its own document, so the fixture's store(), which writes to doc, cannot
  // be used.
  auto storeIn = [&](const std::string& url) {
    mv::TFileContentInfo record;
    record.URL = url;
    record.Content = png;
    record.ContentType = "image/png";
    record.State = lsReady;
    mv::TWorkFolder(projectDoc.Folder()).WriteRecord(mv::StorageNameOf(mv::ansiToUtf16(url)), record);
  };
  for (int i = 0; i < 100; ++i) storeIn("http://site/w/" + std::to_string(i) + ".png");
  TMVImageList* images = form->MVImageList;
  ASSERT_NE(images, nullptr);
  images->SetFolder(u"http://site/w/");
  EXPECT_FALSE(images->Busy());  // the tab is not shown
  form->BrowseTabContainer->setCurrentWidget(form->ImageBrowser);
  EXPECT_TRUE(images->Active());
  EXPECT_TRUE(images->Busy());
  form->BrowseTabContainer->setCurrentIndex(0);
  EXPECT_FALSE(images->Active());
  EXPECT_FALSE(images->Busy());
  form->BrowseTabContainer->setCurrentWidget(form->ImageBrowser);
  // Returning to the tab does not load the same folder again, so the refresh button starts a new
  // load that is still running when the window closes.
  form->ImageBrowser->RefreshBtn->trigger();
  EXPECT_TRUE(images->Busy());
  form.reset();  // mid-load: the loader is joined before the document goes
}

TEST_F(ImageListTest, Screenshot) {
  const char* colours[] = {"red", "green", "blue", "orange", "purple", "teal"};
  int i = 0;
  for (const char* c : colours) {
    // The index picks format, extension and content type together by its remainder by 3, so the
    // three always agree; widths run from 60 to 160.
    const char* format = i % 3 == 0 ? "PNG" : i % 3 == 1 ? "JPEG" : "GIF";
    store(std::string("http://site/shot/") + c + (i % 3 == 0 ? ".png" : i % 3 == 1 ? ".jpg" : ".gif"),
          picture(60 + 20 * i, 40 + 10 * (i % 2), format, QColor(c)),
          std::string("image/") + (i % 3 == 0 ? "png" : i % 3 == 1 ? "jpeg" : "gif"));
    ++i;
  }
  make();
  browser->show();
  show("http://site/shot/");
  ASSERT_TRUE(pumpEventsUntil([this] { return browser->ImageViewer->HasImage(); }));
  // Lets pending layout and paint events finish before the window is captured.
  QCoreApplication::processEvents();
  // The picture goes to the test's own folder and reads back whole.
  const std::string shot = dir / "image_browser.png";
  EXPECT_TRUE(browser->grab().save(QString::fromStdString(shot)));
  EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull());
}

}  // namespace
