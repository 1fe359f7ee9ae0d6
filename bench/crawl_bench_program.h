#pragma once
// The whole program's crawl for crawl_bench, run in a child process:
//   crawl_bench --program-child URL THREADS LEVEL FOLDER LINKS [PACED]
// crawls URL into a project in FOLDER (PACED 1: with the program's own pauses,
// else none) and prints one line: idle and peak resident KiB, crawl and save
// seconds, Ready, Failed and Queue counts, CPU seconds and 1 when it ended in
// time; the URLs of its Ready and Failed lists go to FOLDER/ready.txt and
// FOLDER/failed.txt. With LINKS > 0 it stops once more than LINKS links are past
// admission, without a save. Last on the line: the resident KiB as the
// save began and its peak during the save.
//   crawl_bench --reopen-child FOLDER
// opens FOLDER/site.mrv in the window and prints its idle and peak resident KiB,
// the seconds until the project is loaded, its Ready count, 1 when it loaded
// in time, and the seconds until the window has shown it (the site tree's
// passes and the link views done, the window painted).

namespace mv::bench {

int programChild(int argc, char** argv);
int reopenChild(int argc, char** argv);

// A long session in one process, for the allocator's memory over time:
//   crawl_bench --session-child URL THREADS LEVEL FOLDER MINUTES
// one project window repeats, for MINUTES: a crawl of URL (a new one first, then
// the program's crawl of a project that holds the site), the project's save,
// every Ready page fetched from its local server and a search for a word of
// every page. Prints on stderr the idle resident memory and after each cycle its
// memory; on stdout one line: resident KiB idle, after the last cycle and the
// most after any, the cycles, the seconds, and 0 when all went well.
int sessionChild(int argc, char** argv);

}  // namespace mv::bench
