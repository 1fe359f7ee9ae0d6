#pragma once
// The "Browse images" panel of a project window: the image list with its
// toolbar (filter, refresh, views, moves, zoom, save, wallpaper), the viewer of
// the selected image and the load status.

#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "engine/nimb_link.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QToolBar;
class QToolButton;
class TImageScrollBox;
class TMVImageList;
class TNimbDownload;

namespace mv {
class TNimbDocument;
class TOptions;
}  // namespace mv

class TImageBrowser : public QWidget {
  Q_OBJECT
public:
  TImageBrowser(mv::TOptions& Options, QWidget* parent = nullptr);
  ~TImageBrowser() override;

  void SetDownload(TNimbDownload* Download);

  TMVImageList* MVImageList = nullptr;
  TImageScrollBox* ImageViewer = nullptr;
  QToolBar* ImageToolBar = nullptr;
  QComboBox* ImageFilterCombo = nullptr;
  QAction* RefreshBtn = nullptr;
  QAction* ImageFiltersBtn = nullptr;
  QAction *ThumbnailsBtn = nullptr, *IconsBtn = nullptr, *SmallIconsBtn = nullptr, *ListBtn = nullptr,
          *DetailsBtn = nullptr;
  QAction *FirstImageBtn = nullptr, *PriorImageBtn = nullptr, *NextImageBtn = nullptr, *LastImageBtn = nullptr;
  QAction *ZoomMoreBtn = nullptr, *ZoomLessBtn = nullptr, *FullSizeBtn = nullptr, *FitImageBtn = nullptr,
          *FitHeightBtn = nullptr, *FitWidthBtn = nullptr;
  QAction *SaveImgBtn = nullptr, *SaveSelImagesBtn = nullptr, *SaveAllImagesBtn = nullptr;
  QAction* WallPaperBtn = nullptr;
  QAction *WallTiledBtn = nullptr, *WallCenteredBtn = nullptr, *WallStretchBtn = nullptr;
  QLabel* InfoLoadLbl = nullptr;
  QProgressBar* LoadProgress = nullptr;
  QMenu* ListMenu = nullptr;

  // The link of the image in the viewer (owned by its item); none when empty.
  PNimbLink FCurrentImage;

  // What the panel asks of its surroundings; tests set them.
  // The save dialog: false when cancelled, else FileName (UTF-8) is chosen.
  std::function<bool(const QString& Filter, QString& FileName)> AskSaveFileName;
  // The folder dialog: empty when cancelled.
  std::function<QString()> AskFolder;
  // The image-filter settings window on the options: true when OK changed
  // them (the window has saved them).
  std::function<bool(mv::TOptions& Options, QWidget* Parent)> ShowImageFilterSettings;
  // Sets the desktop wallpaper to File with Style (0 tiled, 1 centred, 2 stretched).
  std::function<void(const std::string& File, int Style)> SetWallpaper;
  // Where the wallpaper bitmap goes; empty: the user's data folder
  // ($XDG_DATA_HOME/Mirravane).
  std::string WallpaperFolder;

  // The filters of "Current image" that this system can write, "All" first.
  static QString SaveFilter();
  // The file name an image is saved under in a folder: the URL's file name,
  // or "image" + Number when that is empty, "." or "..", or starts with ".".
  static std::string SafeImageFileName(const std::u16string& URL, int Number);

  // The window's handlers.
  void RefreshBtnClick();
  void ImageFilterComboDropDown();
  void ImageFilterComboChange(int Index);
  void ImageFiltersBtnClick();
  void MVImageListLoadBegin();
  void MVImageListLoadProgress(int Percent);
  void MVImageListLoadEnd();
  void MVImageListLoadImage(const PNimbLink& Link);
  void MVImageListUnloadImage();
  void FirstImageBtnClick();
  void PriorImageBtnClick();
  void NextImageBtnClick();
  void LastImageBtnClick();
  void SaveImgBtnClick();
  // All false: the selected images; true: all of them.
  void SaveSelImagesBtnClick(bool All);
  void WallPaperBtnClick(int Style);

private:
  mv::TNimbDocument* document() const;
  void saveToFolder(const std::vector<int>& Rows);
  void moveTo(int Row);

  mv::TOptions& options_;
  TNimbDownload* download_ = nullptr;
};
