#pragma once
// Small modal dialogs of the windows: renaming a project file, the project
// password and the auto-save question. The opener fills them and reads them back.

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

#include "foundation/check_strings.h"
#include "foundation/ui/wizard_header.h"

class TNimbDownload;
class TVisitedURLS;

// Asks for a new project name: letters, digits and blanks only, typed or pasted.
class TRenameProjectForm : public QDialog {
  Q_OBJECT
public:
  explicit TRenameProjectForm(QWidget* parent = nullptr);

  mv::WizardHeader* Header;
  QLineEdit* PathEdt;     // read-only, filled by the caller
  QLineEdit* OldNameEdt;  // read-only, filled by the caller
  QLineEdit* NewNameEdt;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

  QString NewName() const { return NewNameEdt->text(); }

private:
  void nameChanged();
};

// Switches the password protection of a project on or off.
class TSetPasswordForm : public QDialog {
  Q_OBJECT
public:
  explicit TSetPasswordForm(QWidget* parent = nullptr);

  mv::WizardHeader* Header;
  QCheckBox* PassChk;
  QLineEdit* PassEdt;  // masked
  QPushButton* OkBtn;
  QPushButton* CancelBtn;

  // Ticks the box when the password is not empty and puts it in the edit.
  void setPassword(const QString& password);
  // The edit's text when the box is ticked, else empty.
  QString Password() const;
};

// Asks whether the project may be saved now; answers Yes by itself when the
// countdown ends.
class TAutoSaveDialog : public QDialog {
  Q_OBJECT
public:
  static constexpr int kCountdown = 30;
  explicit TAutoSaveDialog(QWidget* parent = nullptr);

  mv::WizardHeader* Header;
  QLabel* InfoLbl;
  QLabel* ConfirmLbl;
  QLabel* ProjectNameLbl;
  QPlainTextEdit* ProjectUrlMemo;
  QLabel* DocumentNameLbl;
  QCheckBox* ShowConfirmationChk;
  QCheckBox* DisableAutosaveChk;
  QPushButton* YesBtn;
  QPushButton* NoBtn;
  QPushButton* HelpBtn;
  QTimer* Timer;

  // Filled by the caller before showing; shown as written.
  void setProjectName(const QString& name);
  void setProjectUrls(const QStringList& urls);
  void setDocumentName(const QString& name);
  // One tick of the countdown, 1000 ms unless shortened.
  void setTickInterval(int ms) { Timer->setInterval(ms); }
  int counter() const { return counter_; }
  void done(int result) override;  // stops the countdown

protected:
  void showEvent(QShowEvent* e) override;

private:
  void tick();
  int counter_ = kCountdown;
};

// Lists the pages visited online, each with the files it references grouped by
// kind, for the user to tick what joins the project.
class TRecentVisitedForm : public QDialog {
  Q_OBJECT
public:
  // Node kinds (Qt::UserRole of column 0).
  enum Kind { kPage = 0, kArchive, kAudio, kImages, kText, kVideo, kOthers, kFile };

  explicit TRecentVisitedForm(QWidget* parent = nullptr);

  mv::WizardHeader* Header;
  QTreeWidget* ElemTree;
  QPushButton* CheckAllBtn;
  QPushButton* UncheckAllBtn;
  QCheckBox* ClearHistoryChk;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
  QPushButton* HelpBtn;
  // The project whose file-type filters group the files; set by the caller.
  TNimbDownload* Download = nullptr;

  void LoadVisitedPages(const TVisitedURLS& Pages);
  // One checked item per ticked page or file, each address once (any case).
  std::unique_ptr<TCheckStrings> GetCheckedUrls() const;

private:
  void checkAll(bool checked);
};
