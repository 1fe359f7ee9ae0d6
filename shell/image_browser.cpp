/*
 * Builds the panel that shows a project's images and ties its toolbar, image list, viewer and
 * status line together. Toolbar actions mostly steer the list; the list reports loading and
 * selection back through its callbacks, which update the status line and put the chosen image's
 * bytes from the project document into the viewer. The viewer's content, FCurrentImage and the
 * state of SaveImgBtn change together. The document is reached through the download given to
 * SetDownload, so without one nothing is shown, saved to a folder or set as wallpaper. The file,
 * folder and settings dialogs and the wallpaper call sit behind replaceable function members.
 */
#include "shell/image_browser.h"

#include <QActionGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>

#include "dialogs/image_filter_forms.h"
#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/message_dlg.h"
#include "foundation/system_helpers.h"
#include "foundation/templates.h"
#include "foundation/ui/busy_form.h"
#include "foundation/ui/system_helpers_ui.h"
#include "foundation/url_toolbox.h"
#include "options/options.h"
#include "shell/image_list.h"
#include "shell/image_viewer.h"

namespace {

// A combo box that tells before it drops down.
class TFilterCombo : public QComboBox {
public:
  using QComboBox::QComboBox;
  // Runs before the popup opens, so the items its handler puts in are the ones shown.
  std::function<void()> OnDropDown;
  void showPopup() override {
    if (OnDropDown) OnDropDown();
    QComboBox::showPopup();
  }
};

struct SaveFormat {
  const char* Ext;
  const char* Description;
};
// The formats "Current image" may offer, in the order offered.
const SaveFormat kSaveFormats[] = {
    {"emf", "Enhanced meta file (*.emf)"},   {"wmf", "Windows meta file (*.wmf)"},
    {"ico", "Windows icon (*.ico)"},         {"bmp", "Bitmap file (*.bmp)"},
    {"afi", "Truevision Targa (*.afi)"},     {"vst", "Truevision Vista (*.vst)"},
    {"tga", "Truevision Targa (*.tga)"},     {"eps", "Encapsulated postscript (*.eps)"},
    {"dcx", "DCX file (*.dcx)"},             {"pcc", "ZSoft PC Paintbrush (*.pcc)"},
    {"pcx", "ZSoft PC Paintbrush (*.pcx)"},  {"jpeg", "JPEG (*.jpeg)"},
    {"jpg", "JPEG (*.jpg)"},                 {"png", "Portable Network Graphic (*.png)"},
    {"tiff", "TIFF file (*.tiff)"},          {"tif", "TIFF file (*.tif)"},
    {"pbm", "Portable Bitmap (*.pbm)"},      {"pgm", "Portable Greymap (*.pgm)"},
    {"ppm", "Portable Pixelmap (*.ppm)"},
};

bool writable(const char* ext) {
  static const QList<QByteArray> formats = QImageWriter::supportedImageFormats();
  return formats.contains(QByteArray(ext));
}

std::string ansi(const QString& s) { return mv::utf8ToAnsi(s.toStdString()); }

// Writes Bytes to Path whole; false when any step failed.
bool writeFile(const std::filesystem::path& Path, const std::string& Bytes) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(Bytes.data(), std::streamsize(Bytes.size()));
  // Closing flushes the buffer, so a full disk shows in fail() below; a test made before it could
  // miss the error.
  out.close();
  return !out.fail();
}

}  // namespace

TImageBrowser::TImageBrowser(mv::TOptions& Options, QWidget* parent) : QWidget(parent), options_(Options) {
  setObjectName("BrowseImagesPanel");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  ImageToolBar = new QToolBar(this);
  ImageToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  ImageToolBar->addWidget(new QLabel("Filter :", ImageToolBar));
  auto* combo = new TFilterCombo(ImageToolBar);
  combo->setPlaceholderText("[select image filter]");
  combo->setMinimumContentsLength(16);
  combo->OnDropDown = [this] { ImageFilterComboDropDown(); };
  ImageFilterCombo = combo;
  ImageToolBar->addWidget(ImageFilterCombo);
  // activated comes from the user's choice alone, so the clearing and filling in
  // ImageFilterComboDropDown does not start a reload.
  connect(ImageFilterCombo, &QComboBox::activated, this, [this](int i) { ImageFilterComboChange(i); });
  RefreshBtn = ImageToolBar->addAction("Ref&resh", this, [this] { RefreshBtnClick(); });
  ImageFiltersBtn = ImageToolBar->addAction("Settings", this, [this] { ImageFiltersBtnClick(); });

  // Views, by the style each stands for.
  auto* views = new QMenu("Views", this);
  auto* viewGroup = new QActionGroup(this);
  // Pointers to the members let the loop store each action in its field. The number is the style
  // passed to SetViewStyle, and it is kept as the action's data for the check further down.
  const std::pair<QAction**, std::pair<const char*, int>> viewButtons[] = {
      {&ThumbnailsBtn, {"Thumbnails", 4}}, {&IconsBtn, {"Large Icons", 0}}, {&SmallIconsBtn, {"Small Icons", 3}},
      {&ListBtn, {"List", 1}},             {&DetailsBtn, {"Details", 2}}};
  for (const auto& [button, info] : viewButtons) {
    const int tag = info.second;
    *button = views->addAction(info.first, this, [this, tag] { MVImageList->SetViewStyle(tag); });
    (*button)->setCheckable(true);
    (*button)->setData(tag);
    viewGroup->addAction(*button);
  }
  ThumbnailsBtn->setChecked(true);
  auto* viewsButton = new QToolButton(ImageToolBar);
  viewsButton->setText("Views");
  viewsButton->setMenu(views);
  viewsButton->setPopupMode(QToolButton::InstantPopup);
  ImageToolBar->addWidget(viewsButton);
  ImageToolBar->addSeparator();

  FirstImageBtn = ImageToolBar->addAction("First", this, [this] { FirstImageBtnClick(); });
  PriorImageBtn = ImageToolBar->addAction("Prior", this, [this] { PriorImageBtnClick(); });
  NextImageBtn = ImageToolBar->addAction("Next", this, [this] { NextImageBtnClick(); });
  LastImageBtn = ImageToolBar->addAction("Last", this, [this] { LastImageBtnClick(); });
  ImageToolBar->addSeparator();

  auto* zoom = new QMenu("Zoom", this);
  // The viewer does not exist yet. The lambda reads the member when clicked, and by then the
  // constructor has set it.
  ZoomMoreBtn = zoom->addAction("Zoom more", this, [this] { ImageViewer->ZoomMore(); });
  ZoomLessBtn = zoom->addAction("Zoom less", this, [this] { ImageViewer->ZoomLess(); });
  auto* zoomGroup = new QActionGroup(this);
  const std::pair<QAction**, std::pair<const char*, TImageScrollBox::TZoomMode>> modes[] = {
      {&FullSizeBtn, {"Full size", TImageScrollBox::zmFullSize}},
      {&FitImageBtn, {"Fit image", TImageScrollBox::zmFitImage}},
      {&FitHeightBtn, {"Fit Height", TImageScrollBox::zmFitHeight}},
      {&FitWidthBtn, {"Fit Width", TImageScrollBox::zmFitWidth}}};
  for (const auto& [button, info] : modes) {
    const TImageScrollBox::TZoomMode mode = info.second;
    *button = zoom->addAction(info.first, this, [this, mode] { ImageViewer->SetZoomMode(mode); });
    (*button)->setCheckable(true);
    zoomGroup->addAction(*button);
  }
  FitImageBtn->setChecked(true);
  auto* zoomButton = new QToolButton(ImageToolBar);
  zoomButton->setText("Zoom");
  zoomButton->setMenu(zoom);
  zoomButton->setPopupMode(QToolButton::InstantPopup);
  ImageToolBar->addWidget(zoomButton);

  auto* save = new QMenu("Save", this);
  SaveImgBtn = save->addAction("Current image", this, [this] { SaveImgBtnClick(); });
  SaveImgBtn->setEnabled(false);
  SaveSelImagesBtn = save->addAction("Selected images", this, [this] { SaveSelImagesBtnClick(false); });
  SaveAllImagesBtn = save->addAction("All images", this, [this] { SaveSelImagesBtnClick(true); });
  auto* saveButton = new QToolButton(ImageToolBar);
  saveButton->setText("Save");
  saveButton->setMenu(save);
  saveButton->setPopupMode(QToolButton::InstantPopup);
  ImageToolBar->addWidget(saveButton);

  auto* wallpaper = new QMenu("&Wallpaper", this);
  WallTiledBtn = wallpaper->addAction("&Tiled", this, [this] { WallPaperBtnClick(0); });
  WallCenteredBtn = wallpaper->addAction("Centered", this, [this] { WallPaperBtnClick(1); });
  WallStretchBtn = wallpaper->addAction("Stretch", this, [this] { WallPaperBtnClick(2); });
  WallPaperBtn = new QAction("&Wallpaper", this);
  WallPaperBtn->setMenu(wallpaper);
  // A click on the button itself tiles the image; the arrow beside it opens the menu of styles.
  connect(WallPaperBtn, &QAction::triggered, this, [this] { WallPaperBtnClick(0); });
  auto* wallButton = new QToolButton(ImageToolBar);
  wallButton->setDefaultAction(WallPaperBtn);
  wallButton->setPopupMode(QToolButton::MenuButtonPopup);
  ImageToolBar->addWidget(wallButton);
  layout->addWidget(ImageToolBar);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  // The list reads its view style from this registry now and writes it back when destroyed, so
  // Options has to outlive the panel.
  MVImageList = new TMVImageList(&Options.Registry(), splitter);
  ImageViewer = new TImageScrollBox(splitter);
  splitter->addWidget(MVImageList);
  splitter->addWidget(ImageViewer);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({193, 600});
  layout->addWidget(splitter, 1);

  auto* status = new QStatusBar(this);
  status->setSizeGripEnabled(false);
  InfoLoadLbl = new QLabel("  0 pictures", status);
  LoadProgress = new QProgressBar(status);
  LoadProgress->setRange(0, 100);
  LoadProgress->setMaximumWidth(150);
  LoadProgress->hide();
  status->addWidget(InfoLoadLbl, 1);
  status->addPermanentWidget(LoadProgress);
  layout->addWidget(status);

  // The list has taken its stored style by now; with style 2, Details ends up checked and the
  // others clear. setChecked triggers no action, so the style is not set a second time.
  for (QAction* a : {ThumbnailsBtn, IconsBtn, SmallIconsBtn, ListBtn, DetailsBtn})
    a->setChecked(a->data().toInt() == MVImageList->ViewStyle());

  ListMenu = new QMenu(this);
  // The toolbar's own actions and menus are used again here, so enabling or disabling one of them
  // holds in both places.
  ListMenu->addActions({FirstImageBtn, PriorImageBtn, NextImageBtn, LastImageBtn});
  ListMenu->addSeparator();
  ListMenu->addMenu(wallpaper);
  ListMenu->addMenu(save);
  MVImageList->OnContextMenu = [this](TMVImageList& list, QWidget* view, const QPoint& pos) {
    if (!list.SelectedRows().empty()) ListMenu->popup(view->mapToGlobal(pos));
  };
  ImageViewer->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ImageViewer, &QWidget::customContextMenuRequested, this,
          [this, zoom](const QPoint& pos) { zoom->popup(ImageViewer->mapToGlobal(pos)); });

  // Set after the label, the progress bar and the viewer exist, because the handlers use them
  // unchecked.
  MVImageList->OnLoadBegin = [this](TMVImageList&) { MVImageListLoadBegin(); };
  MVImageList->OnLoadProgress = [this](TMVImageList&, int p) { MVImageListLoadProgress(p); };
  MVImageList->OnLoadEnd = [this](TMVImageList&) { MVImageListLoadEnd(); };
  MVImageList->OnLoadImage = [this](TMVImageList&, const PNimbLink& link) { MVImageListLoadImage(link); };
  MVImageList->OnUnloadImage = [this](TMVImageList&) { MVImageListUnloadImage(); };

  ShowImageFilterSettings = [](mv::TOptions& Options, QWidget* Parent) {
    return executeImageFiltersSettingsForm(Options, Parent);
  };
  SetWallpaper = [](const std::string& File, int Style) { SetDesktopWallpaper(File, Style, 0, 0); };
  AskFolder = [this] {
    QString path;
    BrowseForFolder("Choose destination folder", 0, path);
    return path;
  };
  AskSaveFileName = [this](const QString& Filter, QString& FileName) {
    // Qt's own overwrite question is turned off because SaveImgBtnClick asks it, whichever dialog
    // is put in here.
    FileName = QFileDialog::getSaveFileName(this, QString(), QString(), Filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    return !FileName.isEmpty();
  };
}

// Left to QWidget, the list would be deleted as a child only after this class's own members had
// been destroyed.
TImageBrowser::~TImageBrowser() {
  // The list's handlers reach this panel; the list goes first.
  delete MVImageList;
  MVImageList = nullptr;
}

// Keeps a plain pointer, so the download must outlive its use here or be replaced first. Null
// detaches the panel: document() then gives null too.
void TImageBrowser::SetDownload(TNimbDownload* Download) {
  download_ = Download;
  MVImageList->SetDownload(Download);
}

mv::TNimbDocument* TImageBrowser::document() const {
  return download_ ? download_->ProjectDocument() : nullptr;
}

// Joins the writable formats in table order. With just bmp and png writable it gives "All
// (*.bmp;*.png);;Bitmap file (*.bmp);;Portable Network Graphic (*.png)", where ";;" parts the
// entries of a Qt file dialog.
QString TImageBrowser::SaveFilter() {
  QStringList all, each;
  for (const SaveFormat& f : kSaveFormats) {
    if (!writable(f.Ext)) continue;
    all << QString("*.") + f.Ext;
    each << f.Description;
  }
  return "All (" + all.join(';') + ")" + (each.isEmpty() ? QString() : ";;" + each.join(";;"));
}

// With Number 3, the file name "photo.jpg" stays as it is, while ".cfg", a name with a slash or a
// URL that cannot be split becomes "image3". The test for empty comes first because name[0] is
// read after it.
std::string TImageBrowser::SafeImageFileName(const std::u16string& URL, int Number) {
  std::string name;
  try {
    name = mv::utf16ToUtf8(Libraries.UrlFileName(URL));
  } catch (const std::exception&) {
    name.clear();
  }
  if (name.empty() || name == "." || name == ".." || name[0] == '.' || name.find('/') != std::string::npos)
    return "image" + std::to_string(Number);
  return name;
}

void TImageBrowser::RefreshBtnClick() { MVImageList->Reload(); }

// Refills the combo from the options whenever it opens, so filters edited in the settings appear.
// Opening alone already drops the current filter: a reload without a new choice is unfiltered.
void TImageBrowser::ImageFilterComboDropDown() {
  MVImageList->FFilterIndex = -1;
  ImageFilterCombo->clear();
  if (!options_.ImageViewer) return;
  const mv::TViewerImageFilters& filters = options_.ImageViewer->ImageFilters;
  // An item's position is the filter's index in ImageFilters. StartLoading looks the filter up by
  // that number, so the order must stay the same.
  for (int i = 0; i < filters.Count(); ++i)
    ImageFilterCombo->addItem(QString::fromStdU16String(filters.GetItem(i)->Name));
  ImageFilterCombo->setCurrentIndex(-1);
}

void TImageBrowser::ImageFilterComboChange(int Index) {
  MVImageList->FFilterIndex = Index;
  MVImageList->Reload();
}

void TImageBrowser::ImageFiltersBtnClick() {
  if (!ShowImageFilterSettings) return;
  if (ShowImageFilterSettings(options_, this)) RefreshBtnClick();
}

void TImageBrowser::MVImageListLoadBegin() {
  InfoLoadLbl->setText("  Loading ...");
  LoadProgress->setValue(0);
  LoadProgress->show();
}

void TImageBrowser::MVImageListLoadProgress(int Percent) { LoadProgress->setValue(Percent); }

void TImageBrowser::MVImageListLoadEnd() {
  LoadProgress->hide();
  InfoLoadLbl->setText("  " + QString::number(MVImageList->Count()) + " pictures");
}

// Reached when the list's selection has rested for a moment. A missing link, document, type or
// content leaves the previous image, its link and the save action untouched.
void TImageBrowser::MVImageListLoadImage(const PNimbLink& Link) {
  mv::TNimbDocument* doc = document();
  if (!Link || !doc) return;
  const std::u16string url = Link->BaseURL();
  const std::u16string type = doc->GetContentType(url);
  if (type.empty()) return;
  const std::u16string format = ImageTypeText(type, url);
  const std::optional<std::string> content = doc->GetContent(url);
  if (!content) return;
  ImageViewer->LoadFromBytes(QByteArray(content->data(), qsizetype(content->size())),
                             QString::fromStdU16String(format));
  // The link is kept because WallPaperBtnClick reads the image from the document again by its URL.
  FCurrentImage = Link;
  SaveImgBtn->setEnabled(true);
}

void TImageBrowser::MVImageListUnloadImage() {
  SaveImgBtn->setEnabled(false);
  ImageViewer->Clear();
  FCurrentImage = nullptr;
}

// Rows outside the list are ignored, which spares the callers a check of their own: Prior on row 0
// and Last on an empty list both ask for -1. The viewer follows through the list's selection
// timer.
void TImageBrowser::moveTo(int Row) {
  if (Row < 0 || Row >= MVImageList->Count()) return;
  MVImageList->SelectItem(Row);
}

void TImageBrowser::FirstImageBtnClick() { moveTo(0); }

void TImageBrowser::PriorImageBtnClick() {
  const std::vector<int> rows = MVImageList->SelectedRows();
  // With rows 2 and 4 selected, Prior goes to 1 and Next to 3, as both count from the topmost
  // selected row.
  if (!rows.empty()) moveTo(rows.front() - 1);
}

void TImageBrowser::NextImageBtnClick() {
  const std::vector<int> rows = MVImageList->SelectedRows();
  if (!rows.empty()) moveTo(rows.front() + 1);
}

void TImageBrowser::LastImageBtnClick() { moveTo(MVImageList->Count() - 1); }

void TImageBrowser::SaveImgBtnClick() {
  if (!ImageViewer->HasImage()) return;
  QString name;
  if (!AskSaveFileName || !AskSaveFileName(SaveFilter(), name)) return;
  // The extension typed picks the format, not the filter chosen in the dialog: "a.PNG" is written
  // as png.
  const QString ext = QFileInfo(name).suffix().toLower();
  if (ext.isEmpty()) {
    ShowMessageDlg("An extension must be specifed to indicate\r the file format.", mv::mtConfirmation, mv::mbOk, 0,
                   "");
    return;
  }
  if (QFileInfo::exists(name) &&
      ShowMessageDlg("File " + ansi(name) + " exists.\r Overwrite ?", mv::mtConfirmation, mv::mbYes | mv::mbNo, 0,
                     "") != mv::mrYes)
    return;
  QImageWriter writer(name, ext.toLatin1());
  // Encodes the picture the viewer holds, whereas saveToFolder copies the document's bytes
  // unchanged.
  if (!writer.write(ImageViewer->Image()))
    ShowMessageDlg("Unable to save the image to \"" + ansi(name) + "\".\r" + ansi(writer.errorString()), mv::mtError,
                   mv::mbOk, 0, "Write Error");
}

void TImageBrowser::SaveSelImagesBtnClick(bool All) {
  std::vector<int> rows;
  if (All) {
    for (int i = 0; i < MVImageList->Count(); ++i) rows.push_back(i);
  } else {
    rows = MVImageList->SelectedRows();
  }
  if (rows.empty()) return;
  // One image goes through the save dialog, where its format can be chosen; what is written then
  // is the viewer's image.
  if (rows.size() == 1) {
    SaveImgBtnClick();
    return;
  }
  saveToFolder(rows);
}

// Without a document or a chosen folder this returns before the busy state begins. An image that
// cannot be saved is counted, and the remaining ones are still tried.
void TImageBrowser::saveToFolder(const std::vector<int>& Rows) {
  mv::TNimbDocument* doc = document();
  if (!doc || !AskFolder) return;
  const QString chosen = AskFolder();
  if (chosen.isEmpty()) return;
  const std::filesystem::path folder(chosen.toStdString());
  ShowBusy(true);
  int failed = 0;
  for (size_t i = 0; i < Rows.size(); ++i) {
    const std::u16string url = MVImageList->ItemURL(Rows[i]);
    const std::optional<std::string> content = doc->GetContent(url);
    // The number follows the position in Rows, not the row in the list: rows 4 and 7 get the
    // numbers 1 and 2.
    if (!content || !writeFile(folder / SafeImageFileName(url, int(i) + 1), *content)) ++failed;
  }
  ShowBusy(false);
  if (failed == 0)
    ShowMessageDlg("Mirravane saved selected images in the specified location", mv::mtInformation, mv::mbOk, 0,
                   "Done");
  else
    ShowMessageDlg("Mirravane could not save " + std::to_string(failed) + " of " + std::to_string(Rows.size()) +
                       " images in the specified location.",
                   mv::mtError, mv::mbOk, 0, "Write Error");
}

void TImageBrowser::WallPaperBtnClick(int Style) {
  mv::TNimbDocument* doc = document();
  if (!FCurrentImage || !doc) return;
  const std::u16string url = FCurrentImage->BaseURL();
  ShowBusy(true);
  // Errors are noted inside the try and shown after it, so ShowBusy(false) also runs when a step
  // throws, and it runs before the message appears.
  std::string error;
  try {
    const std::optional<std::string> content = doc->GetContent(url);
    const QByteArray bytes = content ? QByteArray(content->data(), qsizetype(content->size())) : QByteArray();
    const QImage image = DecodePicture(bytes, mv::utf16ToAnsi(Libraries.UrlFileExt(url)));
    if (image.isNull()) throw Exception("The image cannot be read.");
    std::string folder = WallpaperFolder;
    if (folder.empty()) {
      folder = mv::userDataFolder();
      folder.pop_back();  // without its "/"
    }
    // The error code keeps this call from throwing; if the folder cannot be made, saving the
    // bitmap fails below and reports it.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The name is fixed, so a new wallpaper replaces the last one and old bitmaps do not pile up.
    const std::string file = folder + "/Mirravane Wallpaper.bmp";
    // Format_RGB32 has no alpha channel, so transparency is dropped before the bitmap is written.
    if (!image.convertToFormat(QImage::Format_RGB32).save(QString::fromStdString(file), "BMP"))
      throw Exception("Cannot write \"" + file + "\".");
    if (SetWallpaper) SetWallpaper(file, Style);
  } catch (const std::exception& e) {
    error = e.what();
  }
  ShowBusy(false);
  if (!error.empty()) ShowMessageDlg(mv::utf8ToAnsi(error), mv::mtError, mv::mbOk, 0, "Wallpaper");
}
