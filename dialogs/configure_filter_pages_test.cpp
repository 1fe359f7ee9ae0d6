// The file-filter, tags and URL-filter pages of the properties dialog driven
// through their widgets.

#include "dialogs/configure_filter_pages.h"

#include <QLabel>

#include "dialogs/configure_form_test_support.h"

namespace {

using namespace mv::test;

// Folds the balloon into one "Header|Text" string so a test can compare both labels at once. It
// gives an empty string when there is no balloon, and a missing label leaves its half blank, as in
// "|text".
QString balloonText() {
  QWidget* b = mv::dlg::missingFieldBalloon();
  if (!b) return {};
  auto* header = b->findChild<QLabel*>("Header");
  auto* text = b->findChild<QLabel*>("Text");
  return (header ? header->text() : QString()) + "|" + (text ? text->text() : QString());
}

// --- File filters ---

struct EnablingCase {
  const char* name;
  bool download;
  // The first four values after the name are inputs: the first three go into the audio filter
  // before the dialog opens, the row choice is made on the open page.
  TFileFiltersSize sizes;
  bool minChecked;
  bool rowSelected;
  // Expected: location, size checks, min spin, max spin, list and Add, Change and Remove.
  bool location, sizeChecks, minSpin, maxSpin, list, change;
};

// Joins the dialog fixture to the parameter source, so each case has its own settings() and open()
// as well as GetParam().
class FilterPageEnabling : public ConfigureFormTest, public ::testing::WithParamInterface<EnablingCase> {};

// The settings must be set before open(), because the dialog reads them while it is being
// constructed. The widgets are then checked as filled, without any click on the size controls.
TEST_P(FilterPageEnabling, FollowsThePanelTheSizeChoiceAndTheSizeBoxes) {
  const EnablingCase& c = GetParam();
  auto& f = settings().FilterAudioFiles;
  f.SetDownload(c.download);
  f.SetFileSizeUsage(c.sizes);
  // 12 and 34 differ so that a swap of minimum and maximum would show up in the values read back
  // after OK.
  f.SetFileMinSize({12, c.minChecked});
  f.SetFileMaxSize({34, false});
  open();
  FileFilterPage& page = filter(TConfigureForm::Audio);
  // Selecting row 0 relies on the audio filter already holding at least one extension, since the
  // test adds none. Without a current row, Change and Remove are expected to stay disabled.
  if (c.rowSelected) page.ExtListBox->setCurrentRow(0);
  // The location column also stands for the size choice and the extension choice, because all
  // three are expected to depend on the download flag alone.
  EXPECT_EQ(page.Location->isEnabled(), c.location);
  EXPECT_EQ(page.LoadAllSizes->isEnabled(), c.location);
  EXPECT_EQ(page.SelectedFilesExt->isEnabled(), c.location);
  EXPECT_EQ(page.MinSizeCheck->isEnabled(), c.sizeChecks);
  EXPECT_EQ(page.MaxSizeCheck->isEnabled(), c.sizeChecks);
  EXPECT_EQ(page.MinSizeSpin->isEnabled(), c.minSpin);
  EXPECT_EQ(page.MaxSizeSpin->isEnabled(), c.maxSpin);
  EXPECT_EQ(page.ExtListBox->isEnabled(), c.list);
  EXPECT_EQ(page.Edit->isEnabled(), c.list);
  EXPECT_EQ(page.Add->isEnabled(), c.list);
  EXPECT_EQ(page.Change->isEnabled(), c.change);
  EXPECT_EQ(page.Rem->isEnabled(), c.change);
  // Whatever is disabled, OK writes the page as it stands.
  form->OkBtn->click();
  // Disabled controls must keep their values: in the NotDownloaded case the minimum still comes
  // back as 12 and ticked, although its spin box was disabled throughout.
  EXPECT_EQ(f.FileMinSize(), (TNimbFileSize{12, c.minChecked}));
  EXPECT_EQ(f.FileMaxSize(), (TNimbFileSize{34, false}));
  EXPECT_EQ(f.FileSizeUsage(), c.sizes);
  EXPECT_EQ(f.Download(), c.download);
}

// The cases differ in which condition blocks a control. AllSizes has the minimum ticked, yet its
// spin box is off because the size choice rules it out. SelectedNoMin enables the two size checks
// but no spin box, as neither is ticked. NotDownloaded has both a ticked minimum and a selected
// row, and still expects every column to be false.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterPageEnabling,
    ::testing::Values(EnablingCase{"AllSizes", true, ffsAll, true, false, true, false, false, false, true, false},
                      EnablingCase{"SelectedSizes", true, ffsSelected, true, false, true, true, true, false, true, false},
                      EnablingCase{"SelectedNoMin", true, ffsSelected, false, true, true, true, false, false, true, true},
                      EnablingCase{"NotDownloaded", false, ffsSelected, true, true, false, false, false, false, false,
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the live path, where clicks rather than the fill change the enabled state. Going back to
// "all sizes" must disable the minimum without losing its tick.
TEST_F(ConfigureFormTest, SizeClicksEnableTheSizeControls) {
  settings().FilterImagesFiles.SetFileSizeUsage(ffsAll);
  open();
  FileFilterPage& page = filter(TConfigureForm::Images);
  page.LoadOnlySelected->click();
  EXPECT_TRUE(page.MinSizeCheck->isEnabled());
  EXPECT_FALSE(page.MinSizeSpin->isEnabled());
  page.MinSizeCheck->click();
  EXPECT_TRUE(page.MinSizeSpin->isEnabled());
  page.LoadAllSizes->click();
  EXPECT_FALSE(page.MinSizeCheck->isEnabled());
  EXPECT_FALSE(page.MinSizeSpin->isEnabled());
  // Disabling a widget blocks user input, not setValue, so the 55 lands in the disabled spin box.
  // OK then has to store it together with the tick made earlier, giving {55, true} under ffsAll.
  page.MinSizeSpin->setValue(55);
  form->OkBtn->click();
  EXPECT_EQ(settings().FilterImagesFiles.FileMinSize(), (TNimbFileSize{55, true}));
  EXPECT_EQ(settings().FilterImagesFiles.FileSizeUsage(), ffsAll);
}

// Follows one list through add, change and refusal, then checks the rows as stored. The page is
// expected to keep the leading dot, the case and duplicates exactly as typed.
TEST_F(ConfigureFormTest, ExtensionListsTakeTextAsTypedAndWriteEveryRow) {
  checkStrings(list(), {{"gif", true}, {"png", false}});
  settings().FilterImagesFiles.SetFileExtensions(list());
  open();
  FileFilterPage& page = filter(TConfigureForm::Images);
  // A fatal check, because item(1) on a shorter list returns null and the next line would
  // dereference it.
  ASSERT_EQ(page.ExtListBox->count(), 2);
  EXPECT_EQ(page.ExtListBox->item(1)->checkState(), Qt::Unchecked);

  page.Add->click();  // empty edit
  EXPECT_EQ(balloonText(), "Missing field|The file extension can't be blank !");
  EXPECT_EQ(page.ExtListBox->count(), 2);

  page.Edit->setText(".JPG");
  page.Add->click();
  // The text has to be entered again since a successful Add empties the edit. The second identical
  // entry makes a fourth row instead of being dropped.
  page.Edit->setText(".JPG");
  page.Add->click();
  EXPECT_EQ(page.ExtListBox->count(), 4);
  EXPECT_TRUE(page.Edit->text().isEmpty());
  EXPECT_FALSE(page.Change->isEnabled());

  // Selecting a row copies its text into the edit, which is what lets Change act as a rename of
  // the current row.
  page.ExtListBox->setCurrentRow(1);
  EXPECT_EQ(page.Edit->text(), "png");
  EXPECT_TRUE(page.Change->isEnabled());
  page.Edit->setText("apng");
  // Change replaces the text alone: the row stays unticked and stays current, so it is stored as
  // "apng-" in its old position.
  page.Change->click();
  EXPECT_EQ(page.ExtListBox->item(1)->text(), "apng");
  EXPECT_EQ(page.ExtListBox->item(1)->checkState(), Qt::Unchecked);
  EXPECT_EQ(page.ExtListBox->currentRow(), 1);
  // A blank edit is refused by Change just as by Add, and the row keeps its former text.
  page.Edit->clear();
  page.Change->click();
  EXPECT_EQ(balloonText(), "Missing field|The file extension can't be blank !");
  EXPECT_EQ(page.ExtListBox->item(1)->text(), "apng");

  form->OkBtn->click();
  TCheckStrings written;
  settings().FilterImagesFiles.GetFileExtensions(written);
  // The helper writes a ticked row with a trailing + and an unticked one with a trailing -. Rows
  // that Add created therefore start ticked, and the order is that of the list.
  EXPECT_EQ(values(written), (std::vector<std::string>{"gif+", "apng-", ".JPG+", ".JPG+"}));
}

TEST_F(ConfigureFormTest, RemovingTheLastRowLeavesAnEmptyListWritten) {
  checkStrings(list(), {{"zip", true}});
  settings().FilterArchiveFiles.SetFileExtensions(list());
  // The download flag must be on, because click() on a disabled button does nothing and Remove
  // would leave the row in place.
  settings().FilterArchiveFiles.SetDownload(true);
  open();
  FileFilterPage& page = filter(TConfigureForm::Archive);
  page.ExtListBox->setCurrentRow(0);
  page.Rem->click();
  EXPECT_EQ(page.ExtListBox->count(), 0);
  EXPECT_FALSE(page.Change->isEnabled());
  EXPECT_FALSE(page.Rem->isEnabled());
  form->OkBtn->click();
  // Reading into a fresh list shows that the empty list really replaced the stored "zip" entry.
  TCheckStrings written;
  settings().FilterArchiveFiles.GetFileExtensions(written);
  EXPECT_EQ(written.Count(), 0);
}

TEST_F(ConfigureFormTest, EachFilterPageWritesOnlyItsOwnFilter) {
  open();
  FileFilterPage& page = filter(TConfigureForm::Video);
  // Index 2 of the location box has to be stored as fflAySite, so the order of its entries is tied
  // to the enumeration.
  page.Location->setCurrentIndex(2);
  page.SelectedFilesExt->setChecked(true);
  form->OkBtn->click();
  EXPECT_EQ(settings().FilterVideoFiles.FileLocation(), fflAySite);
  EXPECT_EQ(settings().FilterVideoFiles.FileExtensionsUsage(), ffeSelected);
  // These filters were not touched before OK, so they must still hold ffeAll, the value the
  // settings start with.
  for (const TNimbFileFilters* f : {&settings().FilterArchiveFiles, &settings().FilterAudioFiles,
                                    &settings().FilterTextFiles})
    EXPECT_EQ(f->FileExtensionsUsage(), ffeAll);
}

// --- Tags ---

TEST_F(ConfigureFormTest, TagRowsWriteTheKindTheirCaptionNames) {
  // Only eptTR is preset, so a row linked to the wrong kind shows up at once as a tick on a row
  // other than 23.
  TNimbTagSensibility tags;
  tags.include(eptTR);
  settings().TagsRecognition.SetTagsSensibility(tags);
  open();
  QListWidget* rows = form->Tags->TagsListView;
  ASSERT_EQ(rows->count(), 24);
  EXPECT_EQ(rows->item(22)->text(), "TH");
  EXPECT_EQ(rows->item(23)->text(), "TR");
  EXPECT_EQ(rows->item(22)->checkState(), Qt::Unchecked);
  EXPECT_EQ(rows->item(23)->checkState(), Qt::Checked);
  rows->item(22)->setCheckState(Qt::Checked);
  rows->item(0)->setCheckState(Qt::Checked);
  form->OkBtn->click();
  TNimbTagSensibility expected;
  // Rows 0 and 22 were ticked by hand and 23 came from the settings. They must come back as
  // anchor, TH and TR, which ties the row positions to the kinds.
  for (auto k : {eptAnchor, eptTH, eptTR}) expected.include(k);
  EXPECT_EQ(settings().TagsRecognition.TagsSensibility(), expected);
}

// Starts from full sets, then stores them through a page with fewer boxes. A member without a box
// is dropped on OK: eptUnknown goes, while eptRedirect has a row and stays.
TEST_F(ConfigureFormTest, TagSetsLoseTheKindsAndTypesThePageCannotShow) {
  settings().TagsRecognition.SetTagsSensibility(TNimbTagSensibility::all());
  settings().TagsRecognition.SetRecognition(TNimbRecognition::all());
  settings().TagsRecognition.SetRecognitionMode(erAggresive);
  open();
  EXPECT_TRUE(form->Tags->TagsAgresiveMode->isChecked());
  EXPECT_TRUE(form->Tags->TagsCSS->isChecked());
  EXPECT_TRUE(form->Tags->TagsJava->isChecked());
  form->Tags->TagsBasicMode->setChecked(true);
  form->OkBtn->click();
  EXPECT_FALSE(settings().TagsRecognition.TagsSensibility().contains(eptUnknown));
  EXPECT_TRUE(settings().TagsRecognition.TagsSensibility().contains(eptRedirect));
  // Of the full recognition set only Java and CSS remain, the two types whose boxes were checked
  // above.
  TNimbRecognition expected;
  expected.include(ertJava);
  expected.include(ertCSS);
  EXPECT_EQ(settings().TagsRecognition.Recognition(), expected);
  EXPECT_EQ(settings().TagsRecognition.RecognitionMode(), erBasic);
}

// --- URL filters ---

struct ModeCase {
  const char* name;
  // Runs before the dialog is built, while the page, choose and written callbacks need the open
  // dialog or its result.
  std::function<void(mv::ProjectSettings&)> set;
  std::function<mv::dlg::RulePage*(TConfigureForm&)> page;
  // An object name, looked up with findChild below. A renamed radio button makes the lookup return
  // null and the case fail there.
  const char* button;  // selected after filling
  bool keywordsUsable;
  std::function<void(TConfigureForm&)> choose;  // another mode
  std::function<bool(const mv::ProjectSettings&)> written;
};

class RuleModes : public ConfigureFormTest, public ::testing::WithParamInterface<ModeCase> {};

// Each case goes one full round: preset a mode, check that the fill selected its button, choose
// another mode, press OK and test the stored rules.
TEST_P(RuleModes, FillSelectAndWriteBack) {
  const ModeCase& c = GetParam();
  c.set(settings());
  open();
  mv::dlg::RulePage* page = c.page(*form);
  auto* selected = page->findChild<QRadioButton*>(c.button);
  ASSERT_NE(selected, nullptr);
  EXPECT_TRUE(selected->isChecked());
  EXPECT_EQ(page->Keywords->isEnabled(), c.keywordsUsable);
  c.choose(*form);
  form->OkBtn->click();
  EXPECT_TRUE(c.written(settings()));
}

// These three accessors give the table a plain function for its page column, called once the
// dialog exists.
RulePage* serverPage(TConfigureForm& f) { return f.ServerPage; }
RulePage* folderPage(TConfigureForm& f) { return f.FolderPage; }
RulePage* filePage(TConfigureForm& f) { return f.FilePage; }

// The boolean after the button name says whether keywords can be used. It is true in both server
// modes, but for folders and files only in the custom mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleModes,
    ::testing::Values(
        ModeCase{"ServerStarting", [](auto& s) { s.ServerRules.SetServerRules(esrStartingProtocol); }, serverPage,
                 "US_OnlyStarting", true, [](auto& f) { f.ServerPage->StartingAnd->setChecked(true); },
                 [](const auto& s) { return s.ServerRules.ServerRules() == esrStartingProtocolAnd; }},
        ModeCase{"ServerAnd",
                 [](auto& s) {
                   // FTP is preset and later left alone, so the final check can tell a kept flag
                   // from the newly ticked HTTP and the untouched HTTPS.
                   s.ServerRules.SetServerRules(esrStartingProtocolAnd);
                   s.ServerRules.SetFTP(true);
                 },
                 serverPage, "US_StartingAnd", true,
                 [](auto& f) {
                   f.ServerPage->All->setChecked(true);
                   f.ServerPage->HTTP->setChecked(true);
                   f.ServerPage->FollowApropiateDomains->setChecked(true);
                 },
                 [](const auto& s) {
                   return s.ServerRules.ServerRules() == esrAll && s.ServerRules.HTTP() && !s.ServerRules.HTTPS() &&
                          s.ServerRules.FTP() && s.ServerRules.FollowApropiateDomains();
                 }},
        ModeCase{"FolderOnly", [](auto& s) { s.DirectoryRules.SetDirectoryRules(edrOnlyStartingDirectory); },
                 folderPage, "UD_Only", false, [](auto& f) { f.FolderPage->Custom->setChecked(true); },
                 [](const auto& s) { return s.DirectoryRules.DirectoryRules() == edrKeywords; }},
        ModeCase{"FolderAll", [](auto& s) { s.DirectoryRules.SetDirectoryRules(edrAll); }, folderPage, "UD_All",
                 false, [](auto& f) { f.FolderPage->Only->setChecked(true); },
                 [](const auto& s) { return s.DirectoryRules.DirectoryRules() == edrOnlyStartingDirectory; }},
        ModeCase{"FolderCustom", [](auto& s) { s.DirectoryRules.SetDirectoryRules(edrKeywords); }, folderPage,
                 "UD_Custom", true, [](auto& f) { f.FolderPage->All->setChecked(true); },
                 [](const auto& s) { return s.DirectoryRules.DirectoryRules() == edrAll; }},
        ModeCase{"FileAll", [](auto& s) { s.FileRules.SetFileRules(efrAll); }, filePage, "UF_All", false,
                 [](auto& f) { f.FilePage->Custom->setChecked(true); },
                 [](const auto& s) { return s.FileRules.FileRules() == efrKeywords; }},
        ModeCase{"FileCustom", [](auto& s) { s.FileRules.SetFileRules(efrKeywords); }, filePage, "UF_Custom", true,
                 [](auto& f) { f.FilePage->All->setChecked(true); },
                 [](const auto& s) { return s.FileRules.FileRules() == efrAll; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigureFormTest, FolderModesDriveTheKeywordsBoxAndTheListsFollowIt) {
  settings().DirectoryRules.SetDirectoryRules(edrKeywords);
  // Two conditions must hold before the lists become usable: the mode has to be the keyword one
  // and the rule itself has to be enabled.
  settings().DirectoryRules.SetEnabled(true);
  checkStrings(list(), {{"*news*", true}});
  settings().DirectoryRules.SetIncludedKeywords(list());
  open();
  RulePage* page = form->FolderPage;
  page->Included->List->setCurrentRow(0);
  for (QWidget* w : std::initializer_list<QWidget*>{page->Keywords, page->Combo, page->Notebook,
                                                    page->Included->List, page->Included->AddBtn,
                                                    page->Included->ChangeBtn, page->Excluded->AddBtn})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_FALSE(page->Excluded->ChangeBtn->isEnabled());  // no row selected there
  // Leaving the custom mode has to switch off the keywords box and everything under it, even
  // though a row is still selected in the included list.
  page->All->setChecked(true);
  for (QWidget* w : std::initializer_list<QWidget*>{page->Keywords, page->Combo, page->Notebook,
                                                    page->Included->List, page->Included->AddBtn,
                                                    page->Included->ChangeBtn, page->Included->RemoveBtn})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // Setting the index in code works on a disabled combo box, and the notebook must still follow:
  // index 1 brings up the EXCLUDED page.
  page->Combo->setCurrentIndex(1);
  EXPECT_EQ(page->Notebook->currentWidget()->objectName(), "EXCLUDED");
}

// Unticking the box turns the rule off and disables the lists, but must not clear them. Both lists
// come back with their ticks, "*b*" and "*c*" still unticked.
TEST_F(ConfigureFormTest, AnUntickedKeywordsBoxStillWritesBothListsUnchanged) {
  checkStrings(list(), {{"*a*", true}, {"*b*", false}});
  settings().FileRules.SetIncludedKeywords(list());
  checkStrings(list(), {{"*c*", false}});
  settings().FileRules.SetExcludedKeywords(list());
  settings().FileRules.SetFileRules(efrKeywords);
  settings().FileRules.SetEnabled(true);
  open();
  form->FilePage->Keywords->setChecked(false);
  EXPECT_FALSE(form->FilePage->Included->List->isEnabled());
  form->OkBtn->click();
  EXPECT_FALSE(settings().FileRules.Enabled());
  TCheckStrings in, ex;
  settings().FileRules.GetIncludedKeywords(in);
  settings().FileRules.GetExcludedKeywords(ex);
  EXPECT_EQ(values(in), (std::vector<std::string>{"*a*+", "*b*-"}));
  EXPECT_EQ(values(ex), (std::vector<std::string>{"*c*-"}));
}

TEST_F(ConfigureFormTest, KeywordListsRefuseAnEmptyFilterAndAddAsTyped) {
  // Without the enabled flag the Add button would be disabled and its click ignored, so no balloon
  // could appear.
  settings().ServerRules.SetEnabled(true);
  open();
  auto* excluded = form->ServerPage->Excluded;
  form->ServerPage->Combo->setCurrentIndex(1);
  excluded->AddBtn->click();
  EXPECT_EQ(balloonText(), "Missing field|Please enter the filter!");
  excluded->Edit->setText("*ads*");
  excluded->AddBtn->click();
  excluded->Edit->setText("*ads*");
  excluded->AddBtn->click();
  // Two equal "*ads*" rows exist by now. The first is unticked and renamed, the second removed,
  // which leaves the single entry "*tracker*-".
  excluded->List->setCurrentRow(0);
  excluded->List->item(0)->setCheckState(Qt::Unchecked);
  excluded->Edit->setText("*tracker*");
  excluded->ChangeBtn->click();
  excluded->List->setCurrentRow(1);
  excluded->RemoveBtn->click();
  // After the removal no row may count as selected, so -1 is expected although one row is still in
  // the list.
  EXPECT_EQ(excluded->selectedRow(), -1);
  form->OkBtn->click();
  TCheckStrings ex;
  settings().ServerRules.GetExcludedKeywords(ex);
  EXPECT_EQ(values(ex), (std::vector<std::string>{"*tracker*-"}));
}

}  // namespace
