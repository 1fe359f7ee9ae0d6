/*
 * Suggests a project file and title from the first start URL and keeps the suggestions from
 * overwriting what the user chose. Changes in the URL list lead to suggest(), which fills only the
 * fields whose automatic flag is still on; typing, focus and the file dialog switch those flags. A
 * folder picked in the dialog is held back until commitFolder() writes it to the options.
 */
#include "dialogs/project_naming.h"

#include <QDir>
#include <cstring>
#include <QEvent>
#include <QFileInfo>
#include <QStandardPaths>

#include "foundation/confined_path.h"
#include "foundation/url_toolbox.h"
#include "options/options.h"

namespace mv::dlg {

// Null options, or options without directories, fall through to the desktop's documents location.
std::string downloadFolder(const TOptions* options) {
  if (options && options->Directories) {
    if (!options->Directories->DownDirectory().empty()) return options->Directories->DownDirectory();
    if (options->Directories->DocumentsFolder) return options->Directories->DocumentsFolder();
  }
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
}

// The raw host is checked first, and the returned text comes from urlHost. An exception while
// parsing counts as no host.
QString suggestedHost(const QString& url) {
  QString host;
  try {
    host = QString::fromStdU16String(Libraries.UrlHost(url.toStdU16String(), true, false));
  } catch (...) {
    return {};
  }
  if (host.isEmpty() || host.contains('/') || host.contains('\\')) return {};
  bool onlyDots = true;
  for (QChar c : host) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return {};
    if (c != '.') onlyDots = false;
  }
  return onlyDots ? QString() : urlHost(url, true);
}

// Replacing comes before trimming: "a:b?." becomes "a_b_". A name of only dots and blanks ends up
// empty, which callers must handle.
QString portableFileName(const QString& name) {
  QString out = name;
  for (QChar& c : out)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringView(u"\\/:*?\"<>|").contains(c)) c = '_';
  while (!out.isEmpty() && (out.back() == '.' || out.back() == ' ')) out.chop(1);
  return out;
}

// The trailing slash is set aside first, or the last part would be empty: "/d/a:b/" becomes
// "/d/a_b/". If nothing is left of the name, the path comes back unchanged.
std::string withPortableFileName(const std::string& path) {
  const QString p = QString::fromStdString(path);
  const bool folder = p.endsWith('/');
  const QString trimmed = folder ? p.chopped(1) : p;
  const qsizetype slash = trimmed.lastIndexOf('/');
  const QString name = portableFileName(trimmed.mid(slash + 1));
  if (name.isEmpty()) return path;
  return (trimmed.left(slash + 1) + name + (folder ? "/" : "")).toStdString();
}

std::optional<std::string> suggestProjectFile(const std::string& folder, const QString& url) {
  const QString host = portableFileName(suggestedHost(url));
  if (host.isEmpty()) return std::nullopt;
  try {
    std::string candidate = confinedJoin(folder, (host + ".mrv").toStdU16String());
    // The number apart from the host: "127.0.0.10" would read as another address.
    for (int n = 2; QFileInfo::exists(QString::fromStdString(candidate)); ++n) {
      // Bounds the search; the last name tried is "host (100000).mrv".
      if (n > 100000) return std::nullopt;
      candidate = confinedJoin(folder, (host + " (" + QString::number(n) + ").mrv").toStdU16String());
    }
    return candidate;
  } catch (...) {
    return std::nullopt;
  }
}

ProjectNaming::ProjectNaming(UrlListEditor* editor, QLineEdit* title, QLineEdit* file, QObject* parent)
    : QObject(parent), editor_(editor), title_(title), file_(file) {
  title_->installEventFilter(this);
  editor_->afterChange = [this] { suggest(); };
  // A name the user types stays; an emptied field takes suggestions again.
  connect(file_, &QLineEdit::textEdited, this, [this](const QString& text) { AutoFileName = text.isEmpty(); });
}

// Focus alone ends the title suggestions, even if nothing is typed. The event still goes on to the
// edit.
bool ProjectNaming::eventFilter(QObject* o, QEvent* e) {
  if (o == title_ && e->type() == QEvent::FocusIn) AutoProjectName = false;
  return QObject::eventFilter(o, e);
}

void ProjectNaming::start() {
  AutoFileName = true;
  AutoProjectName = true;
  suggest();
}

// When no file or host can be derived, the field keeps its text. The flags stay on, so the next
// change of the list suggests again.
void ProjectNaming::suggest() {
  const QStringList urls = editor_->UrlList->urls();
  if (urls.isEmpty() || urls.first().isEmpty()) return;
  if (AutoFileName) {
    if (auto file = suggestProjectFile(downloadFolder(Options), urls.first()))
      file_->setText(QString::fromStdString(*file));
  }
  if (AutoProjectName) {
    const QString host = suggestedHost(urls.first());
    if (!host.isEmpty()) title_->setText(host);
  }
}

void ProjectNaming::chooseFile(QWidget* parent, const FileRequest& request) {
  FileRequest r = request;
  r.initial = file_->text().isEmpty() ? QString::fromStdString(downloadFolder(Options)) : file_->text();
  if (auto chosen = mv::dlg::chooseFile(parent, r)) {
    file_->setText(*chosen);
    // setText() does not emit textEdited, so the flag has to be cleared by hand here.
    AutoFileName = false;
    pendingFolder_ = QFileInfo(*chosen).absolutePath().toStdString();
  } else {
    AutoFileName = true;
  }
}

void takePendingUrlAndTitle(UrlListEditor* editor, QLineEdit* title) {
  const QString text = editor->UrlEdt->text();
  if (!text.isEmpty() && text != "http://" && text != "ftp://" && text != "https://" &&
      !editor->UrlList->urls().contains(text, Qt::CaseInsensitive))
    editor->add();
  // Read after the add, so that a URL just taken over can supply the title.
  const QStringList urls = editor->UrlList->urls();
  if (!urls.isEmpty() && title->text() == "Untitled") {
    QString host = urlHost(urls.first(), false);
    for (const char* scheme : {"http://", "ftp://", "https://"})
      if (host.startsWith(scheme)) {
        host = host.mid(int(strlen(scheme)));
        break;
      }
    title->setText(host);
  }
}

void ProjectNaming::pendingUrlAndTitle() { takePendingUrlAndTitle(editor_, title_); }

void ProjectNaming::commitFolder() {
  if (pendingFolder_ && Options && Options->Directories) Options->Directories->SetDownDirectory(*pendingFolder_);
  // Cleared even when there are no options to write to, so a folder is committed at most once.
  pendingFolder_.reset();
}

}  // namespace mv::dlg
