/*
 * Checks the filter summary, the date text inside it, and how the image browser's settings look in
 * the saved file and after another load. The first two tests work on plain values. The other two
 * go through the options fixture: they change a loaded object, save it, read the raw keys and then
 * compare a newly loaded object. Both checks are needed, since a key misspelled alike in loading
 * and saving would survive a pure round trip.
 */
#include "options/image_viewer.h"

#include <gtest/gtest.h>

#include "options/date_time_text.h"
#include "options/options_test_fixture.h"

using namespace mv;
using namespace mv::test;

namespace {

const char kAll[] = "<br><b>Image file types: </b>All supported types";

// One table row: set changes a newly constructed filter, expected is the whole summary, and name
// identifies the row when it fails.
struct DescriptionCase {
  const char* name;
  std::function<void(TImageFilter&)> set;
  std::string expected;
};

}  // namespace

TEST(ImageFilter, GetDescription) {
  EnvGuard c("LC_ALL", "C");  // dates as "mm/dd/yy hh:mm:ss"
  const std::string all = kAll;
  const DescriptionCase cases[] = {
      {"new filter", [](TImageFilter&) {}, "<b>Name: </b>" + all},
      {"only the lower size",
       [](TImageFilter& f) {
         f.Name = u"Big";
         f.FileSizeLarger = true;
         f.FileSizeLargerValue = 500;
         f.FileSizeSmallerValue = 7;  // not used
       },
       "<b>Name: </b>Big" + all + "<br><b>File size:</b> Greater than 500 Kb"},
      {"only the upper height",
       [](TImageFilter& f) {
         f.FileHeightSmaller = true;
         f.FileHeightSmallerValue = 100;
       },
       "<b>Name: </b>" + all + "<br><b>File Image size:</b><br>  <b>Height :</b> Smaller than 100 px"},
      {"selected types, both sizes",
       [](TImageFilter& f) {
         // U+00E9 must come out as the single byte \xe9, which shows that the name is converted to
         // 8-bit text and not to UTF-8.
         f.Name = u"Mixed \u00e9";
         f.AllImagesTypes = false;
         f.FileSizeSmaller = f.FileSizeLarger = true;
         f.FileSizeSmallerValue = 20;
         // A negative limit is printed as it stands; the summary does not clamp it.
         f.FileSizeLargerValue = -3;
       },
       "<b>Name: </b>Mixed \xe9<br><b>Image file types: </b>Selected types"
       "<br><b>File size:</b> Greater than -3 Kb Smaller than 20 Kb"},
      {"every limit",
       [](TImageFilter& f) {
         f.FileWidthSmaller = f.FileWidthLarger = f.FileHeightSmaller = f.FileHeightLarger = true;
         f.FileWidthSmallerValue = 800;
         f.FileWidthLargerValue = 10;
         f.FileHeightSmallerValue = 600;
         f.FileHeightLargerValue = 20;
         f.ImageNewer = f.ImageOlder = true;
         // At midnight the time is left out of the text, so this date gives "02/29/24", while the
         // one below shows its time as well.
         f.ImageNewerDate = EncodeDateTime(2024, 2, 29, 0, 0, 0);
         f.ImageOlderDate = EncodeDateTime(2026, 12, 13, 14, 5, 9);
       },
       "<b>Name: </b>" + all +
           "<br><b>File Image size:</b><br>  <b>Width :</b> Greater than 10 px Smaller than 800 px"
           "<br>  <b>Height :</b> Greater than 20 px Smaller than 600 px"
           "<br><b>Image date:</b> Newer than 02/29/24 Older than 12/13/26 14:05:09"},
      {"only the width, only the older date",
       [](TImageFilter& f) {
         f.FileWidthLarger = true;
         f.FileWidthLargerValue = 64;
         f.ImageOlder = true;
         // One second past midnight is enough to bring the time back into the text.
         f.ImageOlderDate = EncodeDateTime(2001, 1, 2, 0, 0, 1);
       },
       "<b>Name: </b>" + all + "<br><b>File Image size:</b><br>  <b>Width :</b> Greater than 64 px"
                               "<br><b>Image date:</b> Older than 01/02/01 00:00:01"},
  };
  for (const auto& c : cases) {
    // A new filter for each row keeps the settings of one row out of the next.
    TImageFilter f;
    c.set(f);
    EXPECT_EQ(f.GetDescription(), c.expected) << c.name;
  }
}

TEST(ImageFilter, DateTextFollowsTheUsersFormat) {
  const TDateTime t = EncodeDateTime(2026, 3, 4, 5, 6, 7);
  {
    EnvGuard c("LC_ALL", "C");
    EXPECT_EQ(DateTimeToText(t), "03/04/26 05:06:07");
    EXPECT_EQ(DateTimeToText(EncodeDateTime(2026, 3, 4, 0, 0, 0)), "03/04/26");
  }
  // What is shown reads back as the same time on the same machine.
  TDateTime back = 0;
  // The guard's scope has ended, so this part runs under the environment's own locale and compares
  // no fixed text. A failed parse stops the test here, because back would hold nothing worth
  // comparing.
  ASSERT_TRUE(ParseConfigDateTime(DateTimeToText(t), back));
  // Putting the time together again from its parts may round differently in the last bits, which
  // this comparison tolerates.
  EXPECT_DOUBLE_EQ(back, t);
}

class ImageViewerTest : public TempOptionsTest {};

// In the file a filter is known only by its position, so reordering has to move its values to
// another section. The test saves three filters, swaps the first two, deletes the third and saves
// again.
TEST_F(ImageViewerTest, ExchangeReordersTheSavedSections) {
  auto o = loaded();
  TViewerImageFilters& filters = o->ImageViewer->ImageFilters;
  filters.Add()->Name = u"first";
  filters.Add()->Name = u"second";
  filters.Add()->Name = u"third";
  // Marks "second", so that the checks can see a filter's limits travel along with its name.
  filters.GetItem(1)->FileSizeLarger = true;
  o->Save();
  EXPECT_EQ(saved().readString("FImageViewerFImageFilters0", "Name", ""), "first");

  filters.Exchange(0, 1);
  // Index 2 is still "third" here, as the exchange touched only 0 and 1.
  filters.Delete(2);
  o->Save();
  MemIni ini = saved();
  EXPECT_EQ(ini.readString("FImageViewerFImageFilters", "Count", ""), "2");
  EXPECT_EQ(ini.readString("FImageViewerFImageFilters0", "Name", ""), "second");
  EXPECT_EQ(ini.readString("FImageViewerFImageFilters0", "FileSizeLarger", ""), "1");
  EXPECT_EQ(ini.readString("FImageViewerFImageFilters1", "Name", ""), "first");
  // The first save put "1" into this section, so the "0" proves that a switched-off flag is
  // written out and not skipped.
  EXPECT_EQ(ini.readString("FImageViewerFImageFilters1", "FileSizeLarger", ""), "0");
  EXPECT_EQ(ini.readString("FImageViewerFImageFilters2", "Name", ""), "third");  // left beyond Count

  auto again = loaded();
  const TViewerImageFilters& read = again->ImageViewer->ImageFilters;
  // Stops the test on a wrong count, since the lines below reach for both filters.
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.GetItem(0)->Name, u"second");
  EXPECT_TRUE(read.GetItem(0)->FileSizeLarger);
  EXPECT_EQ(read.GetItem(1)->Name, u"first");
}

TEST_F(ImageViewerTest, ThumbnailAndSlideShowSettingsRoundTrip) {
  {
    auto fresh = make();  // nothing read yet: all 0
    EXPECT_EQ(fresh->ImageViewer->Thumbnails.Width, 0);
    EXPECT_EQ(fresh->ImageViewer->SlideShow.Delay, 0);
  }
  auto o = loaded();
  TViewerThumnails& th = o->ImageViewer->Thumbnails;
  TViewerSlideShow& ss = o->ImageViewer->SlideShow;
  // These numbers come from the defaults in LoadFromIni, as the constructed objects hold zeros.
  EXPECT_EQ(th.Width, 128);
  EXPECT_EQ(th.Height, 96);
  EXPECT_EQ(th.ThumbBorder, 5);
  EXPECT_FALSE(th.StretchSmall);
  EXPECT_EQ(th.DisplayInfo, (1u << DISize) | (1u << DIDimension) | (1u << DIDate));
  EXPECT_EQ(ss.Sequence, SSForward);
  EXPECT_TRUE(ss.AutoRepeat);
  EXPECT_EQ(ss.Delay, 5000);
  EXPECT_TRUE(ss.DelayTip);

  // The new values all differ from the defaults, so a setting that was not saved or not read back
  // would show.
  th.Width = 200;
  th.Height = 150;
  th.ThumbBorder = 0;
  th.StretchSmall = true;
  th.DisplayInfo = 1u << DIDate;
  ss.Sequence = SSRandom;
  ss.AutoRepeat = false;
  ss.Delay = 1500;
  ss.DelayTip = false;
  o->Save();

  using Values = std::vector<std::pair<std::string, std::string>>;
  MemIni ini = saved();
  // Compares names, values and order at once, so an added, dropped or renamed key fails too.
  EXPECT_EQ(ini.sectionValues("FImageViewerFThumbnail"),
            (Values{{"FWidth", "200"},
                    {"FHeight", "150"},
                    {"FBorder", "0"},
                    {"FStretchSmall", "1"},
                    {"DISize", "0"},
                    {"DIDimension", "0"},
                    {"DIDate", "1"}}));
  EXPECT_EQ(ini.sectionValues("FImageViewerFSlideShow"),
            (Values{{"FRepeat", "0"}, {"FDelay", "1500"}, {"FDelayTip", "0"}, {"FSequence", "2"}}));

  auto again = loaded();
  const TViewerThumnails& th2 = again->ImageViewer->Thumbnails;
  const TViewerSlideShow& ss2 = again->ImageViewer->SlideShow;
  // The border of 0 also shows that a stored zero is not mistaken for a missing value, which would
  // read as 5.
  EXPECT_EQ(std::make_tuple(th2.Width, th2.Height, th2.ThumbBorder, th2.StretchSmall, th2.DisplayInfo),
            std::make_tuple(200, 150, 0, true, static_cast<TThumbDisplayInfos>(1u << DIDate)));
  EXPECT_EQ(std::make_tuple(ss2.Sequence, ss2.AutoRepeat, ss2.Delay, ss2.DelayTip),
            std::make_tuple(SSRandom, false, 1500, false));
}
