#pragma once
// Routes the main window's Edit actions (Delete, Cut, Copy, Paste) to the
// control of a project window that has the focus: the address box, the site
// tree or the browser. Entering one of them sets the four flags and the Edit
// handler of the project's TWWWOptions; leaving it clears them. A focus lost to
// a menu or to another window is no leaving (the menu may be the Edit menu).

#include <QObject>
#include <QPointer>
#include <array>
#include <functional>

class QAbstractItemView;
class QComboBox;
class QWidget;
class TWWWOptions;

class TEditRouting : public QObject {
  Q_OBJECT
public:
  // What a control allows: Delete, Cut, Copy, Paste.
  using Allowed = std::array<bool, 4>;
  // Runs one Edit command: 0 Delete, 1 Cut, 2 Copy, 3 Paste.
  using Command = std::function<void(int Which)>;

  explicit TEditRouting(TWWWOptions& Options, QObject* parent = nullptr);

  // The address box: Cut and Copy, Paste when the clipboard holds text; Delete
  // clears its text and its list.
  void WatchAddressBox(QComboBox* Box);
  // The site tree: what Allow answers for its selection (asked again at every
  // selection change while it has the focus); Run is called only with a selection.
  void WatchSiteTree(QAbstractItemView* Tree, std::function<Allowed()> Allow, Command Run);
  // The browser: Copy only, run by Copy. CopyButton enables the browser menu's
  // "Copy" while the browser has the focus.
  void WatchBrowser(QWidget* Browser, std::function<void()> Copy, std::function<void(bool)> CopyButton = {});

  // The Edit command an action stands for (-1: none of the four).
  static int CommandOf(QObject* Sender);

  // The focus events of the watched controls, as their handlers.
  void AddressComboEnter(QObject* Sender);
  void AddressComboExit(QObject* Sender);

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void setFlags(const Allowed& Flags);

  TWWWOptions& options_;
  QPointer<QComboBox> address_;
  QPointer<QAbstractItemView> tree_;
  std::function<Allowed()> treeAllow_;
  Command treeRun_;
  QPointer<QWidget> browser_;
  std::function<void()> browserCopy_;
  std::function<void(bool)> browserCopyButton_;
};
