#pragma once
// Checks an archive with the usual outside readers: Info-ZIP's unzip, 7-Zip and
// Python's zipfile.

#include <cstdlib>
#include <string>

namespace mv::test {

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline int runQuiet(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline bool unzipTests(const std::string& zip, const std::string& password = "") {
  return runQuiet("unzip -tq " + (password.empty() ? "" : "-P " + shellQuote(password) + " ") +
                  shellQuote(zip)) == 0;
}

inline bool sevenZipTests(const std::string& zip, const std::string& password = "") {
  return runQuiet("7z t -p" + shellQuote(password) + " " + shellQuote(zip)) == 0;
}

// Python's zipfile reads every entry and finds exactly the files below folder with
// the same bytes (folder empty: only reads and counts; count -1: any number).
inline bool pythonMatches(const std::string& zip, const std::string& folder,
                          const std::string& password = "", long count = -1) {
  static const char* script = R"PY(
import os, sys, zipfile
path, folder, pwd, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
with zipfile.ZipFile(path) as z:
    if not pwd and z.testzip() is not None: sys.exit(3)
    names = [i.filename for i in z.infolist()]
    if count >= 0 and len(names) != count: sys.exit(4)
    if folder:
        want = set()
        for root, dirs, files in os.walk(folder):
            for f in files:
                want.add(os.path.relpath(os.path.join(root, f), folder))
        if set(names) != want: sys.exit(5)
        for n in names:
            data = z.read(n, pwd=os.fsencode(pwd) if pwd else None)
            with open(os.path.join(folder, n), 'rb') as f:
                if f.read() != data: sys.exit(6)
    elif pwd:
        for n in names: z.read(n, pwd=os.fsencode(pwd))
)PY";
  return runQuiet("python3 -c " + shellQuote(script) + " " + shellQuote(zip) + " " +
                  shellQuote(folder) + " " + shellQuote(password) + " " +
                  std::to_string(count)) == 0;
}

}  // namespace mv::test
