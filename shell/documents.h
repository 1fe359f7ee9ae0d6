#pragma once
// The open project windows of the main window, in tab order, with the active one.

#include <functional>
#include <string>
#include <vector>

class TMainForm;
class TWWWDocForm;

class TDocuments {
public:
  explicit TDocuments(TMainForm& MainForm);
  // Frees the windows still open without asking: the main window's close has
  // dealt with them.
  ~TDocuments();
  TDocuments(const TDocuments&) = delete;
  TDocuments& operator=(const TDocuments&) = delete;

  // A new project window owned by the main window, appended with the look of the
  // options; it is neither docked nor shown here.
  TWWWDocForm* NewDocument();
  // Closes window Index, saving it first when it changed (asked unless a
  // scheduled exit runs); false when it stays open (Cancel was answered or
  // its save failed).
  bool Close(int Index);
  // Closes the windows from the first; stops at the first that stays open.
  void CloseAll();

  int Count() const { return int(items_.size()); }
  TWWWDocForm* Items(int Index) const;
  int IndexOf(const TWWWDocForm* Form) const;
  // The window whose document is FileName exactly, or -1.
  int IndexOfFile(const std::string& FileName) const;
  // Windows whose crawl is downloading.
  int DownloadingCount() const;

  TWWWDocForm* ActiveDoc() const { return activeDoc_; }
  int DocIndex() const { return docIndex_; }
  // Makes window Index the active one: the previous one hands the actions back,
  // the new one pushes its state. Nothing when unchanged.
  void SetDocIndex(int Index);

  std::function<void(TWWWDocForm* Sender)> OnNewDoc, OnCloseDoc;
  // A new project's window was given the project file the user named.
  std::function<void(TWWWDocForm* Sender)> OnNewFile;

private:
  void updateAllActions();

  TMainForm& main_;
  std::vector<TWWWDocForm*> items_;
  TWWWDocForm* activeDoc_ = nullptr;
  int docIndex_ = -1;
};
