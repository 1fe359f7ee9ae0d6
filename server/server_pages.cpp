#include "server/server_pages.h"

#include "document/quick_doc_reader.h"
#include "engine/program_pages.h"
#include "foundation/ansi.h"

namespace mv {

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool linkable(std::string_view URL) {
  const std::string upper = asciiUpper(URL.substr(0, 8));
  const std::string_view u(upper);
  return u.starts_with("HTTP://") || u.starts_with("HTTPS://") || u.starts_with("FTP://");
}

}  // namespace

std::string requestedURL(std::string_view Target) {
  if (Target.starts_with('/')) Target.remove_prefix(1);
  std::string url;
  url.reserve(Target.size());
  for (std::size_t i = 0; i < Target.size(); ++i) {
    char c = Target[i];
    if (i + 1 < Target.size() && static_cast<unsigned char>(c) <= 0x20) c = ' ';
    if (c == ' ' && !url.empty() && url.back() == ' ') continue;
    url += c;
  }
  if (url.starts_with(' ')) url.erase(0, 1);
  if (url.ends_with(' ')) url.pop_back();
  return url;
}

std::string baseURLForPort(int Port) {
  if (Port == 80) return "http://127.0.0.1/";
  return "http://127.0.0.1:" + std::to_string(Port) + "/";
}

std::string markupSafeURL(std::string_view URL) {
  std::string out;
  out.reserve(URL.size());
  for (char c : URL) {
    switch (c) {
      case ' ': out += "%20"; break;
      case '"': out += "%22"; break;
      case '<': out += "%3C"; break;
      case '>': out += "%3E"; break;
      default: out += c;
    }
  }
  return out;
}

std::string offlinePage(std::string_view URL) {
  std::string page;
  page.reserve(2600 + URL.size() * 2);
  auto line = [&page](std::string_view text) {
    page += text;
    page += kCrLf;
  };
  line("<MIRRAVANE DOCUMENT CONTENT>");
  line("<html>");
  line("<head>");
  line("<meta NAME=\"GENERATOR\" Content=\"Mirravane\">");
  line("<title>Page not available offline</title>");
  appendProgramPageStyle(page);
  appendProgramPageBoxStart(page, "Document not found");
  line("             This page is not available offline. It might have not been downloaded or it was removed "
       "by a user.");
  line("             Possible reasons for not being downloaded: URL was excluded due to Project settings, "
       "document was ");
  line("      not available online during Project download or the download was stopped before being "
       "completed.");
  std::string link = "      &nbsp;<br><br><A";
  if (linkable(URL)) {
    link += " href=\"";
    link += EscapeHtmlText(std::string(URL));
    link += '"';
  }
  link += ">Click here</A> to&nbsp; to go online";
  line(link);
  appendProgramPageBoxEnd(page);
  return page;
}

}  // namespace mv
