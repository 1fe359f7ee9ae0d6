#pragma once
// The whole program's crawl for crawl_bench, run in a child process:
//   crawl_bench --program-child URL THREADS LEVEL FOLDER LINKS
// crawls URL into a project in FOLDER and prints one line: idle and peak
// resident KiB, crawl and save seconds, Ready, Failed and Queue counts, CPU
// seconds and 1 when it ended in time. With LINKS > 0 it stops once more than
// LINKS links are past admission, without a save.

namespace mv::bench {

int programChild(int argc, char** argv);

}  // namespace mv::bench
