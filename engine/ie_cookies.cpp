/*
 * Reads a whole cookie file into memory, cuts it into lines and walks the records that end in a
 * line "*", passing matching cookies to the sink. Helpers report failure by throwing, and
 * ImportIECookies turns that into false. Reading is finished before the first cookie is added, so
 * a file that cannot be read adds nothing.
 */
#include "engine/ie_cookies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "foundation/ansi.h"
#include "foundation/exception.h"

namespace {

// The whole file; raises when it cannot be read or exceeds the cap.
std::string readCookieFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Exception("Cannot open the cookie file");
  // Closes the descriptor on each way out, the throws below included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Opening a directory for reading succeeds on POSIX systems, so it has to be turned away here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw Exception("Not a cookie file");
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception("Cannot read the cookie file");
    }
    if (n == 0) break;
    // Tested before appending, so memory stays within the cap; a file of exactly 1048576 bytes is
    // still accepted.
    if (static_cast<long long>(bytes.size()) + n > mv::kMaxCookieFileSize)
      throw Exception("The cookie file is too large");
    bytes.append(buffer, size_t(n));
  }
  return bytes;
}

// Lines ended by CR LF, LF or CR.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text, start, i - start);
    // Skips the LF of a CR LF pair, which would otherwise add an empty line and shift the fields
    // of the record.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text, start);
  return lines;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && mv::sameTextAscii(s.substr(0, prefix.size()), prefix);
}

}  // namespace

bool ImportIECookies(const std::string& FileName, CookieSink& Sink, const std::string& Host) {
  try {
    const std::vector<std::string> lines = splitLines(readCookieFile(FileName));
    size_t front = 0;  // lines before it are dropped
    for (;;) {
      size_t star = front;
      while (star < lines.size() && lines[star] != "*") ++star;
      // Ends at a missing "*", an empty record, or three or fewer lines left; cookies added so far
      // stay.
      if (star == lines.size() || star == front || lines.size() - front <= 3) break;
      // A record shorter than name, value and host line is passed over.
      if (star - front >= 3) {
        const std::string& hostLine = lines[front + 2];
        if (!hostLine.empty() && startsWithNoCase(hostLine, Host)) {
          const std::string hostAndPath = hostLine.substr(0, hostLine.size() - 1);
          const size_t slash = hostAndPath.find('/');
          const std::string host = hostAndPath.substr(0, slash);
          const std::string path = slash == std::string::npos ? "/" : hostAndPath.substr(slash);
          if (!host.empty()) Sink.AddCookie(lines[front] + "=" + lines[front + 1], host, path);
        }
      }
      front = star + 1;
    }
    return true;
  } catch (...) {
    return false;
  }
}
