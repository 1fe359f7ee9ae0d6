#pragma once
// The HTML Help compiler finder: walks the usual program folders for the
// compiler adapter and lists every executable copy found.

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <string>
#include <vector>

#include "dialogs/file_scanner.h"
#include "foundation/ui/wizard_header.h"

namespace mv::dlg {

// The compiler adapter's program name.
inline constexpr const char* kCompilerAdapterName = "mirravane-chmc";
// The HTML Help compiler the adapter runs; a copy found shows it is installed.
inline constexpr const char* kHelpCompilerName = "chmcmd";

// The masks the finder walks for: the option's compiler file name, the adapter
// and the compiler it runs.
std::string compilerMasks();
// True for a name the option may hold (the option's file name or the adapter).
bool isAdapterName(const std::string& name);
// The folders walked: the program's folder, each PATH entry, /usr/local, /opt and
// ~/.local/bin, each real folder once (links resolved, missing ones left out).
std::vector<std::string> compilerSearchFolders(const std::string& programFolder, const std::string& pathVariable,
                                               const std::string& home);
// A folder text of 50 characters or more as its first 23, "...." and its last 23.
QString shortFolderText(const QString& folder);

}  // namespace mv::dlg

class TFindCompilerForm : public QDialog {
  Q_OBJECT
public:
  explicit TFindCompilerForm(QWidget* Parent = nullptr);
  ~TFindCompilerForm() override;

  mv::WizardHeader* Header;
  QListWidget* FilesListBox;
  QStackedWidget* InfoPages;  // 0: the hint, 1: "Searching in :"
  QLabel* LocationLbl;
  QPushButton* StartStopBtn;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;
  mv::TBaseScanner Scanner;

  // The folders walked; compilerSearchFolders() of this program unless set
  // before the dialog shows.
  std::vector<std::string> Folders;

  // The selected line, read after OK.
  QString SelectedFile() const;

  // Closing stops a running scan and waits for it.
  void done(int Result) override;

protected:
  void showEvent(QShowEvent* Event) override;

private:
  void startStop();
  void fileFound(const std::string& Name, const std::string& Path);
  void scanDone();
  void updateOk();
};
