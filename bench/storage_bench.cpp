// Keeping a project's files: our container against SQLite and plain files, on the
// same deterministic project-like data set in the same run. Scenarios, each timed
// from open (or create) to close: write all; reopen, list every file with its
// tags; random content reads; rewrite 10% and delete 2%. Results are checked
// against the data set outside the timing. A table of times, ratios to SQLite,
// bytes written and store size over payload follows the run.
//
// Own flags: --files=N (default 10000; the reads are as many), --rounds=N (runs of
// each scenario, default 3; the table shows the median), --dir=FOLDER (the stores
// go below it; default a new folder in the temporary folder), --keep (leave the
// stores). Google Benchmark's flags work too (--benchmark_filter).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "bench/bench_goals.h"
#include "storage_bench_contender.h"
#include "storage_bench_data.h"

namespace {

using namespace mv::bench;
using Clock = std::chrono::steady_clock;

// Bytes that this process passed to read and write calls so far.
struct IoCounters {
  uint64_t read = 0, written = 0;

  static IoCounters now() {
    IoCounters c;
    std::ifstream in("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value) {
      if (key == "rchar:") c.read = value;
      if (key == "wchar:") c.written = value;
    }
    return c;
  }
};

enum Scenario { WriteAll, ListTags, RandomReads, Churn, ScenarioCount };
// Runs of the listing scenario at the least, whatever --rounds says.
constexpr int kListingRuns = 5;
const char* const kScenarioNames[ScenarioCount] = {"write all", "reopen, list, read tags",
                                                   "random content reads",
                                                   "rewrite 10%, delete 2%"};
const char* const kScenarioKeys[ScenarioCount] = {"write_all", "list_tags", "random_reads",
                                                  "rewrite_delete"};

struct Outcome {
  bool ran = false;
  std::string error;
  double seconds = 0;
  uint64_t written = 0, read = 0;
};

// Times the parts of a scenario that belong to the contender; checks stay outside.
class Meter {
 public:
  Meter() : io_(IoCounters::now()) {}
  template <typename F>
  void timed(F&& f) {
    const auto t0 = Clock::now();
    f();
    seconds_ += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  Outcome finish() const {
    const IoCounters io = IoCounters::now();
    Outcome o;
    o.ran = true;
    o.seconds = seconds_;
    o.written = io.written - io_.written;
    o.read = io.read - io_.read;
    return o;
  }

 private:
  IoCounters io_;
  double seconds_ = 0;
};

std::vector<FileTag> sortedTags(std::vector<FileTag> tags) {
  std::sort(tags.begin(), tags.end(),
            [](const FileTag& a, const FileTag& b) { return a.id < b.id; });
  return tags;
}

// The listing must hold every live file of `data` once, with its size and tags.
void checkListing(const std::vector<ListedFile>& listed, const DataSet& data) {
  std::unordered_map<std::string, const FileSpec*> expected;
  for (const FileSpec& f : data.files())
    if (!f.deleted) expected.emplace(f.path, &f);
  if (listed.size() != expected.size())
    throw BenchError("listing holds " + std::to_string(listed.size()) + " files, expected " +
                     std::to_string(expected.size()));
  for (const ListedFile& l : listed) {
    const auto it = expected.find(l.path);
    if (it == expected.end()) throw BenchError("listing holds an unknown or repeated file " + l.path);
    if (l.size != it->second->size) throw BenchError("listed size differs for " + l.path);
    if (sortedTags(l.tags) != it->second->tags) throw BenchError("tags differ for " + l.path);
    expected.erase(it);
  }
}

void checkContent(const std::string& got, const DataSet& data, const FileSpec& f) {
  if (got != data.content(f)) throw BenchError("content differs for " + f.path);
}

// One contender's store and the scenarios run on it.
class Runner {
 public:
  Runner(std::unique_ptr<StorageContender> contender, std::filesystem::path folder,
         const DataSet& data, const DataSet& churned)
      : contender_(std::move(contender)), folder_(std::move(folder)), data_(data),
        churned_(churned) {}

  StorageContender& contender() { return *contender_; }
  // The run of median time among the rounds, or the failure.
  Outcome outcome(Scenario s) const {
    std::vector<Outcome> runs = outcomes_[s];
    for (const Outcome& o : runs)
      if (!o.ran) return o;
    if (runs.empty()) return Outcome{};
    std::sort(runs.begin(), runs.end(),
              [](const Outcome& a, const Outcome& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
  }
  const std::string& lastError(Scenario s) const { return outcomes_[s].back().error; }
  size_t runCount(Scenario s) const { return outcomes_[s].size(); }
  uint64_t sizeAfterWrite() const { return sizeAfterWrite_; }
  uint64_t sizeAfterChurn() const { return sizeAfterChurn_; }

  Outcome run(Scenario s) {
    Outcome o;
    try {
      if (s != WriteAll && stage_ != Stage::Written) writeAll();  // not timed: a fresh store
      switch (s) {
        case WriteAll: o = writeAll(); break;
        case ListTags: o = listTags(); break;
        case RandomReads: o = randomReads(); break;
        case Churn: o = churn(); break;
        case ScenarioCount: break;
      }
    } catch (const std::exception& e) {
      try {
        contender_->close();
      } catch (...) {
      }
      stage_ = Stage::Unknown;
      o = Outcome{};
      o.error = e.what();
    }
    outcomes_[s].push_back(o);
    return o;
  }

 private:
  enum class Stage { Unknown, Written, Churned };

  Outcome writeAll() {
    contender_->close();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    Meter m;
    m.timed([&] {
      contender_->create(folder_);
      for (const FileSpec& f : data_.files()) contender_->writeFile(f.path, data_.content(f), f.tags);
      contender_->close();
    });
    Outcome o = m.finish();
    stage_ = Stage::Written;
    sizeAfterWrite_ = contender_->storeBytes(folder_);
    flushToDisk();
    return o;
  }

  std::vector<ListedFile> listAll() {
    std::vector<ListedFile> listed;
    listed.reserve(data_.files().size());
    contender_->listAll([&](ListedFile&& f) { listed.push_back(std::move(f)); });
    return listed;
  }

  Outcome listTags() {
    Meter m;
    std::vector<ListedFile> listed;
    m.timed([&] {
      contender_->open(folder_);
      listed = listAll();
      contender_->close();
    });
    const Outcome o = m.finish();
    checkListing(listed, data_);
    return o;
  }

  Outcome randomReads() {
    const std::vector<size_t> order = data_.readOrder(data_.files().size());
    Meter m;
    std::string content;
    m.timed([&] { contender_->open(folder_); });
    for (size_t i : order) {
      const FileSpec& f = data_.files()[i];
      m.timed([&] { contender_->readFile(f.path, content); });
      checkContent(content, data_, f);
    }
    m.timed([&] { contender_->close(); });
    return m.finish();
  }

  Outcome churn() {
    const DataSet::Churn c = data_.churn();
    Meter m;
    m.timed([&] {
      contender_->open(folder_);
      for (size_t i : c.rewrite) {
        const FileSpec& f = churned_.files()[i];
        contender_->writeFile(f.path, churned_.content(f), f.tags);
      }
      for (size_t i : c.remove) contender_->deleteFile(data_.files()[i].path);
      contender_->close();
    });
    const Outcome o = m.finish();
    stage_ = Stage::Churned;
    sizeAfterChurn_ = contender_->storeBytes(folder_);
    flushToDisk();
    // Check the result: the listing and every rewritten file's content.
    contender_->open(folder_);
    checkListing(listAll(), churned_);
    std::string content;
    for (size_t i : c.rewrite) {
      const FileSpec& f = churned_.files()[i];
      contender_->readFile(f.path, content);
      checkContent(content, churned_, f);
    }
    contender_->close();
    return o;
  }

  // Written data goes to disk between scenarios, so that no scenario pays for the
  // write-back of an earlier one.
  void flushToDisk() const {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
  }

  std::unique_ptr<StorageContender> contender_;
  std::filesystem::path folder_;
  const DataSet& data_;
  const DataSet& churned_;
  Stage stage_ = Stage::Unknown;
  std::vector<Outcome> outcomes_[ScenarioCount];
  uint64_t sizeAfterWrite_ = 0, sizeAfterChurn_ = 0;
};

struct Options {
  size_t files = 10000;
  int rounds = 3;
  std::string dir;
  bool keep = false;
};

// Takes our own flags out of argv; the rest is Google Benchmark's.
Options takeOptions(int& argc, char** argv) {
  Options o;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--files=")) {
      o.files = std::stoul(std::string(a.substr(8)));
    } else if (a.starts_with("--rounds=")) {
      o.rounds = std::stoi(std::string(a.substr(9)));
    } else if (a.starts_with("--dir=")) {
      o.dir = std::string(a.substr(6));
    } else if (a == "--keep") {
      o.keep = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (o.files < 50) throw BenchError("--files must be at least 50");
  if (o.rounds < 1) throw BenchError("--rounds must be at least 1");
  return o;
}

std::filesystem::path makeWorkFolder(const Options& o) {
  if (!o.dir.empty()) {
    std::filesystem::create_directories(o.dir);
    return o.dir;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "mv-storage-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw BenchError("cannot make a work folder");
  return pattern;
}

double mib(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void printTable(const std::vector<std::unique_ptr<Runner>>& runners, const DataSet& data,
                const DataSet& churned, mv::bench::Goals& goals) {
  const Runner* sqlite = nullptr;
  for (const auto& r : runners)
    if (r->contender().name() == "SQLite") sqlite = r.get();

  std::printf("\n%-26s %-12s %10s %9s %11s %11s\n", "scenario", "contender", "time ms",
              "x SQLite", "written MiB", "read MiB");
  for (int s = 0; s < ScenarioCount; ++s) {
    bool first = true;
    for (const auto& r : runners) {
      const Outcome o = r->outcome(static_cast<Scenario>(s));
      if (!o.ran && o.error.empty()) continue;
      const char* label = first ? kScenarioNames[s] : "";
      first = false;
      if (!o.ran) {
        std::printf("%-26s %-12s FAILED: %s\n", label, r->contender().name().c_str(),
                    o.error.c_str());
        continue;
      }
      const Outcome base = sqlite ? sqlite->outcome(static_cast<Scenario>(s)) : Outcome{};
      char ratio[32] = "-";
      if (base.ran && base.seconds > 0) std::snprintf(ratio, sizeof ratio, "%.2f", o.seconds / base.seconds);
      std::printf("%-26s %-12s %10.1f %9s %11.1f %11.1f\n", label, r->contender().name().c_str(),
                  o.seconds * 1000, ratio, mib(o.written), mib(o.read));
    }
  }

  std::printf("\n\"%s\": median of %zu runs. It times the container (or SQLite, or the plain files) alone:\n"
              "open the store, list every file with its tags, close. A project's open reads the same listing and\n"
              "more (settings, site tree, links): document_bench's \"open\" row times that.\n",
              kScenarioNames[ListTags], runners.empty() ? size_t(0) : runners.front()->runCount(ListTags));

  std::printf("\n%-26s %-12s %12s %9s %12s %9s\n", "store size", "contender", "after write",
              "/payload", "after churn", "/payload");
  for (const auto& r : runners) {
    if (!r->sizeAfterWrite() && !r->sizeAfterChurn()) continue;
    auto cell = [](uint64_t size, uint64_t payload, char* text, char* ratio) {
      std::strcpy(text, "-");
      std::strcpy(ratio, "-");
      if (!size) return;
      std::snprintf(text, 32, "%.1f MiB", mib(size));
      std::snprintf(ratio, 32, "%.3f", static_cast<double>(size) / static_cast<double>(payload));
    };
    char w[32], wr[32], c[32], cr[32];
    cell(r->sizeAfterWrite(), data.payloadBytes(), w, wr);
    cell(r->sizeAfterChurn(), churned.payloadBytes(), c, cr);
    std::printf("%-26s %-12s %12s %9s %12s %9s\n", "", r->contender().name().c_str(), w, wr, c, cr);
  }
  std::printf("payload: %.1f MiB after write, %.1f MiB after churn (content + tag bytes); "
              "x SQLite: time over SQLite's (below 1 is faster); written and read: bytes "
              "passed to write and read calls\n",
              mib(data.payloadBytes()), mib(churned.payloadBytes()));

  // The container's goal: every scenario at least as fast as SQLite, the store
  // within 1.15x of the payload. A scenario of ours or of SQLite's that failed
  // or did not run fails the goal.
  std::printf("\ncontainer goal (not slower than SQLite, size within 1.15x payload):\n");
  const Runner* container = nullptr;
  for (const auto& r : runners)
    if (r->contender().name() == "container") container = r.get();
  if (!container || !sqlite) {
    goals.failed("container against SQLite", container ? "SQLite did not run" : "the container did not run");
    return;
  }
  for (int s = 0; s < ScenarioCount; ++s) {
    const Outcome o = container->outcome(static_cast<Scenario>(s));
    const Outcome base = sqlite->outcome(static_cast<Scenario>(s));
    const std::string what = std::string(kScenarioKeys[s]) + ", time / SQLite's";
    if (!o.ran)
      goals.failed(what, o.error.empty() ? "ours did not run" : "ours failed: " + o.error);
    else if (!base.ran || base.seconds <= 0)
      goals.failed(what, base.error.empty() ? "SQLite did not run" : "SQLite failed: " + base.error);
    else
      goals.atMost(what, o.seconds / base.seconds, 1.0);
  }
  goals.atMost("store size / payload after write",
               static_cast<double>(container->sizeAfterWrite()) / static_cast<double>(data.payloadBytes()), 1.15);
  goals.atMost("store size / payload after churn",
               static_cast<double>(container->sizeAfterChurn()) / static_cast<double>(churned.payloadBytes()), 1.15);
}

// One run of a scenario on a contender, as one Google Benchmark entry.
void registerRun(Runner* r, Scenario scenario, int round) {
  const std::string name =
      std::string(kScenarioKeys[scenario]) + "/" + r->contender().name() + "/round:" + std::to_string(round);
  benchmark::RegisterBenchmark(name.c_str(), [r, scenario](benchmark::State& state) {
    for (auto _ : state) {
      const Outcome o = r->run(scenario);
      if (!o.ran) {
        state.SkipWithError(r->lastError(scenario).c_str());
        break;
      }
      state.SetIterationTime(o.seconds);
      state.counters["written_MiB"] = mib(o.written);
      state.counters["read_MiB"] = mib(o.read);
    }
  })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = takeOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const DataSet data(DataSetShape{options.files, DataSetShape{}.seed});
    const DataSet churned = data.afterChurn();
    const std::filesystem::path work = makeWorkFolder(options);

    std::vector<std::unique_ptr<Runner>> runners;
    std::vector<std::string> notes;
    auto add = [&](std::unique_ptr<StorageContender> c, const char* folder) {
      notes.push_back(c->describe());
      runners.push_back(std::make_unique<Runner>(std::move(c), work / folder, data, churned));
    };
    add(makeSqliteContender(), "sqlite");
    add(makePlainFilesContender(), "files");
    add(makeVaultContender(), "container");

    std::printf(
        "Storage benchmark: %zu files on %zu hosts, 1-6 folders below the host folder; %zu "
        "empty, %zu HTML of 2-60 KB, %zu binary of 20-500 KB; 5-10 tags a file; seed %llu\n"
        "payload %.1f MiB (content %.1f MiB); %zu random reads among files with content; "
        "rewrite %zu, delete %zu; median of %d rounds (the listing: of %d at least); warm page cache, no fsync;\n"
        "work folder %s\n"
        "measured: the stores alone (no document) in a temporary folder\n",
        data.files().size(), data.hostCount(), data.count(FileKind::Empty),
        data.count(FileKind::Html), data.count(FileKind::Binary),
        static_cast<unsigned long long>(data.shape().seed), mib(data.payloadBytes()),
        mib(data.contentBytes()), data.files().size(), data.churn().rewrite.size(),
        data.churn().remove.size(), options.rounds, kListingRuns, work.c_str());
    for (const std::string& n : notes) std::printf("  %s\n", n.c_str());
    std::fflush(stdout);

    // Rounds outermost and the contenders taking turns in each, so that a round
    // starts with its own write and the machine's moods spread over all of them.
    for (int round = 1; round <= options.rounds; ++round) {
      for (auto& runner : runners) {
        for (int s = 0; s < ScenarioCount; ++s) registerRun(runner.get(), static_cast<Scenario>(s), round);
      }
    }
    // The listing varies most from run to run: it runs at least kListingRuns times.
    for (int round = options.rounds + 1; round <= kListingRuns; ++round)
      for (auto& runner : runners) registerRun(runner.get(), ListTags, round);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    mv::bench::Goals goals;
    printTable(runners, data, churned, goals);
    runners.clear();
    if (!options.keep) {
      for (const char* folder : {"sqlite", "files", "container"})
        std::filesystem::remove_all(work / folder);
      if (options.dir.empty()) std::filesystem::remove(work);
    }
    return goals.exitCode();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "storage_bench: %s\n", e.what());
    return 1;
  }
}
