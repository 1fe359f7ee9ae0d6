#pragma once
// The start-URL editor: the URL list box that draws invalid URLs in red, the
// editor's add/change/remove operations, and the direct input form.

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QWidget>
#include <functional>
#include <string>

class QShortcut;
class QAction;

namespace mv::dlg {

// IsValidUrl(url, true); false when the check fails.
bool isValidStartUrl(const QString& url);
// ClassifyLink without a base gives an absolute or FTP link.
bool isAbsoluteOrFtp(const QString& text);
// Add's acceptance test: an absolute or FTP link whose part after the first "//"
// holds a "." that is neither its first nor its last character.
bool acceptableUrl(const QString& text);
// NormalizeUrl; empty when it fails.
QString normalizedUrl(const QString& url);
// IndexOfUrl over the rows: case ignored, fragment cut.
int indexOfUrl(const QString& url, const QStringList& list);
// UrlHost(url, dropScheme, addWww) lower-cased; empty when it fails.
QString urlHost(const QString& url, bool dropScheme);

}  // namespace mv::dlg

// A list of URL strings; a URL that IsValidUrl rejects is drawn red and plain,
// every other one blue and underlined.
class TUrlsListBox : public QListWidget {
  Q_OBJECT
public:
  explicit TUrlsListBox(QWidget* parent = nullptr);
  // At least one row and every row valid.
  bool AllValid() const;
  QStringList urls() const;
  void setUrls(const QStringList& urls);
};

class TUrlsListDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The colour and underline a row's text gets.
  static void rowStyle(const QString& url, QColor& color, bool& underline);

protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// Many URLs at once, one per line.
class TDirectInputForm : public QDialog {
  Q_OBJECT
public:
  explicit TDirectInputForm(QWidget* parent = nullptr);
  QToolBar* ToolBar;
  QPlainTextEdit* Memo;
  QStatusBar* StatusBar;
  QAction* OkAct;
  QAction* CancelAct;
  QAction* CutAct;
  QAction* CopyAct;
  QAction* PasteAct;
};

// The editor's controls and operations: the URL edit with a trailing browse
// action, "< &Add", "&Change", "&Remove >", the list, and F11 direct input.
class UrlListEditor : public QWidget {
  Q_OBJECT
public:
  explicit UrlListEditor(QWidget* parent = nullptr);

  QLineEdit* UrlEdt;
  QAction* BrowseAct;
  QPushButton* AddButton;
  QPushButton* ChangeBtn;
  QPushButton* RemoveButton;
  TUrlsListBox* UrlList;
  QShortcut* DirectInputKey;

  // F11 acts only while this answers true (the editor's page is shown); empty: always.
  std::function<bool()> directInputAllowed;
  // Runs after Add, Change, Remove and direct input (OK or Cancel).
  std::function<void()> afterChange;

  bool add();     // false when the text was not accepted
  bool change();
  void remove();
  void directInput();
  void browse();  // the link picker; OK copies its link into the edit
  // The selection rule: the edit and the buttons follow the selected row.
  void selectionChanged();
  int selectedRow() const;  // -1 when none

protected:
  bool eventFilter(QObject* o, QEvent* e) override;

private:
  void changed();
};
