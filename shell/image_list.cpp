/*
 * Lists the images of one project folder and loads them on a worker thread. StartLoading copies
 * the settings and starts the loader, which reads, filters and scales pictures and queues entries
 * under a mutex; a timer on the main thread drains them into the model that both views share. Each
 * load has a number, and entries or end messages that carry another one are dropped. A load ends
 * through loaderEnded or StopLoading, and both join the thread before finishLoad. Selection
 * changes wait on a short timer before the owner is asked to show an image.
 */
#include "shell/image_list.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDateTime>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QListView>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/named_thread.h"
#include "foundation/system_helpers.h"
#include "foundation/ui/picture_factory.h"
#include "foundation/ui/thumb_rect.h"
#include "foundation/url_toolbox.h"
#include "options/options.h"
#include "platform/registry_store.h"
#include "resources/ui/ui_resources.h"

namespace {

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }

std::u16string upper(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return s;
}

// A URL that cannot be split gives an empty text instead of an exception, since the loader calls
// this outside its try blocks.
std::u16string urlDirectory(const std::u16string& url) {
  try {
    return Libraries.UrlDirectory(url);
  } catch (const std::exception&) {
    return {};
  }
}

std::u16string urlFileName(const std::u16string& url) {
  try {
    return Libraries.UrlFileName(url);
  } catch (const std::exception&) {
    return {};
  }
}

// An OLE Automation date (local time) as the system's short date and time.
QString dateText(double date) {
  // Day 0 is 30 December 1899 and the fraction is the time of day: 1.5 is 129600000 ms later, 31
  // December 1899 at 12:00. Rounding to whole milliseconds absorbs the floating-point error of the
  // product.
  const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
  return QLocale().toString(base.addMSecs(static_cast<qint64>(std::llround(date * 86400000.0))),
                            QLocale::ShortFormat);
}

// The 21 type icons of one size, cut from their strip.
std::vector<QIcon> typeIcons(const char* strip, int size) {
  mv::initUiResources();
  const QPixmap all(strip);
  std::vector<QIcon> icons;
  for (int k = 0; k < TImageKind::ikUnknown; ++k) icons.emplace_back(all.copy(k * size, 0, size, size));
  return icons;
}


}  // namespace

// The list's items: one row per image, four columns.
class TMVImageModel : public QAbstractTableModel {
public:
  // What the main thread keeps of a loaded image. drain() makes the texts once, so data() just
  // hands them out, and Size stays beside SizeText as the number to sort by.
  struct Row {
    PNimbLink Link;
    QString Caption, SizeText, DateText, Properties;
    int32_t Size = 0;
    TImageKind Kind = ikUnknown;
    QImage Thumbnail;
    mutable QIcon ThumbIcon;  // made from Thumbnail on first use (main thread)
  };

  explicit TMVImageModel(QObject* parent) : QAbstractTableModel(parent) {
    small_ = typeIcons(":/images/it_small.png", 16);
    large_ = typeIcons(":/images/it_large.png", 32);
  }

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Row& r = rows_[size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
      switch (index.column()) {
        case 0: return r.Caption;
        case 1: return r.SizeText;
        case 2: return r.DateText;
        case 3: return r.Properties;
      }
    }
    if (role == Qt::DecorationRole && index.column() == 0) {
      if (style == TMVImageList::vsThumbnails) {
        // A QPixmap belongs to the GUI thread, so the loader delivers a QImage and the icon is
        // made here when a view first asks for it. A row without a thumbnail returns a null icon.
        if (r.ThumbIcon.isNull() && !r.Thumbnail.isNull()) r.ThumbIcon = QIcon(QPixmap::fromImage(r.Thumbnail));
        return r.ThumbIcon;
      }
      // The check keeps an unknown kind from indexing past the icon vectors; such a row has no
      // icon.
      if (r.Kind < TImageKind::ikUnknown)
        return style == TMVImageList::vsLargeIcons ? large_[size_t(r.Kind)] : small_[size_t(r.Kind)];
    }
    return {};
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    static const char* const names[] = {"Name", "Size", "Date", "Properties"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4) return names[section];
    return {};
  }

  void append(std::vector<Row> more) {
    if (more.empty()) return;
    // The last row is inclusive: with 3 rows and 2 more the range is 3 to 4. New rows go to the
    // end, even after a sort.
    beginInsertRows({}, int(rows_.size()), int(rows_.size() + more.size()) - 1);
    for (Row& r : more) rows_.push_back(std::move(r));
    endInsertRows();
  }

  void clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
  }

  void setStyle(uint8_t value) {
    style = value;
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, 0), {Qt::DecorationRole});
  }

  // Stable, so equal keys and columns without a key keep their order.
  void sortRows(int column, bool ascending) {
    if (column != 0 && column != 1) return;
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<size_t> order(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts row numbers, not rows. Descending swaps the operands instead of reversing the result,
    // which keeps equal rows in their present order both ways.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      const Row& x = ascending ? rows_[a] : rows_[b];
      const Row& y = ascending ? rows_[b] : rows_[a];
      if (column == 0) return x.Caption.compare(y.Caption, Qt::CaseInsensitive) < 0;
      return x.Size < y.Size;
    });
    std::vector<Row> sorted;
    // Maps an old row to its new one, so that the selection follows its images. Captions C, A, B
    // sorted ascending give the order 1, 2, 0, and a selected C moves from row 0 to row 2.
    std::vector<int> newRowOf(rows_.size());
    for (size_t i = 0; i < order.size(); ++i) {
      newRowOf[order[i]] = int(i);
      sorted.push_back(std::move(rows_[order[i]]));
    }
    rows_ = std::move(sorted);
    QModelIndexList after;
    for (const QModelIndex& i : before) after.push_back(index(newRowOf[size_t(i.row())], i.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged();
  }

  const std::vector<Row>& rows() const { return rows_; }
  uint8_t style = TMVImageList::vsThumbnails;

private:
  std::vector<Row> rows_;
  std::vector<QIcon> small_, large_;
};

// An image content type wins over the URL: "image/jpeg; charset=x" gives "jpeg", first cut at the
// blank and then freed of the semicolon. Otherwise the text is the URL's extension in capitals, or
// empty if the URL cannot be split. FromContentType may be null and tells which way was taken.
std::u16string ImageTypeText(const std::u16string& ContentType, const std::u16string& URL, bool* FromContentType) {
  const std::u16string prefix = u"IMAGE/";
  if (upper(ContentType.substr(0, prefix.size())) == prefix) {
    std::u16string type = ContentType.substr(prefix.size());
    if (const size_t blank = type.find(u' '); blank != std::u16string::npos) type.resize(blank);
    if (!type.empty() && type.back() == u';') type.pop_back();
    if (FromContentType) *FromContentType = true;
    return type;
  }
  if (FromContentType) *FromContentType = false;
  try {
    return upper(Libraries.UrlFileExt(URL));
  } catch (const std::exception&) {
    return {};
  }
}

// Each enabled condition must hold, and the bounds are strict. Sizes are compared in whole
// kilobytes: 2047 bytes count as 1, so "smaller than 2" accepts them and "larger than 1" does not.
bool ImageFilterAccepts(const mv::TImageFilter& F, int32_t Size, double Date, QSize Picture, TImageKind Kind) {
  if (F.FileSizeSmaller && !(Size / 1024 < F.FileSizeSmallerValue)) return false;
  if (F.FileSizeLarger && !(Size / 1024 > F.FileSizeLargerValue)) return false;
  if (F.FileWidthSmaller && !(Picture.width() < F.FileWidthSmallerValue)) return false;
  if (F.FileWidthLarger && !(Picture.width() > F.FileWidthLargerValue)) return false;
  if (F.FileHeightSmaller && !(Picture.height() < F.FileHeightSmallerValue)) return false;
  if (F.FileHeightLarger && !(Picture.height() > F.FileHeightLargerValue)) return false;
  if (F.ImageNewer && !(Date > F.ImageNewerDate)) return false;
  if (F.ImageOlder && !(Date < F.ImageOlderDate)) return false;
  // Bit number Kind admits that kind. Kinds from 32 up are refused before the shift, which would
  // be undefined for a 32-bit mask.
  if (!F.AllImagesTypes && !(Kind < 32 && (F.ImageTypes >> Kind) & 1u)) return false;
  return true;
}

QImage MakeImageThumbnail(QSize Size, int Border, bool StretchSmall, const QImage& Picture,
                          const std::u16string& TypeText) {
  QImage bitmap(Size, QImage::Format_RGB32);
  QRect rect;
  ThumbRect(bitmap, Border, StretchSmall, Picture.size(), rect);
  QPainter p(&bitmap);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // An empty rect leaves the picture out, but the type label is still drawn.
  if (!rect.isEmpty()) p.drawImage(rect, Picture);
  // The type label in the top right corner.
  QFont font;
  font.setPixelSize(8);
  p.setFont(font);
  const QString label = qs(upper(TypeText));
  const QFontMetrics m(font);
  const int w = m.horizontalAdvance(label), h = m.height();
  const QRect box(bitmap.width() - w - 4, 0, w + 4, h + 2);
  p.fillRect(box, kThumbFrameColor);
  p.setPen(Qt::white);
  p.drawText(box.left() + 2, box.top() + 1 + m.ascent(), label);
  return bitmap;
}

std::u16string ImageProperties(QSize Picture, const std::u16string& TypeText, TImageKind Kind) {
  const std::string name = Kind >= 0 && Kind < TImageKind::ikUnknown ? ImageKindDescriptions[Kind] : "";
  // The two texts go in through one arg() call, so a "%1" inside the type text is not taken for a
  // placeholder.
  return QString("%1 X %2 %3 (%4)")
      .arg(Picture.width())
      .arg(Picture.height())
      .arg(qs(TypeText), QString::fromStdString(mv::ansiToUtf8(name)))
      .toStdU16String();
}

TMVImageList::TMVImageList(mv::RegistryStore* Registry, QWidget* parent) : QWidget(parent), registry_(Registry) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Pages = new QStackedWidget(this);
  layout->addWidget(Pages);
  model_ = new TMVImageModel(this);

  ListView = new QListView(Pages);
  ListView->setObjectName("MVImageList");
  ListView->setModel(model_);
  ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView->setResizeMode(QListView::Adjust);
  ListView->setUniformItemSizes(true);
  ListView->setContextMenuPolicy(Qt::CustomContextMenu);
  Pages->addWidget(ListView);

  DetailsView = new QTreeView(Pages);
  DetailsView->setModel(model_);
  // One selection serves both views, so it survives a change of style. This has to follow
  // setModel, which gives the view a selection model of its own.
  DetailsView->setSelectionModel(ListView->selectionModel());
  DetailsView->setRootIsDecorated(false);
  DetailsView->setItemsExpandable(false);
  DetailsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  DetailsView->setSelectionBehavior(QAbstractItemView::SelectRows);
  DetailsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DetailsView->setAllColumnsShowFocus(true);
  DetailsView->setUniformRowHeights(true);
  DetailsView->setContextMenuPolicy(Qt::CustomContextMenu);
  DetailsView->header()->setSectionsClickable(true);
  DetailsView->header()->setStretchLastSection(false);
  for (int c = 0; c < 4; ++c) DetailsView->header()->resizeSection(c, c == 0 || c == 3 ? 200 : 100);
  Pages->addWidget(DetailsView);

  connect(DetailsView->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortByColumn(c); });
  connect(ListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(ListView), static_cast<QAbstractItemView*>(DetailsView)}) {
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
      if (OnContextMenu) OnContextMenu(*this, view, pos);
    });
    connect(view, &QAbstractItemView::doubleClicked, this, [this] {
      if (OnDblClick) OnDblClick(*this);
    });
  }

  FSelectTimer = new QTimer(this);
  // Each selection change that leaves something selected restarts this timer, so moving quickly
  // through the list loads just the image where the selection rests for half a second.
  FSelectTimer->setInterval(500);
  FSelectTimer->setSingleShot(true);
  connect(FSelectTimer, &QTimer::timeout, this, [this] { selectTimerFired(); });
  batchTimer_ = new QTimer(this);
  connect(batchTimer_, &QTimer::timeout, this, [this] { drain(); });

  // Thumbnails unless the registry says otherwise (or cannot be read).
  if (registry_) {
    try {
      registry_->createKey(mv::RegistryHive::CurrentUser, kStyleKey);
      if (auto v = registry_->readDword(mv::RegistryHive::CurrentUser, kStyleKey, kStyleValue)) viewStyle_ = uint8_t(*v);
    } catch (const std::exception&) {
      viewStyle_ = vsThumbnails;
    }
  }
  applyStyle();
}

// The load callbacks are cleared before StopLoading, because its finishLoad would otherwise call
// into an owner that may be going away. StopLoading itself is needed since the loader works on
// this object.
TMVImageList::~TMVImageList() {
  if (registry_) {
    try {
      registry_->createKey(mv::RegistryHive::CurrentUser, kStyleKey);
      registry_->writeDword(mv::RegistryHive::CurrentUser, kStyleKey, kStyleValue, viewStyle_);
    } catch (const std::exception&) {
      // The style is not kept; the next list starts with thumbnails.
    }
  }
  OnLoadBegin = nullptr;
  OnLoadEnd = nullptr;
  OnLoadProgress = nullptr;
  OnUnloadImage = nullptr;
  OnLoadImage = nullptr;
  StopLoading();
}

mv::TNimbDocument* TMVImageList::document() const {
  return download_ ? download_->ProjectDocument() : nullptr;
}

bool TMVImageList::documentLoading() const {
  const mv::TNimbDocument* doc = document();
  return doc && doc->Status() == dsLoading;
}

// Sets the unchanged style again so that, in thumbnail view, the size comes from the new
// download's options. This starts no load, as the style does not cross into or out of thumbnails.
void TMVImageList::SetDownload(TNimbDownload* Download) {
  download_ = Download;
  SetViewStyle(viewStyle_);
}

void TMVImageList::SetViewStyle(int Style) {
  if (Style < 0 || Style > 255) return;
  const uint8_t old = viewStyle_;
  if (Style == vsThumbnails && download_ && download_->NimbOptions && download_->NimbOptions->ImageViewer) {
    mv::TViewerThumnails& t = download_->NimbOptions->ImageViewer->Thumbnails;
    // The loader makes no thumbnail when a side is 0, so such a side becomes 32, in the options
    // too: 0 by 80 turns into 32 by 80.
    if (t.Width == 0 || t.Height == 0) {
      if (t.Width == 0) t.Width = 32;
      if (t.Height == 0) t.Height = 32;
    }
    thumbSize_ = QSize(t.Width, t.Height);
  }
  viewStyle_ = uint8_t(Style);
  if (Style <= vsThumbnails) applyStyle();
  if ((old == vsThumbnails) != (viewStyle_ == vsThumbnails) && active_) {
    ClearItems();
    Reload();
  }
}

void TMVImageList::applyStyle() {
  if (viewStyle_ > vsThumbnails) return;
  model_->setStyle(viewStyle_);
  // Details has a view of its own; the other four styles share ListView, and each case sets its
  // view mode, icon size and grid.
  if (viewStyle_ == vsDetails) {
    Pages->setCurrentWidget(DetailsView);
    DetailsView->setIconSize(QSize(16, 16));
    return;
  }
  Pages->setCurrentWidget(ListView);
  switch (viewStyle_) {
    case vsLargeIcons:
      ListView->setViewMode(QListView::IconMode);
      ListView->setIconSize(QSize(32, 32));
      ListView->setGridSize(QSize(96, 64));
      break;
    case vsList:
      ListView->setViewMode(QListView::ListMode);
      ListView->setFlow(QListView::TopToBottom);
      ListView->setWrapping(true);
      ListView->setIconSize(QSize(16, 16));
      ListView->setGridSize({});
      break;
    case vsSmallIcons:
      ListView->setViewMode(QListView::ListMode);
      ListView->setFlow(QListView::LeftToRight);
      ListView->setWrapping(true);
      ListView->setIconSize(QSize(16, 16));
      ListView->setGridSize(QSize(160, 20));
      break;
    case vsThumbnails:
      ListView->setViewMode(QListView::IconMode);
      ListView->setIconSize(thumbSize_);
      // The cell adds 16 pixels of width and room for two text lines below: a thumbnail of 80 by
      // 80 with a font height of 15 gets 96 by 118.
      ListView->setGridSize(thumbSize_ + QSize(16, 2 * ListView->fontMetrics().height() + 8));
      break;
  }
  ListView->setMovement(QListView::Static);
}

void TMVImageList::SetFolder(const std::u16string& URL) {
  folder_ = URL;
  if (active_) Reload();
}

// While inactive, SetFolder just records the folder. Activating loads it if it differs from the
// one loaded last, so coming back to the same folder keeps the rows.
void TMVImageList::SetActive(bool Value) {
  active_ = Value;
  if (!Value)
    StopLoading();
  else if (folder_ != loadedFolder_)
    Reload();
}

void TMVImageList::Reload() {
  if (documentLoading()) return;
  StopLoading();
  if (folder_.empty()) {
    ClearItems();
    loadedFolder_.clear();
    return;
  }
  if (download_ && download_->NimbOptions && download_->NimbOptions->ImageViewer) {
    const mv::TViewerThumnails& t = download_->NimbOptions->ImageViewer->Thumbnails;
    thumbSize_ = QSize(t.Width, t.Height);
    if (viewStyle_ == vsThumbnails) applyStyle();
  }
  loadedFolder_ = folder_;
  StartLoading();
}

void TMVImageList::StartLoading() {
  mv::TNimbDocument* doc = document();
  if (!doc || doc->Status() == dsLoading) return;
  StopLoading();
  // The loader works on this copy, so options and members may change on the main thread while it
  // runs. The document is not copied and has to outlive the thread.
  LoadParams params;
  params.Folder = folder_;
  params.Thumb = thumbSize_;
  if (download_->NimbOptions && download_->NimbOptions->ImageViewer) {
    const mv::TImageViewer& viewer = *download_->NimbOptions->ImageViewer;
    params.Border = viewer.Thumbnails.ThumbBorder;
    params.StretchSmall = viewer.Thumbnails.StretchSmall;
    // The filter list may have become shorter since the choice; an index past its end then means
    // no filter.
    if (FFilterIndex >= viewer.ImageFilters.Count()) FFilterIndex = -1;
    if (FFilterIndex >= 0) params.Filter = *viewer.ImageFilters.GetItem(FFilterIndex);
  } else {
    FFilterIndex = -1;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  busy_ = true;
  ++load_;
  ClearItems();
  percent_ = 0;
  if (OnLoadProgress) OnLoadProgress(*this, 0);
  if (OnLoadBegin) OnLoadBegin(*this);
  // The flag may be cleared because StopLoading above has joined the previous thread, so no older
  // loader can miss its stop.
  terminated_.store(false);
  const uint64_t load = load_;
  thread_ = mv::startNamedThread("mv-images", [this, doc, params = std::move(params), load] { loader(doc, params, load); });
  batchTimer_->start(int(BatchPeriod.count()));
}

void TMVImageList::joinLoader() {
  // The loader only posts to the main thread and never waits for it, so it
  // ends without the main thread's help.
  if (thread_.joinable()) thread_.join();
}

// The loader looks at the flag between files, so the wait covers the listing or the picture in
// hand.
void TMVImageList::StopLoading() {
  if (!thread_.joinable()) return;
  terminated_.store(true);
  joinLoader();
  // Comes before the number changes, so images already read are still shown instead of being
  // thrown away.
  drain();
  ++load_;  // what the stopped loader still posted is dropped
  finishLoad();
}

void TMVImageList::ClearItems() {
  FSelectTimer->stop();
  model_->clear();
}

void TMVImageList::push(Entry E) {
  std::lock_guard lock(pendingMutex_);
  pending_.push_back(std::move(E));
}

// Runs on the worker thread and touches no widget or model: results leave through push() and the
// queued call at the end.
void TMVImageList::loader(mv::TNimbDocument* Doc, LoadParams P, uint64_t Load) {
  std::vector<std::u16string> files;
  try {
    if (!urlFileName(P.Folder).empty())
      files.push_back(P.Folder);
    else
      Doc->ListFiles(files, P.Folder, u"*", true, false);
  } catch (const std::exception&) {
    files.clear();  // a damaged record ends the listing; nothing is shown
  }
  const std::u16string folderDir = upper(urlDirectory(P.Folder));
  const size_t n = files.size();
  int lastPercent = 0;
  for (size_t i = 0; i < n && !terminated_.load(); ++i) {
    const std::u16string& url = files[i];
    // Four files give 0, 25, 50 and 75; the 0 is not posted, as StartLoading has reported it. With
    // no files the loop does not run, so n is not 0 here.
    const int percent = int(std::nearbyint(double(i) / double(n) * 100.0));
    if (percent != lastPercent) {
      lastPercent = percent;
      Entry e;
      e.Load = Load;
      e.Percent = percent;
      push(std::move(e));
    }
    bool fromType = false;
    const std::u16string type = ImageTypeText(Doc->GetContentType(url), url, &fromType);
    const TImageKind kind = ImageKindOfExt(mv::utf16ToAnsi(type));
    bool imageFile = false;
    // A declared image type may pass even when its kind is unknown, as long as the filter admits
    // it; without one, the kind must be known.
    if (fromType)
      imageFile = !P.Filter || P.Filter->AllImagesTypes || (kind < 32 && (P.Filter->ImageTypes >> kind) & 1u);
    if (upper(urlDirectory(url)) != folderDir) continue;
    if (!imageFile && kind >= TImageKind::ikUnknown) continue;

    Entry e;
    e.Load = Load;
    TMVImage& img = e.Image;
    img.Name = url;
    img.Kind = kind;
    img.Caption = urlFileName(url);
    img.ImageType = type;
    img.Size = Doc->GetSize(url);
    img.Date = Doc->GetDate(url);
    std::unique_ptr<TGraphic> picture = CreateGraphicForExt(mv::utf16ToAnsi(type));
    // A file with no decoder, no content or an unreadable or empty picture gets no row, and the
    // load goes on.
    if (!picture) continue;
    try {
      const std::optional<std::string> content = Doc->GetContent(url);
      if (!content) continue;
      picture->LoadFromBytes(QByteArray(content->data(), qsizetype(content->size())));
    } catch (const std::exception&) {
      continue;  // not a picture: no item
    }
    if (picture->Empty()) continue;
    const QSize size(picture->Width(), picture->Height());
    // The full filter has to wait until here, since its width and height bounds need the decoded
    // picture.
    if (P.Filter && !ImageFilterAccepts(*P.Filter, img.Size, img.Date, size, kind)) continue;
    img.Properties = ImageProperties(size, type, kind);
    if (P.Thumb.width() > 0 && P.Thumb.height() > 0)
      img.Thumbnail = MakeImageThumbnail(P.Thumb, P.Border, P.StretchSmall, picture->Image(), type);
    push(std::move(e));
  }
  // Posted after the last push, so loaderEnded finds the complete queue. It runs on the main
  // thread, where the model may be changed.
  QMetaObject::invokeMethod(this, [this, Load] { loaderEnded(Load); }, Qt::QueuedConnection);
}

void TMVImageList::drain() {
  std::vector<Entry> batch;
  {
    std::lock_guard lock(pendingMutex_);
    batch.swap(pending_);
  }
  std::vector<TMVImageModel::Row> rows;
  // Puts the rows gathered so far into the model in one insertion. Called ahead of a progress
  // entry, it lets OnLoadProgress see the rows that came before.
  auto flush = [&] { model_->append(std::move(rows)); rows.clear(); };
  for (Entry& e : batch) {
    if (e.Load != load_) continue;
    if (e.Percent) {
      flush();
      if (*e.Percent != percent_ && !documentLoading()) {
        percent_ = *e.Percent;
        if (OnLoadProgress) OnLoadProgress(*this, percent_);
      }
      continue;
    }
    TMVImageModel::Row r;
    r.Link = TNimbLink::Create(e.Image.Name);
    r.Link->Size = e.Image.Size;  // the size column sorts by it
    r.Caption = qs(e.Image.Caption);
    r.SizeText = qs(FormatByteSize(e.Image.Size));
    r.DateText = dateText(e.Image.Date);
    r.Properties = qs(e.Image.Properties);
    // sortRows compares this number; as texts, "10" would come before "9".
    r.Size = e.Image.Size;
    r.Kind = e.Image.Kind;
    r.Thumbnail = std::move(e.Image.Thumbnail);
    rows.push_back(std::move(r));
  }
  flush();
}

void TMVImageList::loaderEnded(uint64_t Load) {
  // The message may arrive after StopLoading has joined the thread or after another load has
  // begun; both cases end here.
  if (Load != load_ || !thread_.joinable()) return;
  joinLoader();
  drain();
  finishLoad();
}

void TMVImageList::finishLoad() {
  batchTimer_->stop();
  // Override cursors stack, so busy_ makes sure that the one set in StartLoading is taken off once
  // and no other is removed.
  if (busy_) {
    busy_ = false;
    QApplication::restoreOverrideCursor();
  }
  if (documentLoading()) return;
  if (OnLoadEnd) OnLoadEnd(*this);
  if (Count() > 0) SelectItem(0);
}

int TMVImageList::Count() const { return model_->rowCount(); }

PNimbLink TMVImageList::ItemLink(int Row) const {
  return Row >= 0 && Row < Count() ? model_->rows()[size_t(Row)].Link : nullptr;
}

std::u16string TMVImageList::ItemURL(int Row) const {
  const PNimbLink link = ItemLink(Row);
  return link ? link->BaseURL() : std::u16string();
}

QString TMVImageList::ItemText(int Row, int Column) const {
  return model_->data(model_->index(Row, Column), Qt::DisplayRole).toString();
}

QImage TMVImageList::ItemThumbnail(int Row) const {
  return Row >= 0 && Row < Count() ? model_->rows()[size_t(Row)].Thumbnail : QImage();
}

std::vector<int> TMVImageList::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& i : ListView->selectionModel()->selectedRows()) rows.push_back(i.row());
  // The selection model reports rows by range, not by position. Once sorted, front() is the
  // topmost selected row, on which the callers rely.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TMVImageList::SelectItem(int Row) {
  if (Row < 0 || Row >= Count()) return;
  const QModelIndex index = model_->index(Row, 0);
  // The Rows flag matters: selectedRows() reports a row only when its columns are all selected.
  ListView->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QAbstractItemView* view = viewStyle_ == vsDetails ? static_cast<QAbstractItemView*>(DetailsView) : ListView;
  view->scrollTo(index);
}

// A second click on a column reverses the order, and another column starts ascending. Columns 2
// and 3 have no sort key, yet a click there is remembered: clicking 0, 2, 0 sorts column 0
// ascending again.
void TMVImageList::SortByColumn(int Column) {
  if (Column == lastSortColumn_) {
    ascending_ = !ascending_;
  } else {
    sortColumn_ = Column;
    ascending_ = true;
  }
  lastSortColumn_ = Column;
  sortColumn_ = Column;
  model_->sortRows(Column, ascending_);
}

void TMVImageList::selectionChanged() {
  if (!SelectedRows().empty()) {
    FSelectTimer->start();
  } else {
    // An emptied selection is reported at once, and the pending timer is stopped so that no image
    // is loaded afterwards.
    FSelectTimer->stop();
    if (OnUnloadImage) OnUnloadImage(*this);
  }
}

void TMVImageList::selectTimerFired() {
  FSelectTimer->stop();
  const std::vector<int> rows = SelectedRows();
  if (!rows.empty() && OnLoadImage) OnLoadImage(*this, ItemLink(rows.front()));
}
