/*
 * Builds the statistics window completely in its constructor: a rich-text description above a
 * white panel with four counted rows and a total. description() composes the upper text from the
 * engine's settings and its project document. The four list counts are read into local integers
 * first, and a table of rows then turns them into labels and bars, storing the widgets in the
 * form's public members. Nothing here refreshes the window later, so newer numbers need a new
 * form.
 */
#include "dialogs/stats_form.h"


#include <QFrame>
#include <QGridLayout>
#include <QVBoxLayout>

#include "dialogs/dialog_kit.h"
#include "document/nimb_document.h"
#include "document/quick_doc_reader.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/system_helpers.h"

using namespace mv::dlg;

namespace {

// QString::fromStdString expects UTF-8, so 8-bit project text is converted first. A lone byte
// 0xE9, as in "Caf\xe9", is not valid UTF-8 and would not come out as "é" without this step.
QString fromAnsi(const std::string& text) { return QString::fromStdString(mv::ansiToUtf8(text)); }

}  // namespace

TStatsForm::TStatsForm(QWidget* parent, TNimbDownload& Engine_) : QDialog(parent), Engine(Engine_) {
  auto* layout = formLayout(this, "StatsForm", Header, "Statistics", "Extended project information");
  setFixedSize(322, 369);

  auto* body = new QWidget(this);
  auto* bl = new QVBoxLayout(body);
  layout->addWidget(body, 1);
  ProjectDescLbl = new QLabel(body);
  ProjectDescLbl->setObjectName("ProjectDescLbl");
  ProjectDescLbl->setTextFormat(Qt::RichText);
  ProjectDescLbl->setWordWrap(true);
  // The anchor around a single starting URL points to "#". With this off, a click only emits
  // linkActivated, to which nothing is connected here.
  ProjectDescLbl->setOpenExternalLinks(false);
  QPalette linkPalette = ProjectDescLbl->palette();
  linkPalette.setColor(QPalette::Link, QColor(31, 46, 103));
  ProjectDescLbl->setPalette(linkPalette);
  ProjectDescLbl->setText(description());
  // The stretch gives the description all spare height and AlignTop keeps its text at the top, so
  // the panel sits at the bottom.
  bl->addWidget(ProjectDescLbl, 1, Qt::AlignTop);

  auto* panel = new QFrame(body);
  panel->setObjectName("StatusPanel");
  panel->setFrameShape(QFrame::StyledPanel);
  // A child widget does not paint its Window colour by itself; without this the white set below
  // would not show.
  panel->setAutoFillBackground(true);
  QPalette white = panel->palette();
  white.setColor(QPalette::Window, Qt::white);
  panel->setPalette(white);
  auto* grid = new QGridLayout(panel);
  auto* title = new QLabel("<B>Current download status</B>", panel);
  grid->addWidget(title, 0, 0, 1, 3);
  bl->addWidget(panel);

  // The counts of the moment; Count waits for a list's lock while serving the
  // main thread's pending work.
  const int ready = Engine.Ready.Count(), queued = Engine.Queue.Count(), failed = Engine.Failed.Count(),
            ignored = Engine.Ignored.Count();
  // Serves both as the bars' maximum and as the figure in the last row, so the four values add up
  // to it exactly: 3 + 2 + 1 + 4 gives 10.
  const int total = ready + queued + failed + ignored;
  const QPalette base = palette();
  // label and bar hold the addresses of the form's member pointers, which lets the loop fill in
  // the members while it builds each row.
  struct RowSpec {
    const char* text;
    const char* labelName;
    const char* barName;
    int count;
    QColor colour;
    QLabel** label;
    QProgressBar** bar;
  };
  const RowSpec rows[] = {
      {"Downloaded", "DownloadedLbl", "DownloadedPrg", ready, base.color(QPalette::Active, QPalette::Highlight),
       &DownloadedLbl, &DownloadedPrg},
      {"Queued", "QueuedLbl", "QueuedPrg", queued,
       base.color(QPalette::Active, QPalette::Highlight).lighter(150), &QueuedLbl, &QueuedPrg},
      {"Failed", "FailedLbl", "FailedPrg", failed, QColor(Qt::red), &FailedLbl, &FailedPrg},
      {"Ignored", "IgnoredLbl", "IgnoredPrg", ignored, base.color(QPalette::Dark), &IgnoredLbl, &IgnoredPrg},
  };
  // Row 0 holds the title. After the four rows this stands at 5, the row of the total.
  int line = 1;
  for (const RowSpec& r : rows) {
    grid->addWidget(new QLabel(r.text, panel), line, 0);
    auto* count = new QLabel(QString::number(r.count), panel);
    count->setObjectName(r.labelName);
    grid->addWidget(count, line, 1, Qt::AlignRight);
    auto* bar = new QProgressBar(panel);
    bar->setObjectName(r.barName);
    bar->setTextVisible(false);
    // A range of 0 to 0 would turn the bar into Qt's busy indicator, so an empty project gets 0 to
    // 100 and shows empty bars. The range must precede the value: setValue ignores a number
    // outside the current range, and 250 would be lost against the default maximum of 100.
    bar->setRange(0, total == 0 ? 100 : total);
    bar->setValue(r.count);
    QPalette p = bar->palette();
    p.setColor(QPalette::Highlight, r.colour);
    bar->setPalette(p);
    grid->addWidget(bar, line, 2);
    *r.label = count;
    *r.bar = bar;
    ++line;
  }
  auto* totalText = new QLabel("<B>Total </B>Links", panel);
  grid->addWidget(totalText, line, 0);
  LinksFoundLbl = new QLabel(QString::number(total), panel);
  LinksFoundLbl->setObjectName("LinksFoundLbl");
  grid->addWidget(LinksFoundLbl, line, 1, Qt::AlignRight);
  grid->setColumnStretch(2, 1);

  OkBtn = makeButton("&OK", this, "OkBtn");
  OkBtn->setDefault(true);
  addButtonRow(layout, {}, {OkBtn});
  connect(OkBtn, &QPushButton::clicked, this, [this] { done(mv::mrOk); });
  OkBtn->setFocus();
}

// The title is cut before it is converted and escaped, so the limit applies to the stored text and
// cannot split an entity such as "&lt;".
QString TStatsForm::description() const {
  const TGeneral& general = Engine.Settings().General;
  // The title and the URLs come from project files and handed-in links: they
  // are shown as text, never read as markup.
  QString text = "<B>Project Title : </B><BR>" + fromAnsi(general.ProjectName().substr(0, kTitleLength)).toHtmlEscaped();
  text += "<BR><br><B>Project URL(s) :</B>";
  const std::vector<std::string> urls = general.BaseURL();
  if (urls.empty())
    text += "<BR>No starting url's selected";
  else if (urls.size() == 1)
    text += "<BR><a href=\"#\">" + fromAnsi(urls.front()).toHtmlEscaped() + "</a>";
  else
    text += "<BR>" + QString::number(urls.size()) + " starting url's selected";

  // A project never loaded or saved has no file of its own yet.
  auto* doc = Engine.ProjectDocument();
  // With no document, a new one, or no stamp from QuickDocFileStamp, the optional is empty and
  // both the date and the size are left out.
  const auto stamp = doc && !doc->NewFile() ? mv::QuickDocFileStamp(doc->GetDocName()) : std::nullopt;
  if (stamp) {
    text += "<BR><BR><B>Date Modified: </B><br>" + QString::fromStdString(stamp->Date);
    text += "<BR><BR><B>Size : </B>" + QString::fromStdU16String(FormatByteSize(double(stamp->Size)));
  }
  return text;
}
