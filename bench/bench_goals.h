// A benchmark's goals: each gets a verdict line of its own, and any goal not
// met, any run of ours incomplete and any peer that could not run make the
// benchmark exit non-zero. A peer left out on purpose is said, not failed.
//
// MV_BENCH_GOAL_SCALE (a factor above 1) makes every goal that much harder:
// a run that must miss, to check the verdicts and the exit status.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mv::bench {

inline double goalScale() {
  const char* v = std::getenv("MV_BENCH_GOAL_SCALE");
  const double scale = v ? std::atof(v) : 1.0;
  return scale > 0 ? scale : 1.0;
}

class Goals {
public:
  // Value is to reach Goal at least (a ratio of speeds, say); true when met.
  bool atLeast(const std::string& What, double Value, double Goal, const char* Unit = "x") {
    const double goal = Goal * goalScale();
    return verdict(What, Value, Unit, ">=", goal, Value >= goal);
  }
  // Value is to stay at most Goal (a ratio of times, a size); true when met.
  bool atMost(const std::string& What, double Value, double Goal, const char* Unit = "x") {
    const double goal = Goal / goalScale();
    return verdict(What, Value, Unit, "<=", goal, Value <= goal);
  }
  // A goal that could not be judged: a run of ours incomplete or failed, a peer
  // that could not run.
  void failed(const std::string& What, const std::string& Why) {
    std::printf("verdict: %s: %s: failed\n", What.c_str(), Why.c_str());
    std::fflush(stdout);
    ++failures_;
  }
  // A peer or a goal left out on purpose (by a flag): said so, not a failure.
  void leftOut(const std::string& What, const std::string& Why) {
    std::printf("verdict: %s: left out (%s)\n", What.c_str(), Why.c_str());
    std::fflush(stdout);
  }
  int failures() const { return failures_; }
  // The benchmark's exit status.
  int exitCode() const {
    if (failures_ > 0) std::printf("\n%d goals missed or not judged\n", failures_);
    return failures_ > 0 ? 1 : 0;
  }

private:
  bool verdict(const std::string& What, double Value, const char* Unit, const char* Op, double Goal, bool Met) {
    std::printf("verdict: %s: %.3g%s (goal %s %.3g%s): %s\n", What.c_str(), Value, Unit, Op, Goal, Unit,
                Met ? "met" : "not met");
    std::fflush(stdout);
    if (!Met) ++failures_;
    return Met;
  }
  int failures_ = 0;
};

}  // namespace mv::bench
