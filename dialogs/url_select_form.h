#pragma once
// The link picker: a tree of the addresses of the program's browser windows, of
// the typed addresses of the address box and of the open projects' bookmarks.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/ui/wizard_header.h"

namespace mv::dlg {

// A folder of the bookmark walk: subfolders, then links (caption, URL).
struct PickerFolder {
  QString caption;
  std::vector<PickerFolder> folders;
  std::vector<std::pair<QString, QString>> links;
};

// Where the picker's entries come from; the shell binds the real ones. A sink
// answers false once the picker was cancelled: the source then stops.
class UrlPickerSources {
public:
  virtual ~UrlPickerSources() = default;
  using Sink = std::function<bool(const QString& url)>;
  // The live URL of each of the program's browser windows.
  virtual void browserWindows(const Sink& sink) = 0;
  // The addresses typed into the address box; a failure ends the step quietly.
  virtual void typedUrls(const Sink& sink) = 0;
  // One folder per open project holding its bookmarks.
  virtual std::vector<PickerFolder> bookmarks() = 0;
};

// The sources every picker reads; none bound: the picker lists nothing.
void setUrlPickerSources(std::shared_ptr<UrlPickerSources> sources);
std::shared_ptr<UrlPickerSources> urlPickerSources();

// protocol "://" host[":" port] path: the query, fragment and login go. Empty
// when the host is empty or the scheme is not HTTP, HTTPS or FTP.
QString pickerAddress(const QString& url);

}  // namespace mv::dlg

class TUrlSelectItem : public QTreeWidgetItem {
public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool selectable = false;
  QString url;
  // Entries with children first, then captions byte by byte.
  bool operator<(const QTreeWidgetItem& other) const override;
};

class TUrlSelectForm : public QDialog {
  Q_OBJECT
public:
  explicit TUrlSelectForm(QWidget* parent = nullptr,
                          std::shared_ptr<mv::dlg::UrlPickerSources> sources = mv::dlg::urlPickerSources());
  ~TUrlSelectForm() override;

  mv::WizardHeader* Header;
  QTreeWidget* Tree;
  QWidget* BottomPanel;
  QLineEdit* UrlEdt;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
  QWidget* LoadingPanel;
  mv::WizardHeader* LoadingHeader;
  QLabel* DescriptionLbl;
  QProgressBar* Progress;
  QPushButton* WorkCancelBtn;

  bool loading() const { return loading_; }
  bool loaded() const { return loaded_; }
  bool cancelled() const { return cancel_; }

  void reject() override;  // during loading: cancels and closes after it

signals:
  void loadingDone();

protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

private:
  void load();
  void pump();
  TUrlSelectItem* addRoot(const QString& caption);
  TUrlSelectItem* addEntry(QTreeWidgetItem* parent, const QString& caption, const QString& url,
                           bool folder);
  void addFolder(QTreeWidgetItem* parent, const mv::dlg::PickerFolder& folder);
  void entrySelected();

  std::shared_ptr<mv::dlg::UrlPickerSources> sources_;
  bool cancel_ = false;
  bool loading_ = false;
  bool loaded_ = false;
  bool closeAfterLoad_ = false;
  bool started_ = false;
};
