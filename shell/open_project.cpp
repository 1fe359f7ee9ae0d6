// The main window's ways from a file or a list of links to a shown project:
// opening a project file, the new-project flows and the links handed in.

#include "shell/open_project.h"

#include <QEvent>
#include <QFileDialog>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>
#include <unordered_set>

#include "dialogs/integration_forms.h"
#include "dialogs/new_project_form.h"
#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "foundation/ui/busy_form.h"
#include "foundation/ui/system_helpers_ui.h"
#include "foundation/system_helpers.h"
#include "foundation/url_toolbox.h"
#include "options/options.h"
#include "shell/handed_links.h"
#include "shell/main_form.h"

namespace {

// Compared with the caption selected in the new-project dialog, so both texts must match the
// dialog's captions exactly.
constexpr const char* kBlankProject = "Blank Project";
constexpr const char* kWizardProject = "Wizard";

// Project settings and link lines hold ANSI text while the widgets hold Unicode, so text crosses
// through this pair. File and template names take the other road, toStdString(), and stay UTF-8.
QString qt(const std::string& ansi) { return QString::fromStdString(mv::ansiToUtf8(ansi)); }
std::string ansi(const QString& text) { return mv::utf16ToAnsi(text.toStdU16String()); }

std::vector<std::string> ansiList(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(size_t(list.size()));
  for (const QString& s : list) out.push_back(ansi(s));
  return out;
}

void showUnableToLoad(const std::string& Error) {
  ShowMessageDlg(UnableToLoadText(Error), mv::mtError, mv::mbOk, 0, "Unable to load file");
}

// Shows and hides the busy window around a step; hidden again when the step throws.
struct BusyScope {
  BusyScope() { ::ShowBusy(true); }
  ~BusyScope() { off(); }
  // Safe to call early: on_ remembers that the window was hidden, so the destructor does not send
  // a second ShowBusy(false).
  void off() {
    if (on_) ::ShowBusy(false);
    on_ = false;
  }

private:
  bool on_ = true;
};

// A new project window that a failing step leaves undocked is closed: the tabs
// and the list of windows must agree.
class UndockedGuard {
public:
  UndockedGuard(TMainForm& Main, TWWWDocForm* Form) : main_(Main), form_(Form) {}
  ~UndockedGuard() {
    // Docked means the flow got as far as ShowDocument, and the window stays even when a later
    // step throws.
    if (main_.DocsPageControl->indexOf(form_) >= 0) return;
    const int i = main_.Documents().IndexOf(form_);
    if (i < 0) return;
    // This may run while another exception unwinds, where a second one leaving the destructor
    // would end the program, so a failure to close is swallowed.
    try {
      form_->NimbDocument().SetChanged(false);
      main_.Documents().Close(i);
    } catch (...) {
    }
  }

private:
  TMainForm& main_;
  TWWWDocForm* form_;
};

// A new project was given the file the user named: its settings outlive a
// crash before the first save, and the recent files hold it while it is open.
void newFileNamed(TDocuments& Documents, TWWWDocForm* Form) {
  Form->NimbDocument().KeepSettings();
  if (Documents.OnNewFile) Documents.OnNewFile(Form);
}

// The wizard suggests a project file when it shows; one handed in is kept.
class KeepWizardFile : public QObject {
public:
  // Being a child of the wizard, the filter is deleted with it, which is why the caller keeps no
  // pointer.
  KeepWizardFile(TNimbOptionsIntegrationForm& Wizard, QString FileName)
      : QObject(&Wizard), wizard_(Wizard), file_(std::move(FileName)) {
    Wizard.installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    // Sent once the dialog's own show handling (and its suggestion) has run.
    if (Watched == &wizard_ && Event->type() == QEvent::ShowToParent) {
      // Automatic naming is switched off before the text is set, so the wizard does not replace
      // the handed-in name afterwards.
      wizard_.Naming->AutoFileName = false;
      wizard_.FileNameEdt->setText(file_);
    }
    // False lets the event travel on to the wizard; the filter observes and consumes nothing.
    return false;
  }

private:
  TNimbOptionsIntegrationForm& wizard_;
  QString file_;
};

}  // namespace

std::string UnableToLoadText(const std::string& Error) {
  return "Mirravane was unable to load selected project. The following error occured :\r\n" + Error + "\r\n" +
         "Make sure the project is compatible with current Mirravane version.";
}

// ---- end events ----

void TWebDocLoadEvent::Execute() {
  TMainForm& main = *MainForm;
  // A main window already being torn down is left untouched.
  if (main.Destroying()) return;
  // Comes before the checks below so that a vanished window or a failed load still releases the
  // loading flag and lets waiting files go on.
  main.EndLoading();
  // A window freed while it loads shows nothing.
  if (main.Documents().IndexOf(Window) < 0) return;
  // An error set on the event itself wins; the text collected by the OnLoadError handler in
  // OpenProject fills in when there is none.
  if (!Error && LoadError && *LoadError) Error = *LoadError;
  if (Error) {
    Result = false;
    // The document is still ending its load: its window closes once that is done.
    QPointer<TWWWDocForm> window(Window);
    const std::string error = *Error;
    // Using the main window as context drops the call if that window is destroyed first. The
    // QPointer covers the document window, which may also go before the timer fires; the message
    // is shown in that case too.
    QTimer::singleShot(0, &main, [&main, window, error] {
      if (window && main.Documents().IndexOf(window) >= 0) {
        window->NimbDocument().SetChanged(false);
        main.Documents().Close(main.Documents().IndexOf(window));
      }
      showUnableToLoad(error);
    });
    // OpenProject disabled the main window for the load and leaves it to this event to enable it
    // again.
    main.setEnabled(true);
    return;
  }
  // A project already open keeps its tab; a new one is docked as the last.
  const int tab = main.DocsPageControl->indexOf(Window);
  if (tab < 0) {
    main.ShowDocument(Window);
  } else {
    // Calls the change handler explicitly because Qt emits no change signal when the tab is
    // already the current one.
    main.DocsPageControl->setCurrentIndex(tab);
    main.DocsPageControlChange();
  }
  main.setEnabled(true);
  Result = true;
}

void TNewLinksWebDocEvent::Execute() {
  // The base step docks the window and sets Result; links are queued after a successful load, when
  // the project's engine has its settings.
  TWebDocLoadEvent::Execute();
  if (!Result || !Window) return;
  // Run by the document's end of load: errors are shown here, not thrown to it.
  TNimbDownload& engine = Window->NimbDownload();
  std::string error;
  try {
    mv::QueueNewLinks(links_, engine);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // A separate try, so the exclusions are still added when queueing the links failed. With two
  // failures the first error is the one shown.
  try {
    mv::AddExcludedUrls(mv::LinkListMap(list_), engine);
  } catch (const std::exception& e) {
    if (error.empty()) error = e.what();
  }
  if (!error.empty()) ShowMessageDlg(error, mv::mtError, mv::mbOk, 0, "");
}

// ---- opening ----

void TMainForm::EndLoading() {
  loading_ = false;
  // Deferred to the event loop because this is called from inside a document's end event, and the
  // next open should start after that call has returned.
  if (!pendingOpens_.empty()) QTimer::singleShot(0, this, [this] { openPending(); });
}

void TMainForm::openPending() {
  // Stops as soon as a file really starts loading; that file's end event schedules the rest. With
  // a (already open), b and c waiting, a is brought to the front, b starts to load, and c waits
  // for b to end.
  while (!loading_ && !pendingOpens_.empty()) {
    // Taken off the queue before it is opened, so a file that fails is not tried again and the
    // queue keeps moving.
    const std::string file = pendingOpens_.front();
    pendingOpens_.pop_front();
    guarded([&] { OpenProject(file); });
  }
}

TWWWDocForm* TMainForm::newDocument() {
  TWWWDocForm* form = documents_->NewDocument();
  prepareDocument(*form);
  return form;
}

void TMainForm::closeUnloaded(TWWWDocForm* Form) {
  const int i = documents_->IndexOf(Form);
  if (i < 0) return;
  // Marked unchanged before Close, so a project that never finished loading is not treated as
  // having work to save.
  Form->NimbDocument().SetChanged(false);
  documents_->Close(i);
}

bool TMainForm::OpenProject(const std::string& FileName, std::unique_ptr<TWebDocEvent> Event) {
  // One load at a time. A call refused here drops its Event and queues nothing, so the caller has
  // to keep the file name if it wants to retry. True, by contrast, means that the file was already
  // open or that its load was started; a failure during the load is reported by the end event.
  if (loading_) return false;
  loading_ = true;
  const int open = documents_->IndexOfFile(FileName);
  // A file that is already open is not loaded again: its tab comes forward and a given event runs
  // at once on the existing window. Without an event nothing else happens.
  if (open >= 0) {
    TWWWDocForm* window = documents_->Items(open);
    const int tab = DocsPageControl->indexOf(window);
    if (tab >= 0) DocsPageControl->setCurrentIndex(tab);
    if (Event) {
      Event->Window = window;
      Event->FileName = FileName;
      try {
        Event->Execute();
      } catch (...) {
        // The flag must be released before the exception leaves, or every later open would be
        // refused.
        loading_ = false;
        throw;
      }
    }
    loading_ = false;
    return true;
  }
  TWWWDocForm* window = nullptr;
  // Keeps the user from acting on the main window during the load. The failing paths below enable
  // it again themselves; after a started load the end event does.
  setEnabled(false);
  ::ShowBusy(true);
  try {
    window = newDocument();
    mv::TNimbDocument& doc = window->NimbDocument();
    if (!Event) Event = std::make_unique<TWebDocLoadEvent>(*this);
    Event->Window = window;
    Event->FileName = FileName;
    Event->MainForm = this;
    // The document reports a failed load before its end event runs; the window
    // loads this one file only.
    auto error = std::make_shared<std::optional<std::string>>();
    // Shared by the event and the handler below, because both can be used after this function has
    // returned.
    Event->LoadError = error;
    // Keeps the first error, which later ones must not replace, and still passes each one to the
    // handler that was installed before.
    doc.OnLoadError = [error, shown = doc.OnLoadError](mv::TNimbDocument& Sender, const std::string& Error) {
      if (!*error) *error = Error;
      if (shown) shown(Sender, Error);
    };
    // Event is moved into the document here and must not be used afterwards.
    if (!doc.Open(FileName, std::move(Event))) {
      // The password prompt was cancelled: nothing loads, nothing to report.
      closeUnloaded(window);
      loading_ = false;
      ::ShowBusy(false);
      setEnabled(true);
      return false;
    }
  } catch (const std::exception& e) {
    // The window is null when newDocument() itself threw, and then there is nothing to close.
    if (window) closeUnloaded(window);
    loading_ = false;
    ::ShowBusy(false);
    setEnabled(true);
    showUnableToLoad(e.what());
    return false;
  }
  ::ShowBusy(false);
  return true;
}

std::string TMainForm::ProjectsFolder() const {
  // The configured download folder comes first; without one, a "Mirravane Websites" folder under
  // the personal folder is used.
  std::string folder = nimbOptions_->Directories ? nimbOptions_->Directories->DownDirectory() : std::string();
  if (folder.empty()) {
    GetSpecialFolder(sfkPersonal, folder);
    folder += "/Mirravane Websites";
  }
  return folder;
}

void TMainForm::FileOpenProjectExecute() {
  std::string file;
  if (env_.AskOpenFile) {
    file = env_.AskOpenFile();
  } else {
    file = QFileDialog::getOpenFileName(this, "Open", QString::fromStdString(ProjectsFolder()),
                                        "Mirravane download (*.mrv)")
               .toStdString();
  }
  // An empty name means the choice was cancelled; a file that does not pass as a project document
  // is ignored without a message.
  if (!file.empty() && mv::TNimbDocument::IsDocumentFile(file)) OpenProject(file);
}

// ---- new projects ----

TWWWDocForm* TMainForm::NewBlankProject() {
  BusyScope busy;
  TWWWDocForm* form = newDocument();
  mv::ProjectSettings& s = form->NimbDownload().Settings();
  // Named as its file ("Untitled0.mrv"): the title bar names the file it saves into.
  const std::string file = form->NimbDocument().GetDocName();
  // Keeps the file name without its folders, so "/home/u/Untitled0.mrv" gives "Untitled0.mrv". A
  // document without a name falls back to "Untitled.mrv".
  s.General.SetProjectName(file.empty() ? std::string("Untitled.mrv")
                                        : mv::utf8ToAnsi(std::filesystem::path(file).filename().string()));
  s.System.SetBuildIgnored(true);
  s.System.SetBuildEmails(false);
  ShowDocument(form);
  return form;
}

void TMainForm::FileNewProjectOtherExecute() { runNewProjectDialog(false); }

void TMainForm::FileNewTemplateProjectExecute() { runNewProjectDialog(true); }

void TMainForm::runNewProjectDialog(bool TemplatesOnly) {
  TNewProjectForm dialog(this);
  dialog.setOptions(nimbOptions_.get());
  dialog.Templates = &nimbTemplates_;
  if (TemplatesOnly) dialog.showTemplatesOnly("Select a template to load default project settings from");
  if (ExecDialog(dialog) != mv::mrOk) return;
  // Page 1 is the template page, where the selected caption is the template's name. On the other
  // page the caption picks the kind of project, and one that is neither blank nor wizard creates
  // nothing.
  if (dialog.PageIndex() == 1) {
    newFromDialog(dialog, true);
    return;
  }
  const QString type = dialog.SelectedCaption();
  if (type == kBlankProject) {
    newBlankFromDialog(dialog);
  } else if (type == kWizardProject) {
    // The wizard takes its input as "name=value" lines, the same form as links handed in. Two
    // start URLs become URLCount=2, URL0=... and URL1=..., and NewProjectFromList reads them back
    // by those names.
    mv::TLinkLines list{"DocumentName=" + ansi(dialog.FileName()), "ProjectName=" + ansi(dialog.ProjectTitle())};
    const QStringList urls = dialog.StartUrls();
    list.push_back("URLCount=" + std::to_string(urls.size()));
    for (int i = 0; i < urls.size(); ++i) list.push_back("URL" + std::to_string(i) + "=" + ansi(urls[i]));
    NewProjectFromList(list, true, true, dialog.BuildIgnoredLinks(), dialog.BuildEmailsList());
  }
}

TWWWDocForm* TMainForm::newFromDialog(TNewProjectForm& Dialog, bool FromTemplate) {
  BusyScope busy;
  TWWWDocForm* form = newDocument();
  // Declared after BusyScope, so on a failure it closes the window while the busy window is still
  // up.
  UndockedGuard undocked(*this, form);
  mv::ProjectSettings& s = form->NimbDownload().Settings();
  s.General.SetProjectName(ansi(Dialog.ProjectTitle()));
  s.General.SetBaseURL(ansiList(Dialog.StartUrls()));
  const QString name = Dialog.SelectedCaption();
  if (FromTemplate && !name.isEmpty()) form->NimbDocument().ApplyTemplate(name.toStdString());
  // Set after the template so that the dialog's two choices hold over whatever the template
  // brought.
  s.System.SetBuildIgnored(Dialog.BuildIgnoredLinks());
  s.System.SetBuildEmails(Dialog.BuildEmailsList());
  ShowDocument(form);
  form->NimbDocument().SetFileName(Dialog.FileName().toStdString());
  newFileNamed(Documents(), form);
  return form;
}

void TMainForm::newBlankFromDialog(TNewProjectForm& Dialog) {
  // The busy window belongs to newFromDialog and is hidden when that call returns.
  TWWWDocForm* form = newFromDialog(Dialog, false);
  form->NimbDocument().SetChanged(true);
  // The busy window, which stays in front of other windows, is gone before the question.
  TNewProjectActForm next(this);
  if (ExecDialog(next) == mv::mrOk && next.PropertiesChk->isChecked())
    ShowProjectProperties(form->NimbDownload(), 0);
  else
    form->NimbDownload().StartDownload();
}

void TMainForm::FileNewProjectWizardExecute() {
  // Starts the wizard with no URLs and a default name; no DocumentName line is given, so the
  // wizard's own file suggestion stands.
  NewProjectFromList({"URLCount=0", "ProjectName=New project"}, true, true, true, false);
}

void TMainForm::NewProjectFromList(const mv::TLinkLines& List, bool ShowTemplates, bool StartNow, bool BuildIgnored,
                                   bool BuildEmails) {
  const mv::LinkListMap list(List);
  TNimbOptionsIntegrationForm wizard(this);
  wizard.Options = nimbOptions_.get();
  wizard.Templates = &nimbTemplates_;
  QStringList urls;
  for (const std::string& url : list.Indexed("URLCount", "URL")) urls << qt(url);
  wizard.ProjectUrlList->addItems(urls);
  wizard.ProjectNameEdt->setText(qt(list.Value("ProjectName")));
  wizard.ShowTemplates = ShowTemplates;
  wizard.StartNow = StartNow;
  // The new-project dialog's file, when it came from there.
  const std::string document = list.Value("DocumentName");
  if (!document.empty()) {
    // Set now for the widgets and once more by the filter, because showing the wizard would
    // overwrite this text with its suggestion.
    wizard.FileNameEdt->setText(qt(document));
    new KeepWizardFile(wizard, qt(document));
  }
  // Cancelling leaves no trace, since the project window is created after this point.
  if (ExecDialog(wizard) != mv::mrOk) return;

  TWWWDocForm* form = newDocument();
  UndockedGuard undocked(*this, form);
  BusyScope busy;
  TNimbDownload& engine = form->NimbDownload();
  mv::ProjectSettings& s = engine.Settings();
  if (ShowTemplates && !wizard.TemplateFileName->text().isEmpty())
    form->NimbDocument().ApplyTemplate(wizard.TemplateFileName->text().toStdString());
  s.System.SetBuildIgnored(BuildIgnored);
  s.System.SetBuildEmails(BuildEmails);
  // The wizard's URLs are added behind those the template supplied: one from the template and two
  // from the wizard give three, the template's first.
  std::vector<std::string> base = s.General.BaseURL();
  for (const std::string& url : ansiList(wizard.ProjectUrlList->urls())) base.push_back(url);
  s.General.SetBaseURL(std::move(base));
  s.General.SetProjectName(ansi(wizard.ProjectNameEdt->text()));
  s.General.SetLevelLimit(wizard.LevelSpin->value());

  // Images are kept out of this list because their location is set differently below.
  TNimbFileFilters* other[] = {&s.FilterTextFiles, &s.FilterVideoFiles, &s.FilterAudioFiles, &s.FilterArchiveFiles};
  if (wizard.DownloadAllChk->isChecked()) {
    for (TNimbFileFilters* f : other) f->SetDownload(true);
    s.FilterImagesFiles.SetDownload(true);
  } else {
    // Text files are downloaded whatever is ticked; the other four kinds follow their check boxes.
    s.FilterTextFiles.SetDownload(true);
    s.FilterImagesFiles.SetDownload(wizard.GraphicsChk->isChecked());
    s.FilterVideoFiles.SetDownload(wizard.VideoChk->isChecked());
    s.FilterAudioFiles.SetDownload(wizard.AudioChk->isChecked());
    s.FilterArchiveFiles.SetDownload(wizard.ArchiveChk->isChecked());
  }
  // The starting directory is tested before the starting server, and with neither chosen any site
  // is allowed.
  const TFileFiltersLocation location = wizard.LoadStartingUrlChk->isChecked()      ? fflStartingDirectory
                                        : wizard.LoadStartingServerChk->isChecked() ? fflStartingServer
                                                                                    : fflAySite;
  for (TNimbFileFilters* f : other) f->SetFileLocation(location);
  // Images may come from any site even when pages are held to the starting server or directory, so
  // pages keep pictures that are stored elsewhere.
  s.FilterImagesFiles.SetFileLocation(fflAySite);
  // Pages from any location are held to no directory, pages within the starting
  // URLs to theirs; directory keywords stay.
  if (s.DirectoryRules.DirectoryRules() != edrKeywords) {
    // The starting-server choice matches neither line and leaves the directory rule as the
    // template or the defaults set it.
    if (location == fflAySite) s.DirectoryRules.SetDirectoryRules(edrAll);
    if (location == fflStartingDirectory) s.DirectoryRules.SetDirectoryRules(edrOnlyStartingDirectory);
  }

  mv::AddExcludedUrls(list, engine);
  ShowDocument(form);
  form->NimbDocument().SetFileName(wizard.FileNameEdt->text().toStdString());
  newFileNamed(Documents(), form);
  if (wizard.DownloadNowChk->isChecked()) {
    engine.StartDownload();
  } else if (wizard.SetupAdvancedChk->isChecked()) {
    // Hidden before the properties open, as the busy window would stay in front of them.
    busy.off();
    ShowProjectProperties(engine, 0);
  }
}

// ---- links handed in ----

void TMainForm::NimbOptionsIntegrationOnIELinks(const mv::TLinkLines& List, bool AddSelTemplate,
                                               bool AddStartDownload) {
  ForceForegroundWindow(this);
  TIntegrationActForm dialog(this);
  const mv::LinkListMap list(List);
  const std::string contentType = list.Value("ContentType");
  {
    // The inner block hides the busy window before the dialog is shown.
    BusyScope busy;
    const std::string name = list.Value("ProjectName");
    if (!name.empty()) dialog.setWindowTitle(qt(name));
    // Each link once (case and fragment aside); one the URL toolbox refuses is left out.
    std::unordered_set<std::string> seen;
    QStringList urls;
    for (const std::string& url : list.Indexed("URLCount", "URL")) {
      std::string normalized;
      try {
        normalized = mv::utf16ToAnsi(Libraries.NormalizeUrl(mv::ansiToUtf16(url)));
      } catch (const std::exception&) {
        continue;
      }
      if (normalized.empty()) continue;
      if (!seen.insert(mv::ansiUpper(std::string_view(normalized).substr(0, normalized.find('#')))).second) continue;
      urls << qt(normalized);
    }
    dialog.UrlList->addItems(urls);
  }

  // The open projects in tab order, or a file from the disk.
  std::vector<TWWWDocForm*> projects;
  for (int i = 0; i < DocsPageControl->count(); ++i)
    if (auto* form = qobject_cast<TWWWDocForm*>(DocsPageControl->widget(i)); form && documents_->IndexOf(form) >= 0)
      projects.push_back(form);
  // Entries go into the combo in the order of projects, so the chosen index can be used directly
  // on that vector after the dialog closes.
  for (TWWWDocForm* form : projects) {
    const TGeneral& general = form->NimbDownload().Settings().General;
    const std::vector<std::string> base = general.BaseURL();
    std::string text = general.ProjectName();
    if (!base.empty()) text += " (" + base.front() + ")";
    dialog.ProjectsCombo->addItem(qt(text));
  }
  if (!projects.empty()) {
    dialog.AlreadyOpenRadio->setChecked(true);
    dialog.ProjectsCombo->setCurrentIndex(0);
  } else {
    // With no project open, loading one from disk becomes the preset and the open-project choice
    // is disabled.
    dialog.SelectRadio->setChecked(true);
    dialog.AlreadyOpenRadio->setEnabled(false);
  }
  // Images are never offered as starting URLs.
  const bool pages = contentType != "IMG";
  TIntegrationActForm::RememberAddToStart = pages;
  dialog.AddToSelPnl->setVisible(pages);
  dialog.AddToStartChk->setChecked(pages);

  if (ExecDialog(dialog) != mv::mrOk) return;
  const std::vector<std::string> links = ansiList(dialog.UrlList->urls());
  if (dialog.CreateNewChk->isChecked()) {
    NewProjectFromList(List, AddSelTemplate, AddStartDownload, true, true);
  } else if (dialog.AlreadyOpenRadio->isChecked()) {
    const int i = dialog.ProjectsCombo->currentIndex();
    // The dialog ran its own event loop, so the chosen project may have closed meanwhile. Looking
    // the pointer up in the list of documents comes before any use of it.
    if (i < 0 || size_t(i) >= projects.size() || documents_->IndexOf(projects[size_t(i)]) < 0) return;
    TNimbDownload& engine = projects[size_t(i)]->NimbDownload();
    try {
      if (pages && dialog.AddToStartChk->isChecked()) {
        TGeneral& general = engine.Settings().General;
        std::vector<std::string> base = general.BaseURL();
        std::unordered_set<std::string> held;
        for (const std::string& url : base) held.insert(mv::ansiUpper(url));
        const size_t before = base.size();
        for (const std::string& url : links)
          if (held.insert(mv::ansiUpper(url)).second) base.push_back(url);
        // Settings are left alone when nothing new was added.
        if (base.size() != before) general.SetBaseURL(std::move(base));
      }
      mv::QueueNewLinks(links, engine);
      if (dialog.DownloadNowChk->isChecked()) engine.StartDownload();
    } catch (...) {
      // The exclusions are added even when queueing or starting failed; the error then goes on to
      // the caller.
      mv::AddExcludedUrls(list, engine);
      throw;
    }
    mv::AddExcludedUrls(list, engine);
  } else if (dialog.SelectRadio->isChecked()) {
    // The project's engine is not ready until its file has loaded, so the links travel with the
    // end event, which queues them then. If the file turns out to be open already, OpenProject
    // runs the event at once.
    auto event = std::make_unique<TNewLinksWebDocEvent>(*this);
    event->SetLinks(links);
    event->SetLinkList(List);
    OpenProject(dialog.DocumentNameEdt->text().toStdString(), std::move(event));
  }
}

void TMainForm::NimbOptionsIntegrationOnClipboardLink(const std::u16string& Text, bool AddSelTemplate,
                                                     bool AddStartDownload) {
  const mv::TLinkLines list = mv::ClipboardLinkList(Text);
  // Clipboard text that yields no links ends here, before the window is brought to the front or a
  // dialog appears.
  if (list.empty()) return;
  NimbOptionsIntegrationOnIELinks(list, AddSelTemplate, AddStartDownload);
}
