// Crash sweep over the component's writes: the host file goes through the
// host-file events to a fault-injecting file system that stops after every
// possible write in turn. The reopened container holds the state before or
// after the step that was running (or the one state a step passes through),
// and a check-only run finds nothing wrong.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "storage/crash_sweep_test_support.h"
#include "storage/fault_host_file.h"
#include "storage/storage_lifecycle.h"
#include "storage/storage_test_util.h"
#include "storage/vault_storage.h"
#include "storage/vault_storage_test_support.h"

namespace mv {
namespace {

using Bytes = std::vector<uint8_t>;

struct Entry {
  bool directory = false;
  Bytes content;
  std::map<uint16_t, Bytes> tags;
  bool operator==(const Entry&) const = default;
};
using State = std::map<std::u16string, Entry>;

constexpr uint16_t kTags[] = {0x8001, 0x8002};

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed * 31 + i * 13 + (i >> 9));
  return b;
}

void writeFile(TVaultStorage& s, const std::u16string& name, const Bytes& data) {
  TVaultStream stream(s, name, 0xFFFF);
  stream.WriteBuffer(data.data(), int32_t(data.size()));
  stream.Close();
}

void snapshot(TVaultStorage& s, const std::u16string& dir, State& state) {
  TVaultSearchRec rec;
  std::vector<std::u16string> subdirs;
  for (bool more = s.FindFirst(rec, dir + u"*", 3); more; more = s.FindNext(rec)) {
    std::u16string path = dir + rec.name;
    Entry& e = state[path];
    e.directory = (rec.attributes & 2) != 0;
    if (e.directory) {
      subdirs.push_back(path + u"\\");
      continue;
    }
    TVaultStream stream(s, path, 0);
    e.content.resize(size_t(stream.Size()));
    stream.ReadBuffer(e.content.data(), int32_t(e.content.size()));
    stream.Close();
    for (uint16_t tag : kTags) {
      bool exists = false;
      uint32_t size = s.GetFileTagSize(path, tag, exists);
      if (!exists) continue;
      Bytes value(size);
      s.GetFileTag(path, tag, value.data(), size);
      e.tags[tag] = value;
    }
  }
  s.FindClose(rec);
  for (const auto& sub : subdirs) snapshot(s, sub, state);
}

// One component-level change; mid (when given) turns the state before it
// into the one it commits on the way (a file's entry is stored, emptied,
// before its data).
struct Step {
  std::function<void(TVaultStorage&)> run;
  std::function<void(State&)> mid;
};

std::function<void(State&)> emptied(const std::u16string& name) {
  return [name](State& s) { s[name].content.clear(); };
}

std::vector<Step> workload() {
  return {
      {[](TVaultStorage& s) { writeFile(s, u"a.htm", pattern(3000, 1)); }, emptied(u"a.htm")},
      {[](TVaultStorage& s) { s.ForceDirectories(u"site\\docs"); },
       [](State& st) { st[u"site"].directory = true; }},
      {[](TVaultStorage& s) { writeFile(s, u"site\\docs\\b.htm", pattern(9000, 2)); }, emptied(u"site\\docs\\b.htm")},
      {[](TVaultStorage& s) {
         Bytes tag = pattern(200, 3);
         s.SetFileTag(u"site\\docs\\b.htm", 0x8001, tag.data(), uint32_t(tag.size()));
       },
       nullptr},
      {[](TVaultStorage& s) {
         Bytes tag = pattern(50, 4);
         s.SetFileTag(u"a.htm", 0x8002, tag.data(), uint32_t(tag.size()));
       },
       nullptr},
      {[](TVaultStorage& s) { writeFile(s, u"a.htm", pattern(1500, 5)); }, emptied(u"a.htm")},
      {[](TVaultStorage& s) { writeFile(s, u"site\\c.bin", pattern(20000, 6)); }, emptied(u"site\\c.bin")},
      {[](TVaultStorage& s) { s.DeleteFile(u"site\\docs\\b.htm"); }, nullptr},
      {[](TVaultStorage& s) { s.MoveFile(u"site\\c.bin", u"c.bin"); }, nullptr},
      {[](TVaultStorage& s) {
         TVaultStream stream(s, u"a.htm", 2);
         Bytes more = pattern(2500, 7);
         stream.WriteAt(1000, more.data(), uint32_t(more.size()));
         stream.Close();
       },
       nullptr},
  };
}

struct SweepVariant {
  const char* name;
  test::CrashMode crash;
  uint32_t autoCompact;
};

void PrintTo(const SweepVariant& v, std::ostream* os) {
  *os << v.name << " (";
  test::PrintTo(v.crash, os);
  if (v.autoCompact) *os << ", compacting above " << v.autoCompact << "%";
  *os << ")";
}

class ComponentCrashSweep : public ::testing::TestWithParam<SweepVariant> {
protected:
  test::MemoryHostFileSystem disk;
  test::CrashSweep sweeper{disk};
  std::u16string name = u"c.mrv";

  void setUp(TVaultStorage& s) {
    s.SetFileName(name);
    s.SetPageSize(1024);
    s.SetUseTransactions(true);
    s.SetCaseSensitive(false);
    s.SetAutoCompact(GetParam().autoCompact);
  }

  void SetUp() override {
    test::HostFileEvents events(disk);
    TVaultStorage s;
    setUp(s);
    events.bind(s);
    s.Open(1);
    writeFile(s, u"keep", pattern(700, 9));
    s.Close();
    sweeper.keepBase();
  }

  // Runs the steps until one fails or the crash has come; the allowed states
  // are recorded when asked. Returns the steps done.
  size_t run(FaultInjectingHostFileSystem& faults, std::vector<std::vector<State>>* allowed) {
    test::HostFileEvents events(faults);
    TVaultStorage s;
    setUp(s);
    events.bind(s);
    size_t done = 0;
    try {
      s.Open(2);
      State state;
      if (allowed) snapshot(s, u"", state);
      for (const Step& step : workload()) {
        if (allowed) {
          std::vector<State> options{state};
          if (step.mid) {
            State mid = state;
            step.mid(mid);
            options.push_back(mid);
          }
          allowed->push_back(options);
        }
        step.run(s);
        if (faults.crashed()) break;
        ++done;
        if (allowed) {
          state.clear();
          snapshot(s, u"", state);
        }
      }
      if (allowed) allowed->push_back({state});
      s.Close();
    } catch (const Exception&) {
      try {
        s.Close();
      } catch (const Exception&) {
      }
    }
    return done;
  }

  // Checks the reopened container and counts what a check-only run reports.
  void verify(const std::vector<std::vector<State>>& allowed, size_t done, bool strict) {
    test::HostFileEvents events(disk);
    TVaultStorage s;
    setUp(s);
    events.bind(s);
    s.Open(2);
    sweeper.reopened(*s.Handle());
    State found;
    snapshot(s, u"", found);
    // The container still takes changes.
    writeFile(s, u"after", pattern(10, 10));
    s.Close();
    std::vector<State> options = allowed[done];
    if (done + 1 < allowed.size()) options.insert(options.end(), allowed[done + 1].begin(), allowed[done + 1].end());
    EXPECT_NE(std::find(options.begin(), options.end(), found), options.end())
        << "steps done " << done << ", entries " << found.size();

    int problems = 0;
    s.OnProgress = [&](TVaultStorage&, const std::u16string&, TProgressOperation op, uint32_t, uint32_t, bool,
                       bool&) { problems += op == poPageCorrupted || op == poPageOrphaned; };
    s.CheckAndRepair(1);
    // GetCorrupted on a closed component reads the real disk, not through
    // its host-file events: read the flag from the memory disk as it would.
    auto c = test::contextOn(disk);
    StorageFileInfo info;
    ASSERT_EQ(CheckStorageFile(*c, name, 0, info), 0);
    EXPECT_FALSE(info.corrupted);
    if (strict) {
      EXPECT_EQ(problems, 0) << "pages left allocated by the crashed commit";
    }
  }

  // Sweeps every crash point; stops at the first one that fails.
  void sweep(bool strict) {
    std::vector<std::vector<State>> allowed;
    size_t done = 0;
    const uint64_t total =
        sweeper.dryRun([&](FaultInjectingHostFileSystem& faults) { done = run(faults, &allowed); });
    ASSERT_EQ(done, workload().size());
    ASSERT_GT(total, 20u);
    sweeper.sweep(GetParam().name, GetParam().crash, 0, total,
                  [&](FaultInjectingHostFileSystem& faults) { done = run(faults, nullptr); },
                  [&](uint64_t) { verify(allowed, done, strict); }, true);
  }
};

TEST_P(ComponentCrashSweep, EveryStepIsWholeOrAbsent) { sweep(false); }

// A compaction move with too few free pages for the journal writes its copy
// and map entry, then repoints the references one by one: cut off in
// between, the copy stays in use with nothing reaching it yet. Stopping such
// a move instead lets later journaled moves list the pages they free, which
// the on-disk journal checks of the format tests do not allow. So only
// containers that do not compact on their own find no leaked page.
class NonCompactingCrashSweep : public ComponentCrashSweep {};

TEST_P(NonCompactingCrashSweep, CheckOnlyFindsNoLeakedPage) { sweep(true); }

using AfterCrash = FaultInjectingHostFileSystem::AfterCrash;
std::vector<SweepVariant> variants(bool compacting) {
  std::vector<SweepVariant> all = {
      {"fail", {AfterCrash::Fail}, 0},
      {"drop", {AfterCrash::Drop}, 0},
      {"power", {AfterCrash::Drop, 0, true}, 0},
  };
  if (compacting) all.push_back({"powerCompacting", {AfterCrash::Drop, 0, true}, 25});
  return all;
}
std::string variantName(const testing::TestParamInfo<SweepVariant>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Storage, ComponentCrashSweep, ::testing::ValuesIn(variants(true)), variantName);
INSTANTIATE_TEST_SUITE_P(Storage, NonCompactingCrashSweep, ::testing::ValuesIn(variants(false)), variantName);

}  // namespace
}  // namespace mv
