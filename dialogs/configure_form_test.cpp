// The project properties dialog driven through its widgets: what OK writes back,
// what Cancel leaves alone, the tree ticks and the pages they enable, the start-URL
// check and the offer of start URLs to a running crawl.

#include "dialogs/configure_form.h"

#include <QLabel>
#include <QTreeWidgetItemIterator>
#include <atomic>
#include <thread>

#include "dialogs/configure_form_test_support.h"

namespace {

using namespace mv::test;
using mv::dlg::FileFilterPage;

// --- OK and Cancel ---

TEST_F(ConfigureFormTest, OkWithoutEditsWritesTheSameSettings) {
  // Filling the controls and writing them back has to be lossless, down to the empty description
  // line and the extension listed twice. Comparing the saved text before and after covers every
  // group in one check.
  setNonDefaults(settings());
  const std::string before = settingsText();
  open().OkBtn->click();
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(settingsText(), before);
}

// An untouched OK must not clamp what the project already holds. The timeout of 0 and the minimum
// size of 5000 have to show as they are, and the timeout box still keeps its maximum of 300.
TEST_F(ConfigureFormTest, StoredValuesOutsideTheSpinRangesSurviveAnOkWithoutEdits) {
  auto& s = settings();
  s.System.SetConnectionTimeout(0);  // none
  s.System.SetRetriesOnFailed(40);
  s.General.SetLevelLimit(500);
  s.AutoSave.SetInterval(0);
  s.FilterImagesFiles.SetFileMinSize({5000, true});
  s.FilterImagesFiles.SetFileMaxSize({-3, false});
  // This is 500 characters over kDescriptionLength. The stored text may be cut only when the memo
  // has been edited, so all 2500 characters must still be there after OK.
  s.General.SetDescription({std::string(2500, 'd')});
  s.TagsRecognition.SetRecognition(TNimbRecognition::fromBits(1u << ertCSS));
  const std::string before = settingsText();
  open();
  EXPECT_EQ(form->PS_ConnectionTimeOutSpin->value(), 0);
  EXPECT_EQ(form->PS_ConnectionTimeOutSpin->maximum(), 300);
  EXPECT_EQ(filter(TConfigureForm::Images).MinSizeSpin->value(), 5000);
  form->OkBtn->click();
  EXPECT_EQ(settingsText(), before);
}

// The way of closing is a function that takes the form, because the parameters are built before
// any form exists. The name becomes the last part of the test's name.
struct CloseWay {
  const char* name;
  std::function<void(TConfigureForm&)> close;
};

class ConfigureFormCloses : public ConfigureFormTest, public ::testing::WithParamInterface<CloseWay> {};

// The edits touch plain fields, tree ticks, extension and login lists and the deleted links. A
// page that wrote to the settings as soon as its Add button was pressed would show up in the final
// comparison.
TEST_P(ConfigureFormCloses, AfterEditsChangeNothing) {
  setNonDefaults(settings());
  PNimbLink gone = TNimbLink::Create(u"http://www.site.test/gone.html");
  gone->SetLinkText(u"http://www.site.test/gone.html");
  engine->Deleted.Add(gone);
  const std::string before = settingsText();
  int translations = 0;
  // A cancelled dialog must not announce a change either, so the count has to stay at 0.
  settings().LinksTranslation.OnChage = [&](TNimbLinkTranslation&) { ++translations; };
  // The form has to be visible before it is closed: QDialog turns a close event into a reject only
  // while it is shown, and the later visibility check would prove nothing for a form that was
  // never shown.
  open().show();
  form->PG_ProjectName->setText("Other");
  form->PG_Description->setPlainText("new text");
  form->PS_ThreadsNumberSpin->setValue(3);
  // setNonDefaults leaves Audio on and Passwords off, so both of these ticks are real changes.
  setTick("Audio", "File Filters", false);
  setTick("Passwords", "Advanced", true);
  filter(TConfigureForm::Text).Edit->setText("zip");
  filter(TConfigureForm::Text).Add->click();
  auto* http = form->PasswordPage->Logins[mv::dlg::PasswordsPage::HttpPage];
  http->Address->setText("http://new.test");
  http->User->setText("u");
  http->Pass->setText("p");
  http->Add->click();
  form->LinkPage->AdvLinkOffline->setChecked(true);
  form->DeletedMemo->setPlainText("http://www.site.test/other.html");
  GetParam().close(*form);
  EXPECT_EQ(form->result(), QDialog::Rejected);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(settingsText(), before);
  EXPECT_EQ(translations, 0);
  ASSERT_EQ(engine->Deleted.Count(), 1);
  // Comparing the pointer rather than the address shows that the list still holds the same link,
  // not one rebuilt from the memo.
  EXPECT_EQ(engine->Deleted.Items(0), gone);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ConfigureFormCloses,
    ::testing::Values(CloseWay{"Cancel", [](TConfigureForm& f) { f.CancelBtn->click(); }},
                      CloseWay{"Escape", [](TConfigureForm& f) { sendKey(&f, Qt::Key_Escape); }},
                      CloseWay{"CloseBox", [](TConfigureForm& f) { f.close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigureFormTest, EveryOkFiresTheTranslationChangeOnceAfterTheLockIsReleased) {
  int fired = 0;
  bool lockFree = false;
  settings().LinksTranslation.OnChage = [&](TNimbLinkTranslation& t) {
    ++fired;
    // The probe runs inside the callback. Getting the lock is taken as the sign that OK let go of
    // it before notifying, so a listener can take it without waiting.
    lockFree = t.Lock().try_lock();
    // A lock won by the probe has to be given back here, or it would stay held after the callback
    // returns.
    if (lockFree) t.Lock().unlock();
  };
  open().OkBtn->click();
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(lockFree);
  // Nothing was edited in either dialog, yet the count goes from 0 to 1 to 2: the notification
  // follows each OK, not each difference.
  open().OkBtn->click();
  EXPECT_EQ(fired, 2);
}

// --- Start URLs ---

struct UrlCheckCase {
  const char* name;
  // These replace the whole start list before OK. In the second case one valid address stands
  // beside the bad one, so a single bad entry is enough to stop the OK.
  QStringList urls;
};

class ConfigureFormStartUrls : public ConfigureFormTest, public ::testing::WithParamInterface<UrlCheckCase> {};

TEST_P(ConfigureFormStartUrls, ThatAreMissingOrInvalidKeepTheDialogOpenAndWriteNothing) {
  const std::string before = settingsText();
  open().show();
  // Starting away from the general page makes the jump back to it visible.
  form->NoteBook->setCurrentIndex(TConfigureForm::ADVANCEDPASSWORDS);
  // This edit would appear in the saved text if any setting were written before the start URLs are
  // checked.
  form->PG_ProjectName->setText("Changed");
  form->PG_BaseUrlList->setUrls(GetParam().urls);
  form->OkBtn->click();
  // An ASSERT, because the lines below read messages[0].
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "You have entered an invalid start url. Please go back and make the necessary changes.");
  EXPECT_EQ(messages[0].comment, "Invalid Start URL(s)");
  EXPECT_EQ(messages[0].type, mv::mtError);
  EXPECT_EQ(messages[0].buttons, mv::mbOk);
  EXPECT_TRUE(form->isVisible());
  // The user is taken to the page that holds the faulty list, and the header has to change along
  // with the page.
  EXPECT_EQ(form->NoteBook->currentIndex(), TConfigureForm::PROJECTGENERAL);
  EXPECT_EQ(form->Header->title(), "Project - General");
  EXPECT_EQ(settingsText(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigureFormStartUrls,
                         ::testing::Values(UrlCheckCase{"Empty", {}},
                                           UrlCheckCase{"OneInvalid", {"http://www.site.test/", "not a url"}}),
                         [](const auto& info) { return std::string(info.param.name); });


TEST_F(ConfigureFormTest, OkWhileNotDownloadingOnlyChangesTheStartUrls) {
  // The first start URL is also on the ignored list. With no download running it must stay there
  // and nothing may be queued, while the new start list is stored all the same.
  engine->Ignored.Add(linkOf("http://www.site.test/"));
  open().PG_BaseUrlList->setUrls({"http://www.site.test/", "http://new.site.test/"});
  form->OkBtn->click();
  EXPECT_EQ(settings().General.BaseURL(), (std::vector<std::string>{"http://www.site.test/", "http://new.site.test/"}));
  EXPECT_EQ(engine->Ignored.Count(), 1);
  EXPECT_EQ(engine->Queue.Count(), 0);
}

// The first five addresses each sit in a different engine list and the sixth is in none, so one OK
// shows how every case is treated.
TEST_F(ConfigureFormTest, OkWhileDownloadingOffersEachStartUrlToTheCrawl) {
  engine->Ignored.Add(linkOf("http://ignored.site.test/"));
  engine->Ready.Add(linkOf("http://ready.site.test/"));
  engine->Failed.Add(linkOf("http://failed.site.test/"));
  engine->Queue.Add(linkOf("http://queued.site.test/"));
  engine->Working.Add(linkOf("http://working.site.test/"));
  // The state has to be set before OK, since that is when the running crawl is offered the URLs.
  // TearDown sets it back.
  engine->SetState(edsDownload);
  open().PG_BaseUrlList->setUrls({"http://ignored.site.test/", "http://ready.site.test/", "http://failed.site.test/",
                                  "http://queued.site.test/", "http://working.site.test/", "http://new.site.test/"});
  form->OkBtn->click();
  // Ignored goes from 1 to 0. The queue grows only from 1 to 2, with the new address behind the
  // one already waiting. Links that are ready, failed, queued or working are not queued a second
  // time.
  EXPECT_EQ(engine->Ignored.Count(), 0);
  ASSERT_EQ(engine->Queue.Count(), 2);
  EXPECT_EQ(engine->Queue.Items(1)->URL(), u"http://new.site.test/");
  EXPECT_EQ(engine->Ready.Count(), 1);
  EXPECT_EQ(engine->Failed.Count(), 1);
  EXPECT_EQ(engine->Working.Count(), 1);
}

// --- General, threading and save pages ---

TEST_F(ConfigureFormTest, AnUntickedPasswordBoxClearsThePasswordThoughTheEditHoldsIt) {
  settings().General.SetPassword("s3cret-doc");
  open();
  // A stored password ticks the box and enables the edit when the form is filled.
  EXPECT_TRUE(form->PassChk->isChecked());
  EXPECT_TRUE(form->PassEdt->isEnabled());
  form->PassChk->click();
  EXPECT_FALSE(form->PassEdt->isEnabled());
  // Unticking only disables the edit, so ticking the box again would bring the password back. What
  // OK stores therefore has to follow the tick and not the text.
  EXPECT_EQ(form->PassEdt->text(), "s3cret-doc");
  form->OkBtn->click();
  EXPECT_EQ(settings().General.Password(), "");
}

TEST_F(ConfigureFormTest, AutoSaveBoxEnablesItsControlsAndOkStillWritesThem) {
  settings().AutoSave.SetEnabled(true);
  open();
  EXPECT_TRUE(form->GP_AutoSaveSpin->isEnabled());
  EXPECT_TRUE(form->PG_ShowConfirmationChk->isEnabled());
  // Both values are changed while their controls are still enabled, as a user would have to do it.
  // Switching auto-save off afterwards must not lose them: 42 and the cleared confirmation are
  // written although the controls are disabled by then.
  form->GP_AutoSaveSpin->setValue(42);
  form->PG_ShowConfirmationChk->setChecked(false);
  form->GP_AutoSaveChk->click();
  EXPECT_FALSE(form->GP_AutoSaveSpin->isEnabled());
  EXPECT_FALSE(form->PG_ShowConfirmationChk->isEnabled());
  form->OkBtn->click();
  EXPECT_FALSE(settings().AutoSave.Enabled());
  EXPECT_EQ(settings().AutoSave.Interval(), 42);
  EXPECT_FALSE(settings().AutoSave.Confirmation());
}

TEST_F(ConfigureFormTest, PriorityItemsAndTheDescriptionLimit) {
  open();
  ASSERT_EQ(form->PS_ProcessPriority->count(), 7);
  // The space at the end belongs to the item's text, so the comparison needs it.
  EXPECT_EQ(form->PS_ProcessPriority->itemText(0), "The thread executes only when the system is idle. ");
  EXPECT_EQ(form->PS_ProcessPriority->itemText(6), "The thread gets highest priority.");
  form->PS_ProcessPriority->setCurrentIndex(6);
  // Edited text is cut at once, here from 2100 characters to 2000, unlike an overlong stored
  // description that nobody touches.
  form->PG_Description->setPlainText(QString(2100, 'x'));
  EXPECT_EQ(form->PG_Description->toPlainText().size(), 2000);
  form->OkBtn->click();
  // The item's position selects the priority, so the last of the seven, index 6, has to give
  // tpTimeCritical.
  EXPECT_EQ(settings().System.ThreadsPriority(), tpTimeCritical);
  EXPECT_EQ(settings().General.Description(), std::vector<std::string>{std::string(2000, 'x')});
}

// --- The tree ---

TEST_F(ConfigureFormTest, TreeIsFlatExpandedWithBoldTopNodesAndLeadsToEveryPage) {
  open();
  QTreeWidget* tree = form->SelectTree;
  EXPECT_FALSE(tree->rootIsDecorated());
  EXPECT_FALSE(tree->itemsExpandable());
  std::vector<std::pair<QString, int>> shown;
  // The iterator visits a parent before its children, so the collected list follows the tree from
  // top to bottom.
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    EXPECT_TRUE((*it)->isExpanded() || (*it)->childCount() == 0);
    EXPECT_EQ((*it)->font(0).bold(), (*it)->parent() == nullptr) << (*it)->text(0).toStdString();
    // Making a node current is what switches the page, just as a click does, so the index read
    // next belongs to this node.
    tree->setCurrentItem(*it);
    shown.push_back({(*it)->text(0), form->NoteBook->currentIndex()});
  }
  // A top node leads to the page of its first child, for example Url Filters to 15 like Deleted
  // files. The caption File Filters occurs twice, with pages 2 and 10, which is why node() also
  // takes a parent caption.
  const std::vector<std::pair<QString, int>> expected = {
      {"Project", 0},        {"General", 0},         {"Threading & Resources", 1}, {"Save & Security", 14},
      {"File Filters", 2},   {"Archive", 2},         {"Audio", 3},                 {"Images", 4},
      {"Text", 5},           {"Video", 6},           {"Tags Sensibility", 7},      {"Url Filters", 15},
      {"Deleted files", 15}, {"Server Filters", 8},  {"Folder Filters", 9},        {"File Filters", 10},
      {"Advanced", 11},      {"Link Translation", 11}, {"Passwords", 12}};
  EXPECT_EQ(shown, expected);
  // The count includes the reserved page 13, which no node leads to.
  EXPECT_EQ(form->NoteBook->count(), 16);
  // The walk ends on Passwords, so the header must now carry that page's texts.
  EXPECT_EQ(form->Header->title(), "Advanced - Password");
  EXPECT_EQ(form->Header->comment(), "HTTP(s), FTP passwords and servers");
}

TEST_F(ConfigureFormTest, OpenedOnTheLinkTranslationPageShowsItFirst) {
  // The opener picks the page before showing the form. The form then selects the matching node in
  // showEvent, which must not move the page back to 0.
  open().NoteBook->setCurrentIndex(TConfigureForm::ADVANCEDLINKTRANSLATION);
  form->show();
  EXPECT_EQ(form->NoteBook->currentIndex(), TConfigureForm::ADVANCEDLINKTRANSLATION);
  EXPECT_EQ(form->Header->title(), "Advanced - Links translation");
  ASSERT_NE(form->SelectTree->currentItem(), nullptr);
  // Two nodes, Advanced and Link Translation, lead to page 11, so the page number kept in the item
  // is compared and not its caption.
  EXPECT_EQ(form->SelectTree->currentItem()->data(0, Qt::UserRole).toInt(), 11);
}

struct TickCase {
  const char* name;
  QString caption;
  QString parent;
  // Finds the widget that the tick enables. It is a function because the form is made only inside
  // the test.
  std::function<QWidget*(TConfigureForm&)> panel;
  std::function<bool(const mv::ProjectSettings&)> stored;
};

class ConfigureFormTicks : public ConfigureFormTest, public ::testing::WithParamInterface<TickCase> {};

// The tick goes off by setTick, then on and off again by Space. The panel follows every step, and
// OK stores the last state.
TEST_P(ConfigureFormTicks, DriveTheirPanelAndOkWritesTheFlag) {
  const TickCase& c = GetParam();
  // The five filters are switched on so that each starts ticked. The link translation and the
  // passwords start ticked from the engine's own defaults.
  for (TNimbFileFilters* f : {&settings().FilterArchiveFiles, &settings().FilterAudioFiles,
                              &settings().FilterImagesFiles, &settings().FilterTextFiles,
                              &settings().FilterVideoFiles})
    f->SetDownload(true);
  open();
  QTreeWidgetItem* item = form->node(c.caption, c.parent);
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->flags() & Qt::ItemIsUserCheckable);
  EXPECT_EQ(item->checkState(0), Qt::Checked);
  EXPECT_TRUE(c.panel(*form)->isEnabled());
  setTick(c.caption, c.parent, false);
  EXPECT_FALSE(c.panel(*form)->isEnabled());
  // Space on the selected node toggles it too.
  form->SelectTree->setCurrentItem(item);
  sendKey(form->SelectTree, Qt::Key_Space);
  EXPECT_EQ(item->checkState(0), Qt::Checked);
  EXPECT_TRUE(c.panel(*form)->isEnabled());
  sendKey(form->SelectTree, Qt::Key_Space);
  EXPECT_FALSE(c.panel(*form)->isEnabled());
  form->OkBtn->click();
  EXPECT_FALSE(c.stored(settings()));
}

// The indexes into FilterPages follow the FilterPage enumeration, from 0 for Archive to 4 for
// Video.
INSTANTIATE_TEST_SUITE_P(
    Nodes, ConfigureFormTicks,
    ::testing::Values(
        TickCase{"Archive", "Archive", "File Filters", [](TConfigureForm& f) { return f.FilterPages[0]->Panel; },
                 [](const mv::ProjectSettings& s) { return s.FilterArchiveFiles.Download(); }},
        TickCase{"Audio", "Audio", "File Filters", [](TConfigureForm& f) { return f.FilterPages[1]->Panel; },
                 [](const mv::ProjectSettings& s) { return s.FilterAudioFiles.Download(); }},
        TickCase{"Images", "Images", "File Filters", [](TConfigureForm& f) { return f.FilterPages[2]->Panel; },
                 [](const mv::ProjectSettings& s) { return s.FilterImagesFiles.Download(); }},
        TickCase{"Text", "Text", "File Filters", [](TConfigureForm& f) { return f.FilterPages[3]->Panel; },
                 [](const mv::ProjectSettings& s) { return s.FilterTextFiles.Download(); }},
        TickCase{"Video", "Video", "File Filters", [](TConfigureForm& f) { return f.FilterPages[4]->Panel; },
                 [](const mv::ProjectSettings& s) { return s.FilterVideoFiles.Download(); }},
        TickCase{"LinkTranslation", "Link Translation", "Advanced",
                 [](TConfigureForm& f) { return static_cast<QWidget*>(f.LinkPage->AdvLnk); },
                 [](const mv::ProjectSettings& s) { return s.LinksTranslation.Enabled(); }},
        TickCase{"Passwords", "Passwords", "Advanced",
                 [](TConfigureForm& f) { return static_cast<QWidget*>(f.PasswordPage->AdvPassGroup1); },
                 [](const mv::ProjectSettings& s) { return s.Passwords.Enabled(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigureFormTest, NodesWithoutATickHaveNone) {
  open();
  for (QTreeWidgetItemIterator it(form->SelectTree); *it; ++it) {
    const QString t = (*it)->text(0);
    const bool ticked = QStringList{"Archive", "Audio", "Images", "Text", "Video", "Link Translation", "Passwords"}
                            .contains(t);
    // Qt gives a new tree item the checkable flag by default, so the tree has to take it away from
    // every node that carries no setting.
    EXPECT_EQ(bool((*it)->flags() & Qt::ItemIsUserCheckable), ticked) << t.toStdString();
  }
}

// --- Deleted files ---

TEST_F(ConfigureFormTest, DeletedMemoListsTheDeletedLinksAndAnEditIsReportedForTheReload) {
  engine->Deleted.Add(linkOf("http://www.site.test/a.html"));
  engine->Deleted.Add(linkOf("http://www.site.test/b.html"));
  open();
  EXPECT_EQ(form->DeletedMemo->toPlainText(), "http://www.site.test/a.html\nhttp://www.site.test/b.html");
  EXPECT_FALSE(form->DeletedLinksChanged());
  // Empty lines and lines of blanks only are mixed in, so just two links may come out of the
  // reload.
  form->DeletedMemo->setPlainText("http://www.site.test/c.html\n\n  \nhttp://www.site.test/d.html\n");
  EXPECT_TRUE(form->DeletedLinksChanged());
  form->OkBtn->click();
  EXPECT_EQ(engine->Deleted.Count(), 2);  // the dialog itself never writes the list
  // The opener's part after OK. Both lists hold two links, so only the addresses below show that a
  // and b were replaced by c and d.
  mv::dlg::reloadDeletedLinks(*engine, form->DeletedLines());
  ASSERT_EQ(engine->Deleted.Count(), 2);
  EXPECT_EQ(engine->Deleted.Items(0)->URL(), u"http://www.site.test/c.html");
  EXPECT_EQ(engine->Deleted.Items(1)->URL(), u"http://www.site.test/d.html");
}

// --- Passwords never in clear ---

TEST_F(ConfigureFormTest, NoWidgetTextOrTooltipHoldsAPassword) {
  setNonDefaults(settings());
  open().show();
  for (int p = 0; p < mv::dlg::PasswordsPage::kLoginPages; ++p) {
    auto* page = form->PasswordPage->Logins[p];
    // Without this the password edits would be empty and the search below would pass for no
    // reason. A page with no logins has no row to select.
    if (page->List->count()) page->List->setCurrentRow(0);  // fills the edits
  }
  // The search is recursive and so also reaches the pages that are not on top.
  for (QWidget* w : form->findChildren<QWidget*>()) {
    QStringList texts{w->toolTip(), w->whatsThis(), w->accessibleName(), w->accessibleDescription()};
    if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
    // displayText is what the user sees, with a password masked. Calling text() would return the
    // password itself and fail for every filled edit.
    if (auto* e = qobject_cast<QLineEdit*>(w)) texts << e->displayText() << e->placeholderText();
    if (auto* list = qobject_cast<QListWidget*>(w))
      for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text() << list->item(i)->toolTip();
    for (const QString& t : texts)
      for (const char* secret : kPasswords) EXPECT_FALSE(t.contains(secret)) << w->objectName().toStdString();
  }
  // Checked separately, because an edit that happens to be empty shows no secret whatever its echo
  // mode is.
  for (QLineEdit* e : {form->PassEdt, form->PasswordPage->AdvPassDefPassEdt,
                       form->PasswordPage->Logins[0]->Pass, form->PasswordPage->Logins[3]->Pass})
    EXPECT_EQ(e->echoMode(), QLineEdit::Password);
}

// --- Settings read by crawl threads while OK writes them ---

TEST_F(ConfigureFormTest, OkWhileEightFetchersReadTheGroups) {
  setNonDefaults(settings());
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      // Each thread has a link of its own, so the settings are what the readers share with OK.
      TNimbLink link(u"http://www.site.test/");
      link.SetLinkText(u"http://www.site.test/news/a.ext");
      while (!stop) {
        // A reference to the live settings, so the reads below overlap with the writing. The start
        // URLs are then held in a local copy for the rest of the pass.
        const auto& s = engine->Settings();
        const auto starts = s.General.BaseURL();
        (void)s.FilterTextFiles.AcceptsLink(link);
        (void)s.FilterTextFiles.CheckLocation(starts, link);
        (void)s.DirectoryRules.CheckAll(starts, link);
        (void)s.ServerRules.CheckAll(starts, link);
        TAuthorizations logins;
        s.Passwords.GetLogins(mv::LoginList::Http, logins);
        (void)s.LinksTranslation.Translatation();
        (void)s.System.ThreadsCount();
        ++reads;
      }
    });
  }
  // Every round opens a new dialog on the settings the previous OK wrote, so the extensions r0 to
  // r4 add up.
  for (int round = 0; round < 5; ++round) {
    open().PG_ProjectName->setText(QString("Round %1").arg(round));
    form->FilterPages[TConfigureForm::Text]->Edit->setText("r" + QString::number(round));
    form->FilterPages[TConfigureForm::Text]->Add->click();
    form->OkBtn->click();
  }
  // The readers must be joined before the vector goes away, since destroying a joinable thread
  // ends the program. For that reason no ASSERT, which returns early, stands before this point.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(settings().General.ProjectName(), "Round 4");
  TCheckStrings exts;
  settings().FilterTextFiles.GetFileExtensions(exts);
  // Three entries come from setNonDefaults, the repeated one counted, and one from each of the
  // five rounds.
  EXPECT_EQ(exts.Count(), 3 + 5);
}

}  // namespace
