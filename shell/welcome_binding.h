#pragma once
// Puts the welcome page into the main window and binds what comes with it: the
// recent files (config.dat, the "&Open Recent" menu, a project that closes or
// finishes loading), the quick-help window and the about box.

#include <QObject>
#include <QPointer>
#include <string>

class TBMRUList;
class TMainForm;
class TQuickHelpMainForm;
class TWelcomePanel;

class TWelcomeBinding : public QObject {
  Q_OBJECT
public:
  // Owned by Form. WithBrowser false: the navigation bar alone (tests).
  explicit TWelcomeBinding(TMainForm& Form, bool WithBrowser = true);
  ~TWelcomeBinding() override;

  TBMRUList& Recent() { return *recent_; }
  TWelcomePanel* Panel() const { return panel_; }
  TQuickHelpMainForm* QuickHelp() const;

  // A project window closed with FileName: it goes first in the list (the
  // untitled project aside), the options are saved.
  void AddRecentFile(const std::string& FileName);
  // A project finished loading or was named: it leaves the list while open,
  // yet stays in the options.
  void RemoveRecentFile(const std::string& FileName);
  // A file that is no more (a project closed before its first save): out of
  // the list and the options.
  void ForgetRecentFile(const std::string& FileName);
  // Opens a listed file; one that is gone is reported and leaves the list.
  void OpenRecentFile(const std::string& FileName);
  void HelpQuickHelpExecute();
  void HelpAboutExecute();

private:
  void saveOptions();

  TMainForm& form_;
  TBMRUList* recent_;
  TWelcomePanel* panel_ = nullptr;
  QPointer<TQuickHelpMainForm> quickHelp_;
};

// Makes the binding for the program's main window.
TWelcomeBinding* InstallWelcome(TMainForm& Form);
