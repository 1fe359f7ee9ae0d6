#pragma once
// The drop window: a small frameless window that stays on top and takes links
// dropped on it (text/uri-list, or plain text with one link a line). Its widget
// is made on the first show, so the owner can exist without a display.

#include <QWidget>
#include <functional>
#include <memory>

#include "options/integration.h"

class QAction;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace mv {

class DropWindowWidget : public QWidget {
  Q_OBJECT
public:
  static constexpr int kSize = 56;
  explicit DropWindowWidget(QWidget* parent = nullptr);

  std::function<void(const QMimeData&)> onDrop;
  std::function<void()> onHideRequest;
  // Runs each time the window shows (again).
  std::function<void()> onShown;
  // The context menu's command that hides the window.
  QAction* hideAction() const { return hideAction_; }
  // Shows or hides the window; while a modal dialog is up it stays hidden and
  // comes back when the last one closes.
  void present(bool Show);
  // Whether the user dragged the window to where it is (its owner then leaves
  // it there).
  bool placedByUser() const { return placedByUser_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

private:
  void follow();

  QAction* hideAction_ = nullptr;
  QPoint grab_;
  bool wanted_ = false;
  bool followPending_ = false;
  bool placedByUser_ = false;
};

// The links a drop carries, as 8-bit text: the URLs of a uri-list, else the
// non-blank lines of plain text, trimmed.
std::vector<std::string> droppedLinks(const QMimeData& data);

class QtDropWindow : public DropWindow {
public:
  QtDropWindow();
  ~QtDropWindow() override;
  QtDropWindow(const QtDropWindow&) = delete;
  QtDropWindow& operator=(const QtDropWindow&) = delete;

  // Throws Exception when there is no widget application to show it in.
  void ShowDropBox(bool Show) override;
  void SetCallBackProc(std::function<void(const char* Url)> Proc) override;
  void SetHideCallBackProc(std::function<void()> Proc) override;
  // Runs each time the window shows, also after a modal dialog hid it.
  std::function<void()> OnShown;

  // None until the first show.
  DropWindowWidget* widget() const { return widget_.get(); }

private:
  void dropped(const QMimeData& data);
  void hideRequested();

  std::unique_ptr<DropWindowWidget> widget_;
  std::function<void(const char*)> onUrl_;
  std::function<void()> onHide_;
};

}  // namespace mv
