/*
 * Builds the link picker dialog and fills its tree from a set of sources that is bound once for
 * the program. The first show queues load(), which runs on the GUI thread and handles pending
 * events between entries, so the window stays responsive and can be cancelled. Buttons and close
 * requests arriving in that time just set cancel_ and closeAfterLoad_; the loops test cancel_ and
 * unwind, and load() then closes the form if that was asked for. Once loading is over, the current
 * tree entry decides the text of the edit and whether Ok is enabled.
 */
#include "dialogs/url_select_form.h"

#include "dialogs/dialog_kit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

namespace mv::dlg {

namespace {
// Null until bound. Each form keeps its own shared pointer, so binding other sources does not
// disturb a form that is already open.
std::shared_ptr<UrlPickerSources> g_sources;

// A small link sign: two chain rings.
QIcon linkIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0, 0, 160), 2));
  // The rings span 1.5 to 9.5 and 6.5 to 14.5 across, so they overlap by 3 pixels and read as
  // linked.
  p.drawRoundedRect(QRectF(1.5, 5.5, 8, 5), 2.5, 2.5);
  p.drawRoundedRect(QRectF(6.5, 5.5, 8, 5), 2.5, 2.5);
  return QIcon(pm);
}
}  // namespace

void setUrlPickerSources(std::shared_ptr<UrlPickerSources> sources) { g_sources = std::move(sources); }
std::shared_ptr<UrlPickerSources> urlPickerSources() { return g_sources; }

QString pickerAddress(const QString& url) {
  const QUrl u(url.trimmed(), QUrl::TolerantMode);
  if (u.host().isEmpty()) return {};
  QString out = u.scheme() + "://" + u.host();
  // port() is -1 when the URL names no port, so a default port is not written out.
  if (u.port() >= 0) out += ":" + QString::number(u.port());
  out += u.path(QUrl::FullyEncoded);
  const QString upper = out.toUpper();
  if (!upper.contains("HTTP://") && !upper.contains("HTTPS://") && !upper.contains("FTP://")) return {};
  return out;
}

}  // namespace mv::dlg

using namespace mv::dlg;

bool TUrlSelectItem::operator<(const QTreeWidgetItem& other) const {
  const bool mine = childCount() > 0, theirs = other.childCount() > 0;
  // The outcome depends on the child count at the moment of comparing, so an item's proper place
  // can change once it gets its first child.
  if (mine != theirs) return mine;
  // Comparing UTF-8 bytes keeps the order independent of the locale and case-sensitive: "Z" comes
  // before "a".
  return text(0).toUtf8() < other.text(0).toUtf8();
}

TUrlSelectForm::TUrlSelectForm(QWidget* parent, std::shared_ptr<UrlPickerSources> sources)
    : QDialog(parent), sources_(std::move(sources)) {
  setObjectName("UrlSelectForm");
  setWindowTitle("Mirravane");
  setFixedSize(454, 377);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 6);
  Header = makeHeader(this, "Browse for hyperlink", "Select the hyoerklink you want to use");
  layout->addWidget(Header);

  auto* middle = new QWidget(this);
  auto* stackLayout = new QGridLayout(middle);
  stackLayout->setContentsMargins(6, 0, 6, 0);
  Tree = new QTreeWidget(middle);
  Tree->setObjectName("Tree");
  Tree->setHeaderHidden(true);
  Tree->setColumnCount(1);
  Tree->setSortingEnabled(true);
  Tree->sortByColumn(0, Qt::AscendingOrder);
  // Tree, bottom panel and Ok start disabled; load() enables the first two, and entrySelected()
  // decides about Ok.
  Tree->setEnabled(false);
  stackLayout->addWidget(Tree, 0, 0);

  LoadingPanel = new QWidget(middle);
  LoadingPanel->setObjectName("LoadingPanel");
  // The panel shares grid cell (0, 0) with the tree and lies above it. Without a filled background
  // the tree would show through.
  LoadingPanel->setAutoFillBackground(true);
  auto* lp = new QVBoxLayout(LoadingPanel);
  LoadingHeader = makeHeader(LoadingPanel, "Loading...",
                             "This operation can take up to one minute. You can cancel anytine.");
  DescriptionLbl = new QLabel(LoadingPanel);
  DescriptionLbl->setTextFormat(Qt::PlainText);
  auto* overall = new QLabel("Overall percent done :", LoadingPanel);
  Progress = new QProgressBar(LoadingPanel);
  Progress->setRange(0, 100);
  Progress->setValue(0);
  WorkCancelBtn = new QPushButton("&Cancel", LoadingPanel);
  WorkCancelBtn->setObjectName("WorkCancelBtn");
  WorkCancelBtn->setAutoDefault(false);
  lp->addWidget(LoadingHeader);
  lp->addWidget(DescriptionLbl);
  lp->addWidget(overall);
  lp->addWidget(Progress);
  lp->addWidget(WorkCancelBtn, 0, Qt::AlignRight);
  lp->addStretch(1);
  stackLayout->addWidget(LoadingPanel, 0, 0);
  layout->addWidget(middle, 1);

  BottomPanel = new QWidget(this);
  BottomPanel->setEnabled(false);
  auto* bottom = new QHBoxLayout(BottomPanel);
  bottom->setContentsMargins(6, 0, 6, 0);
  bottom->addWidget(new QLabel("Link :", BottomPanel));
  UrlEdt = new QLineEdit(BottomPanel);
  UrlEdt->setObjectName("UrlEdt");
  UrlEdt->setReadOnly(true);
  OkBtn = new QPushButton("&Ok", BottomPanel);
  OkBtn->setObjectName("OkBtn");
  OkBtn->setEnabled(false);
  CancelBtn = new QPushButton("&Cancel", BottomPanel);
  CancelBtn->setObjectName("CancelBtn");
  bottom->addWidget(UrlEdt, 1);
  bottom->addWidget(OkBtn);
  bottom->addWidget(CancelBtn);
  layout->addWidget(BottomPanel);

  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &TUrlSelectForm::reject);
  // Stops the loading but leaves the form open with the entries read so far, unlike reject(),
  // which also asks for closing.
  connect(WorkCancelBtn, &QPushButton::clicked, this, [this] { cancel_ = true; });
  connect(Tree, &QTreeWidget::currentItemChanged, this, [this] { entrySelected(); });
  if (QScreen* s = QApplication::primaryScreen()) move(s->geometry().center() - rect().center());
}

TUrlSelectForm::~TUrlSelectForm() = default;

void TUrlSelectForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (started_) return;  // loads once per showing
  started_ = true;
  cancel_ = false;
  // The zero timer lets the show finish before the long work starts. With this as context, the
  // call is dropped if the form is destroyed first.
  QTimer::singleShot(0, this, [this] { load(); });
}

// While load() is on the call stack the form must not end, as its caller could destroy it under
// the running loop. The wish is recorded instead, and load() carries it out as its last step.
void TUrlSelectForm::reject() {
  if (loading_) {
    cancel_ = true;
    closeAfterLoad_ = true;
    return;
  }
  QDialog::reject();
}

// The close box needs the same delay as reject(), and ignoring the event keeps the window in place
// until then.
void TUrlSelectForm::closeEvent(QCloseEvent* e) {
  if (loading_) {
    cancel_ = true;
    closeAfterLoad_ = true;
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

// Click, key and close handlers run inside this call, so cancel_ may have changed when it returns
// and callers have to test it again.
void TUrlSelectForm::pump() { QApplication::processEvents(); }

// Leaves selectable false, which is why picking a root empties the edit and disables Ok.
TUrlSelectItem* TUrlSelectForm::addRoot(const QString& caption) {
  auto* root = new TUrlSelectItem(Tree);
  root->setText(0, caption);
  root->setBackground(0, palette().color(QPalette::Button));
  root->setData(0, Qt::UserRole, "root");
  return root;
}

TUrlSelectItem* TUrlSelectForm::addEntry(QTreeWidgetItem* parent, const QString& caption,
                                         const QString& url, bool folder) {
  // Created on the first call, when the application object needed for pixmaps exists, and then
  // shared by later entries.
  static const QIcon folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
  static const QIcon link = linkIcon();
  auto* item = new TUrlSelectItem(parent);
  item->setText(0, caption);
  item->selectable = true;
  item->url = url;
  item->setIcon(0, folder ? folderIcon : link);
  return item;
}

// Walks depth first. A folder whose caption starts with a dot is skipped with everything below it.
// After a cancel deep down, each outer level returns at its next test.
void TUrlSelectForm::addFolder(QTreeWidgetItem* parent, const PickerFolder& folder) {
  for (const PickerFolder& sub : folder.folders) {
    if (cancel_) return;
    if (sub.caption.startsWith('.')) continue;
    TUrlSelectItem* entry = addEntry(parent, sub.caption, QString(), true);
    pump();
    addFolder(entry, sub);
  }
  for (const auto& [caption, url] : folder.links) {
    if (cancel_) return;
    if (caption.startsWith('.')) continue;
    addEntry(parent, caption, url.isEmpty() ? QString("http://") : url, false);
    pump();
  }
}

void TUrlSelectForm::load() {
  loading_ = true;
  Tree->setUpdatesEnabled(false);
  auto addresses = [this](TUrlSelectItem* root) {
    // The inner function copies this and root, so the sink stays usable after the outer lambda has
    // returned.
    return [this, root](const QString& url) {
      if (cancel_) return false;
      const QString address = pickerAddress(url);
      // A URL that yields no address is passed over, yet the sink still answers true and the
      // source goes on.
      if (!address.isEmpty()) addEntry(root, address, address, false);
      pump();
      return !cancel_;
    };
  };
  struct Step {
    const char* text;
    int gauge;
  };
  const Step steps[] = {{"Loading IE curently running windows", 33},
                        {"Loading URLS recently typed in IE", 66},
                        {"Loading IE favorites", 75},
                        {"Loading IE history", 100}};
  // Testing cancel_ before each step means a cancel during the typed addresses leaves no favorites
  // root at all.
  for (int i = 0; i < 4 && !cancel_; ++i) {
    DescriptionLbl->setText(steps[i].text);
    try {
      if (i == 0) {
        TUrlSelectItem* root = addRoot("Internet Explorer currently running windows");
        if (sources_) sources_->browserWindows(addresses(root));
      } else if (i == 1) {
        TUrlSelectItem* root = addRoot("List of URLs recently typed in Internet Explorer");
        if (sources_) sources_->typedUrls(addresses(root));
      } else if (i == 2) {
        TUrlSelectItem* root = addRoot("Internet Explorer Favorites");
        if (sources_) {
          PickerFolder top;
          // The unnamed top folder lets addFolder() treat the project folders as subfolders, with
          // root standing in for top itself.
          top.folders = sources_->bookmarks();
          addFolder(root, top);
        }
      }
    } catch (...) {
      // a failing source ends its step; the next one still runs
    }
    Progress->setValue(steps[i].gauge);
  }
  Progress->setValue(100);
  // Roots and folders were inserted before they had children, and the order puts items with
  // children first, so a final sort is needed.
  Tree->sortItems(0, Qt::AscendingOrder);
  Tree->setUpdatesEnabled(true);
  LoadingPanel->hide();
  BottomPanel->setEnabled(true);
  Tree->setEnabled(true);
  // Cleared before the signal, so a slot that closes the form is not held back by the loading test
  // in reject().
  loading_ = false;
  loaded_ = true;
  emit loadingDone();
  if (closeAfterLoad_) QDialog::reject();
}

void TUrlSelectForm::entrySelected() {
  // With no current item the cast gives null, and the edit is emptied as it is for a root.
  auto* item = dynamic_cast<TUrlSelectItem*>(Tree->currentItem());
  UrlEdt->setText(item && item->selectable ? item->url : QString());
  // Reads the edit just set, so folders, which are selectable but carry an empty url, leave Ok
  // disabled.
  OkBtn->setEnabled(!UrlEdt->text().trimmed().isEmpty());
}
