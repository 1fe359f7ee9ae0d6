#pragma once
// The quick-help window: a narrow tool window at the right edge of the screen's
// work area showing the program's quick help, the main window beside it. It
// belongs to the main window and closes with it.

#include <QRect>
#include <QWidget>
#include <functional>

class QStatusBar;
class QTextBrowser;

// Where the quick-help window (Width wide, at the right edge) and the main
// window (the rest) go in a work area.
struct TQuickHelpPlacement {
  QRect Help;
  QRect Main;
};
TQuickHelpPlacement QuickHelpPlacement(const QRect& WorkArea, int Width);

class TQuickHelpMainForm : public QWidget {
  Q_OBJECT
public:
  static constexpr int kWidth = 228;

  // MainWindow owns the window; it is placed beside it while both are shown.
  explicit TQuickHelpMainForm(QWidget* MainWindow);
  ~TQuickHelpMainForm() override;

  QTextBrowser* IE = nullptr;
  QStatusBar* StatusBar = nullptr;
  // The work area placement uses; empty: the main window's screen's.
  std::function<QRect()> WorkArea;
  // Runs when the window closes, after the main window got the work area back.
  std::function<void(TQuickHelpMainForm& Sender)> OnClose;

  // Places both windows in the work area.
  void Place();

protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  QRect workArea() const;
  QWidget* main_;
  bool placing_ = false;
  bool placed_ = false;
};
