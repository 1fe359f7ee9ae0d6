/*
 * Points the shared Edit actions at whichever of three watched controls has the focus: the address
 * box, the site tree or the browser. The Watch functions store a control with its callbacks and
 * install this object as its event filter. The filter turns focus changes into AddressComboEnter,
 * which sets the four flags and the execute handler in the options, and AddressComboExit, which
 * clears them. There is one handler at a time, so each control entered replaces the one before.
 */
#include "shell/edit_routing.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>

#include "shell/www_options.h"

TEditRouting::TEditRouting(TWWWOptions& Options, QObject* parent) : QObject(parent), options_(Options) {}

// The numbers are also the positions in Allowed and the command handed to the tree's callback, so
// the order delete, cut, copy, paste must stay the same in all three.
int TEditRouting::CommandOf(QObject* Sender) {
  if (!Sender) return -1;
  const QString name = Sender->objectName();
  if (name == "EditDelete") return 0;
  if (name == "EditCut") return 1;
  if (name == "EditCopy") return 2;
  if (name == "EditPaste") return 3;
  return -1;
}

void TEditRouting::WatchAddressBox(QComboBox* Box) {
  address_ = Box;
  Box->installEventFilter(this);
}

void TEditRouting::WatchSiteTree(QAbstractItemView* Tree, std::function<Allowed()> Allow, Command Run) {
  tree_ = Tree;
  treeAllow_ = std::move(Allow);
  treeRun_ = std::move(Run);
  Tree->installEventFilter(this);
  // What the tree allows can change with its selection while the focus stays put, so the flags are
  // worked out again, but only while the tree has the focus; otherwise it would take the actions
  // from another control.
  const auto follow = [this] {
    if (tree_ && tree_->hasFocus()) AddressComboEnter(tree_);
  };
  // A view has no selection model until it is given a model, so the model has to be set before
  // this call for selection changes to be followed.
  if (Tree->selectionModel())
    connect(Tree->selectionModel(), &QItemSelectionModel::selectionChanged, this, follow);
  connect(Tree, &QAbstractItemView::clicked, this, follow);
}

void TEditRouting::WatchBrowser(QWidget* Browser, std::function<void()> Copy, std::function<void(bool)> CopyButton) {
  browser_ = Browser;
  browserCopy_ = std::move(Copy);
  browserCopyButton_ = std::move(CopyButton);
  Browser->installEventFilter(this);
  // The keyboard focus goes to the proxy, so its events are needed too. Only the proxy present at
  // this moment is watched.
  if (QWidget* proxy = Browser->focusProxy()) proxy->installEventFilter(this);
}

bool TEditRouting::eventFilter(QObject* Watched, QEvent* Event) {
  QObject* control = Watched;
  // Events of the proxy count as the browser's own, since Enter and Exit compare with the stored
  // control.
  if (browser_ && Watched == browser_->focusProxy()) control = browser_;
  if (Event->type() == QEvent::FocusIn) {
    AddressComboEnter(control);
  } else if (Event->type() == QEvent::FocusOut) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(Event)->reason();
    // A menu or another window took the focus for a while: the Edit actions
    // still belong to this control.
    if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) AddressComboExit(control);
  }
  // The event is only observed; the control still gets it.
  return QObject::eventFilter(Watched, Event);
}

void TEditRouting::setFlags(const Allowed& Flags) {
  options_.SetEditDelete(Flags[0]);
  options_.SetEditCut(Flags[1]);
  options_.SetEditCopy(Flags[2]);
  options_.SetEditPaste(Flags[3]);
}

void TEditRouting::AddressComboEnter(QObject* Sender) {
  if (address_ && Sender == address_) {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    // Delete keeps its flag: the box's Del key is its own.
    setFlags({options_.EditDelete(), true, true, data && data->hasText()});
    options_.SetOnEditExecute([this](QObject* S) {
      QComboBox* box = address_;
      if (!box) return;
      QLineEdit* edit = box->lineEdit();
      switch (CommandOf(S)) {
        case 0:
          // Delete empties the drop-down list as well as the typed text.
          box->clear();
          box->clearEditText();
          break;
        case 1:
          if (edit) edit->cut();
          break;
        case 2:
          if (edit) edit->copy();
          break;
        case 3:
          if (edit) edit->paste();
          break;
        default:
          break;
      }
    });
  } else if (tree_ && Sender == tree_) {
    setFlags(treeAllow_ ? treeAllow_() : Allowed{});
    options_.SetOnEditExecute([this](QObject* S) {
      const int which = CommandOf(S);
      // A sender that is none of the four actions gives -1 and must not reach the callback.
      if (which < 0 || !tree_ || !treeRun_) return;
      // Checked when the action runs, as the selection may have gone since the flags were set.
      if (!tree_->selectionModel() || !tree_->selectionModel()->hasSelection()) return;
      treeRun_(which);
    });
  } else if (browser_ && Sender == browser_) {
    setFlags({false, false, true, false});
    if (browserCopyButton_) browserCopyButton_(true);
    options_.SetOnEditExecute([this](QObject* S) {
      if (CommandOf(S) == 2 && browserCopy_) browserCopy_();
    });
  }
}

void TEditRouting::AddressComboExit(QObject* Sender) {
  // When the focus moves between two watched controls, Qt reports the loss first, so this clearing
  // comes before the new control's flags and does not undo them.
  if (Sender != address_ && Sender != tree_ && Sender != browser_) return;
  setFlags({false, false, false, false});
  if (browserCopyButton_) browserCopyButton_(false);
  options_.SetOnEditExecute({});
}
