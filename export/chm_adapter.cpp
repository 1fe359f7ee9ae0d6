/*
 * Rewrites the text of a help project so that it keeps only known settings and files found inside
 * its folder, and names the caller's output file. The text is read in one pass, line by line, with
 * the current section deciding how each line is judged. Accepted lines go to Text with CRLF
 * endings; other non-blank lines go to Dropped as trimmed, including a "Compiled file" setting
 * from the input.
 */
#include "export/chm_adapter.h"

#include <filesystem>

#include "foundation/ansi.h"

namespace mv {
namespace {

std::string trim(std::string_view s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// True when Relative names a regular file that lies inside Folder (after
// symbolic links are followed).
bool fileInside(const std::string& Folder, const std::string& Relative) {
  namespace fs = std::filesystem;
  if (Relative.empty() || Relative[0] == '/') return false;
  std::error_code ec;
  const fs::path root = fs::canonical(Folder, ec);
  if (ec) return false;
  // Canonical fails on a path that does not exist, so a missing file ends as false here, not as an
  // exception.
  const fs::path target = fs::canonical(root / Relative, ec);
  if (ec || !fs::is_regular_file(target, ec)) return false;
  // The added slash keeps a sibling out: with root /a/help, /a/help2/x.htm does not match
  // "/a/help/".
  const std::string r = root.string() + "/", t = target.string();
  return t.compare(0, r.size(), r) == 0;
}

}  // namespace

AdaptedHelpProject AdaptHelpProject(std::string_view Text, const std::string& Folder, const std::string& Output) {
  AdaptedHelpProject out;
  std::string section;
  size_t start = 0;
  while (start < Text.size()) {
    size_t end = Text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = Text.size();
    const std::string line = trim(Text.substr(start, end - start));
    start = end;
    // CRLF, a lone CR and a lone LF each end one line.
    if (start < Text.size() && Text[start] == '\r') ++start;
    if (start < Text.size() && Text[start] == '\n') ++start;
    if (line.empty()) continue;
    if (line.front() == '[') {
      // An unknown section is remembered too, so the lines under it are dropped with its header.
      section = asciiUpper(line);
      if (section == "[OPTIONS]") {
        out.Text += "[OPTIONS]\r\nCompiled file=" + Output + "\r\n";
      } else if (section == "[FILES]") {
        out.Text += "[FILES]\r\n";
      } else {
        out.Dropped.push_back(line);
      }
      continue;
    }
    if (section == "[OPTIONS]") {
      const size_t eq = line.find('=');
      // Without '=' the whole line is the key and the value is empty.
      const std::string key = asciiLower(trim(line.substr(0, eq == std::string::npos ? line.size() : eq)));
      const std::string value = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
      if (key == "default topic") {
        out.Text += "Default topic=" + slashes(value) + "\r\n";
      } else if (key == "contents file" && fileInside(Folder, slashes(value))) {
        out.Text += "Contents file=" + slashes(value) + "\r\n";
      } else if (key == "compatibility" || key == "title" || key == "full-text search" || key == "language") {
        out.Text += line + "\r\n";
      } else {
        out.Dropped.push_back(line);
      }
    } else if (section == "[FILES]" && fileInside(Folder, slashes(line))) {
      out.Text += slashes(line) + "\r\n";
    } else {
      out.Dropped.push_back(line);
    }
  }
  // Input without an options section still gets the output name, placed ahead of any [FILES]
  // block.
  if (out.Text.find("[OPTIONS]") == std::string::npos)
    out.Text = "[OPTIONS]\r\nCompiled file=" + Output + "\r\n" + out.Text;
  return out;
}

}  // namespace mv
