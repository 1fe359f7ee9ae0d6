#pragma once
// File-size limit faults for tests: the disk refuses bytes past a point.

#include <signal.h>
#include <sys/resource.h>

namespace mv::test {

// Writes above Limit bytes fail (EFBIG) while the guard lives.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t Limit) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit now = old_;
    now.rlim_cur = Limit;
    setrlimit(RLIMIT_FSIZE, &now);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

}  // namespace mv::test
