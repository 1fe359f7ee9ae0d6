#pragma once
// The list of a project's stored images under one folder of the site tree:
// thumbnails, large or small type icons, a list or a table. A loader thread
// reads the stored pages, decodes each picture and draws its thumbnail; the
// finished items reach the list in batches.

#include <QImage>
#include <QSize>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/nimb_link.h"
#include "foundation/image_kinds.h"
#include "options/image_viewer.h"

class QListView;
class QStackedWidget;
class QTimer;
class QTreeView;
class TNimbDownload;
class TMVImageModel;

namespace mv {
class RegistryStore;
class TNimbDocument;
}  // namespace mv

// One image on its way into the list.
struct TMVImage {
  std::u16string Name;        // the image's URL
  std::u16string ImageType;   // "jpeg", or the upper-cased extension
  TImageKind Kind = ikUnknown;
  std::u16string Properties;  // "640 X 480 jpeg (JPEG/JIFF Image)"
  std::u16string Caption;     // the URL's file name
  int32_t Size = 0;
  double Date = 0;
  QImage Thumbnail;           // none when the list has no thumbnail size
};

// The type text of a stored file: for an "image/" content type the subtype cut
// at its first blank and without a trailing ";" (FromContentType set), else
// the URL's extension upper-cased.
std::u16string ImageTypeText(const std::u16string& ContentType, const std::u16string& URL,
                             bool* FromContentType = nullptr);
// Whether a picture passes every switched-on condition of Filter.
bool ImageFilterAccepts(const mv::TImageFilter& Filter, int32_t Size, double Date, QSize Picture,
                        TImageKind Kind);
// A thumbnail of Size: the frame, Picture placed as ThumbRect says and the
// upper-cased type text as a label in the top right corner. Any thread.
QImage MakeImageThumbnail(QSize Size, int Border, bool StretchSmall, const QImage& Picture,
                          const std::u16string& TypeText);
// "%d X %d %s (%s)": width, height, type text and the kind's name.
std::u16string ImageProperties(QSize Picture, const std::u16string& TypeText, TImageKind Kind);

class TMVImageList : public QWidget {
  Q_OBJECT
public:
  // View styles.
  enum : uint8_t { vsLargeIcons = 0, vsList = 1, vsDetails = 2, vsSmallIcons = 3, vsThumbnails = 4 };
  static constexpr const char* kStyleKey = "\\Software\\Mirravane";
  static constexpr const char* kStyleValue = "ImageViewStyle";

  // Registry keeps the view style; none: the style starts as thumbnails and is
  // not kept.
  explicit TMVImageList(mv::RegistryStore* Registry, QWidget* parent = nullptr);
  ~TMVImageList() override;

  bool Busy() const { return busy_; }
  TNimbDownload* Download() const { return download_; }
  void SetDownload(TNimbDownload* Download);
  uint8_t ViewStyle() const { return viewStyle_; }
  void SetViewStyle(int Style);
  const std::u16string& Folder() const { return folder_; }
  void SetFolder(const std::u16string& URL);
  bool Active() const { return active_; }
  void SetActive(bool Value);
  const std::u16string& LoadedFolder() const { return loadedFolder_; }
  void Reload();
  void StartLoading();
  void StopLoading();
  void ClearItems();

  // The applied filter of the options' list; -1 for none.
  int32_t FFilterIndex = -1;
  // How often finished images reach the list.
  std::chrono::milliseconds BatchPeriod{100};

  // Items, in list order. An item's link carries the image's URL as BaseURL.
  int Count() const;
  PNimbLink ItemLink(int Row) const;
  std::u16string ItemURL(int Row) const;
  QString ItemText(int Row, int Column) const;
  QImage ItemThumbnail(int Row) const;
  // Rows of the selected items, ascending.
  std::vector<int> SelectedRows() const;
  // Selects Row alone, focuses it and scrolls it into view.
  void SelectItem(int Row);
  // A click on a column header: the same column flips the direction.
  void SortByColumn(int Column);
  int SortColumn() const { return sortColumn_; }
  bool Ascending() const { return ascending_; }
  QSize ThumbnailSize() const { return thumbSize_; }

  QStackedWidget* Pages = nullptr;
  QListView* ListView = nullptr;      // styles 0, 1, 3 and 4
  QTreeView* DetailsView = nullptr;   // style 2
  QTimer* FSelectTimer = nullptr;     // 500 ms

  std::function<void(TMVImageList& Sender)> OnLoadBegin;
  std::function<void(TMVImageList& Sender)> OnLoadEnd;
  std::function<void(TMVImageList& Sender, int Percent)> OnLoadProgress;
  std::function<void(TMVImageList& Sender)> OnUnloadImage;
  std::function<void(TMVImageList& Sender, const PNimbLink& Link)> OnLoadImage;
  // Right button over the list, at a position of the list's viewport.
  std::function<void(TMVImageList& Sender, QWidget* View, const QPoint& Pos)> OnContextMenu;
  std::function<void(TMVImageList& Sender)> OnDblClick;

private:
  struct Entry {
    uint64_t Load = 0;
    std::optional<int> Percent;  // a progress report, else an image
    TMVImage Image;
  };
  struct LoadParams {
    std::u16string Folder;
    std::optional<mv::TImageFilter> Filter;
    QSize Thumb;
    int Border = 0;
    bool StretchSmall = false;
  };

  mv::TNimbDocument* document() const;
  bool documentLoading() const;
  void applyStyle();
  void loader(mv::TNimbDocument* Doc, LoadParams Params, uint64_t Load);
  void push(Entry E);
  void drain();
  void loaderEnded(uint64_t Load);
  void finishLoad();
  void joinLoader();
  void selectionChanged();
  void selectTimerFired();

  mv::RegistryStore* registry_;
  int32_t percent_ = 0;
  TNimbDownload* download_ = nullptr;
  std::u16string folder_;
  uint8_t viewStyle_ = vsThumbnails;
  bool active_ = false;
  int sortColumn_ = -1;
  int lastSortColumn_ = -1;
  bool ascending_ = true;
  std::u16string loadedFolder_;
  bool busy_ = false;
  QSize thumbSize_{100, 100};

  TMVImageModel* model_ = nullptr;
  QTimer* batchTimer_ = nullptr;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  uint64_t load_ = 0;  // number of the current load; stale entries are dropped
  std::mutex pendingMutex_;
  std::vector<Entry> pending_;
};
