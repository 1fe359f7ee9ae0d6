#pragma once
// What the new-project dialog and the new-project wizard share: the project file
// and title suggested from the first start URL, the project file's dialog, and
// the pending URL and default title taken on OK.

#include <QLineEdit>
#include <QObject>
#include <optional>
#include <string>

#include "dialogs/dialog_kit.h"
#include "dialogs/url_list_editor.h"

namespace mv {
class TOptions;
}

namespace mv::dlg {

// The options' download folder; when it is empty, the documents folder.
std::string downloadFolder(const TOptions* options);
// UrlHost of url without scheme, lower case, "www." added; empty when the host
// is no file name (holds "/", "\", control characters, or only dots).
QString suggestedHost(const QString& url);
// Name with each character that FAT, exFAT or an SMB share refuses in a file
// name (\ / : * ? " < > | and control characters) made "_", and the dots and
// blanks at its end dropped ("127.0.0.1:18052" gives "127.0.0.1_18052").
QString portableFileName(const QString& name);
// Path with its last part made portable; the folders before it stay.
std::string withPortableFileName(const std::string& path);
// folder/host.mrv, else folder/host (2).mrv, host (3).mrv, ...: the first that
// does not exist, always inside folder; nothing when the host gives no name.
std::optional<std::string> suggestProjectFile(const std::string& folder, const QString& url);
// The typed URL still pending in the editor is added (unless empty, a bare
// scheme or already listed); then a title "Untitled" becomes the first URL's host.
void takePendingUrlAndTitle(UrlListEditor* editor, QLineEdit* title);

class ProjectNaming : public QObject {
  Q_OBJECT
public:
  ProjectNaming(UrlListEditor* editor, QLineEdit* title, QLineEdit* file, QObject* parent);

  TOptions* Options = nullptr;
  bool AutoFileName = true;
  bool AutoProjectName = true;

  // AutoFileName also clears when the user types in the file edit (and sets
  // again when the edit is emptied).
  // On show: both suggestions on, then the suggestion.
  void start();
  void suggest();
  // The file edit's dialog. Confirming takes the file and clears AutoFileName;
  // cancelling sets it. The chosen folder becomes the download folder only
  // through commitFolder.
  void chooseFile(QWidget* parent, const FileRequest& request);
  // OK: the typed URL still pending is added; a title "Untitled" becomes the host.
  void pendingUrlAndTitle();
  // The dialog closed with OK: the confirmed file's folder becomes the download folder.
  void commitFolder();
  const std::optional<std::string>& pendingFolder() const { return pendingFolder_; }

protected:
  bool eventFilter(QObject* o, QEvent* e) override;

private:
  UrlListEditor* editor_;
  QLineEdit* title_;
  QLineEdit* file_;
  std::optional<std::string> pendingFolder_;
};

}  // namespace mv::dlg
