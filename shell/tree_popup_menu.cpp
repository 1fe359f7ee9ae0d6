/*
 * Runs the context menu of the site tree: it builds the entries for the selection, opens pages in
 * browsers, deletes URLs and puts pages on the clipboard as files. Deleting takes two passes on a
 * worker thread. The first turns the selected paths into a list of URLs, the main thread then asks
 * for confirmation, and the second removes them one by one. Workers report by posting to the main
 * thread, where alive_ tells whether the menu still exists; cancel_ stops a pass and workerDone_
 * marks its end.
 */
#include "shell/tree_popup_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "document/nimb_document.h"
#include "document/tree_updater.h"
#include "engine/nimb_download.h"
#include "engine/stored_page.h"
#include "export/deploy_manager.h"
#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/message_dlg.h"
#include "foundation/named_thread.h"
#include "foundation/ui/system_helpers_ui.h"
#include "foundation/url_toolbox.h"
#include "options/confirmations.h"
#include "options/external_program.h"
#include "options/options.h"
#include "options/utility_apps.h"
#include "server/nimb_server.h"
#include "shell/site_tree_proxy.h"
#include "shell/view_icons.h"

namespace {

QString qt(const std::string& s) { return QString::fromStdString(mv::ansiToUtf8(s)); }

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool sameNoCase(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

// A program's hot key (virtual key and shift, control, alt bits) as a key text.
QString hotKeyText(uint16_t HotKey) {
  const int vk = HotKey & 0xFF;
  int key = 0;
  // Qt's codes for digits and capital letters equal the virtual keys, so those pass unchanged.
  // 0x4041 is 0x41 with the control bit and gives Ctrl+A; 0x74 is four past F1 and gives F5. Other
  // keys give an empty text.
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) key = vk;
  else if (vk >= 0x70 && vk <= 0x7B) key = Qt::Key_F1 + (vk - 0x70);
  if (!key) return {};
  int mods = 0;
  if (HotKey & 0x2000) mods |= Qt::SHIFT;
  if (HotKey & 0x4000) mods |= Qt::CTRL;
  if (HotKey & 0x8000) mods |= Qt::ALT;
  return QKeySequence(key | mods).toString(QKeySequence::NativeText);
}

void removeURL(TNimbBaseLinks& List, const std::u16string& URL) {
  // Held over both the search and the delete, so that the position found still belongs to this URL
  // when it is deleted.
  const TLinksWriteGuard lock(List);
  const int at = List.IndexOfURL(erAggresive, URL);
  if (at >= 0) List.Delete(at);
}

}  // namespace

TNimbOptionsPopupMenu::TNimbOptionsPopupMenu(QWidget* parent, TPopupTiming Timing)
    : QMenu(parent), timing_(Timing) {}

TNimbOptionsPopupMenu::~TNimbOptionsPopupMenu() {
  // The worker uses this object, so it has to end first. Calls it has posted may still be waiting;
  // they find alive_ false and return.
  Shutdown();
  *alive_ = false;
  removeTempFile();
}

mv::TNimbDocument* TNimbOptionsPopupMenu::document() const {
  return NimbDownload ? NimbDownload->ProjectDocument() : nullptr;
}

std::string TNimbOptionsPopupMenu::NodePath(QTreeView* Tree, const QModelIndex& Node) {
  if (!Tree) return {};
  return mv::utf16ToAnsi(TreeNodePath(Tree->model(), Node, TSiteTreeProxy::CaptionRole));
}

std::vector<QModelIndex> TNimbOptionsPopupMenu::selected(QTreeView* Tree) const {
  std::vector<QModelIndex> out;
  if (!Tree || !Tree->selectionModel()) return out;
  // Plain indexes, to be used before the tree changes again.
  for (const QModelIndex& i : Tree->selectionModel()->selectedRows()) out.push_back(i);
  return out;
}

std::string TNimbOptionsPopupMenu::firstPath(QTreeView* Tree) const {
  const std::vector<QModelIndex> nodes = selected(Tree);
  return nodes.empty() ? std::string() : NodePath(Tree, nodes.front());
}

bool TNimbOptionsPopupMenu::CanDelete(QTreeView* Tree) const {
  const std::vector<QModelIndex> nodes = selected(Tree);
  // A single node without a path can be deleted if it has children. Several nodes are accepted
  // without looking at their paths.
  if (nodes.size() == 1) return !NodePath(Tree, nodes[0]).empty() || Tree->model()->hasChildren(nodes[0]);
  return !nodes.empty();
}

bool TNimbOptionsPopupMenu::CanCut(QTreeView* Tree) const {
  const std::vector<QModelIndex> nodes = selected(Tree);
  mv::TNimbDocument* doc = document();
  if (nodes.size() != 1 || !doc) return false;
  return doc->Contains(mv::ansiToUtf16(NodePath(Tree, nodes[0])), mv::StateBit(lsReady));
}

bool TNimbOptionsPopupMenu::CanCopy(QTreeView* Tree) const { return CanCut(Tree); }

bool TNimbOptionsPopupMenu::CanPaste(QTreeView*) const { return false; }

bool TNimbOptionsPopupMenu::PasteSelection(QTreeView*) { return false; }

void TNimbOptionsPopupMenu::Popup(QWidget* Component, const QPoint& At) {
  clear();
  if (!SiteTree || Component != SiteTree) return;
  tree_ = SiteTree;
  const bool canCut = CanCut(tree_);
  auto item = [this](const char* caption, const char* key, int image, int tag, bool enabled) {
    QString text = caption;
    // Text after the tab is just shown in the shortcut column; no shortcut is registered on the
    // action.
    if (*key) text += "\t" + QKeySequence(key).toString(QKeySequence::NativeText);
    QAction* a = addAction(ViewIcon(QStringLiteral("menu_%1").arg(image)), text);
    // The tag is the case number in itemClicked, so the two have to change together.
    a->setData(tag);
    a->setEnabled(enabled);
    // The tag is captured by value, since popup returns before the user picks an entry.
    connect(a, &QAction::triggered, this, [this, tag] { itemClicked(tag); });
  };
  item("Browse", "Enter", 0, 5, canCut);
  addSeparator();
  mv::TOptions* options = NimbDownload ? NimbDownload->NimbOptions : nullptr;
  if (canCut && options && options->ExtBrowsers && options->ExtBrowsers->Count() > 0) {
    QMenu* with = addMenu("Browse with");
    for (int i = 0; i < options->ExtBrowsers->Count(); ++i) {
      const mv::TUtilityApp& app = *options->ExtBrowsers->GetItem(i);
      const QString key = hotKeyText(app.HotKey);
      QAction* a = with->addAction(qt(app.Caption) + (key.isEmpty() ? QString() : "\t" + key));
      a->setData(i);
      a->setEnabled(app.Enabled);
      connect(a, &QAction::triggered, this, [this, i] { browseWith(i); });
    }
  }
  addSeparator();
  item("Delete", "Del", 1, 0, CanDelete(tree_));
  item("Cut", "Ctrl+X", 2, 1, canCut);
  item("Copy", "Ctrl+C", 3, 2, CanCopy(tree_));
  item("Copy As Shortcut", "", 3, 3, CanCopy(tree_));  // Ctrl+C is Copy's
  item("Paste", "Ctrl+V", 4, 4, CanPaste(tree_));
  popup(At);
}

void TNimbOptionsPopupMenu::itemClicked(int Tag) {
  switch (Tag) {
    case 5: {
      const std::string path = firstPath(tree_);
      if (!path.empty() && OnBrowse) OnBrowse(*this, path);
      return;
    }
    case 0: DeleteSelection(tree_); return;
    case 1: CutSelection(tree_); return;
    case 2: CopySelection(tree_); return;
    case 3: {
      const std::string path = firstPath(tree_);
      if (!path.empty()) QApplication::clipboard()->setText(qt(path));
      return;
    }
    case 4: PasteSelection(tree_); return;
  }
}

void TNimbOptionsPopupMenu::browseWith(int Index) {
  mv::TOptions* options = NimbDownload ? NimbDownload->NimbOptions : nullptr;
  mv::TNimbDocument* doc = document();
  // The browser list may have changed since the menu was built, so the index is checked again.
  if (!options || !options->ExtBrowsers || Index >= options->ExtBrowsers->Count() || !doc || !NimbServer) return;
  const std::string path = firstPath(tree_);
  const TLinkTranslation mode = NimbDownload->Settings().LinksTranslation.Translatation();
  std::string target;
  // A stored page opens from the local server. One that is not stored does so too under the modes
  // eltNone and EltOffline; in any other mode the browser gets the original URL.
  if (doc->Contains(mv::ansiToUtf16(path), mv::StateBit(lsReady)))
    target = NimbServer->LocalURL(path);
  else if (mode == eltNone || mode == EltOffline)
    target = NimbServer->LocalURL(path);
  else
    target = path;
  try {
    OpenWith(options->ExtBrowsers->GetItem(Index)->File, target);
  } catch (const std::exception& e) {
    ShowMessageDlg(e.what(), mv::mtError, mv::mbOk, 0, "");
  }
}

void TNimbOptionsPopupMenu::OpenWith(const std::string& Application, const std::string& Target) {
  try {
    // An argument vector: the target needs no quotes.
    mv::StartProgram(Application, {Target});
  } catch (const std::exception& e) {
    const std::string text = e.what();
    const size_t at = text.find("Error Code ");
    // "Error Code " is 11 characters long, so for "Error Code 2" the number is read from the 2. A
    // text without it reports 0.
    const int code = at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 11);
    // The fixed text takes 46 characters and an int at most 11, which fits with the closing zero.
    // The program's name is of any length and is joined outside the buffer.
    char message[64];
    std::snprintf(message, sizeof message, "\".  (Error Code %d). Please check your settings.", code);
    throw Exception("Failed to execute \"" + Application + message);
  }
}

// ---- deleting ----

bool TNimbOptionsPopupMenu::Busy() const { return !workerDone_.load(); }

void TNimbOptionsPopupMenu::joinWorker() {
  if (!worker_.joinable()) return;
  // The worker's list changes wait for the main thread; the work served
  // meanwhile may be the worker's end, which joins it itself. The worker
  // wakes this wait as it ends.
  while (!mv::pumpingWait([this] { return workerDone_.load(); }, std::chrono::hours(1), std::chrono::hours(1))) {
  }
  if (worker_.joinable()) worker_.join();
}

void TNimbOptionsPopupMenu::Shutdown() {
  cancel_ = true;
  // Wakes a worker that is still in its CollectDelay wait, so that the join need not sit out the
  // delay.
  waitWake_.notify_all();
  joinWorker();
}

bool TNimbOptionsPopupMenu::DeleteSelection(QTreeView* Tree) {
  mv::TNimbDocument* doc = document();
  // The result is true here as well, so it does not tell whether a deletion began.
  if (Busy() || !doc) return true;
  tree_ = Tree;
  // The paths are taken here: the tree changes in the main thread meanwhile.
  std::vector<std::string> paths;
  for (const QModelIndex& node : selected(Tree)) paths.push_back(NodePath(Tree, node));
  // A thread that has finished still has to be joined before worker_ can take a new one.
  joinWorker();
  cancel_ = false;
  // Cleared before the thread starts; done afterwards, it could overwrite the worker's own true
  // and leave the menu busy for good.
  workerDone_ = false;
  worker_ = mv::startNamedThread("mv-tree-menu", [this, doc, paths = std::move(paths), alive = alive_] {
    std::vector<std::string> list;
    {
      std::unique_lock<std::mutex> lock(waitMutex_);
      // Ends after the delay or as soon as cancel_ is seen.
      waitWake_.wait_for(lock, timing_.CollectDelay, [this] { return cancel_.load(); });
    }
    TLibraries lib;
    for (std::string path : paths) {
      if (cancel_) break;
      try {
        const std::u16string p16 = mv::ansiToUtf16(path);
        // A path with neither file name nor extension is taken as a folder. It gets its closing
        // "/" and everything listed below it joins the list.
        if (lib.UrlFileName(p16).empty() && lib.UrlFileExt(p16).empty()) {
          if (path.empty() || path.back() != '/') path += "/";
          std::vector<std::u16string> below;
          doc->ListFiles(below, mv::ansiToUtf16(path), u"*", true, true);
          for (const std::u16string& url : below) list.push_back(mv::utf16ToAnsi(url));
        }
        // The path itself is added if the document knows it in any state, unless a folder handled
        // earlier has already brought it in.
        if (doc->Contains(mv::ansiToUtf16(path), mv::kAllLinkStates) &&
            std::find(list.begin(), list.end(), path) == list.end())
          list.push_back(path);
      } catch (const std::exception&) {
        // A folder that cannot be listed adds nothing.
      }
    }
    // Posted before workerDone_ is set; indexBuilt waits for that flag in joinWorker, so the
    // worker's last lines are over before the list is used.
    mv::mainThreadInvoker().post([this, alive, list = std::move(list)]() mutable {
      // Checked on the main thread, where the menu is also destroyed, so it cannot go away between
      // the check and the call.
      if (*alive) indexBuilt(std::move(list));
    });
    workerDone_ = true;
    mv::notifyMainThreadWork();
  });
  if (OnBuildIndexStart) OnBuildIndexStart(*this);
  return true;
}

void TNimbOptionsPopupMenu::indexBuilt(std::vector<std::string> List) {
  // Has to come first: DeleteURLs returns at once while the worker counts as busy, and the list
  // would be lost.
  joinWorker();
  // Called for a cancelled or empty pass too, so each OnBuildIndexStart gets its end.
  if (OnBuildIndexDone) OnBuildIndexDone(*this);
  // If nothing is selected any more, the deletion is dropped.
  if (cancel_ || !tree_ || !tree_->selectionModel() || !tree_->selectionModel()->hasSelection() || List.empty())
    return;
  DeleteURLs(std::move(List));
}

void TNimbOptionsPopupMenu::DeleteURLs(std::vector<std::string> List) {
  if (Busy() || List.empty() || !NimbDownload) return;
  mv::TOptions* options = NimbDownload->NimbOptions;
  if (options && options->Confirmation && options->Confirmation->DeletingFiles) {
    bool ask = true;
    const uint16_t answer =
        ShowMessageDlg("Are you sure you want to delete " + std::to_string(List.size()) + " links and pages from project?",
                       mv::mtConfirmation, mv::mbYes | mv::mbNo, 0, "Delete", ask);
    // Stored before the answer is looked at, so the choice about asking again holds after a No as
    // well.
    options->Confirmation->DeletingFiles = ask;
    if (answer != mv::mrYes) return;
  }
  startDelete(std::move(List));
}

void TNimbOptionsPopupMenu::startDelete(std::vector<std::string> List) {
  joinWorker();
  cancel_ = false;
  workerDone_ = false;
  // A flag left set would keep this run from posting any progress.
  progressPosted_ = false;
  worker_ = mv::startNamedThread("mv-tree-menu", [this, List = std::move(List), alive = alive_]() mutable {
    deleteWorker(std::move(List));
    mv::mainThreadInvoker().post([this, alive] {
      if (!*alive) return;
      // Joined before the callback, so a handler finds the menu idle and can start another
      // deletion.
      joinWorker();
      if (OnDeleteDone) OnDeleteDone(*this);
    });
    workerDone_ = true;
    mv::notifyMainThreadWork();
  });
  if (OnDeleteStart) OnDeleteStart(*this);
}

void TNimbOptionsPopupMenu::deleteWorker(std::vector<std::string> List) {
  const size_t total = List.size();
  // Cancelling takes effect between two URLs; those already handled stay deleted.
  for (size_t done = 0; done < total && !cancel_; ++done) {
    if (OnDeleteProgress) {
      // Halves to the even one, as the progress is rounded.
      percent_ = int(std::nearbyint(double(done) / double(total) * 100.0));
      // At most one progress call waits at a time. While it does, the worker just updates
      // percent_, and the call reads the newest value when it runs.
      if (!progressPosted_.exchange(true)) {
        mv::mainThreadInvoker().post([this, alive = alive_] {
          if (!*alive) return;
          // Cleared before percent_ is read, so that a later change can post again and is not
          // missed.
          progressPosted_ = false;
          bool cancel = false;
          if (OnDeleteProgress) OnDeleteProgress(*this, percent_.load(), cancel);
          if (cancel) cancel_ = true;
        });
      }
    }
    try {
      deleteOne(List[done]);
    } catch (const std::exception&) {
      // One URL that fails does not stop the run.
    }
  }
}

void TNimbOptionsPopupMenu::deleteOne(const std::string& URL) {
  mv::TNimbDocument* doc = document();
  if (!doc) return;
  // NimbDownload is set here, because document() returned a document from it.
  TNimbDownload& dl = *NimbDownload;
  const std::u16string url = mv::ansiToUtf16(URL);
  if (doc->Contains(url, mv::kAllLinkStates)) {
    switch (doc->GetLinkState(url)) {
      case lsReady:
        removeURL(dl.Ready, url);
        // Just the ready state has a stored page to delete; in the other states leaving the list
        // is enough.
        doc->DeletePage(url);
        break;
      case lsQueue: removeURL(dl.Queue, url); break;
      case lsFailed: removeURL(dl.Failed, url); break;
      case lsIgnored: removeURL(dl.Ignored, url); break;
      default: break;
    }
  }
  // The crawl then counts the URL as known.
  if (!dl.Deleted.ContainsURL(erAggresive, url)) {
    // The link is created with the parent's URL; the deleted URL itself goes in as the link text.
    PNimbLink link = TNimbLink::Create(doc->GetParentURL(url));
    link->SetLinkText(url);
    dl.Deleted.Add(link);
  }
  std::vector<std::string> starts = dl.Settings().General.BaseURL();
  // Starting URLs are compared without regard to case, and the settings are written back just when
  // one was found.
  const auto start = std::find_if(starts.begin(), starts.end(), [&](const std::string& s) { return sameNoCase(s, URL); });
  if (start != starts.end()) {
    starts.erase(start);
    dl.Settings().General.SetBaseURL(starts);
  }
  for (ITreeUpdater* updater : {dl.AllTreeUpdater, dl.ReadyTreeUpdater, dl.QueueTreeUpdater, dl.FailedTreeUpdater,
                                dl.IgnoredTreeUpdater}) {
    if (!updater) continue;
    // The document's own updater takes the URL directly. Others know links alone, so one is made
    // for them.
    if (auto* tree = dynamic_cast<mv::TNimbTreeUpdater*>(updater)) {
      tree->DeleteURL(url);
    } else {
      PNimbLink link = TNimbLink::Create(url);
      link->SetLinkText(url);
      updater->RemoveLink(link);
    }
  }
}

// ---- clipboard ----

bool TNimbOptionsPopupMenu::CutSelection(QTreeView* Tree) {
  const std::vector<QModelIndex> nodes = selected(Tree);
  const std::string path = nodes.empty() ? std::string() : NodePath(Tree, nodes.front());
  if (!path.empty() && NimbDownload) {
    TNimbDownload& dl = *NimbDownload;
    const std::u16string url = mv::ansiToUtf16(path);
    if (!dl.Deleted.ContainsURL(erAggresive, url) &&
        ShowMessageDlg("Are you sure you want to cut \n\r" + path + " from project?", mv::mtConfirmation,
                       mv::mbYes | mv::mbNo, 0, "Cut") == mv::mrYes) {
      // The file is written before the lists lose the URL. Effect 1 offers it as a copy, so the
      // receiving program leaves the temporary file for the menu to remove.
      if (writeTempFile(path)) CopyFileToClipboard(tempFile_, 1);
      for (TNimbBaseLinks* list : {&dl.Ready, &dl.Queue, &dl.Failed, &dl.Ignored}) removeURL(*list, url);
    }
  }
  // Tells whether there was a selection, not whether the page was cut: a No also returns true.
  return !nodes.empty();
}

bool TNimbOptionsPopupMenu::CopySelection(QTreeView* Tree) {
  const std::vector<QModelIndex> nodes = selected(Tree);
  const std::string path = nodes.empty() ? std::string() : NodePath(Tree, nodes.front());
  if (!path.empty() && writeTempFile(path)) CopyFileToClipboard(tempFile_, 1);
  return !nodes.empty();
}

void TNimbOptionsPopupMenu::removeTempFile() {
  // The clipboard holds the file's URL and not its content, so an earlier copy can no longer be
  // pasted after this.
  if (!tempFile_.empty()) std::remove(tempFile_.c_str());
  tempFile_.clear();
}

bool TNimbOptionsPopupMenu::writeTempFile(const std::string& Path) {
  removeTempFile();
  mv::TNimbDocument* doc = document();
  if (!doc) return false;
  // Made on the first copy and shared by later ones; QTemporaryDir deletes the folder when the
  // menu goes.
  if (!tempDir_) tempDir_ = std::make_unique<QTemporaryDir>();
  if (!tempDir_->isValid()) return false;
  // The page's own name, inside the menu's own folder: no name may climb out
  // of it or hide as a dot file.
  TLibraries lib;
  const std::u16string url = mv::ansiToUtf16(Path);
  std::string name = mv::utf16ToUtf8(lib.UrlFileName(url));
  // An empty name or one such as ".htaccess" becomes "index.html".
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    name = "index.html";
  const std::string file = tempDir_->path().toStdString() + "/" + name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << GetStoredContent(*doc, url);
  // Closed before the check, as a write error may not show until the buffer is flushed.
  out.close();
  if (!out) {
    // A partly written file is not kept; tempFile_ is still empty from removeTempFile above.
    std::remove(file.c_str());
    return false;
  }
  tempFile_ = file;
  return true;
}

bool TNimbOptionsPopupMenu::CopyFileToClipboard(const std::string& FileName, std::uint32_t Effect) {
  auto* data = new QMimeData;
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(FileName));
  data->setUrls({url});
  // File managers that read this format expect the verb on the first line and the URLs after it;
  // other programs use the plain URL list.
  data->setData("x-special/gnome-copied-files",
                QByteArray(Effect == 1 ? "copy\n" : "cut\n") + url.toEncoded());
  QClipboard* clipboard = QApplication::clipboard();
  if (!clipboard) {
    // The clipboard takes ownership in setMimeData; until then the data has to be deleted here.
    delete data;
    return false;
  }
  clipboard->setMimeData(data);
  // Read back, so the result tells whether the clipboard really holds both formats.
  const QMimeData* now = clipboard->mimeData();
  return now && now->hasUrls() && now->hasFormat("x-special/gnome-copied-files");
}

std::string TNimbOptionsPopupMenu::GetStoredContent(mv::TNimbDocument& Document, const std::u16string& URL) {
  const std::string type = upper(mv::utf16ToAnsi(Document.GetContentType(URL)));
  const std::string content = Document.GetContent(URL).value_or(std::string());
  // Searched for inside the type, so "text/html; charset=utf-8" matches too. Other types, such as
  // images, must keep every byte and go out unchanged.
  if (type.find("TEXT/HTML") == std::string::npos && type.find("TEXT/CSS") == std::string::npos) return content;
  // Lines end at CR and LF outside quoted stretches; leading blanks go, empty
  // lines go, a zero byte ends the text.
  std::vector<std::string> lines;
  std::string line;
  char quote = 0;
  auto endLine = [&] {
    const size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos) lines.push_back(line.substr(start));
    line.clear();
  };
  for (char c : content) {
    if (c == '\0') break;
    if (!quote && (c == '\r' || c == '\n')) {
      endLine();
      continue;
    }
    if (c == '"' || c == '\'') {
      // A quote is closed by its own kind alone: within "it's" the apostrophe is plain text, and a
      // line break before the closing quote stays in the line.
      if (!quote) quote = c;
      else if (quote == c) quote = 0;
    }
    line += c;
  }
  // The last line may have no line end of its own.
  endLine();
  std::vector<std::string> links;
  const std::string marker(mv::kStoredContentMarker);
  // Stored pages carry a header that ends with the marker. Lines are taken off the front until no
  // marker is left, the marker's own line included; a text without one loses nothing.
  while (std::find(lines.begin(), lines.end(), marker) != lines.end()) {
    const std::string& first = lines.front();
    // The first and last characters are cut, so "<abc>" gives "abc". A line that is too short
    // still adds an empty link, because the position in links is the placeholder number and later
    // ones would shift. The document line adds none and takes no number.
    if (first.find("<MIRRAVANE DOCUMENT") == std::string::npos)
      links.push_back(first.size() >= 2 ? first.substr(1, first.size() - 2) : std::string());
    lines.erase(lines.begin());
  }
  // The third link collected replaces the placeholder numbered 2.
  for (size_t i = 0; i < links.size(); ++i) ReplaceLinkPlaceholder(links[i], int64_t(i), lines);
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}
