/*
 * Runs a six-page wizard over the settings of one project. The constructor builds the pages and
 * buttons, readSettings() copies the settings into the controls, and setPage() shows a page and
 * adapts the buttons to it. next() and back() move one page at a time, with a check when leaving
 * the URL page. The settings are written in finish() alone, so up to that point the controls hold
 * the pending values and cancelling discards them. Reading and writing must mirror each other: a
 * control added to a page needs its line in both readSettings() and finish().
 */
#include "dialogs/wizard_form.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <array>
#include <optional>

#include "dialogs/dialog_icons.h"
#include "dialogs/dialog_kit.h"
#include "dialogs/screen_fit.h"
#include "dialogs/project_naming.h"
#include "engine/project_settings.h"
#include "foundation/message_dlg.h"
#include "options/confirmations.h"

using namespace mv::dlg;
using mv::mrCancel;
using mv::mrOk;

namespace {

// Pages are numbered 0 to 5 by the order in which they are added to Notebook. setPage(), next()
// and the direct input test use these numbers, so inserting a page means adjusting them too.
constexpr int kLastPage = 5;

QLabel* title(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  // Plain text keeps Qt from guessing at markup in the caption.
  l->setTextFormat(Qt::PlainText);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  return l;
}

// The four filters whose location the location page shows (not the images filter).
std::array<TNimbFileFilters*, 4> locationFilters(mv::ProjectSettings& s) {
  // The pointers lead into the settings object itself, so writing through them changes the project
  // and they must not outlive it. Images are left out because finish() gives them any location
  // whatever the choice.
  return {&s.FilterArchiveFiles, &s.FilterAudioFiles, &s.FilterTextFiles, &s.FilterVideoFiles};
}

}  // namespace

TWizardForm::TWizardForm(mv::ProjectSettings& Settings, mv::TConfirmations* Confirmations, QWidget* parent)
    : QDialog(parent), settings_(Settings), confirmations_(Confirmations) {
  auto* layout = formLayout(this, "WizardForm", Header, "Project properties wizard", "");
  resize(499, 358);
  Notebook = new QStackedWidget(this);
  Notebook->setObjectName("Notebook");
  layout->addWidget(scrollable(Notebook), 1);
  keepOnScreen(this);

  // 0: welcome
  auto* p0 = new QWidget(Notebook);
  auto* l0 = new QHBoxLayout(p0);
  auto* picture = new QLabel(p0);
  picture->setObjectName("WelcomePicture");
  picture->setPixmap(dialogIcon(DialogIcon::Wizard).pixmap(96, 96));
  picture->setAlignment(Qt::AlignTop);
  auto* t0 = new QVBoxLayout;
  t0->addWidget(title("Welcome to Configuration Wizard", p0));
  t0->addWidget(makeNote("This wizard will help you re-adjust various download filters and settings for this "
                         "project.\n\nIn the next steps you will set:\n- the start URL(s) and the project "
                         "title\n- the levels limit\n- the file types to download\n- where files may be "
                         "loaded from",
                         p0, 0));
  t0->addStretch(1);
  t0->addWidget(makeNote("To continue press next", p0, 0));
  l0->addWidget(picture);
  l0->addLayout(t0, 1);
  Notebook->addWidget(p0);

  // 1: start URLs and title
  auto* p1 = new QWidget(Notebook);
  auto* l1 = new QGridLayout(p1);
  l1->addWidget(new QLabel("Start URL(s) :", p1), 0, 0, Qt::AlignTop);
  // The editor creates the URL controls. The members assigned below are further pointers to those
  // same widgets and not separate controls, so replacing the editor would leave them dangling.
  UrlEditor = new UrlListEditor(p1);
  ProjectUrl = UrlEditor->UrlEdt;
  ProjectUrl->setObjectName("ProjectUrl");
  ProjectUrlList = UrlEditor->UrlList;
  ProjectUrlList->setObjectName("ProjectUrlList");
  AddButton = UrlEditor->AddButton;
  ChangeBtn = UrlEditor->ChangeBtn;
  RemoveButton = UrlEditor->RemoveButton;
  // F11 is a shortcut of the editor, which exists while other pages are showing. This test limits
  // direct input to the URL page.
  UrlEditor->directInputAllowed = [this] { return page() == 1; };
  l1->addWidget(UrlEditor, 0, 1);
  l1->addWidget(new QLabel("(Press F11 for direct input mode)", p1), 1, 1);
  l1->addWidget(makeNote("The start URLs are the pages the download begins with.", p1, 0), 2, 1);
  l1->addWidget(new QLabel("Project Title :", p1), 3, 0);
  ProjectNameEdt = new QLineEdit(p1);
  ProjectNameEdt->setObjectName("ProjectNameEdt");
  l1->addWidget(ProjectNameEdt, 3, 1);
  l1->addWidget(makeNote("The title names the project in the program's windows.", p1, 0), 4, 1);
  Notebook->addWidget(p1);

  // 2: level limit
  auto* p2 = new QWidget(Notebook);
  auto* l2 = new QGridLayout(p2);
  l2->addWidget(new QLabel("Levels limit :", p2), 0, 0);
  LevelSpin = new QSpinBox(p2);
  LevelSpin->setObjectName("LevelSpin");
  // The spin box holds its value within 0 to 100, so a stored limit above 100 would be shown, and
  // saved by finish(), as 100.
  LevelSpin->setRange(0, 100);
  l2->addWidget(LevelSpin, 0, 1);
  l2->addWidget(makeNote("The level of a page is the number of links followed from a start URL to reach it. "
                         "Pages deeper than the limit are not downloaded; 0 sets no limit.",
                         p2, 0),
                1, 0, 1, 3);
  l2->setRowStretch(2, 1);
  l2->setColumnStretch(2, 1);
  Notebook->addWidget(p2);

  // 3: file types
  auto* p3 = new QWidget(Notebook);
  auto* l3 = new QVBoxLayout(p3);
  DownloadAllChk = makeRadio("Download all file types :", p3, "DownloadAllChk");
  SkipLoadingChk = makeRadio("Skip loading the following file types :", p3, "SkipLoadingChk");
  // Gathering the boxes in one panel lets a single signal enable or disable them together.
  SkipPanel = new QWidget(p3);
  SkipPanel->setObjectName("SkipPanel");
  auto* sp = new QVBoxLayout(SkipPanel);
  sp->setContentsMargins(20, 0, 0, 0);
  GraphicsChk = makeCheck("Graphics (images)", SkipPanel, "GraphicsChk");
  AudioChk = makeCheck("Audio (sounds, music)", SkipPanel, "AudioChk");
  VideoChk = makeCheck("Video", SkipPanel, "VideoChk");
  ArchiveChk = makeCheck("Archive (ZIP, RAR, etc)", SkipPanel, "ArchiveChk");
  TextChk = makeCheck("Text  - REQUIRED", SkipPanel, "TextChk");
  // Text cannot be skipped: the box takes no clicks, and finish() switches text downloading on
  // regardless.
  TextChk->setEnabled(false);
  for (QWidget* w : {GraphicsChk, AudioChk, VideoChk, ArchiveChk, TextChk}) sp->addWidget(w);
  l3->addWidget(DownloadAllChk);
  l3->addWidget(SkipLoadingChk);
  l3->addWidget(SkipPanel);
  l3->addStretch(1);
  Notebook->addWidget(p3);
  // toggled is sent on a change of state and not for the state at the start, which is why
  // readSettings() also sets the panel directly.
  connect(SkipLoadingChk, &QRadioButton::toggled, SkipPanel, &QWidget::setEnabled);

  // 4: location
  auto* p4 = new QWidget(Notebook);
  auto* l4 = new QVBoxLayout(p4);
  LoadStartingUrlChk =
      makeRadio("Load only within the starting URL(s)  - images from any location", p4, "LoadStartingUrlChk");
  LoadStartingServerChk =
      makeRadio("Load only from the starting server(s)  - images from any location", p4, "LoadStartingServerChk");
  LoadAnyLocationChk = makeRadio("Load from any location", p4, "LoadAnyLocationChk");
  // The group makes the three choices exclude each other, so finish() finds at most one of them
  // checked.
  auto* locations = new QButtonGroup(p4);
  for (QRadioButton* r : {LoadStartingUrlChk, LoadStartingServerChk, LoadAnyLocationChk}) {
    locations->addButton(r);
    l4->addWidget(r);
  }
  auto* example = new QLabel(p4);
  example->setObjectName("ExamplePanel");
  example->setFrameShape(QFrame::StyledPanel);
  example->setWordWrap(true);
  setPlainText(example,
               "Example, for the start URL http://www.example.com/docs/index.html :\n"
               "- within the starting URL(s): files under http://www.example.com/docs/\n"
               "- from the starting server(s): files anywhere on http://www.example.com/\n"
               "- from any location: files on every site the pages link to");
  l4->addWidget(example);
  l4->addStretch(1);
  Notebook->addWidget(p4);

  // 5: what next
  auto* p5 = new QWidget(Notebook);
  auto* l5 = new QVBoxLayout(p5);
  l5->addWidget(new QLabel("What would you like to do next : ", p5));
  DownloadNowChk = makeRadio("Download the Project now", p5, "DownloadNowChk");
  DownloadLaterChk = makeRadio("Download the Project later", p5, "DownloadLaterChk");
  SetupAdvancedChk = makeRadio("Set up advanced properties", p5, "SetupAdvancedChk");
  // Gives the last page a definite choice even when the user goes straight through it.
  DownloadLaterChk->setChecked(true);
  for (QWidget* w : {DownloadNowChk, DownloadLaterChk, SetupAdvancedChk}) l5->addWidget(w);
  l5->addStretch(1);
  Notebook->addWidget(p5);

  BackBtn = makeButton("< &Back", this, "BackBtn");
  NextBtn = makeButton("&Next >", this, "NextBtn");
  // Enter moves forward through the pages; setPage() hands the default role to Finish on the last
  // page.
  NextBtn->setDefault(true);
  CancelBtn = makeButton("&Cancel", this, "CancelBtn");
  FinishBtn = makeButton("&Finish", this, "FinishBtn");
  FinishBtn->hide();
  HelpBtn = makeButton("&Help", this, "HelpBtn");
  addButtonRow(layout, {HelpBtn}, {BackBtn, NextBtn, FinishBtn, CancelBtn});
  connect(BackBtn, &QPushButton::clicked, this, [this] { back(); });
  connect(NextBtn, &QPushButton::clicked, this, [this] { next(); });
  connect(FinishBtn, &QPushButton::clicked, this, [this] { finish(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });
  connect(HelpBtn, &QPushButton::clicked, this, [] { showHelpTopic("HowToCreateNewProject2.html"); });

  // Comes after all controls and connections exist, since it writes to widgets of several pages.
  // setPage() then brings the buttons in line with the first page.
  readSettings();
  setPage(0);
}

void TWizardForm::readSettings() {
  mv::ProjectSettings& s = settings_;
  ProjectNameEdt->setText(QString::fromStdString(s.General.ProjectName()));
  QStringList urls;
  for (const std::string& u : s.General.BaseURL()) urls << QString::fromStdString(u);
  ProjectUrlList->setUrls(urls);
  LevelSpin->setValue(s.General.LevelLimit());

  // One filter that does not download is enough for the skip choice. With just audio switched off,
  // SkipLoadingChk is chosen and AudioChk alone is ticked, which finish() turns back into the same
  // setting.
  const bool all = s.FilterTextFiles.Download() && s.FilterImagesFiles.Download() &&
                   s.FilterAudioFiles.Download() && s.FilterVideoFiles.Download() &&
                   s.FilterArchiveFiles.Download();
  (all ? DownloadAllChk : SkipLoadingChk)->setChecked(true);
  // Needed when everything is downloaded: SkipLoadingChk then never changes state, no toggled
  // signal comes, and the panel would stay enabled.
  SkipPanel->setEnabled(!all);
  // A ticked box means skip, so each one shows the opposite of the filter's Download() value.
  GraphicsChk->setChecked(!s.FilterImagesFiles.Download());
  AudioChk->setChecked(!s.FilterAudioFiles.Download());
  VideoChk->setChecked(!s.FilterVideoFiles.Download());
  ArchiveChk->setChecked(!s.FilterArchiveFiles.Download());

  const auto four = locationFilters(s);
  // True when the four filters agree on the given location; one that differs makes it false.
  auto allAt = [&](TFileFiltersLocation l) {
    for (const TNimbFileFilters* f : four)
      if (f->FileLocation() != l) return false;
    return true;
  };
  // Mixed locations match neither test and end at the starting server. With three filters on any
  // site and one on the starting directory, that choice is shown, and finish() then gives it to
  // all four.
  if (allAt(fflStartingDirectory))
    LoadStartingUrlChk->setChecked(true);
  else if (allAt(fflAySite))
    LoadAnyLocationChk->setChecked(true);
  else
    LoadStartingServerChk->setChecked(true);
}

// Pages 2 and 3 have no case because they are entered from a neighbour whose buttons already suit
// them. This relies on single steps: a jump from page 5 to page 2 would leave Back and Next
// hidden.
void TWizardForm::setPage(int index) {
  Notebook->setCurrentIndex(index);
  // The welcome page carries its own title, so the header is hidden there.
  Header->setVisible(index != 0);
  if (index == 0) {
    BackBtn->setEnabled(false);
    NextBtn->setEnabled(true);
  } else if (index == 1) {
    BackBtn->setEnabled(true);
  } else if (index == 4) {
    // Undoes what the last page does to the buttons, so entering page 4 gives the same row from
    // either side.
    CancelBtn->show();
    BackBtn->show();
    NextBtn->show();
    FinishBtn->hide();
  } else if (index == kLastPage) {
    BackBtn->hide();
    NextBtn->hide();
    CancelBtn->hide();
    FinishBtn->show();
    // Next was the default button and is now hidden, so Enter is given to Finish.
    FinishBtn->setDefault(true);
  }
  // Done after the page switch, when the edit is on the visible page and can take the focus.
  if (index == 1) ProjectUrl->setFocus();
}

void TWizardForm::next() {
  const int p = page();
  if (p == 1) {
    // Runs before AllValid(), so whatever it changes in the list is covered by the check that
    // follows.
    takePendingUrlAndTitle(UrlEditor, ProjectNameEdt);
    ErrorLines errors;
    // AllValid() is false for an empty list as well as for a bad row, so one message has to cover
    // both.
    if (!ProjectUrlList->AllValid())
      errors.add(". No Start URL defined / one or more Start URL's not valid. Please delete or correct the "
                 "invalid URL's (marked in red).",
                 "");
    // A true result keeps the wizard on the URL page, with the list as it stands for correcting.
    if (errors.show("Please correct the following errors")) return;
  }
  if (p < kLastPage) setPage(p + 1);
}

// Going back checks nothing, so a page may be left with unfinished input; on the first page the
// call has no effect.
void TWizardForm::back() {
  if (page() > 0) setPage(page() - 1);
}

void TWizardForm::finish() {
  mv::ProjectSettings& s = settings_;
  // Each setter takes the project's settings lock for its own change.
  s.General.SetProjectName(ProjectNameEdt->text().toStdString());
  std::vector<std::string> urls;
  for (const QString& u : ProjectUrlList->urls()) urls.push_back(u.toStdString());
  s.General.SetBaseURL(std::move(urls));
  s.General.SetLevelLimit(LevelSpin->value());

  // The boxes count only together with the skip choice. If AudioChk is still ticked but
  // DownloadAllChk is chosen, skip is false and audio is downloaded.
  const bool skip = SkipLoadingChk->isChecked();
  s.FilterTextFiles.SetDownload(true);
  s.FilterImagesFiles.SetDownload(!(skip && GraphicsChk->isChecked()));
  s.FilterAudioFiles.SetDownload(!(skip && AudioChk->isChecked()));
  s.FilterVideoFiles.SetDownload(!(skip && VideoChk->isChecked()));
  s.FilterArchiveFiles.SetDownload(!(skip && ArchiveChk->isChecked()));

  // Stays empty when none of the three buttons is checked, and then file locations and directory
  // rules keep their stored values.
  std::optional<TFileFiltersLocation> location;
  if (LoadStartingServerChk->isChecked()) location = fflStartingServer;
  if (LoadStartingUrlChk->isChecked()) location = fflStartingDirectory;
  if (LoadAnyLocationChk->isChecked()) location = fflAySite;
  if (location) {
    for (TNimbFileFilters* f : locationFilters(s)) f->SetFileLocation(*location);
    // Both limiting choices promise images from any location, and for the third it is the same
    // value, so this needs no condition.
    s.FilterImagesFiles.SetFileLocation(fflAySite);
    // Pages from any location are held to no directory, pages within the starting
    // URLs to theirs; directory keywords stay.
    if (s.DirectoryRules.DirectoryRules() != edrKeywords) {
      // The starting server choice matches neither line, so the directory rule the project already
      // had stays in force.
      if (*location == fflAySite) s.DirectoryRules.SetDirectoryRules(edrAll);
      if (*location == fflStartingDirectory) s.DirectoryRules.SetDirectoryRules(edrOnlyStartingDirectory);
    }
  }
  // Ends the dialog after the last setter, so whoever receives mrOk finds the settings complete.
  // The choice on the last page is not acted on here.
  done(mrOk);
}

// Cancel, Escape and the window's close box lead here. Without a confirmations object the wizard
// closes unasked; otherwise a false answer keeps it open with its input intact.
void TWizardForm::reject() {
  if (!confirmations_ || confirmations_->ConfirmCloseWizard()) done(mrCancel);
}
