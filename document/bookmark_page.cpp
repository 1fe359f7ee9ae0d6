// The bookmark page of the exports: a page whose script builds a folding tree of
// the bookmarks, or an HTML Help sitemap.

#include <cstdio>
#include <unordered_map>

#include "document/nimb_bookmarks.h"
#include "engine/nimb_download.h"
#include "foundation/html_escape.h"
#include "resources/data/program_resources.h"

namespace mv {
namespace {

// The check in WriteBookmarkPage spells the same resource as "HTM" and "nimbbookmarks", so both
// places must change together.
constexpr const char* kTemplateFile = "nimbbookmarks.htm";

// Text inside a double-quoted script string: the bytes that could end the
// string or the script element, or start a markup, as "\xHH".
std::string scriptString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // The unsigned byte matters: UTF-8 bytes from 0x80 up pass unchanged instead of counting as
    // negative and below 0x20. A quote inside a"b comes out as a\x22b.
    if (c < 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&' || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

// A bookmark's link: an offline one points at the exported file when the export
// holds it, else at its site URL.
std::string bookmarkLink(const TNimbBookmarkNode& node, const TBookmarkPageExport& exp) {
  // A URL shorter than the prefix compares as different too, so the substr() below always has a
  // full prefix to cut.
  if (node.URL.compare(0, kOfflinePrefix.size(), kOfflinePrefix) != 0) return node.URL;
  const std::string site = node.URL.substr(kOfflinePrefix.size());
  // LocalName may be unset, and it may return no name for a file outside the export; both cases
  // fall through to the site URL.
  if (exp.LocalName) {
    if (std::optional<std::string> local = exp.LocalName(site)) return *local;
  }
  return site;
}

// The script's string literal halves the four backslashes, so a\b is written as a\\\\b and the
// script holds a\\b, still escaped for one more reading.
std::string scriptLink(const std::string& link) {
  // Each backslash written as four, then the rest made safe in the string: the
  // backslashes themselves are left as they are.
  std::string out;
  for (char c : link) {
    if (c == '\\')
      out += "\\\\\\\\";
    else
      out += scriptString(std::string_view(&c, 1));
  }
  return out;
}

// Appends to lines and accepts CR, LF or CRLF as one break. Blank lines are kept, but a break at
// the very end adds no empty line: "a\r\n\r\nb\n" gives "a", "" and "b".
void splitLines(const std::string& text, std::vector<std::string>& lines) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
}

// Recursion puts a folder's children before its closing tag, so the list nesting mirrors the tree.
// A folder gets no "Local" entry, since it has no page to open.
void sitemapNode(const TNimbBookmarkNode& node, const TBookmarkPageExport& exp, std::vector<std::string>& lines) {
  const std::string nameLine = "<param name=\"Name\" value=\"" + escapeHtmlText(node.Name) + "\">";
  if (node.IsFolder) {
    lines.push_back("<UL>");
    lines.push_back("<LI> <OBJECT type=\"text/sitemap\">");
    lines.push_back(nameLine);
    lines.push_back("</OBJECT>");
    for (const auto& child : node.Children) sitemapNode(*child, exp, lines);
    lines.push_back("</UL>");
  } else {
    lines.push_back("<UL>");
    lines.push_back("<LI><OBJECT type=\"text/sitemap\">");
    lines.push_back(nameLine);
    lines.push_back("<param name=\"Local\" value=\"" + escapeHtmlText(bookmarkLink(node, exp)) + "\">");
    lines.push_back("</OBJECT>");
    lines.push_back("</UL>");
  }
}

}  // namespace

void TNimbBookmarks::WriteBookmarkPage(std::vector<std::string>& Lines, const TBookmarkPageExport& Export,
                                       bool ScriptMode) const {
  // Built apart and appended only at the end, so a missing template throws with Lines untouched.
  std::vector<std::string> page = {
      "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">",
      "<HTML>",
      "<HEAD>",
      "<meta name=\"GENERATOR\" content=\"Corbelwright Mirravane\">",
  };
  // The sitemap is complete without the template, so this branch returns before the resource is
  // looked up.
  if (!ScriptMode) {
    page.push_back("<!-- Sitemap 1.0 -->");
    page.push_back("</HEAD><BODY>");
    page.push_back("<OBJECT type=\"text/site properties\">");
    page.push_back("</OBJECT>");
    for (const auto& child : root_->Children) sitemapNode(*child, Export, page);
    page.push_back("</UL>");
    page.push_back("</BODY></HTML>");
    Lines.insert(Lines.end(), page.begin(), page.end());
    return;
  }

  std::string templateText;
  const ResourceModule& module = Resources ? *Resources : ProgramResources();
  if (!module.find("HTM", "nimbbookmarks")) throw Exception(std::string("Resource ") + kTemplateFile + " not found");
  LoadResourceToStream(module, kTemplateFile, templateText);

  // Without a NimbDownload the project name is empty and the page is still written.
  const std::string projectName = NimbDownload ? NimbDownload->Settings().General.ProjectName() : std::string();
  page.push_back("<TITLE>" + escapeHtmlText(projectName) + " Bookrmarks</TITLE>");
  page.push_back("<script type=\"text/javascript\">");
  if (Export.NumberedImages) {
    page.push_back("var imgBook      = '/995'");
    page.push_back("var imgBookOpen  = '/994'");
    page.push_back("var imgPlus      = '/998'");
    page.push_back("var imgMinus     = '/996'");
    page.push_back("var imgPage      = '/997'");
  } else {
    page.push_back("var imgBook      = 'book.gif'");
    page.push_back("var imgBookOpen  = 'bookopen.gif'");
    page.push_back("var imgPlus      = 'plus.gif'");
    page.push_back("var imgMinus     = 'minus.gif'");
    page.push_back("var imgPage      = 'page.gif'");
  }
  page.push_back("function construct() {");
  const std::vector<TNimbBookmarkNode*> nodes = AllNodes();
  std::unordered_map<const TNimbBookmarkNode*, size_t> index;
  // Filled completely before any item is written, so a child finds its parent's number whatever
  // order AllNodes() uses.
  for (size_t i = 0; i < nodes.size(); ++i) index[nodes[i]] = i;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const TNimbBookmarkNode& n = *nodes[i];
    // Top-level nodes go into "parentdiv", others into the container numbered after their parent:
    // children of the folder added as item 3 name "div_sub_3".
    const std::string container =
        n.Parent == root_.get() ? std::string("parentdiv") : "div_sub_" + std::to_string(index[n.Parent]);
    const std::string link = n.IsFolder ? std::string("none") : scriptLink(bookmarkLink(n, Export));
    page.push_back("addItem(" + std::to_string(i) + ", \"" + container + "\", \"" + scriptString(n.Name) + "\", \"" +
                   link + "\");");
  }
  // construct() is still open here, so the template text has to carry on from inside that
  // function.
  splitLines(templateText, page);
  Lines.insert(Lines.end(), page.begin(), page.end());
}

}  // namespace mv
