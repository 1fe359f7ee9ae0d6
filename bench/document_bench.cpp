// Saving and opening a project: our document (work folder records moved into the
// container, the site tree as a blob) against SQLite (one table with the twelve
// fields and the content, the tree as a blob in a second table, journal_mode=MEMORY
// and synchronous=OFF, each save one transaction) on the same deterministic links.
//
// Links: 30% Ready with 1-30 KB of content, the rest queued, failed or ignored
// without content; the site tree holds the Ready links. Scenarios, each timed in a
// process of its own (peak RSS is that process's): the first save from a full work
// folder; opening (links made and counted by state, the tree loaded); a second save
// with 10% of the links changed. Untimed set-up runs in processes of its own too.
//
// Own flags: --links=N[,N...] (default 10000,100000), --runs=N (default 3: each
// save N times from a fresh set-up, the open N times after each first save; the
// medians are printed), --dir=FOLDER (default a new folder in the temporary
// folder), --keep (leave the files). With MV_STEPS=1 in the environment our saves
// print the time of each of their steps.

#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_goals.h"
#include "document/nimb_document.h"
#include "document/page_record.h"
#include "document/project_file.h"
#include "document/project_guid.h"
#include "document/tree_blob.h"
#include "document/tree_updater.h"
#include "document/work_folder.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/mem_ini.h"
#include "storage/container_format.h"
#include "storage/vault_storage.h"

// Without --child the program is the driver: for each link count it spawns itself once per step
// and contender, reads one result line from each child's standard output and the child's peak
// memory from the kernel, and prints medians and ratios. With --child it runs a single step in
// this process and prints that line. The steps share nothing in memory; they hand over through
// files under the benchmark's folder, so their order matters: prepare, first save, opens, change,
// second save. Both contenders get records from the same generator, which derives a link from its
// index alone, so separate processes agree on the data without passing it.
extern char** environ;

namespace {

using namespace mv;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Fixed, because the process that prepares the records and the one that saves them must arrive at
// the same work folder, which is found from this GUID.
constexpr const char* kGuid = "{0B5E1A2C-7D3F-4E6A-9B1C-2D3E4F5A6B7C}";

// --- the links

uint32_t mix(uint32_t x) {
  // Shifts and multiplications modulo 2^32 scatter neighbouring indices. There is no seed or
  // state, so an index gives the same value in each process and each run; 0 maps to 0.
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

TFileContentInfo linkRecord(uint32_t i, bool changed) {
  TFileContentInfo r;
  const uint32_t host = i % 20, d1 = (i / 20) % 10, d2 = (i / 200) % 10;
  r.BaseURL = "http://host" + std::to_string(host) + ".example/";
  r.URL = r.BaseURL + "d" + std::to_string(d1) + "/s" + std::to_string(d2) + "/page" + std::to_string(i) + ".html";
  const uint32_t kind = mix(i) % 100;
  // Of the hundred values, 0-29 give state 0 (Ready), 30-69 state 1 (queued), 70-84 state 2
  // (failed) and 85-99 state 3 (ignored): about 30, 40, 15 and 15 per cent. The changed flag plays
  // no part, so a link keeps its state in the second save.
  r.State = kind < 30 ? 0 : kind < 70 ? 1 : kind < 85 ? 2 : 3;
  r.Level = int32_t(i % 5);
  r.Date = 45000 + (i % 100);
  if (r.State == 0) {
    r.ContentType = "text/html";
    // The remainder runs from 0 to 29696, so sizes run from 1024 to 30720 bytes. Hashing i * 7 + 1
    // rather than i keeps the size from following the value that chose the state.
    const size_t size = 1024 + mix(i * 7 + 1) % (29 * 1024 + 1);
    // One letter fills the page, and a changed page takes the next one: index 3 goes from 'd' to
    // 'e', index 25 wraps from 'z' to 'a'. The size stays the same, so a second save replaces
    // content with content of equal length.
    std::string content(size, char('a' + (i + (changed ? 1 : 0)) % 26));
    // The URL at the front makes pages differ even when they share letter and size.
    std::memcpy(content.data(), r.URL.data(), std::min(r.URL.size(), size));
    r.Size = int32_t(size);
    r.Content = std::move(content);
  } else if (r.State == 2) {
    r.ErrorText = "Not Found";
  } else if (r.State == 3) {
    r.Reason = "Excluded by the file filter";
  }
  // A link without content has nothing else to alter, so its level marks the change; index 3 has
  // level 3 at first and 4 if it is changed and not Ready.
  if (changed && r.State != 0) r.Level += 1;
  return r;
}

// Picks 3, 13, 23 and so on: 1000 of 10000 links, spread evenly over the index range.
bool isChanged(uint32_t i) { return i % 10 == 3; }

// The tree of the Ready links, built by the updater as during a crawl.
void buildTree(TNimbTreeUpdater& updater, QueueInvoker& invoker, uint32_t links) {
  // Adding a link leaves work pending in the updater, so the loop is followed by pumping until it
  // is idle. Callers start their clock after this returns, which keeps the building of the tree
  // out of the save's time.
  for (uint32_t i = 0; i < links; ++i) {
    const TFileContentInfo r = linkRecord(i, false);
    if (r.State != 0) continue;
    PNimbLink link = TNimbLink::Create(ansiToUtf16(r.BaseURL));
    link->SetLinkText(ansiToUtf16(r.URL));
    updater.AddLink(link, 0);
  }
  if (!invoker.pumpUntil([&] { return updater.Idle(); }, std::chrono::minutes(10)))
    throw std::runtime_error("the tree did not settle");
}

// All links as records, or only the changed ones.
void writeRecords(const TWorkFolder& work, uint32_t links, bool changes) {
  // The storage name comes from the URL, which a change does not touch, so a changed record goes
  // under the same name as its first version and replaces that page rather than adding one.
  for (uint32_t i = 0; i < links; ++i)
    if (!changes || isChanged(i)) {
      const TFileContentInfo r = linkRecord(i, changes);
      work.WriteRecord(StorageNameOf(ansiToUtf16(r.URL)), r);
    }
}

// One more page: the tree changed since it was saved.
void addOnePage(TNimbTreeUpdater& updater, QueueInvoker& invoker) {
  // Generated paths start with d and a digit, so /new/page.html cannot coincide with a page
  // already in the tree.
  PNimbLink link = TNimbLink::Create(u"http://host1.example/");
  link->SetLinkText(u"http://host1.example/new/page.html");
  updater.AddLink(link, 0);
  invoker.pumpUntil([&] { return updater.Idle(); });
}

struct Paths {
  fs::path root;
  uint32_t links;
  // A folder for each link count keeps the projects and databases of different sizes apart, for
  // example 10000/project.mrv and 100000/project.mrv.
  fs::path base() const { return root / std::to_string(links); }
  std::string project() const { return (base() / "project.mrv").string(); }
  std::string database() const { return (base() / "project.sqlite").string(); }
  std::string sqliteRecords() const { return (base() / "sqlite-work").string(); }
};

TGUID benchGuid() {
  TGUID g;
  GuidFromString(kGuid, g);
  return g;
}

// --- our document

void oursPrepare(const Paths& p, bool changes) {
  // The work folder follows from the GUID and not from the paths given. The same GUID goes into
  // the new project's settings, which ties the project to the records written here. With changes
  // set, the project from the first save stays and just the changed records are added.
  TWorkFolder work(TWorkFolder::PathOf(benchGuid()));
  if (!changes) {
    TVaultStorage s;
    SetupProjectStorage(s);
    s.SetFileName(utf8ToUtf16(p.project()));
    s.Open(omCreateAlways);
    MemIni ini;
    WriteProjectGuid(ini, benchGuid());
    WriteSettingsFile(s, ini);
    s.Close();
  }
  writeRecords(work, p.links, changes);
}

double oursSave(const Paths& p, bool first) {
  // The invoker is a local whose address is registered globally, so it is registered before the
  // updater and document are made and unregistered before this function returns.
  QueueInvoker invoker;
  setMainThreadInvoker(&invoker);
  TSiteTree tree;
  TNimbTreeUpdater updater;
  updater.SetTree(&tree);
  TNimbDocument doc(false);
  // Set before Open, because the tree is loaded through this callback while the project opens.
  doc.OnLoadFiles = [&](const std::string&, TNimbDocument&, TVaultStorage& s) {
    updater.LoadFromFile(s, u"AllTree.dat");
  };
  if (!doc.Open(p.project()) || !invoker.pumpUntil([&] { return doc.Status() == dsReady; }, std::chrono::minutes(10)))
    throw std::runtime_error("cannot open the project");
  // The first save builds the whole tree; the second already has it from the project and gets one
  // page more, so that the tree too has changed. Either way this happens before the clock starts.
  if (first) buildTree(updater, invoker, p.links);
  else addOnePage(updater, invoker);
  doc.OnSaveFiles = [&](TNimbDocument&, TVaultStorage& s) { updater.SaveToFile(s, u"AllTree.dat"); };
  // MV_STEPS=1: how long each step of the save took, on stderr.
  std::string lastStep;
  auto stepAt = Clock::now();
  // The save thread's processor time at the last step (the steps are told
  // from it); none before the first.
  double cpuAt = -1;
  if (getenv("MV_STEPS")) {
    doc.OnSaveStep = [&](const char* step) {
      // A step may be reported repeatedly; only a change of name ends the step before it. Each
      // line is therefore printed when the next step begins, and the last step's line comes after
      // Save has returned.
      if (lastStep == step) return;
      const auto now = Clock::now();
      timespec ts{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      const double cpu = double(ts.tv_sec) * 1000 + double(ts.tv_nsec) / 1e6;
      // The first report has no earlier processor reading to subtract, so the time up to it is
      // printed as "start" with wall time alone.
      if (cpuAt < 0)
        std::fprintf(stderr, "  %-8s %8.1f ms\n", lastStep.empty() ? "start" : lastStep.c_str(),
                     std::chrono::duration<double, std::milli>(now - stepAt).count());
      else
        std::fprintf(stderr, "  %-8s %8.1f ms, save thread %8.1f ms\n", lastStep.c_str(),
                     std::chrono::duration<double, std::milli>(now - stepAt).count(), cpu - cpuAt);
      lastStep = step;
      stepAt = now;
      cpuAt = cpu;
    };
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  if (!doc.Save(false)) throw std::runtime_error("the save failed: " + doc.SaveError());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (getenv("MV_STEPS")) {
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    auto ms = [](const timeval& a, const timeval& b) {
      // The microsecond part may be negative and still adds up: from 1 s 900000 us to 3 s 100000
      // us is 2000 - 800 = 1200 ms.
      return double(b.tv_sec - a.tv_sec) * 1000 + double(b.tv_usec - a.tv_usec) / 1000;
    };
    std::fprintf(stderr, "  %-8s %8.1f ms\n  user %.1f ms, system %.1f ms\n", lastStep.c_str(),
                 std::chrono::duration<double, std::milli>(Clock::now() - stepAt).count(),
                 ms(before.ru_utime, after.ru_utime), ms(before.ru_stime, after.ru_stime));
  }
  updater.SetEnabled(false);
  setMainThreadInvoker(nullptr);
  return seconds;
}

double oursOpen(const Paths& p, std::array<uint32_t, 8>& counts) {
  QueueInvoker invoker;
  setMainThreadInvoker(&invoker);
  // The clock starts before the tree, updater and document are made, so their construction counts
  // as part of opening.
  const auto start = Clock::now();
  TSiteTree tree;
  TNimbTreeUpdater updater;
  updater.SetTree(&tree);
  std::vector<PNimbLink> kept;
  TNimbDocument doc(false);
  doc.OnLoadFiles = [&](const std::string&, TNimbDocument&, TVaultStorage& s) {
    updater.LoadFromFile(s, u"AllTree.dat");
  };
  doc.OnRestoreLink = [&](TNimbDocument&, const PNimbLink& link, TNimbLinkState state) {
    // The mask keeps the index within the eight slots. States 0 to 3 use the first four, and slot
    // 7 is overwritten with the tree's count after the time is taken.
    ++counts[state & 7];
    // Holding the links until the function returns keeps them in the peak memory and their release
    // out of the measured time.
    kept.push_back(link);
  };
  if (!doc.Open(p.project()) || !invoker.pumpUntil([&] { return doc.Status() == dsReady; }, std::chrono::minutes(10)))
    throw std::runtime_error("cannot open the project");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  counts[7] = uint32_t(tree.Count());
  setMainThreadInvoker(nullptr);
  return seconds;
}

// --- SQLite

void check(int rc, sqlite3* db, const char* what) {
  // Accepting OK, DONE and ROW lets one helper serve exec, prepare, step and close. A null db
  // means there is no connection to ask for a message, so the text comes from the code itself.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

sqlite3* openDb(const Paths& p) {
  sqlite3* db = nullptr;
  check(sqlite3_open(p.database().c_str(), &db), db, "open");
  // These settings belong to the connection and are not stored in the database, so they are set
  // again at each opening.
  check(sqlite3_exec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr), db,
        "pragma");
  // The url key is what lets INSERT OR REPLACE overwrite a changed link. The column order matters
  // too, since the insert in sqliteSave names no columns.
  check(sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS links(url TEXT PRIMARY KEY, content_type TEXT, date REAL, "
                     "base_url TEXT, error_text TEXT, reserved1 TEXT, reserved2 TEXT, reserved3 TEXT, level INTEGER, "
                     "reason TEXT, size INTEGER, state INTEGER, content BLOB);"
                     "CREATE TABLE IF NOT EXISTS files(name TEXT PRIMARY KEY, data BLOB);",
                     nullptr, nullptr, nullptr),
        db, "create");
  return db;
}

void loadTree(sqlite3* db, TSiteTree& tree) {
  sqlite3_stmt* get = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT data FROM files WHERE name='AllTree.dat'", -1, &get, nullptr), db, "prepare");
  // Without a row the tree stays as it was. The blob's memory belongs to the statement, so it is
  // decoded before the finalize.
  if (sqlite3_step(get) == SQLITE_ROW)
    LoadTreeBlob(tree, ReadTreeBlob(std::string_view(static_cast<const char*>(sqlite3_column_blob(get, 0)),
                                                     size_t(sqlite3_column_bytes(get, 0)))));
  sqlite3_finalize(get);
}

void sqlitePrepare(const Paths& p, bool changes) {
  // A first save starts from no database, as ours from a new project.
  if (!changes) fs::remove(p.database());
  TWorkFolder work(p.sqliteRecords());
  writeRecords(work, p.links, changes);
}

double sqliteSave(const Paths& p, bool first) {
  QueueInvoker invoker;
  setMainThreadInvoker(&invoker);
  TSiteTree tree;
  TNimbTreeUpdater updater;
  updater.SetTree(&tree);
  if (first) {
    buildTree(updater, invoker, p.links);
  } else {
    // The old tree is read over a connection of its own, closed before the clock starts; the timed
    // part opens the database anew.
    sqlite3* db = openDb(p);
    loadTree(db, tree);
    sqlite3_close(db);
    addOnePage(updater, invoker);
  }
  const auto start = Clock::now();
  sqlite3* db = openDb(p);
  // Without an explicit transaction each insert would be committed by itself.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* drop = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO links VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &put, nullptr), db,
        "prepare");
  check(sqlite3_prepare_v2(db, "DELETE FROM links WHERE url=?", -1, &drop, nullptr), db, "prepare");
  TWorkFolder work(p.sqliteRecords());
  for (const TWorkFolder::TEntry& e : work.ListRecords()) {
    TFileContentInfo r;
    // A record that cannot be read is passed over, and its file stays where it is.
    if (!ReadPageRecordFile(e.DiskPath, r, true)) continue;
    if (r.Deleted) {
      sqlite3_bind_text(drop, 1, r.URL.c_str(), int(r.URL.size()), SQLITE_STATIC);
      check(sqlite3_step(drop), db, "delete");
      sqlite3_reset(drop);
    } else {
      // Parameters count from 1 and must follow the table's thirteen columns in order; the shared
      // counter moves on with each bind, so a field cannot be moved here without changing the
      // table.
      int c = 1;
      // SQLITE_STATIC makes SQLite keep the pointer instead of a copy, so the bound strings must
      // live until the step. They are members of r, which lasts for the whole loop turn.
      auto text = [&](const std::string& t) { sqlite3_bind_text(put, c++, t.c_str(), int(t.size()), SQLITE_STATIC); };
      text(r.URL);
      text(r.ContentType);
      sqlite3_bind_double(put, c++, r.Date);
      text(r.BaseURL);
      text(r.ErrorText);
      text(r.Reserved1);
      text(r.Reserved2);
      text(r.Reserved3);
      sqlite3_bind_int(put, c++, r.Level);
      text(r.Reason);
      sqlite3_bind_int(put, c++, r.Size);
      sqlite3_bind_int(put, c++, r.State);
      // The reference extends the life of the temporary string to the end of this block, past the
      // step that reads it. A link without content stores an empty blob, not NULL.
      const std::string& content = r.Content ? *r.Content : std::string();
      sqlite3_bind_blob(put, c++, content.data(), int(content.size()), SQLITE_STATIC);
      check(sqlite3_step(put), db, "insert");
      // A statement that has been stepped must be reset before it takes new values; all thirteen
      // are bound again for the next record.
      sqlite3_reset(put);
    }
    // With its file gone, a stored record is not listed by the next save, which then handles just
    // the changed ones.
    std::remove(e.DiskPath.c_str());
  }
  const std::string blob = WriteTreeBlob(tree);
  sqlite3_stmt* file = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO files VALUES('AllTree.dat', ?)", -1, &file, nullptr), db,
        "prepare");
  sqlite3_bind_blob(file, 1, blob.data(), int(blob.size()), SQLITE_STATIC);
  check(sqlite3_step(file), db, "tree");
  // All three statements are finalized before the close, because sqlite3_close refuses with
  // SQLITE_BUSY while one is open, and check would throw.
  sqlite3_finalize(file);
  sqlite3_finalize(put);
  sqlite3_finalize(drop);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  // A closed connection can no longer be asked for its message, hence the null handle.
  check(sqlite3_close(db), nullptr, "close");
  work.RemoveEmptyFolders();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  updater.SetEnabled(false);
  setMainThreadInvoker(nullptr);
  return seconds;
}

double sqliteOpen(const Paths& p, std::array<uint32_t, 8>& counts) {
  const auto start = Clock::now();
  sqlite3* db = openDb(p);
  std::vector<PNimbLink> kept;
  sqlite3_stmt* q = nullptr;
  // The content column is left out, so opening makes the links without loading their pages.
  check(sqlite3_prepare_v2(db,
                           "SELECT url, base_url, state, level, size, content_type, date, error_text, reason "
                           "FROM links",
                           -1, &q, nullptr),
        db, "prepare");
  auto text = [&](int col) {
    // The text is fetched before its byte count, since a conversion by the first call could change
    // the length. NULL becomes an empty string.
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(q, col));
    return ansiToUtf16(t ? std::string_view(t, size_t(sqlite3_column_bytes(q, col))) : std::string_view());
  };
  while (sqlite3_step(q) == SQLITE_ROW) {
    PNimbLink link = TNimbLink::Create(text(1));
    link->SetLinkText(text(0));
    const int state = sqlite3_column_int(q, 2);
    link->Level = sqlite3_column_int(q, 3);
    link->Size = sqlite3_column_int(q, 4);
    link->SetContentType(text(5));
    link->Date = sqlite3_column_double(q, 6);
    link->SetErrorText(text(7));
    link->SetReason(text(8));
    ++counts[state & 7];
    kept.push_back(link);
  }
  sqlite3_finalize(q);
  TSiteTree tree;
  loadTree(db, tree);
  sqlite3_close(db);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  counts[7] = uint32_t(tree.Count());
  return seconds;
}

// --- processes

struct Outcome {
  double seconds = 0;
  double peakMiB = 0;
  std::string note;
};

// Runs this program with the arguments in a fresh process; its first output
// line is the time in seconds and a note.
Outcome runChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The link to the running executable finds the program whatever the working directory or the
  // name it was started under.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  argv.push_back(self.data());
  // posix_spawn takes writable pointers, so argv points into this copy, which must not grow or
  // change until the child has started.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes into the pipe; standard error is inherited, so the step times of
  // MV_STEPS reach the terminal without disturbing the result line.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start a child");
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or the read below would never see the end of the
  // stream.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  // Reading to the end comes before the wait: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest peak
  // of all children so far.
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed: " + out);
  Outcome o;
  char note[256] = "";
  // For "0.125000 ready=3000 queue=4000" the time becomes 0.125 and the rest of the line the note.
  // The width 255 leaves room for the terminator in the 256-byte buffer.
  std::sscanf(out.c_str(), "%lf %255[^\n]", &o.seconds, note);
  o.note = note;
  // Linux gives ru_maxrss in KiB, so 262144 becomes 256 MiB.
  o.peakMiB = double(usage.ru_maxrss) / 1024.0;
  return o;
}

int childMain(const std::string& scenario, const std::string& contender, const Paths& p) {
  std::array<uint32_t, 8> counts{};
  double seconds = 0;
  const bool ours = contender == "ours";
  if (scenario == "prepare") {
    ours ? oursPrepare(p, false) : sqlitePrepare(p, false);
  } else if (scenario == "change") {
    ours ? oursPrepare(p, true) : sqlitePrepare(p, true);
  } else if (scenario == "first-save") {
    seconds = ours ? oursSave(p, true) : sqliteSave(p, true);
  } else if (scenario == "second-save") {
    seconds = ours ? oursSave(p, false) : sqliteSave(p, false);
  } else if (scenario == "open") {
    seconds = ours ? oursOpen(p, counts) : sqliteOpen(p, counts);
  }
  // This line is the format runChild parses. Set-up steps print a time of zero, and the counts are
  // filled by the open scenario alone, so the notes of saves show zeros.
  std::printf("%.6f ready=%u queue=%u failed=%u ignored=%u tree=%u\n", seconds, counts[0], counts[1], counts[2],
              counts[3], counts[7]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<uint32_t> sizes = {10000, 100000};
    std::string dir, scenario, contender;
    bool keep = false;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a.rfind("--links=", 0) == 0) {
        sizes.clear();
        // For --links=500,2000 the scan starts at 8, finds the comma at 11, takes "500" and goes
        // on at 12; with no further comma it takes "2000" and ends. Text that is not a number
        // makes stoul throw, which ends the program with 1.
        for (size_t at = 8; at < a.size();) {
          const size_t comma = a.find(',', at);
          sizes.push_back(uint32_t(std::stoul(a.substr(at, comma - at))));
          at = comma == std::string::npos ? a.size() : comma + 1;
        }
      } else if (a.rfind("--dir=", 0) == 0) {
        dir = a.substr(6);
      } else if (a == "--keep") {
        keep = true;
      } else if (a.rfind("--runs=", 0) == 0) {
        // At least one run, so that each median has a value to work on.
        runs = std::max(1, std::stoi(a.substr(7)));
      } else if (a.rfind("--child=", 0) == 0) {
        scenario = a.substr(8);
      } else if (a.rfind("--contender=", 0) == 0) {
        contender = a.substr(12);
      } else {
        std::fprintf(stderr, "unknown argument %s\n", a.c_str());
        return 1;
      }
    }
    // A child leaves here, before any folder is made or variable set: it gets the folder and a
    // single link count as arguments and inherits the environment from the driver.
    if (!scenario.empty()) return childMain(scenario, contender, Paths{dir, sizes.at(0)});

    if (dir.empty()) {
      // mkdtemp replaces the six X characters in place, so the string holds the real folder name
      // afterwards.
      std::string pattern = (fs::temp_directory_path() / "mv-document-bench-XXXXXX").string();
      if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a work folder");
      dir = pattern;
    }
    for (const char* var : {"XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DOCUMENTS_DIR"})
      setenv(var, (fs::path(dir) / var).c_str(), 1);

    std::printf("Document benchmark: our save and open against SQLite; 30%% Ready links with 1-30 KB of content, "
                "the rest without; the site tree of the Ready links. Each scenario in its own process. "
                "Our save ends with compaction and fsync; SQLite runs with journal_mode=MEMORY, synchronous=OFF, "
                "one transaction a save. Medians of %d runs (%d for the open). Folder %s\n\n",
                runs, runs * runs, dir.c_str());
    std::printf("%-12s %8s %-8s %10s %9s %10s %9s  %s\n", "scenario", "links", "peer", "time ms", "x SQLite",
                "peak MiB", "x SQLite", "result");
    mv::bench::Goals goals;
    for (uint32_t links : sizes) {
      const Paths p{dir, links};
      fs::create_directories(p.base());
      const std::string l = "--links=" + std::to_string(links), d = "--dir=" + dir;
      // Each contender's outcomes by scenario, ours and SQLite's taken in turns.
      std::map<std::string, std::array<std::vector<Outcome>, 2>> outcomes;
      auto both = [&](const char* scenario) {
        for (int who = 0; who < 2; ++who)
          outcomes[scenario][who].push_back(runChild({std::string("--child=") + scenario,
                                                      who == 0 ? "--contender=ours" : "--contender=sqlite", l, d}));
      };
      auto setUp = [&](const char* step) {
        for (const char* who : {"ours", "sqlite"}) runChild({std::string("--child=") + step, std::string("--contender=") + who, l, d});
      };
      // With three runs each contender gets 3 first saves, 9 opens and 3 second saves. The opens
      // come before the change, so they see the project as first saved, and each run's prepare
      // starts over from an empty project and no database.
      for (int run = 0; run < runs; ++run) {
        setUp("prepare");
        both("first-save");
        for (int again = 0; again < runs; ++again) both("open");
        setUp("change");
        both("second-save");
      }
      // The vector is taken by value, so sorting leaves the caller's order alone. For 1, 2, 4, 10
      // the result is (2 + 4) / 2 = 3.
      auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
      };
      for (const auto& [scenario, label] : {std::pair<const char*, const char*>{"first-save", "first save"},
                                            {"open", "open"},
                                            {"second-save", "second save"}}) {
        Outcome median2[2];
        for (int who = 0; who < 2; ++who) {
          std::vector<double> seconds, peaks;
          for (const Outcome& o : outcomes[scenario][who]) {
            seconds.push_back(o.seconds);
            peaks.push_back(o.peakMiB);
          }
          // Time and memory get their medians separately, so the two may come from different runs;
          // the note is the last run's.
          median2[who] = {median(seconds), median(peaks), outcomes[scenario][who].back().note};
        }
        const Outcome &ours = median2[0], &lite = median2[1];
        const double tr = ours.seconds / lite.seconds, mr = ours.peakMiB / lite.peakMiB;
        // The ratios are cut to four characters, not rounded: 1.259 shows as 1.25 and 12.345 as
        // 12.3. The goals below get the uncut values.
        std::printf("%-12s %8u %-8s %10.1f %9s %10.1f %9s  %s\n", label, links, "ours", ours.seconds * 1000,
                    (std::to_string(tr).substr(0, 4)).c_str(), ours.peakMiB, (std::to_string(mr).substr(0, 4)).c_str(),
                    ours.note.c_str());
        std::printf("%-12s %8s %-8s %10.1f %9s %10.1f %9s  %s\n", "", "", "SQLite", lite.seconds * 1000, "1.00",
                    lite.peakMiB, "1.00", lite.note.c_str());
        std::fflush(stdout);
        const std::string what = std::string(label) + ", " + std::to_string(links) + " links";
        goals.atMost(what + ", time / SQLite's", tr, 1.5);
        goals.atMost(what + ", peak memory / SQLite's", mr, 1.5);
      }
    }
    std::printf("\ngoal (at most 1.5x SQLite's time and peak memory): %s\n", goals.failures() ? "missed" : "met");
    // Without --keep the whole folder goes, including one named with --dir. An exception skips
    // this line, so the files of a failed run remain.
    if (!keep) fs::remove_all(dir);
    return goals.exitCode();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "document_bench: %s\n", e.what());
    return 1;
  }
}
