// mirravane-chmc PROJECT.hhp: compiles an HTML Help project with chmcmd. The
// project is adapted first (see export/chm_adapter.h) and written beside it;
// chmcmd runs in the project's folder. Exits 0 only when chmcmd did and its
// output is a compiled help file; otherwise the output is removed.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "export/chm_adapter.h"

// Work runs in one pass: read the project, adapt its text, write the adapted copy, spawn chmcmd on
// it and wait, then judge the result by exit status and file signature. Failures of the steps
// around chmcmd return 2; once it has ended, its own status decides.
extern char** environ;

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mirravane-chmc PROJECT.hhp\n";
    return 2;
  }
  std::error_code ec;
  // Made absolute before the chdir below, so the paths derived from it still hold afterwards.
  const fs::path project = fs::absolute(argv[1], ec);
  std::ifstream in(project, std::ios::binary);
  if (ec || !in) {
    std::cerr << "mirravane-chmc: cannot read " << argv[1] << "\n";
    return 2;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) {
    std::cerr << "mirravane-chmc: cannot read " << argv[1] << "\n";
    return 2;
  }
  const fs::path folder = project.parent_path();
  // For /d/book.hhp the output is /d/book.chm and the adapted project /d/book-adapted.hhp.
  const fs::path output = folder / (project.stem().string() + ".chm");
  const fs::path adapted = folder / (project.stem().string() + "-adapted.hhp");
  const mv::AdaptedHelpProject a = mv::AdaptHelpProject(text, folder.string(), output.string());
  for (const std::string& line : a.Dropped) std::cerr << "mirravane-chmc: dropped \"" << line << "\"\n";
  {
    std::ofstream out(adapted, std::ios::binary | std::ios::trunc);
    out << a.Text;
    // Closing flushes the buffer, so the test below also catches a write that fails only then.
    out.close();
    if (!out) {
      std::cerr << "mirravane-chmc: cannot write " << adapted << "\n";
      return 2;
    }
  }
  // A help file left from an earlier run would otherwise pass the signature check below.
  fs::remove(output, ec);
  if (::chdir(folder.c_str()) != 0) {
    std::cerr << "mirravane-chmc: cannot enter " << folder << ": " << std::strerror(errno) << "\n";
    return 2;
  }
  const std::string name = adapted.filename().string();
  // The array borrows name's buffer, so name must outlive the spawn.
  std::vector<char*> args = {const_cast<char*>("chmcmd"), const_cast<char*>(name.c_str()), nullptr};
  pid_t pid = 0;
  if (const int rc = posix_spawnp(&pid, "chmcmd", nullptr, nullptr, args.data(), environ); rc != 0) {
    std::cerr << "mirravane-chmc: cannot run chmcmd: " << std::strerror(rc) << "\n";
    return 2;
  }
  int status = 0;
  // A signal may interrupt the wait, which is then repeated.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::cerr << "mirravane-chmc: " << std::strerror(errno) << "\n";
      return 2;
    }
  }
  // Death by signal maps to 128 plus its number: signal 9 gives 137.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  std::ifstream chm(output, std::ios::binary);
  char magic[4] = {};
  const bool valid = chm.read(magic, 4) && std::memcmp(magic, "ITSF", 4) == 0;
  chm.close();
  if (code == 0 && valid) return 0;
  fs::remove(output, ec);
  std::cerr << "mirravane-chmc: chmcmd failed (exit code " << code << (valid ? "" : ", no compiled file") << ")\n";
  // Exit code 0 without a valid file becomes 1.
  return code == 0 ? 1 : code;
}
