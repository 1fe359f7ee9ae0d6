#pragma once
// The image filters and thumbnail settings of the image viewer: the form that
// edits one filter, the settings window over TOptions, and the two parts of that
// window the options dialog shares (the filter-list editor and the thumbnail
// preview), each working on a copy its owner hands in.

#include <QButtonGroup>
#include <QCheckBox>
#include <QDate>
#include <QDateEdit>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include "foundation/ui/wizard_header.h"
#include "options/image_viewer.h"

namespace mv {
class ResourceModule;
class TOptions;
}  // namespace mv

// Edits one filter in place: the controls are written into it only on OK, and
// OK is refused while the name is empty.
class TImageFilterForm : public QDialog {
  Q_OBJECT
public:
  // The lines of the type list, bit 0 first.
  static const char* const kTypeNames[mv::TImageFilter::kImageKinds];

  explicit TImageFilterForm(mv::TImageFilter& Filter, QWidget* parent = nullptr);

  // One bound: its box and its value.
  struct Bound {
    QCheckBox* Chk;
    QSpinBox* Spin;
  };
  QLineEdit* NameEdt;
  Bound FileSizeSmaller, FileSizeLarger, FileWidthSmaller, FileWidthLarger, FileHeightSmaller,
      FileHeightLarger;
  QCheckBox* NewerChk;
  QDateEdit* NewerDate;
  QCheckBox* OlderChk;
  QDateEdit* OlderDate;
  QRadioButton* AllTypesRadio;
  QRadioButton* SelectedTypesRadio;
  QListWidget* SupportedTypesList;
  QPushButton* CheckAllBtn;
  QPushButton* UncheckAllBtn;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

  // OK writes the controls into the filter, once the name check passes.
  void done(int result) override;

private:
  void load();
  void store();
  void typesChoiceChanged();

  mv::TImageFilter& Filter_;
  QDate shownNewer_, shownOlder_;  // as the edits showed them at the start
};

// The list of filters of a working copy with add, change, remove and moves, and
// the summary of the selected filter. The buttons follow the selection only when
// the user picks a line, after a change and after a move.
class ImageFilterListEditor : public QWidget {
  Q_OBJECT
public:
  explicit ImageFilterListEditor(QWidget* parent = nullptr);

  // Shows Filters (not owned) and edits it from now on.
  void setFilters(mv::TViewerImageFilters* Filters);

  QListWidget* ImageFiltersList;
  QPushButton* AddBtn;
  QPushButton* ChangeBtn;
  QPushButton* RemoveBtn;
  QToolButton* MoveUpBtn;
  QToolButton* MoveDownBtn;
  QGroupBox* QuickInfoBox;
  QLabel* QuickInfoLbl;

  void Add();
  void Change();
  void Remove();
  void MoveUp() { move(-1); }
  void MoveDown() { move(1); }
  // Buttons and summary from the selected line.
  void Refresh();

  // The summary shown for Filter: its description with the name as text.
  static QString QuickInfo(const mv::TImageFilter& Filter);

private:
  int selectedRow() const;
  void select(int row);  // without a refresh
  void move(int delta);

  mv::TViewerImageFilters* filters_ = nullptr;
  bool selecting_ = false;
};

// The three tracks and the stretch box of the thumbnail settings with a preview
// of a thumbnail of that size, redrawn when a track moves.
class ThumbnailPreview : public QWidget {
  Q_OBJECT
public:
  // Resources: where "PREVTHUMB.GIF" is read (not owned); null: the program's.
  explicit ThumbnailPreview(QWidget* parent = nullptr, const mv::ResourceModule* Resources = nullptr);

  QSlider* IT_WidthTrack;
  QSlider* IT_HeightTrack;
  QSlider* IT_BorderTrack;
  QCheckBox* IT_StretchChk;
  QWidget* PreviewPanel;
  QLabel* PreviewImage;

  void load(const mv::TViewerThumnails& Thumbnails);
  // Width, Height, ThumbBorder and StretchSmall; DisplayInfo is left alone.
  void store(mv::TViewerThumnails& Thumbnails) const;
  void DrawPreview();
  // The picture last drawn.
  const QImage& preview() const { return preview_; }

private:
  const mv::ResourceModule* resources_;
  QImage preview_;
};

// The image viewer's settings window: the filter list and the thumbnail
// settings of Options.ImageViewer, edited on a copy and written back on OK.
class TImageFiltersSettingsForm : public QDialog {
  Q_OBJECT
public:
  explicit TImageFiltersSettingsForm(mv::TOptions& Options, QWidget* parent = nullptr,
                                     const mv::ResourceModule* Resources = nullptr);

  mv::WizardHeader* Header;
  QTabWidget* PageControl;
  QLabel* InfoLbl;
  ImageFilterListEditor* FilterEditor;
  ThumbnailPreview* Thumbnails;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

  const mv::TViewerImageFilters& WorkingFilters() const { return filters_; }
  void done(int result) override;

private:
  mv::TOptions& Options_;
  mv::TViewerImageFilters filters_;
};

// The openers' way in. True when the window was closed with OK.
bool executeImageFilterForm(mv::TImageFilter& Filter, QWidget* parent = nullptr);
// After OK the options are saved; a failure to save is shown as an error (the
// changes stay in Options). True when OK changed the options.
bool executeImageFiltersSettingsForm(mv::TOptions& Options, QWidget* parent = nullptr);
