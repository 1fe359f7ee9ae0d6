// The journey interrupted: the program (the main window, offscreen, real
// widgets) runs in a child process that makes a project with the wizard, saves
// it, starts the download and is killed (SIGKILL) in the middle of the download
// or in the middle of a save. A fresh start of the program with the same home
// opens the project from the File menu (repairing it when needed, with its
// message), resumes the download and saves; the project file, read back through
// the storage component, holds the same pages as an uninterrupted run, each as
// the site served it, and no page stored before the kill was fetched again.
//
// The test binary is the program's stand-in: started with "--journey-child" it
// runs one of the two starts. The loopback site is served by the test, so it
// outlives the children. The child stops itself (SIGSTOP) at the chosen point
// and writes where; the test looks at the files and kills it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/configure_form.h"
#include "dialogs/integration_forms.h"
#include "document/nimb_document.h"
#include "document/project_file.h"
#include "document/project_guid.h"
#include "document/save_marker.h"
#include "document/tree_blob.h"
#include "document/tree_updater.h"
#include "document/work_folder.h"
#include "engine/nimb_download.h"
#include "engine/project_settings.h"
#include "engine/nimb_link.h"
#include "engine/stored_page.h"
#include "engine/test_site_test_support.h"
#include "foundation/ansi.h"
#include "foundation/mem_ini.h"
#include "foundation/message_dlg.h"
#include "foundation/temp_folder_test_support.h"
#include "foundation/ui/qt_main_thread_invoker.h"
#include "foundation/ui/ui_test_support.h"
#include "platform/test_support.h"
#include "shell/link_views.h"
#include "shell/main_form.h"
#include "shell/shell_test_support.h"
#include "shell/welcome_binding.h"
#include "shell/welcome_test_support.h"
#include "storage/search.h"
#include "storage/vault_storage.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildFlag = "--journey-child";
// The container listing's entry kinds.
constexpr uint32_t kFileAttribute = 1;
constexpr uint32_t kFolderAttribute = 2;

std::string readAll(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void appendLine(const fs::path& Path, const std::string& Line) {
  std::ofstream out(Path, std::ios::binary | std::ios::app);
  out << Line << '\n';
}

// The folders of the run's home, as the environment names them.
const std::vector<std::pair<const char*, const char*>>& homeFolders() {
  static const std::vector<std::pair<const char*, const char*>> folders{
      {"HOME", ""},
      {"XDG_CONFIG_HOME", "config"},
      {"XDG_DATA_HOME", "data"},
      {"XDG_CACHE_HOME", "cache"},
      {"XDG_STATE_HOME", "state"},
      {"XDG_DOCUMENTS_DIR", "Documents"},
      {"MIRRAVANE_REGISTRY_DIR", "config/Mirravane/registry"}};
  return folders;
}

// The settings the wizard sets, as one line: title, starting URLs, level,
// and each file filter's download switch and location.
std::string describeSettings(const mv::ProjectSettings& S) {
  std::string out = S.General.ProjectName() + "|";
  for (const std::string& url : S.General.BaseURL()) out += url + " ";
  out += "|level " + std::to_string(S.General.LevelLimit()) + "|filters";
  for (const TNimbFileFilters* f : {&S.FilterTextFiles, &S.FilterImagesFiles, &S.FilterVideoFiles,
                                    &S.FilterAudioFiles, &S.FilterArchiveFiles})
    out += " " + std::to_string(f->Download()) + "/" + std::to_string(int(f->FileLocation()));
  return out;
}

// What the wizard is answered, page by page.
struct WizardAnswers {
  std::string Start, Title, File;
  int Level = 3;
  bool Graphics = true, Video = false, Audio = false, Archive = false;
  bool StartingServer = false;  // else the starting folder
  bool DownloadNow = false;
};

int answerWizard(QDialog& D, const WizardAnswers& A) {
  auto* w = qobject_cast<TNimbOptionsIntegrationForm*>(&D);
  if (!w) return int(mv::mrCancel);
  w->setPage(TNimbOptionsIntegrationForm::pgUrl);
  w->ProjectUrl->setText(QString::fromStdString(A.Start));
  w->next();
  w->back();
  w->ProjectNameEdt->setText(QString::fromStdString(A.Title));
  w->FileNameEdt->setText(QString::fromStdString(A.File));
  w->next();
  w->LevelSpin->setValue(A.Level);
  w->SkipLoadingChk->setChecked(true);
  w->GraphicsChk->setChecked(A.Graphics);
  w->AudioChk->setChecked(A.Audio);
  w->VideoChk->setChecked(A.Video);
  w->ArchiveChk->setChecked(A.Archive);
  (A.StartingServer ? w->LoadStartingServerChk : w->LoadStartingUrlChk)->setChecked(true);
  while (w->page() < TNimbOptionsIntegrationForm::pgFinish) w->next();
  (A.DownloadNow ? w->DownloadNowChk : w->DownloadLaterChk)->setChecked(true);
  w->FinishBtn->click();
  return w->result();
}

// ---- the program's side: one start, in a child process ----

// Where a write past the file-size limit stops the process: the file that
// says so, written from the signal handler.
char stopText[256], stopTemp[4096], stopFile[4096];

void stopInWrite(int) {
  const int fd = ::open(stopTemp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(fd, stopText, std::strlen(stopText));
    ::close(fd);
    ::rename(stopTemp, stopFile);
  }
  ::raise(SIGSTOP);
}

struct NoTray : TTrayIcon {
  bool Available() const override { return false; }
  void SetVisible(bool) override {}
  void SetToolTip(const QString&) override {}
  void SetMenu(QMenu*) override {}
  void ShowMessage(const QString&, const QString&, bool, int) override {}
};

// What a start is asked to do, from its command line:
//   crawl  START FILE download READY       stop once READY pages are stored
//   crawl  START FILE save READY STEP N    save once READY pages are stored and
//                                          stop before its STEP number N
//   crawl  START FILE save READY STEP N write   the same, stopped inside the
//                                          first write that grows the project
//                                          file by a few pages after that step
//   resume START FILE                      open the project, resume, save, close
// The log ("child.log" in HOME) gets a line per thing a test looks at; the
// place where the start stopped itself goes to "stopped".
class ProgramStart {
public:
  explicit ProgramStart(std::vector<std::string> Args) : args_(std::move(Args)), home_(std::getenv("HOME")) {}

  int run() {
    mv::setMessageDlgPresenter([this](const std::string& text, uint8_t, uint16_t, int32_t,
                                      const std::string& caption, bool&) -> uint16_t {
      log("message|" + caption + "|" + text);
      return mv::mrOk;
    });
    main_ = new TMainForm(environment());
    main_->resize(1100, 750);
    main_->show();
    const std::string& mode = args_.at(0);
    const int rc = mode == "crawl"        ? crawl()
                   : mode == "wizard"     ? wizard()
                   : mode == "reopen"     ? reopen()
                   : mode == "properties" ? properties()
                                          : resume();
    delete main_;
    main_ = nullptr;
    mv::setMessageDlgPresenter({});
    return rc;
  }

private:
  TMainFormEnvironment environment() {
    TMainFormEnvironment e;
    e.Options.ConfigFolder = home_ / "config/Mirravane";
    e.Options.ServeDde = false;
    e.Options.AskAssociate = [] { return mv::TFileAssociateAnswer{false, true}; };
    e.Documents = mv::test::projectEnvironment(home_ / "config/Mirravane/controls.dat", 28000);
    e.Documents.AttachDocument = true;
    e.AdapterPresent = [] { return true; };
    e.Tray = std::make_unique<NoTray>();
    e.ExecDialog = [this](QDialog& d) {
      if (!onDialog_) return int(mv::mrCancel);
      auto run = std::move(onDialog_);
      onDialog_ = nullptr;
      return run(d);
    };
    e.AskSaveFile = [this](const std::string&, const std::string&, std::string& Chosen) {
      Chosen = file();
      return true;
    };
    e.AskOpenFile = [this] { return openFile_.empty() ? file() : openFile_; };
    e.OpenURL = [](const QString&) {};
    e.InstallOptionWindows = false;
    return e;
  }

  const std::string& start() const { return args_.at(1); }
  const std::string& file() const { return args_.at(2); }
  TWWWDocForm* project() { return main_->Documents().Count() ? main_->Documents().Items(0) : nullptr; }
  TNimbDownload& download() { return project()->NimbDownload(); }
  void log(const std::string& Line) { appendLine(home_ / "child.log", Line); }
  bool pumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Limit) {
    return mv::test::pumpEventsUntil(Done, Limit);
  }
  // Writes where it is, then stops the whole process for the test to kill.
  void stopHere(const std::string& Where) {
    if (const auto errors = project()->NimbDocument().TakeWriteErrors(); errors.Count)
      log("error|" + std::to_string(errors.Count) + " failed writes: " + errors.FirstError);
    std::ofstream(home_ / "stopped.tmp", std::ios::binary) << Where;
    fs::rename(home_ / "stopped.tmp", home_ / "stopped");
    ::raise(SIGSTOP);
  }
  // Triggers an action as a click does: once the window has enabled it.
  void fire(QAction* Action) {
    if (!pumpUntil([&] { return Action->isEnabled(); }, 10s)) log("error|not enabled: " + Action->objectName().toStdString());
    Action->trigger();
  }
  bool downloadEnded() { return download().State() == edsReady && !download().Admitting(); }

  // The project made with the wizard (three levels, images, the starting
  // folder, download later), saved, then downloaded with Resume.
  int crawl() {
    TMainActions& a = main_->Actions();
    onDialog_ = [this](QDialog& d) { return answerWizard(d, {start(), "Interrupted site", file()}); };
    fire(a.FileNewProjectWizard);
    if (!project() || project()->NimbDocument().GetDocName() != file()) {
      log("error|the wizard made no project");
      return 2;
    }
    fire(a.FileSave);
    if (project()->NimbDocument().Changed() || !fs::exists(file())) {
      log("error|the first save failed");
      return 2;
    }
    log("saved");

    const int ready = std::stoi(args_.at(4));
    bool saving = false;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (download().Ready.Count() < ready) return;
      if (args_.at(3) == "download") {
        watch.stop();
        stopHere("download " + std::to_string(download().Ready.Count()));
      } else if (!saving) {
        // A save while the download runs, stopped before one of its steps.
        saving = true;
        watch.stop();
        const std::string step = args_.at(5);
        const int at = std::stoi(args_.at(6));
        const bool inWrite = args_.size() > 7 && args_[7] == "write";
        project()->NimbDocument().OnSaveStep = [this, step, at, inWrite, n = 0](const char* Step) mutable {
          if (step != Step || ++n != at) return;
          const std::string where = "save " + step + " " + std::to_string(at);
          if (!inWrite) return stopHere(where);
          rlimit limit{};
          ::getrlimit(RLIMIT_FSIZE, &limit);
          limit.rlim_cur = rlim_t(fs::file_size(file()) + 4096);
          std::snprintf(stopText, sizeof stopText, "%s write %llu", where.c_str(),
                        static_cast<unsigned long long>(limit.rlim_cur));
          std::snprintf(stopTemp, sizeof stopTemp, "%s", (home_ / "stopped.tmp").c_str());
          std::snprintf(stopFile, sizeof stopFile, "%s", (home_ / "stopped").c_str());
          ::signal(SIGXFSZ, stopInWrite);
          ::setrlimit(RLIMIT_FSIZE, &limit);
        };
        fire(a.FileSave);
        log("error|the save ended before the stop");
        ::_exit(3);
      }
    });
    fire(a.DownloadResume);
    log("downloading");
    watch.start();
    pumpUntil([&] { return downloadEnded(); }, 120s);
    log("error|the download ended before the stop: " + std::to_string(download().Ready.Count()));
    return 3;
  }

  // The next start: the project opened from the File menu, the download
  // resumed to its end, saved and closed.
  int resume() {
    TMainActions& a = main_->Actions();
    fire(a.FileOpenProject);
    if (!pumpUntil([&] { return project() && !main_->Loading() && project()->NimbDocument().Status() == dsReady; },
                   60s)) {
      log("error|the project did not open");
      return 2;
    }
    log("opened|" + std::to_string(download().Ready.Count()) + "|" + std::to_string(download().Queue.Count()));
    // The pages restored from the work folder are in the site tree.
    mv::TNimbTreeUpdater& tree = project()->AllTreeUpdater();
    if (!pumpUntil([&] { return tree.Idle(); }, 20s)) log("error|the site tree was not built");
    for (const mv::TWorkFolder::TEntry& e : mv::TWorkFolder(project()->NimbDocument().Folder()).ListRecords()) {
      mv::TFileContentInfo r;
      if (mv::ReadPageRecordFile(e.DiskPath, r, false) && !r.Deleted && r.State == lsReady &&
          !tree.FindNode(mv::ansiToUtf16(r.URL)))
        log("error|no tree node for " + r.URL);
    }
    if (main_->windowTitle() != "Interrupted site - Corbelwright Mirravane" &&
        !pumpUntil([&] { return main_->windowTitle() == "Interrupted site - Corbelwright Mirravane"; }, 5s))
      log("error|title " + main_->windowTitle().toStdString());
    // The end as the window shows it: its handling of the last state change has run.
    bool shownEnded = false;
    auto& onState = download().Events().OnStateChange;
    onState = [&shownEnded, shown = onState.function()](void* Sender, TNimbState State, const PNimbLink& Link) {
      if (shown) shown(Sender, State, Link);
      shownEnded = State == edsReady;
    };
    fire(a.DownloadResume);
    if (!pumpUntil([&] { return downloadEnded() && shownEnded; }, 120s)) {
      log("error|the download did not end");
      return 2;
    }
    project()->LinkViews->FlushAll();
    log("ended|" + std::to_string(download().Ready.Count()) + "|" + std::to_string(download().Queue.Count()) + "|" +
        std::to_string(download().Working.Count()) + "|" + std::to_string(download().Failed.Count()));
    if (const auto errors = project()->NimbDocument().TakeWriteErrors(); errors.Count)
      log("error|" + std::to_string(errors.Count) + " failed writes: " + errors.FirstError);
    fire(a.FileSave);
    if (project()->NimbDocument().Changed()) log("error|the last save failed");
    fire(a.FileClose);
    if (main_->Documents().Count() != 0) log("error|the project did not close");
    log("closed");
    return 0;
  }

  // The window of the project file Name, or none.
  TWWWDocForm* projectOf(const std::string& Name) {
    const int i = main_->Documents().IndexOfFile(Name);
    return i < 0 ? nullptr : main_->Documents().Items(i);
  }
  // Opens Name from the File menu; false when it did not open.
  bool openProject(const std::string& Name) {
    openFile_ = Name;
    fire(main_->Actions().FileOpenProject);
    return pumpUntil([&] { return projectOf(Name) && !main_->Loading() &&
                                  projectOf(Name)->NimbDocument().Status() == dsReady; },
                     60s);
  }

  // With the recent files as the program has them and a saved project open
  // (its file the fourth argument), a project made with the wizard and
  // downloaded at once, never saved; stopped once the download has ended.
  int wizard() {
    new TWelcomeBinding(*main_, false);
    if (!openProject(args_.at(3))) {
      log("error|the saved project did not open");
      return 2;
    }
    WizardAnswers answers{start(), "Settings kept", file(), 4, false, true, false, true, true, true};
    onDialog_ = [answers](QDialog& d) { return answerWizard(d, answers); };
    fire(main_->Actions().FileNewProjectWizard);
    TWWWDocForm* made = projectOf(file());
    if (!made) {
      log("error|the wizard made no project");
      return 2;
    }
    TNimbDownload& dl = made->NimbDownload();
    log("wizard|" + describeSettings(dl.Settings()));
    pumpUntil([&] { return dl.State() == edsDownload; }, 10s);
    if (!pumpUntil([&] { return dl.State() == edsReady && !dl.Admitting(); }, 120s)) log("error|the download did not end");
    stopHere("downloaded " + std::to_string(dl.Ready.Count()));
    return 3;
  }

  // The next start: the project opened from the File menu, its settings
  // told, saved.
  int reopen() {
    new TWelcomeBinding(*main_, false);
    if (!openProject(file())) {
      log("error|the project did not open");
      return 2;
    }
    TNimbDownload& dl = projectOf(file())->NimbDownload();
    log("reopened|" + describeSettings(dl.Settings()));
    log("ready|" + std::to_string(dl.Ready.Count()));
    fire(main_->Actions().FileSave);
    if (projectOf(file())->NimbDocument().Changed()) log("error|the save failed");
    return 0;
  }

  // A saved project opened, its Properties changed (title and level) and
  // taken with OK; stopped before any save.
  int properties() {
    new TWelcomeBinding(*main_, false);
    if (!openProject(file())) {
      log("error|the project did not open");
      return 2;
    }
    onDialog_ = [](QDialog& d) {
      auto* form = qobject_cast<TConfigureForm*>(&d);
      if (!form) return int(mv::mrCancel);
      form->PG_ProjectName->setText("Changed in Properties");
      form->PG_LevelLimitSpin->setValue(6);
      form->OkBtn->click();
      return form->result();
    };
    fire(main_->Actions().ViewProperties);
    if (onDialog_) log("error|no Properties dialog");
    log("properties|" + describeSettings(projectOf(file())->NimbDownload().Settings()));
    stopHere("properties");
    return 3;
  }

  std::vector<std::string> args_;
  fs::path home_;
  TMainForm* main_ = nullptr;
  std::function<int(QDialog&)> onDialog_;
  std::string openFile_;  // what the open dialog answers; empty: the project file
};

int childMain(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  int qtArgc = 1;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(qtArgc, argv);
  QApplication::setApplicationName("Mirravane");
  mv::QtMainThreadInvoker invoker(&app);
  mv::setMainThreadInvoker(&invoker);
  int rc = 0;
  try {
    rc = ProgramStart(std::move(args)).run();
  } catch (const std::exception& e) {
    appendLine(fs::path(std::getenv("HOME")) / "child.log", std::string("error|") + e.what());
    rc = 2;
  }
  mv::setMainThreadInvoker(nullptr);
  return rc;
}

// ---- the test's side ----

// A small site: sections, images, a style sheet, non-ASCII names, redirects,
// missing pages and a maze deeper than the project's three levels.
mv::test::SiteShape interruptedShape() {
  mv::test::SiteShape s;
  s.Sections = 3;
  s.PagesPerSection = 4;
  s.LeavesPerPage = 2;
  s.Images = 8;
  s.MazeDepth = 5;
  s.RedirectChains = 2;
  s.RedirectHops = 1;
  s.Missing = 2;
  s.LevelLimit = 3;
  return s;
}

// Where the first start is stopped and killed.
struct Interruption {
  const char* Name;
  const char* Step;     // "download", or the save step it stops before
  int At;               // the save step's number
  bool InWrite = false;  // stopped in the project file's write after that step
};

void PrintTo(const Interruption& I, std::ostream* Out) { *Out << I.Name; }

std::vector<std::string> difference(const std::set<std::string>& A, const std::set<std::string>& B) {
  std::vector<std::string> out;
  std::set_difference(A.begin(), A.end(), B.begin(), B.end(), std::back_inserter(out));
  return out;
}

// A container name as a key: ASCII letters in lower case, "%25" as "%" (a
// restored link's file may be named from its escapes or from their text).
std::string nameKey(const std::u16string& Name) {
  std::string out = mv::utf16ToUtf8(Name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (size_t at = out.find("%25"); at != std::string::npos; at = out.find("%25", at + 1)) out.erase(at + 1, 2);
  return out;
}

// The pages of a set of URLs by the key of their file in the project.
std::map<std::string, std::string> byFile(const std::set<std::string>& Urls) {
  std::map<std::string, std::string> out;
  for (const std::string& u : Urls) out[nameKey(mv::StorageNameOf(mv::utf8ToUtf16(u)))] = u;
  return out;
}

std::set<std::string> keys(const std::map<std::string, std::string>& Map) {
  std::set<std::string> out;
  for (const auto& [k, v] : Map) out.insert(k);
  return out;
}

// A page as a link file of the project file holds it.
struct StoredLink {
  std::u16string Name;
  mv::TFileContentInfo Record;
};

class InterruptedJourney : public ::testing::TestWithParam<Interruption> {
protected:
  void SetUp() override {
    for (const auto& [var, sub] : homeFolders()) {
      fs::create_directories(home / sub);
      env.push_back(std::make_unique<mv::test::EnvGuard>(var, (home / sub).c_str()));
    }
  }

  // Starts this binary as the program with Args; in a process group of its own,
  // so that the kill takes its helper processes too.
  pid_t startProgram(const std::vector<std::string>& Args) {
    std::vector<std::string> words{"/proc/self/exe", kChildFlag};
    words.insert(words.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
      ::execv(self.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }
  std::string childLog() { return readAll(home / "child.log"); }
  // Waits for the child to stop itself; false when it ended or the limit passed.
  bool waitStopped(pid_t Pid, std::chrono::seconds Limit) {
    const auto until = std::chrono::steady_clock::now() + Limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      const pid_t r = ::waitpid(Pid, &status, WNOHANG | WUNTRACED);
      if (r == Pid && WIFSTOPPED(status)) return true;
      if (r == Pid) {
        ADD_FAILURE() << "the program ended by itself (" << status << "): " << childLog();
        return false;
      }
      std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "the program did not reach its stop: " << childLog();
    return false;
  }
  void killProgram(pid_t Pid) {
    ::kill(-Pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(Pid, &status, 0), Pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  // Starts the program with Args and kills it where it stops itself; false
  // when it did not get there.
  bool killAtItsStop(const std::vector<std::string>& Args) {
    const pid_t pid = startProgram(Args);
    if (pid <= 0) return false;
    if (!waitStopped(pid, 150s)) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return false;
    }
    killProgram(pid);
    return true;
  }
  // The exit code, or -1 when it did not end within the limit (then killed).
  int waitEnded(pid_t Pid, std::chrono::seconds Limit) {
    const auto until = std::chrono::steady_clock::now() + Limit;
    int status = 0;
    while (::waitpid(Pid, &status, WNOHANG) != Pid) {
      if (std::chrono::steady_clock::now() > until) {
        ::kill(-Pid, SIGKILL);
        ::waitpid(Pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    ::kill(-Pid, SIGKILL);  // helper processes left behind
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The URLs (UTF-8) of the work folders' records in state Ready.
  std::set<std::string> readyRecords() {
    std::set<std::string> out;
    const fs::path cache = home / "cache/Mirravane";
    if (!fs::exists(cache)) return out;
    for (const fs::directory_entry& d : fs::directory_iterator(cache)) {
      if (!d.is_directory() || d.path().filename().string().rfind('{', 0) != 0) continue;
      for (const mv::TWorkFolder::TEntry& e : mv::TWorkFolder(d.path().string()).ListRecords()) {
        mv::TFileContentInfo r;
        if (mv::ReadPageRecordFile(e.DiskPath, r, false) && r.State == lsReady)
          out.insert(mv::utf16ToUtf8(mv::ansiToUtf16(r.URL)));
      }
    }
    return out;
  }
  size_t recordCount() {
    size_t n = 0;
    const fs::path cache = home / "cache/Mirravane";
    if (!fs::exists(cache)) return 0;
    for (const fs::directory_entry& d : fs::directory_iterator(cache))
      if (d.is_directory() && d.path().filename().string().rfind('{', 0) == 0)
        n += mv::TWorkFolder(d.path().string()).ListRecords().size();
    return n;
  }

  // The link files of the project file, with their tags and content.
  std::map<std::string, StoredLink> storedLinks() {
    std::map<std::string, StoredLink> out;
    mv::TVaultStorage s;
    mv::SetupProjectStorage(s);
    s.SetFileName(mv::utf8ToUtf16(projectFile));
    s.Open(mv::project::kOpenOrCreate);
    mv::VaultFolderListing listing;
    std::vector<std::u16string> folders{u""};
    while (!folders.empty()) {
      const std::u16string folder = folders.back();
      folders.pop_back();
      s.ListFolder(folder, kFolderAttribute | kFileAttribute, 1, 0, listing);
      const std::u16string base = folder.empty() ? folder : folder + mv::project::kPathSeparator;
      for (const mv::VaultFolderListing::Entry& e : listing.entries) {
        const std::u16string name = base + std::u16string(listing.name(e));
        if (e.attributes & kFolderAttribute) {
          folders.push_back(name);
        } else if (!folder.empty()) {
          StoredLink link{name, {}};
          mv::ReadStorageRecord(s, name, link.Record, true);
          const std::string key = nameKey(name);
          if (out.count(key)) duplicates.insert(key);
          out[key] = std::move(link);
        }
      }
    }
    EXPECT_TRUE(mv::ReadSettingsFile(s, savedSettings));
    if (mv::StorageFileExists(s, u"AllTree.dat")) {
      std::string blob;
      mv::ReadStorageFile(s, u"AllTree.dat", blob);
      mv::LoadTreeBlob(savedTree, mv::ReadTreeBlob(blob));
    }
    s.Close();
    return out;
  }

  // Each stored page as the site served it: the bytes of a file, the links of
  // a page or style sheet (the parser writes its links as header lines), the
  // target of a redirect.
  void expectServedBytes(const std::map<std::string, StoredLink>& Stored) {
    const mv::test::GeneratedSite& g = site->Site();
    const std::map<std::string, StoredLink>& Links = Stored;
    for (int i = 0; i < int(g.Nodes().size()); ++i) {
      const mv::test::GeneratedSite::Node& n = g.Nodes()[size_t(i)];
      if (n.Expected != mv::test::GeneratedSite::Outcome::Ready) continue;
      const std::string url = mv::utf16ToUtf8(n.Url);
      const auto it = Links.find(nameKey(mv::StorageNameOf(n.Url)));
      if (it == Links.end()) continue;  // reported by the set's check
      const std::string content = it->second.Record.Content.value_or("");
      SCOPED_TRACE(::testing::Message() << "stored as " << mv::utf16ToUtf8(it->second.Name) << ", state "
                                        << it->second.Record.State << ", size " << it->second.Record.Size << ", type "
                                        << it->second.Record.ContentType);
      if (n.RedirectTo >= 0) {
        EXPECT_EQ(mv::readStoredPage(content).Links,
                  std::vector<std::string>{mv::storedLinkText(g.Nodes()[size_t(n.RedirectTo)].Url)})
            << url;
      } else if (!g.Parsed(i)) {
        EXPECT_EQ(content, g.Body(i)) << url;
        EXPECT_EQ(it->second.Record.Size, int32_t(g.Body(i).size())) << url;
      } else {
        const mv::StoredPage page = mv::readStoredPage(content);
        std::set<std::string> expected;
        for (int target : g.DistinctLinks(i)) {
          const mv::test::GeneratedSite::Node& t = g.Nodes()[size_t(target)];
          expected.insert(t.What == mv::test::GeneratedSite::Kind::Mail ? "mailto:" + mv::utf16ToUtf8(t.Url)
                                                                       : mv::storedLinkText(t.Url));
        }
        EXPECT_EQ(std::set<std::string>(page.Links.begin(), page.Links.end()), expected) << url;
        if (n.What == mv::test::GeneratedSite::Kind::Html) {
          EXPECT_NE(page.Content.find("<h1>A generated page</h1>"), std::string::npos) << url;
        }
      }
    }
  }

  // The child's log lines that start with Kind ("message", "error", ...).
  std::vector<std::string> logLines(const std::string& Kind) {
    std::vector<std::string> out;
    std::istringstream in(childLog());
    for (std::string line; std::getline(in, line);)
      if (line.rfind(Kind + "|", 0) == 0 || line == Kind) out.push_back(line);
    return out;
  }

  mv::test::TempFolder home;
  std::vector<std::unique_ptr<mv::test::EnvGuard>> env;
  std::unique_ptr<mv::test::SiteServers> site;
  std::string projectFile = home / "Documents/Interrupted site.mrv";
  std::set<std::string> duplicates;  // file keys met twice by storedLinks()
  mv::TSiteTree savedTree;           // the site tree storedLinks() read
  mv::MemIni savedSettings;          // the settings storedLinks() read
};

TEST_P(InterruptedJourney, TheNextStartResumesToTheSamePages) {
  const Interruption& cut = GetParam();
  site = std::make_unique<mv::test::SiteServers>(interruptedShape());
  const mv::test::GeneratedSite& g = site->Site();
  const std::set<std::string> expectedReady = g.Expected(mv::test::GeneratedSite::Outcome::Ready);
  const std::set<std::string> expectedFailed = g.Expected(mv::test::GeneratedSite::Outcome::Failed);
  const int total = int(expectedReady.size());
  ASSERT_GT(total, 40);
  const bool inSave = std::string(cut.Step) != "download";

  // The first start, stopped where the case says.
  std::vector<std::string> args{"crawl", g.StartURL(), projectFile};
  if (inSave) {
    for (const std::string& a : {std::string("save"), std::to_string(total / 2), std::string(cut.Step),
                                 std::to_string(cut.At)})
      args.push_back(a);
    if (cut.InWrite) args.push_back("write");
  } else {
    args.push_back("download");
    args.push_back(std::to_string(total / 3));
  }
  // The site answers three quarters of its pages, then holds the rest until
  // the kill: the first start always stops with pages left to fetch.
  site->HoldAfter(total * 3 / 4);
  const pid_t first = startProgram(args);
  ASSERT_GT(first, 0);
  if (!waitStopped(first, 90s)) {
    ::kill(-first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    FAIL();
  }
  const std::string where = readAll(home / "stopped");
  const std::set<std::string> readyAtKill = readyRecords();
  if (inSave) {
    // Inside the save: its marker is down, the step is the one asked for.
    const std::string step = std::string("save ") + cut.Step + " " + std::to_string(cut.At);
    if (cut.InWrite) {
      // Cut off in a write of the project file: it ends at the limit.
      ASSERT_EQ(where.rfind(step + " write ", 0), 0u) << where;
      const uintmax_t limit = std::stoull(where.substr(step.size() + 7)), size = fs::file_size(projectFile);
      // The limit holds for every file of the process: a larger write elsewhere
      // (the browser's profile) can meet it first, the project file untouched
      // since the step. The kill then falls just after the step.
      if (size + 4096 == limit)
        std::fprintf(stderr, "%s: stopped by another file's write, before the project file grew\n", cut.Name);
      else
        EXPECT_EQ(size, limit);
    } else {
      EXPECT_EQ(where, step);
    }
    EXPECT_TRUE(mv::SaveMarkerExists(projectFile));
  } else {
    EXPECT_EQ(where.rfind("download ", 0), 0u) << where;
    EXPECT_FALSE(mv::SaveMarkerExists(projectFile));
  }
  // Some of the pages, not all.
  EXPECT_GT(readyAtKill.size(), 0u);
  EXPECT_LT(int(readyAtKill.size()), total);
  const auto requestsBefore = site->Requests();
  site->ClearRequests();
  killProgram(first);
  site->ReleaseHeld();
  EXPECT_EQ(logLines("error"), std::vector<std::string>{});
  EXPECT_EQ(logLines("message"), std::vector<std::string>{});
  fs::remove(home / "child.log");

  // The next start.
  const pid_t second = startProgram({"resume", g.StartURL(), projectFile});
  ASSERT_GT(second, 0);
  ASSERT_EQ(waitEnded(second, 150s), 0) << childLog();
  EXPECT_EQ(logLines("error"), std::vector<std::string>{});
  EXPECT_EQ(logLines("closed").size(), 1u) << childLog();
  // The one message a start may show: the repair of a file a save left damaged.
  const std::vector<std::string> messages = logLines("message");
  const std::string repaired = "message||The project was not closed properly. It was checked and repaired; the damaged "
                               "file was kept as " +
                               projectFile + ".damaged.";
  if (!messages.empty()) {
    EXPECT_TRUE(inSave);
    EXPECT_EQ(messages, std::vector<std::string>{repaired});
    EXPECT_TRUE(fs::exists(projectFile + ".damaged"));
  }
  EXPECT_FALSE(mv::SaveMarkerExists(projectFile));
  // The pages stored before the kill came back with the project.
  const std::vector<std::string> opened = logLines("opened");
  ASSERT_EQ(opened.size(), 1u) << childLog();
  EXPECT_GE(std::stoul(opened[0].substr(7)), readyAtKill.size()) << opened[0];
  std::fprintf(stderr, "%s: %zu of %d pages stored at the kill; %s\n", cut.Name, readyAtKill.size(), total,
               messages == std::vector<std::string>{repaired} ? "repaired" : "opened as it was");

  // The lists as the window showed them: everything done, nothing left.
  const std::vector<std::string> ended = logLines("ended");
  ASSERT_EQ(ended.size(), 1u) << childLog();
  EXPECT_EQ(ended[0], "ended|" + std::to_string(total) + "|0|0|" + std::to_string(expectedFailed.size()));

  // The project file through the storage component: the same pages as an
  // uninterrupted run, each as the site served it.
  const std::map<std::string, StoredLink> links = storedLinks();
  for (const std::string& key : duplicates) ADD_FAILURE() << key << " stored twice";
  std::set<std::string> ready, failed;
  for (const auto& [key, link] : links) {
    if (link.Record.State == lsReady) ready.insert(key);
    if (link.Record.State == lsFailed) failed.insert(key);
  }
  const std::map<std::string, std::string> readyFiles = byFile(expectedReady);
  EXPECT_EQ(difference(ready, keys(readyFiles)), std::vector<std::string>{}) << "extra";
  EXPECT_EQ(difference(keys(readyFiles), ready), std::vector<std::string>{}) << "missing";
  EXPECT_EQ(failed, keys(byFile(expectedFailed)));
  for (const auto& [key, url] : readyFiles) {
    const auto it = links.find(key);
    if (it != links.end()) {
      EXPECT_EQ(mv::utf16ToUtf8(mv::ansiToUtf16(it->second.Record.URL)), url);
    }
  }
  expectServedBytes(links);
  // The saved site tree shows every page. (A save during the download takes
  // the tree before the records: a page filed in between may be missing.)
  mv::TNimbTreeUpdater tree;
  tree.SetTree(&savedTree);
  if (!inSave) {
    for (const std::string& url : expectedReady) EXPECT_NE(tree.FindNode(mv::utf8ToUtf16(url)), nullptr) << url;
  }
  // Saved: the work folder holds no record any more.
  EXPECT_EQ(recordCount(), 0u);

  // A page stored before the kill is not fetched again; every page was fetched.
  const auto requestsAfter = site->Requests();
  for (const std::string& url : readyAtKill) {
    const int n = g.FindURL(mv::utf8ToUtf16(url));
    ASSERT_GE(n, 0) << url;
    const mv::test::GeneratedSite::Node& node = g.Nodes()[size_t(n)];
    EXPECT_EQ(requestsAfter.count({node.Host, node.Path}), 0u) << url;
  }
  for (const std::string& url : expectedReady) {
    const mv::test::GeneratedSite::Node& node = g.Nodes()[size_t(g.FindURL(mv::utf8ToUtf16(url)))];
    EXPECT_TRUE(requestsBefore.count({node.Host, node.Path}) || requestsAfter.count({node.Host, node.Path})) << url;
  }
}

// A project made with the wizard and downloaded, never saved, while a saved
// project is open; the program killed. The next start opens it with the
// settings the wizard gave and saves them; the recent files still hold both
// projects.
class KilledBeforeTheFirstSave : public InterruptedJourney {};

TEST_F(KilledBeforeTheFirstSave, TheWizardsSettingsAndTheRecentFilesComeBack) {
  site = std::make_unique<mv::test::SiteServers>(interruptedShape());
  mv::MemIni otherSettings;
  otherSettings.writeString("FGeneral", "FProjectName", "Saved before");
  const std::string other = mv::test::writeTestProject(home / "Documents/Saved before.mrv", otherSettings);
  const std::string start = site->Site().StartURL();
  ASSERT_TRUE(killAtItsStop({"wizard", start, projectFile, other}));
  EXPECT_EQ(logLines("error"), std::vector<std::string>{});
  const std::string where = readAll(home / "stopped");
  ASSERT_EQ(where.rfind("downloaded ", 0), 0u) << where;
  const int downloaded = std::stoi(where.substr(11));
  EXPECT_GT(downloaded, 10);
  const std::vector<std::string> made = logLines("wizard");
  ASSERT_EQ(made.size(), 1u) << childLog();
  const std::string wizard = made[0].substr(7);
  // Text always, no images, video, no audio, archives; from the starting server.
  const std::string server = "/" + std::to_string(int(fflStartingServer)), any = "/" + std::to_string(int(fflAySite));
  EXPECT_EQ(wizard, "Settings kept|" + start + " |level 4|filters 1" + server + " 0" + any + " 1" + server + " 0" +
                        server + " 1" + server);
  EXPECT_FALSE(mv::SaveMarkerExists(projectFile));
  // Both projects in the recent files of the options file.
  mv::MemIni config;
  config.loadFromBytes(readAll(home / "config/Mirravane/config.dat"));
  std::set<std::string> recent;
  for (int i = 0; i < config.readInteger("Recent", "Count", 0); ++i)
    recent.insert(config.readString("Recent", "File" + std::to_string(i), ""));
  EXPECT_EQ(recent, (std::set<std::string>{other, projectFile}));
  fs::remove(home / "child.log");

  const pid_t second = startProgram({"reopen", start, projectFile});
  ASSERT_GT(second, 0);
  ASSERT_EQ(waitEnded(second, 150s), 0) << childLog();
  EXPECT_EQ(logLines("error"), std::vector<std::string>{});
  EXPECT_EQ(logLines("message"), std::vector<std::string>{});
  EXPECT_EQ(logLines("reopened"), std::vector<std::string>{"reopened|" + wizard});
  EXPECT_EQ(logLines("ready"), std::vector<std::string>{"ready|" + std::to_string(downloaded)});
  // Saved for good: the file holds them.
  (void)storedLinks();
  mv::ProjectSettings saved;
  saved.LoadSettings(savedSettings, false);
  EXPECT_EQ(describeSettings(saved), wizard);
}

// A saved project's Properties changed with OK, the program killed before
// any save. The next start opens it with the changed settings and saves them.
class KilledAfterAPropertiesChange : public InterruptedJourney {};

TEST_F(KilledAfterAPropertiesChange, TheChangedSettingsComeBack) {
  mv::MemIni settings;
  const std::string start = "http://127.0.0.1:9/";
  settings.writeString("FGeneral", "FProjectName", "Before the change");
  settings.writeString("FGeneral", "FBaseUrl", start);
  settings.writeInteger("FGeneral", "FLevelLimit", 2);
  mv::WriteProjectGuid(settings, mv::NewGuid());
  mv::test::writeTestProject(projectFile, settings);
  ASSERT_TRUE(killAtItsStop({"properties", start, projectFile}));
  EXPECT_EQ(logLines("error"), std::vector<std::string>{});
  EXPECT_EQ(logLines("message"), std::vector<std::string>{});
  const std::vector<std::string> changed = logLines("properties");
  ASSERT_EQ(changed.size(), 1u) << childLog();
  const std::string wanted = changed[0].substr(11);
  EXPECT_EQ(wanted.rfind("Changed in Properties|", 0), 0u) << wanted;
  EXPECT_NE(wanted.find("|level 6|"), std::string::npos) << wanted;
  fs::remove(home / "child.log");

  const pid_t second = startProgram({"reopen", start, projectFile});
  ASSERT_GT(second, 0);
  ASSERT_EQ(waitEnded(second, 150s), 0) << childLog();
  EXPECT_EQ(logLines("error"), std::vector<std::string>{});
  EXPECT_EQ(logLines("reopened"), std::vector<std::string>{"reopened|" + wanted});
  // Saved for good: the file holds them.
  (void)storedLinks();
  mv::ProjectSettings saved;
  saved.LoadSettings(savedSettings, false);
  EXPECT_EQ(describeSettings(saved), wanted);
}

const Interruption kInterruptions[] = {
    {"KilledWhileDownloading", "download", 0},
    {"KilledWhileTheSaveMovesRecords", "record", 6},
    {"KilledBeforeTheSaveClosesTheFile", "close", 1},
    {"KilledWhileTheSaveDeletesRecords", "delete", 4},
    {"KilledInsideAWriteOfTheProjectFile", "record", 6, true},
};

INSTANTIATE_TEST_SUITE_P(Kills, InterruptedJourney, ::testing::ValuesIn(kInterruptions),
                         [](const ::testing::TestParamInfo<Interruption>& I) { return std::string(I.param.Name); });

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) return childMain(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
