#pragma once
// The context menu of a project's site tree: open a stored page in the
// embedded browser or an external one, delete pages and folders from the
// project, cut or copy a stored page to the clipboard as a file, and copy a
// node's path as text. The main window's Edit actions and the link lists use
// the same operations.
//
// Deleting runs in two worker threads that the menu owns: one collects the URLs
// below the selected folders (from paths the main thread took), one deletes
// them. Their progress and ends are posted to the main thread; closing the menu
// cancels and joins them, serving main-thread work meanwhile.

#include <QMenu>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QTreeView;
class TNimbDownload;
class TNimbServer;

namespace mv {
class TNimbDocument;
}

// Fixed delays of the menu.
struct TPopupTiming {
  // Before the collecting thread reads the document.
  std::chrono::milliseconds CollectDelay{500};
};

class TNimbOptionsPopupMenu : public QMenu {
  Q_OBJECT
public:
  explicit TNimbOptionsPopupMenu(QWidget* parent = nullptr, TPopupTiming Timing = {});
  // Cancels and joins the workers.
  ~TNimbOptionsPopupMenu() override;

  TNimbDownload* NimbDownload = nullptr;
  TNimbServer* NimbServer = nullptr;
  // The site tree; the menu shows only for it.
  QTreeView* SiteTree = nullptr;

  // "Browse" was chosen for a node.
  std::function<void(TNimbOptionsPopupMenu& Sender, const std::string& Path)> OnBrowse;
  // The collecting and deleting threads started and ended (main thread).
  std::function<void(TNimbOptionsPopupMenu& Sender)> OnBuildIndexStart, OnBuildIndexDone;
  std::function<void(TNimbOptionsPopupMenu& Sender)> OnDeleteStart, OnDeleteDone;
  // The progress of a delete run, in the main thread (the latest one when
  // several wait); Cancel true stops the run before its next URL.
  std::function<void(TNimbOptionsPopupMenu& Sender, int Percent, bool& Cancel)> OnDeleteProgress;

  // Builds the items from Tree's selection and shows the menu at At; nothing
  // for any control but the site tree.
  void Popup(QWidget* Component, const QPoint& At);
  // The tree the menu works on (set by Popup; the Edit routing sets it too).
  QTreeView* Tree() const { return tree_; }
  void SetTree(QTreeView* Tree) { tree_ = Tree; }

  bool CanDelete(QTreeView* Tree) const;
  bool CanCut(QTreeView* Tree) const;
  bool CanCopy(QTreeView* Tree) const;
  bool CanPaste(QTreeView* Tree) const;
  bool DeleteSelection(QTreeView* Tree);
  // Deletes the listed URLs (after the question).
  void DeleteURLs(std::vector<std::string> List);
  bool CutSelection(QTreeView* Tree);
  bool CopySelection(QTreeView* Tree);
  bool PasteSelection(QTreeView* Tree);
  // Starts Application on Target; raises the menu's error when it cannot.
  static void OpenWith(const std::string& Application, const std::string& Target);
  // Puts one file on the clipboard for the file managers; Effect 1 copies.
  static bool CopyFileToClipboard(const std::string& FileName, std::uint32_t Effect);
  // A stored page with its links put back (no link translation).
  static std::string GetStoredContent(mv::TNimbDocument& Document, const std::u16string& URL);

  // A collecting or deleting thread runs.
  bool Busy() const;
  // Cancels the running worker and joins it, serving main-thread work.
  void Shutdown();
  // The temporary file last written for the clipboard ("" when none).
  const std::string& TempFile() const { return tempFile_; }
  // A node's path (captions joined with "/"; a node with children ends with "/").
  static std::string NodePath(QTreeView* Tree, const QModelIndex& Node);

private:
  mv::TNimbDocument* document() const;
  std::vector<QModelIndex> selected(QTreeView* Tree) const;
  std::string firstPath(QTreeView* Tree) const;
  void itemClicked(int Tag);
  void browseWith(int Index);
  void indexBuilt(std::vector<std::string> List);
  void startDelete(std::vector<std::string> List);
  void deleteWorker(std::vector<std::string> List);
  void deleteOne(const std::string& URL);
  void joinWorker();
  bool writeTempFile(const std::string& Path);
  void removeTempFile();

  TPopupTiming timing_;
  QTreeView* tree_ = nullptr;
  std::unique_ptr<QTemporaryDir> tempDir_;
  std::string tempFile_;

  std::thread worker_;
  std::atomic<bool> workerDone_{true};
  std::atomic<bool> cancel_{false};
  std::mutex waitMutex_;
  std::condition_variable waitWake_;
  std::atomic<int> percent_{0};
  std::atomic<bool> progressPosted_{false};
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};
