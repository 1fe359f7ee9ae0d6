/*
 * Ties the main window to the welcome panel and the list of recent projects. The constructor loads
 * the list, fills the menu from it, gives the panel its callbacks and hooks into the document
 * events. From then on a project is held out of the list while it is open and added again when it
 * closes, and changes go to the options through saveOptions. The menu and the panel both open a
 * project through OpenRecentFile.
 */
#include "shell/welcome_binding.h"

#include <QAction>
#include <QDesktopServices>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QUrl>
#include <filesystem>

#include "document/nimb_document.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "shell/about_form.h"
#include "shell/main_form.h"
#include "shell/quick_help.h"
#include "shell/recent_files.h"
#include "shell/welcome_page.h"

TWelcomeBinding::TWelcomeBinding(TMainForm& Form, bool WithBrowser)
    : QObject(&Form), form_(Form), recent_(new TBMRUList(this)) {
  mv::TOptions& options = form_.NimbOptions();
  // The options have been read: the list comes from their text, and goes back with every save.
  recent_->Load(options.Ini);
  options.OnLoadMRU = [this](void*, mv::MemIni& Ini) { recent_->Load(Ini); };
  options.OnSaveMRU = [this](void*, mv::MemIni& Ini) { recent_->Save(Ini); };

  if (auto* menu = form_.findChild<QMenu*>("RecentMenu")) {
    recent_->FillMenu(*menu);
    // With the menu as context object, the connection ends when the menu is destroyed.
    connect(recent_, &TBMRUList::Changed, menu, [this, menu] { recent_->FillMenu(*menu); });
  }
  recent_->OnClick = [this](const std::string& FileName) { OpenRecentFile(FileName); };

  TMainActions& a = form_.Actions();
  TWelcomeHost host;
  // The enabled state is read at the click, so the panel's buttons follow the actions as they
  // change.
  auto trigger = [](QAction* action) {
    return [action] {
      if (action->isEnabled()) action->trigger();
    };
  };
  host.NewBlankProject = trigger(a.FileNewProjectOther);
  host.NewWizardProject = trigger(a.FileNewProjectWizard);
  host.NewTemplateProject = trigger(a.FileNewTemplateProject);
  host.OpenProject = trigger(a.FileOpenProject);
  host.QuickHelp = trigger(a.HelpQuickHelp);
  host.Help = trigger(a.HelpHelp);
  host.HomePage = trigger(a.HelpHomePage);
  host.Support = trigger(a.TehnicalsupportAction);
  host.LoadProject = [this](const std::string& FileName, bool) { OpenRecentFile(FileName); };
  host.IsOpen = [this](const std::string& FileName) { return form_.Documents().IndexOfFile(FileName) >= 0; };
  host.StatusText = [this](const QString& Text) { form_.Actions().StatusInfo()->setText(Text); };
  host.OpenURL = [this](const QString& URL) {
    if (form_.Environment().OpenURL)
      form_.Environment().OpenURL(URL);
    else
      QDesktopServices::openUrl(QUrl(URL));
  };
  host.SaveOptions = [this] { saveOptions(); };
  // The host is moved into the panel, so its callbacks must all be set above this line.
  panel_ = new TWelcomePanel(*recent_, std::move(host), form_.WelcomePanel, WithBrowser);
  form_.WelcomePanel->layout()->addWidget(panel_);

  a.HelpQuickHelp->setEnabled(true);
  a.HelpAbout->setEnabled(true);
  connect(a.HelpQuickHelp, &QAction::triggered, this, [this] { HelpQuickHelpExecute(); });
  connect(a.HelpAbout, &QAction::triggered, this, [this] { HelpAboutExecute(); });

  // A project leaves the list once loaded or named and comes back first when
  // its window closes.
  TDocuments& documents = form_.Documents();
  // Each document event keeps the handler that was there before and runs it first, so what others
  // installed goes on working.
  auto newDoc = documents.OnNewDoc;
  documents.OnNewDoc = [this, newDoc](TWWWDocForm* Sender) {
    if (newDoc) newDoc(Sender);
    mv::TNimbDocument& doc = Sender->NimbDocument();
    // The load handler belongs to the single document, so it is chained anew for each one that is
    // created.
    auto loadEnd = doc.OnLoadEnd;
    doc.OnLoadEnd = [this, loadEnd](mv::TNimbDocument& D) {
      if (loadEnd) loadEnd(D);
      RemoveRecentFile(D.GetDocName());
    };
  };
  auto newFile = documents.OnNewFile;
  documents.OnNewFile = [this, newFile](TWWWDocForm* Sender) {
    if (newFile) newFile(Sender);
    RemoveRecentFile(Sender->NimbDocument().GetDocName());
  };
  auto closeDoc = documents.OnCloseDoc;
  documents.OnCloseDoc = [this, closeDoc](TWWWDocForm* Sender) {
    if (closeDoc) closeDoc(Sender);
    const mv::TNimbDocument& doc = Sender->NimbDocument();
    // A project never saved takes its file along: nothing to open again.
    if (doc.FileGoesWithDocument())
      ForgetRecentFile(doc.GetDocName());
    else
      AddRecentFile(doc.GetDocName());
  };
}

TWelcomeBinding::~TWelcomeBinding() = default;

TQuickHelpMainForm* TWelcomeBinding::QuickHelp() const { return quickHelp_; }

void TWelcomeBinding::saveOptions() {
  try {
    // A failed save is shown as a message and does not break off the open or close that caused it.
    form_.NimbOptions().Save();
  } catch (const std::exception& e) {
    ShowMessageDlg(e.what(), mv::mtError, mv::mbOk, 0, "");
  }
}

void TWelcomeBinding::AddRecentFile(const std::string& FileName) {
  // The hold is released before the name is checked, so an untitled project does not stay held
  // either.
  const bool held = recent_->Release(FileName);
  if (std::filesystem::path(FileName).filename() == "Untitled.mrv") return;
  // Add stands first because || skips its right side: with held in front, a held file would not be
  // added.
  if (recent_->Add(FileName) || held) saveOptions();
}

void TWelcomeBinding::RemoveRecentFile(const std::string& FileName) {
  // Out of the list while open, yet kept in the options: a program killed
  // with the project open still lists it at the next start.
  if (std::filesystem::path(FileName).filename() == "Untitled.mrv") {
    if (recent_->Remove(FileName)) saveOptions();
    return;
  }
  if (recent_->HoldOpen(FileName)) saveOptions();
}

void TWelcomeBinding::ForgetRecentFile(const std::string& FileName) {
  const bool held = recent_->Release(FileName);
  // Remove has to run even when the file was held, hence the same order.
  if (recent_->Remove(FileName) || held) saveOptions();
}

void TWelcomeBinding::OpenRecentFile(const std::string& FileName) {
  form_.OpenProject(FileName);
  // A file gone since the list was read leaves it; the open has said why.
  std::error_code ec;
  // When the check itself fails, ec is set and the entry stays; it goes only if the file is known
  // to be missing.
  if (!std::filesystem::exists(FileName, ec) && !ec) ForgetRecentFile(FileName);
}

void TWelcomeBinding::HelpQuickHelpExecute() {
  if (quickHelp_) {
    quickHelp_->raise();
    quickHelp_->activateWindow();
    return;
  }
  quickHelp_ = new TQuickHelpMainForm(&form_);
  quickHelp_->show();
}

void TWelcomeBinding::HelpAboutExecute() {
  TAboutForm about(&form_);
  form_.ExecDialog(about);
}

// The form is the binding's QObject parent and deletes it, so the caller must not.
TWelcomeBinding* InstallWelcome(TMainForm& Form) { return new TWelcomeBinding(Form); }
