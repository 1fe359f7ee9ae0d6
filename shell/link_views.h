#pragma once
// The views of a project window's crawl: the link lists of the bottom panels
// with their actions and context menus, the transfer slots of the "Downloaded"
// list with Skip and the number of connections, and how the site tree is shown
// and opened. Made by the project window into its panels; all of it runs in the
// main thread.

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QTableView>
#include <QTimer>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "engine/nimb_link.h"
#include "foundation/engine_enums.h"
#include "shell/link_list_models.h"

class QAction;
class QHeaderView;
class QMenu;
class QWidget;
class TNimbDownload;
class TNimbServer;
class TSiteTreeModel;
class TSiteTreeProxy;
class TWWWDocForm;

namespace mv {
class TNimbDocument;
class TNimbTreeUpdater;
class TWindowControls;
}  // namespace mv

// A flat list of rows as the lists of a project window show them: whole rows
// selected and framed when current, one row height, no grid, the current
// index kept in the first column; Home and End go to the first and last row,
// Left and Right scroll. A table, not a tree: a tree lays out all its rows
// again whenever rows are appended.
class TLinkListView : public QTableView {
  Q_OBJECT
public:
  explicit TLinkListView(QWidget* parent = nullptr);

  QHeaderView* header() const { return horizontalHeader(); }
  void setModel(QAbstractItemModel* model) override;
  // The row under the mouse, or -1.
  int HoverRow() const { return hoverRow_; }
  // However small the window, the header and this many rows show (less a
  // scroll bar across); where there is room the window gives the lists more.
  static constexpr int kLeastRows = 1;
  QSize minimumSizeHint() const override;

protected:
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void paintEvent(QPaintEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void updateGeometries() override;

private:
  // Scrolled to the end by rows, the first row shown starts at the top, as
  // everywhere else (a table aligns the last row with the bottom there).
  void alignTopRow();
  // All rows take the first row's height.
  void fitRowHeight();
  int hoverRow_ = -1;
};

class TLinkViews : public QObject {
  Q_OBJECT
public:
  // Builds the views into Form's panels and binds the controller's list events.
  // The controller must go before this object.
  TLinkViews(TWWWDocForm& Form, TSiteTreeModel& SiteTreeModel, TViewsTiming Timing);
  ~TLinkViews() override;

  TLinkListView* InfoReadyTree = nullptr;
  TLinkListView* InfoInProgressTree = nullptr;
  TLinkListView* InfoQueueTree = nullptr;
  TLinkListView* InfoFailedTree = nullptr;
  TLinkListView* InfoIgnoredTree = nullptr;
  TLinkListView* InfoEmailTree = nullptr;
  // When the views show what they gathered (all at once).
  TViewsRefresh* Refresh = nullptr;
  TLinkListModel* ReadyModel = nullptr;
  TLinkListModel* QueueModel = nullptr;
  TLinkListModel* FailedModel = nullptr;
  TLinkListModel* IgnoredModel = nullptr;
  TLinkListModel* EmailsModel = nullptr;
  TTransferSlotModel* Slots = nullptr;
  TSiteTreeProxy* SiteTree = nullptr;

  // The list actions by tag (see ListPopupClick), their context menus, Skip and
  // the connection buttons (their tag is the number of connections).
  std::array<QAction*, 6> QueueActions{}, FailedActions{}, IgnoredActions{}, EmailsActions{};
  QMenu* QueuePopup = nullptr;
  QMenu* FailedPopup = nullptr;
  QMenu* IgnoredPopup = nullptr;
  QMenu* EmailsPopup = nullptr;
  QMenu* InProgressPopup = nullptr;
  QAction* IpSkip = nullptr;
  std::vector<QAction*> ConnectionButtons;

  // What the views hand to the rest of the window.
  // The browser goes to URL (without the offline offer).
  std::function<void(const std::string& URL)> Navigate;
  // The browser's search highlight is cleared.
  std::function<void()> ClearHighlight;
  // The image browser shows a folder of the site tree ("" for none).
  std::function<void(const std::string& Folder)> ShowImageFolder;
  // The site tree's selection changed (the edit actions follow it).
  std::function<void()> SiteTreeSelectionChanged;
  // The site-tree menu deletes URLs from the project.
  std::function<void(std::vector<std::string> URLs)> DeleteURLs;
  // The site tree's context menu opens at a screen position.
  std::function<void(const QPoint& At)> SiteTreePopup;
  // The shell opens a target ("mailto:..."); unset: the desktop's handler.
  std::function<void(const std::string& Target)> OpenShell;
  // The clipboard's text is set (Emails' Cut and Copy); unset: the clipboard.
  std::function<void(const std::string& Text)> SetClipboardText;

  // A list's caption changed: the counts below follow.
  std::function<void()> CountsChanged;
  // What the captions show: Ready, Failed, Queue, Ignored, Emails.
  std::array<int, 5> Counts() const;

  // Shows what the lists queued (before any action on them).
  void FlushAll();
  // The "Downloaded" caption: Ready links and transfer slots.
  void UpdateInProgressCaption();
  // Shows or hides an optional panel (Emails, Ignored); a hidden active panel
  // hands over to the one before it.
  void SetPanelVisible(QWidget* Panel, bool Visible);
  // Selects and reveals a URL's node of the site tree; the browser goes to the
  // URL when it has none.
  void LocateInProjectTree(const std::string& URL);
  // Opens the first selected node of the site tree (double-click, Enter).
  void OpenSiteTreeNode();
  // The action of Tag on a list's selection.
  void ListPopupClick(TLinkListKind Kind, int Tag);
  void InProgressPopupClick();
  void SetConnectionsBtnOnClick(int Count);
  // Opens a list's row (double-click when Enter is false).
  void OpenListRow(TLinkListKind Kind, bool Enter);

  // The column widths in "controls.dat".
  void LoadColumnWidths(const mv::TWindowControls& Controls);
  void SaveColumnWidths(mv::TWindowControls& Controls) const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct List {
    TLinkListKind Kind;
    TLinkListView* View = nullptr;
    TLinkListModel* Model = nullptr;
    QMenu* Popup = nullptr;
    std::array<QAction*, 6>* Actions = nullptr;
    QTimer* PopupTimer = nullptr;
    int Panel = 0;
    const char* CaptionPrefix = "";
  };

  TLinkListView* makeView(QWidget* Panel, const char* Name, QAbstractItemModel* Model, bool Multi);
  void makeList(List& L);
  void makeInProgress();
  void bindEvents();
  void bindSiteTree(TSiteTreeModel& SiteTreeModel);
  List* listOf(TLinkListKind Kind);
  List* listOfView(QObject* View);
  void updateActionStates(List& L);
  std::vector<int> selectedRows(QAbstractItemView* View) const;
  void headerClicked(List& L, int Section);
  void move(List& L);
  void browse(const std::string& URL);
  std::string baseURL() const;
  bool onlineTranslation() const;
  void emailCutOrCopy(bool Cut);
  void openMail(const std::string& Address);
  void updateCaption(const List& L);
  void setCaption(int Tab, const QString& Text);
  void scheduleInProgressCaption();
  // The caption's timer: as UpdateInProgressCaption, unless a worker is
  // writing to the Ready list (then at the next tick).
  void inProgressCaptionTick();
  void showInProgressCaption(int Ready);

  TWWWDocForm& form_;
  TNimbDownload& download_;
  TViewsTiming timing_;
  std::array<List, 4> lists_;
  int readyShown_ = 0;  // the Ready count of the "Downloaded" caption
  std::array<QSize, 3> tabSizes_{};  // the captions' bar and tab widget when last laid out
  // The caption waits for the views' next refresh (or, when a worker held the
  // Ready list then, for its own timer).
  bool captionDue_ = false;
  QTimer captionTimer_;
  QTimer treePopupTimer_;
  QTimer inProgressPopupTimer_;
};
