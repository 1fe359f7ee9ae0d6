/*
 * Generates synthetic HTML pages in several languages until a byte target is reached, for use as
 * parser input. makeHtmlCorpus() seeds one Rng, picks a language and charset per page and hands
 * both to a PageBuilder, which appends markup to a single string from doctype to closing tag. Each
 * page is built in UTF-8 first, and utf8ToWindows1251() then converts those that declare
 * windows-1251. As the one Rng runs through everything, a draw added, dropped or moved changes the
 * rest of that page and the pages after it.
 */
#include "bench/html_corpus.h"

#include <array>
#include <cctype>
#include <stdexcept>
#include <string_view>

namespace mv::bench {
namespace {

// splitmix64: small, fast and the same everywhere (the standard distributions are not).
class Rng {
public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The unsigned addition wraps by design; the step is odd, so the state passes through all 2^64
    // values before it repeats.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // lo .. hi
  int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::size_t>(hi - lo + 1))); }
  // True for p of the 100 equally treated results 0 to 99: percent(0) never holds, percent(100)
  // always does. Even those two calls use up a draw.
  bool percent(int p) { return below(100) < static_cast<std::size_t>(p); }
  template <class Seq>
  auto pick(const Seq& seq) -> decltype(seq[0]) {
    // seq must not be empty, since below(0) would divide by zero. The result is what seq[0]
    // yields, for a const array or vector a reference into seq itself.
    return seq[below(seq.size())];
  }

private:
  std::uint64_t state_;
};

using Words = std::vector<std::string_view>;

// The code serves three ends: lookup key in language(), value of the page's lang attribute, and
// last part of the host name in url(). The words hold no quotes, backslashes, "<" or "&", and the
// writers below count on that because they escape nothing.
struct Language {
  const char* code;
  bool spaces;  // words separated by spaces
  const char* stop;  // end of a sentence
  Words words;
};

// Built on the first call and kept until the program ends, so the references that language()
// returns and PageBuilder stores stay valid. The "ru" words also go through utf8ToWindows1251(),
// so a new one may use only characters that function maps.
const std::vector<Language>& languages() {
  static const std::vector<Language> all = {
      {"en", true, ".",
       {"the", "of", "and", "to", "in", "is", "that", "for", "it", "with", "as", "was", "on", "are", "by",
        "this", "from", "at", "or", "have", "an", "they", "which", "one", "you", "were", "all", "there",
        "city", "council", "report", "market", "company", "people", "government", "new", "week", "data",
        "research", "school", "service", "weather", "travel", "support", "community", "project", "update",
        "software", "release", "history", "museum", "library", "football", "season", "price", "energy"}},
      {"de", true, ".",
       {"und", "der", "die", "das", "für", "über", "mit", "auf", "nicht", "ist", "ein", "eine", "Straße",
        "Größe", "schön", "Müller", "Bücher", "Universität", "Wirtschaft", "Regierung", "Zeitung", "heute",
        "Jahr", "Stadt", "Verkehr", "Nachrichten", "Öffentlichkeit", "Geschäft", "Prüfung", "Rücksicht",
        "Bürger", "Gemeinde", "Wetter", "Fußball", "Verein", "Schüler", "während", "größer", "Lösung"}},
      {"fr", true, ".",
       {"le", "la", "les", "des", "et", "à", "été", "très", "français", "société", "économie",
        "gouvernement", "année", "ville", "première", "où", "ça", "garçon", "déjà", "après", "élève",
        "théâtre", "forêt", "cœur", "pour", "dans", "avec", "une", "est", "sur", "région", "écoles",
        "santé", "marché", "entreprise", "données", "prochaine", "musée", "intérêt"}},
      {"ru", true, ".",
       {"и", "в", "не", "на", "что", "с", "по", "для", "это", "как", "город", "Москва", "новости",
        "экономика", "правительство", "года", "сегодня", "компания", "рынок", "развитие", "объём", "ещё",
        "всё", "жёлтый", "информация", "пользователь", "страница", "поиск", "погода", "культура",
        "образование", "области", "района", "жители", "школа", "цены", "проект", "история", "футбол"}},
      {"vi", true, ".",
       {"người", "được", "những", "của", "trong", "không", "này", "với", "cho", "các", "một", "thành",
        "phố", "Việt", "Nam", "tiếng", "học", "sinh", "đường", "nước", "năm", "ngày", "thông", "tin",
        "kinh", "tế", "xã", "hội", "văn", "hóa", "chính", "phủ", "dự", "án", "Hà", "Nội", "thị", "trường"}},
      {"zh", false, "。",
       {"中国", "北京", "经济", "发展", "新闻", "网站", "我们", "公司", "市场", "技术", "服务", "用户",
        "信息", "政府", "城市", "文化", "教育", "学生", "今天", "问题", "研究", "国际", "合作", "产品",
        "的", "是", "在", "了", "和", "有"}},
      {"ja", false, "。",
       {"日本", "東京", "ニュース", "です", "ます", "について", "会社", "情報", "サービス", "利用",
        "こちら", "お問い合わせ", "新しい", "技術", "世界", "経済", "の", "は", "を", "に", "が",
        "ページ", "検索", "天気"}},
      {"el", true, ".",
       {"Αθήνα", "ελληνικά", "είναι", "και", "του", "της", "στην", "για", "με", "από", "οικονομία",
        "κυβέρνηση", "πόλη", "ειδήσεις", "σήμερα", "εταιρεία", "αγορά", "σχολείο", "καιρός", "ιστορία"}},
  };
  return all;
}

// Compares the text of the codes, not pointers. An unknown code throws, so each entry of the mix
// in makeHtmlCorpus() needs a table entry.
const Language& language(std::string_view code) {
  for (const Language& l : languages()) {
    if (code == l.code) return l;
  }
  throw std::logic_error("unknown corpus language");
}

// Character references as pages write them: named, numeric, a few without ";".
constexpr std::array<std::string_view, 26> kReferences = {
    "&amp;",   "&lt;",     "&gt;",     "&quot;",   "&nbsp;",   "&copy;",   "&mdash;",
    "&ndash;", "&hellip;", "&laquo;",  "&raquo;",  "&eacute;", "&uuml;",   "&euro;",
    "&#8212;", "&#x201C;", "&#x201D;", "&#169;",   "&#39;",    "&nbsp",    "&trade;",
    "&times;", "&rsquo;",  "&#X2019;", "&middot;", "&reg;"};

// Characters that user comments add on UTF-8 pages (outside the BMP too).
constexpr std::array<std::string_view, 8> kEmoji = {"😀", "👍", "🎉", "❤️", "🙂", "🚀", "—", "“ok”"};

// Writes one page for one language. Three choices hold for the whole page: cp1251_ limits the
// characters used, legacy_ selects HTML 4 style markup and looser habits, crlf_ sets the line ends
// between pieces.
class PageBuilder {
public:
  // A windows-1251 page is legacy in 70 of 100 cases, a UTF-8 page in 25. Members are initialised
  // in the order of their declaration, so legacy_ takes its draw before crlf_; swapping the
  // declarations would swap the draws.
  PageBuilder(Rng& rng, const Language& lang, bool cp1251)
      : rng_(rng), lang_(lang), cp1251_(cp1251), legacy_(cp1251 ? rng.percent(70) : rng.percent(25)),
        crlf_(rng.percent(30)) {}

  // Good for one call per builder, because the finished text is moved out of out_.
  std::string build() {
    doctype();
    open("html", {{"lang", lang_.code}});
    nl();
    head();
    body();
    close("html");
    nl();
    return std::move(out_);
  }

private:
  struct Attr {
    std::string_view name;
    std::string value;
  };

  // ---- low-level writing ----
  void nl() { out_ += crlf_ ? "\r\n" : "\n"; }
  void raw(std::string_view s) { out_ += s; }
  // Upper case needs both a legacy page and the current upperNames_. The cast to unsigned char
  // matters because toupper() is undefined for negative values other than EOF.
  void name(std::string_view n) {
    if (legacy_ && upperNames_) {
      for (char c : n) out_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      out_ += n;
    }
  }
  void attr(std::string_view n, const std::string& value) {
    out_ += ' ';
    name(n);
    // Only an empty value takes this draw. When it fails, the value is not plain either, so the
    // attribute ends up with an empty pair of quotes, as in checked="".
    if (value.empty() && rng_.percent(50)) return;  // a bare name: checked, selected
    out_ += '=';
    // Plain means legal without quotes in HTML. "page-7/" is plain, "text/html; charset=utf-8" is
    // not, because of the space and the "=". An unquoted "page-7/" at the end of a start tag gives
    // "/>" where the slash belongs to the value.
    const bool plain = !value.empty() && value.find_first_of(" \t\n\"'=<>`") == std::string::npos;
    // Nothing is escaped here, so a value must not hold both kinds of quote. One with a double
    // quote, like data-config in form(), goes into apostrophes; one with an apostrophe, like the
    // onclick in footer(), goes into double quotes; with neither, a draw decides.
    const bool hasQuote = value.find('"') != std::string::npos;
    const bool hasApos = value.find('\'') != std::string::npos;
    // Percentage of plain values written without quotes.
    const int unquoted = legacy_ ? 55 : 8;
    if (plain && rng_.percent(unquoted)) {
      out_ += value;
    } else if (hasQuote || (!hasApos && rng_.percent(legacy_ ? 25 : 15))) {
      out_ += '\'';
      out_ += value;
      out_ += '\'';
    } else {
      out_ += '"';
      out_ += value;
      out_ += '"';
    }
  }
  // Draws the letter case anew for each start tag, and its attribute names share it. The draw is
  // made on modern pages too, where name() ignores it.
  void open(std::string_view tag, const std::vector<Attr>& attrs = {}) {
    upperNames_ = rng_.percent(75);
    out_ += '<';
    name(tag);
    for (const Attr& a : attrs) attr(a.name, a.value);
    out_ += '>';
  }
  // For elements without an end tag. The " />" form appears only on modern pages, in about half
  // the cases; its leading space keeps the slash out of an unquoted value before it.
  void openEmpty(std::string_view tag, const std::vector<Attr>& attrs) {
    upperNames_ = rng_.percent(75);
    out_ += '<';
    name(tag);
    for (const Attr& a : attrs) attr(a.name, a.value);
    out_ += legacy_ ? ">" : (rng_.percent(50) ? " />" : ">");
  }
  // Takes no draw of its own: the case is that of the last tag opened, not of the matching one. On
  // a legacy page "<UL>" followed by "<li>" is therefore closed by "</ul>".
  void close(std::string_view tag) {
    out_ += "</";
    name(tag);
    out_ += '>';
  }
  // inner goes in unescaped and may contain markup. It is complete before open() runs, so the
  // draws for the content come before the draws for the tag around it.
  void element(std::string_view tag, const std::vector<Attr>& attrs, const std::string& inner) {
    open(tag, attrs);
    out_ += inner;
    close(tag);
  }
  // The text must not contain "-->", which would end the comment early; a lone "--" is fine and
  // article() uses it.
  void comment(std::string_view text) {
    out_ += "<!-- ";
    out_ += text;
    out_ += " -->";
  }

  // ---- content ----
  std::string number(int lo, int hi) { return std::to_string(rng_.between(lo, hi)); }
  std::string word() { return std::string(rng_.pick(lang_.words)); }
  std::string slug() {
    static constexpr std::array<std::string_view, 12> parts = {"news",  "article", "item",  "page", "view",
                                                               "story", "section", "topic", "post", "doc",
                                                               "list",  "archive"};
    return std::string(rng_.pick(parts)) + "-" + number(1, 99999);
  }
  std::string url() {
    std::string u;
    // Five equally likely shapes. Case 1 writes its ampersand as "&amp;" and case 3 leaves it
    // bare, so attribute values contain both spellings.
    switch (rng_.below(5)) {
      case 0: u = "https://www.example." + std::string(lang_.code) + "/" + slug() + ".html"; break;
      case 1: u = "/" + slug() + "/index.php?id=" + number(1, 9999) + "&amp;lang=" + lang_.code; break;
      case 2: u = "../" + slug() + ".htm"; break;
      case 3: u = "/search?q=" + number(1, 500) + "&page=" + number(1, 30) + "#results"; break;
      default: u = slug() + "/"; break;
    }
    return u;
  }
  std::string words(int lo, int hi) {
    std::string s;
    const int n = rng_.between(lo, hi);
    for (int i = 0; i < n; ++i) {
      // Chinese and Japanese words run together without a separator, so three words there make one
      // unbroken run of text.
      if (i > 0 && lang_.spaces) s += ' ';
      s += word();
    }
    return s;
  }
  std::string reference() { return std::string(rng_.pick(kReferences)); }

  // A sentence with inline markup, references and now and then a bare "&" or "<".
  std::string sentence() {
    std::string s;
    const int n = rng_.between(5, 18);
    for (int i = 0; i < n; ++i) {
      if (i > 0 && lang_.spaces) s += ' ';
      // One draw in 0 to 99 sets the kind of each item, and the limits below are cumulative: 0-3
      // link, 4-6 bold, 7-8 emphasis, 9-10 span, 11-15 reference, 16 a bare "&" or "<". Of the
      // rest, 17 and 18 depend on the charset, and 19 up is a plain word.
      const std::size_t r = rng_.below(100);
      if (r < 4) {
        // Inline tags are put together as text instead of through open(), since the sentence is
        // returned as a string, often before the tag around it is written. They leave upperNames_
        // alone.
        s += "<a href=\"" + url() + "\">" + words(1, 3) + "</a>";
      } else if (r < 7) {
        s += (legacy_ ? "<B>" : "<strong>") + words(1, 2) + (legacy_ ? "</B>" : "</strong>");
      } else if (r < 9) {
        s += "<em>" + word() + "</em>";
      } else if (r < 11) {
        s += "<span class=\"hl-" + number(1, 9) + "\">" + word() + "</span>";
      } else if (r < 16) {
        s += reference();
      } else if (r < 17) {
        s += rng_.percent(50) ? "R&D" : "a < b";
      } else if (r < 18 && !cp1251_) {
        // Only for r = 17 on UTF-8 pages; these characters would make utf8ToWindows1251() throw.
        s += rng_.pick(kEmoji);
      } else if (r < 19 && cp1251_) {
        // On a windows-1251 page r = 17 falls through to here as well, so these signs get two of
        // 100 draws. On a UTF-8 page r = 18 ends up as a plain word.
        s += rng_.percent(50) ? "«" + word() + "»" : "№ " + number(1, 300);
      } else {
        s += word();
      }
    }
    s += lang_.stop;
    return s;
  }
  std::string paragraphText() {
    std::string s;
    const int n = rng_.between(2, 6);
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += ' ';
      s += sentence();
    }
    return s;
  }

  // ---- sections ----
  void doctype() {
    if (legacy_) {
      raw("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
          "\"http://www.w3.org/TR/html4/loose.dtd\">");
    } else {
      raw("<!DOCTYPE html>");
    }
    nl();
  }

  void head() {
    open("head");
    nl();
    // The text is still UTF-8 at this point. The windows-1251 label becomes true only when
    // makeHtmlCorpus() converts the finished page.
    const std::string charset = cp1251_ ? "windows-1251" : "utf-8";
    if (!legacy_ && rng_.percent(70)) {
      openEmpty("meta", {{"charset", charset}});
    } else {
      openEmpty("meta", {{"http-equiv", "Content-Type"}, {"content", "text/html; charset=" + charset}});
    }
    nl();
    element("title", {}, words(3, 9) + " " + reference() + " " + words(1, 3));
    nl();
    openEmpty("meta", {{"name", "description"}, {"content", words(8, 20)}});
    nl();
    openEmpty("meta", {{"name", "keywords"}, {"content", words(3, 8)}});
    nl();
    if (!legacy_) {
      openEmpty("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}});
      nl();
    }
    openEmpty("link", {{"rel", "stylesheet"}, {"href", "/css/site-" + number(1, 40) + ".css?v=" + number(100, 999)},
                       {"type", "text/css"}});
    nl();
    style();
    if (rng_.percent(40)) {
      // To a parser without support for conditional comments this is one comment, and the script
      // tag inside it is just comment text.
      raw("<!--[if lt IE 9]><script src=\"/js/html5shiv.js\"></script><![endif]-->");
      nl();
    }
    script(rng_.between(1, 3));
    if (!legacy_ && rng_.percent(50)) jsonLd();
    close("head");
    nl();
  }

  void style() {
    open("style", {{"type", "text/css"}});
    nl();
    const int rules = rng_.between(8, 40);
    for (int i = 0; i < rules; ++i) {
      // Cases 0 to 2 get one draw in six each, ordinary rules the other three.
      switch (rng_.below(6)) {
        case 0: raw("/* " + words(2, 6) + " */"); break;
        case 1:
          raw("@media (max-width: " + number(320, 1200) + "px) { .col-" + number(1, 12) +
              " { width: 100%; float: none; } }");
          break;
        // The page receives the CSS escape \201C, not the quotation mark itself.
        case 2: raw(".quote-" + number(1, 9) + ":before { content: \"\\201C\"; color: #" + hex6() + "; }"); break;
        default:
          raw("." + slug() + " a:hover, #nav > li." + slug() + " { color: #" + hex6() + "; background: url(\"/img/bg-" +
              number(1, 50) + ".png\") no-repeat 0 0; font: " + number(10, 18) +
              "px/1.4 \"Helvetica Neue\", Arial, sans-serif; margin: 0 " + number(0, 20) + "px; }");
          break;
      }
      nl();
    }
    close("style");
    nl();
  }
  std::string hex6() {
    // The array also holds the terminating zero, so the draw is limited to 16 and not to the array
    // size.
    static constexpr char digits[] = "0123456789abcdef";
    std::string h;
    for (int i = 0; i < 6; ++i) h += digits[rng_.below(16)];
    return h;
  }

  // With blocks = 0 nothing is written, which body() makes use of.
  void script(int blocks) {
    for (int b = 0; b < blocks; ++b) {
      const bool old = legacy_ && rng_.percent(60);
      if (old) {
        open("script", {{"language", "JavaScript"}, {"type", "text/javascript"}});
        // Old pages hid scripts from browsers without script support by wrapping them in an HTML
        // comment. Script engines skip the opening line, and the "//" written before the closing
        // "-->" below turns that into a script comment.
        raw("<!--");
      } else {
        open("script", rng_.percent(50) ? std::vector<Attr>{} : std::vector<Attr>{{"type", "text/javascript"}});
      }
      nl();
      const int lines = rng_.between(4, 30);
      for (int i = 0; i < lines; ++i) {
        scriptLine();
        nl();
      }
      if (old) raw("//-->");
      close("script");
      nl();
    }
  }
  // Lines contain "<", ">", tags and references on purpose: in script content they are plain text.
  // No line may contain "</script", which would end the element early.
  void scriptLine() {
    // Drawn for every line though only case 0 uses it; moving it into that case would shift all
    // later draws.
    const std::string id = "el" + number(1, 999);
    switch (rng_.below(9)) {
      case 0: raw("var " + id + " = document.getElementById('" + slug() + "');"); break;
      case 1:
        raw("for (var i = 0; i < items.length && i <= " + number(1, 99) + "; i++) { if (items[i] > max) max = items[i]; }");
        break;
      case 2:
        raw("document.write('<div class=\"ad\"><a href=\"" + url() + "\">" + word() + "<\\/a><\\/div>');");
        break;
      // Unlike the case above, "</p>" stands here unescaped. Only the end tag of the script itself
      // ends its content, so a parser has to read past this one.
      case 3: raw("var html = \"<p>\" + name + \"</p>\"; // " + words(2, 5)); break;
      case 4: raw("if (a < b && c > d) { return \"" + words(2, 4) + "\"; }"); break;
      case 5: raw("var re = /<\\/?[a-z]+[^>]*>/gi, s = '&amp;' + '&lt;';"); break;
      case 6: raw("_gaq.push(['_setAccount', 'UA-" + number(10000, 99999) + "-1'], ['_trackPageview']);"); break;
      case 7:
        raw("function toggle" + number(1, 99) + "(id) { var e = document.getElementById(id); e.style.display = "
            "e.style.display == 'none' ? 'block' : 'none'; }");
        break;
      default: raw("/* " + words(3, 8) + " */"); break;
    }
  }
  void jsonLd() {
    open("script", {{"type", "application/ld+json"}});
    // The words go in without JSON escaping, which works because they hold no quotes or
    // backslashes. Month and day start at 10, so they need no zero padding, and the day stops at
    // 28, so it exists in each month.
    raw("{\"@context\": \"https://schema.org\", \"@type\": \"NewsArticle\", \"headline\": \"" + words(4, 10) +
        "\", \"datePublished\": \"2026-" + number(10, 12) + "-" + number(10, 28) + "\"}");
    close("script");
    nl();
  }

  void body() {
    open("body", legacy_ ? std::vector<Attr>{{"bgcolor", "#FFFFFF"}, {"text", "#000000"}, {"link", "#0000CC"}}
                         : std::vector<Attr>{{"class", "page " + slug()}});
    nl();
    // Legacy pages are laid out as a table of one row: navigation in the first cell, everything up
    // to the footer in the second. The three legacy_ blocks in this method belong together and
    // must open and close the same elements.
    if (legacy_) {
      open("table", {{"width", "100%"}, {"border", "0"}, {"cellpadding", "2"}, {"cellspacing", "0"}});
      open("tr");
      open("td", {{"valign", "top"}, {"width", "180"}});
      nl();
    }
    navigation();
    if (legacy_) {
      close("td");
      open("td", {{"valign", "top"}});
      nl();
    }
    article();
    if (rng_.percent(60)) dataTable();
    if (rng_.percent(50)) form();
    if (!cp1251_ && rng_.percent(50)) userComments();
    if (legacy_) {
      close("td");
      close("tr");
      close("table");
      nl();
    }
    footer();
    script(rng_.between(0, 2));
    close("body");
    nl();
  }

  void navigation() {
    comment("navigation");
    nl();
    open(legacy_ ? "div" : "nav", {{"id", "nav"}, {"class", "menu"}});
    open("ul");
    nl();
    const int n = rng_.between(5, 16);
    for (int i = 0; i < n; ++i) {
      open("li", {{"class", i == 0 ? "first active" : "item"}});
      element("a", {{"href", url()}, {"title", words(1, 3)}}, words(1, 3));
      // HTML lets "</li>" be left out, so about half of the items stay open until the next item or
      // the end of the list.
      if (rng_.percent(50)) close("li");
      nl();
    }
    close("ul");
    close(legacy_ ? "div" : "nav");
    nl();
    open("div", {{"class", "breadcrumbs"}});
    for (int i = 0; i < 3; ++i) {
      element("a", {{"href", url()}}, words(1, 2));
      // Follows the third link too, because the last crumb comes after the loop as text without a
      // link.
      raw(" &raquo; ");
    }
    raw(words(1, 3));
    close("div");
    nl();
  }

  void article() {
    open(legacy_ ? "div" : "article", {{"class", "content"}, {"id", "main"}});
    nl();
    element("h1", {}, words(3, 10));
    nl();
    element("p", {{"class", "byline"}}, words(1, 3) + " &middot; " + number(1, 28) + "." + number(10, 12) + ".2026");
    nl();
    const int paragraphs = rng_.between(6, 60);
    for (int i = 0; i < paragraphs; ++i) {
      // Shares out of 100: heading 8, image 6, list 6, quotation 3, comment 4, and paragraph the
      // remaining 73.
      const std::size_t r = rng_.below(100);
      if (r < 8) {
        // The id uses the position among all blocks, so it is unique within the article but has
        // gaps: a heading that is the seventh block gets "s6".
        element("h2", {{"id", "s" + std::to_string(i)}}, words(2, 6));
      } else if (r < 14) {
        openEmpty("img", {{"src", "/images/" + slug() + ".jpg"},
                          {"alt", words(2, 6)},
                          {"width", number(100, 800)},
                          {"height", number(80, 600)}});
      } else if (r < 20) {
        list();
      } else if (r < 23) {
        element("blockquote", {{"cite", url()}}, paragraphText());
      } else if (r < 27) {
        // The second form has "--" in the middle of the comment, which must not be taken for its
        // end.
        comment(rng_.percent(50) ? "/paragraph " + std::to_string(i) : "ad slot " + number(1, 9) + " -- " + words(1, 3));
      } else {
        open("p", rng_.percent(30) ? std::vector<Attr>{{"style", "margin: 0 0 " + number(4, 20) + "px"}}
                                   : std::vector<Attr>{});
        raw(paragraphText());
        // Modern pages close each paragraph; legacy pages leave about half to be closed by what
        // follows, as HTML allows.
        if (!legacy_ || rng_.percent(50)) close("p");
      }
      nl();
    }
    close(legacy_ ? "div" : "article");
    nl();
  }

  void list() {
    const bool ordered = rng_.percent(30);
    open(ordered ? "ol" : "ul");
    nl();
    const int n = rng_.between(3, 9);
    for (int i = 0; i < n; ++i) {
      open("li");
      raw(sentence());
      close("li");
      nl();
    }
    // No line end here, as article() adds one after each block.
    close(ordered ? "ol" : "ul");
  }

  void dataTable() {
    const int cols = rng_.between(3, 7);
    const int rows = rng_.between(5, 30);
    open("table", {{"class", "data"}, {"border", "1"}, {"summary", words(2, 5)}});
    nl();
    open("thead");
    open("tr");
    for (int c = 0; c < cols; ++c) element("th", {{"scope", "col"}}, words(1, 2));
    close("tr");
    close("thead");
    nl();
    open("tbody");
    nl();
    for (int r = 0; r < rows; ++r) {
      open("tr", {{"class", r % 2 ? "odd" : "even"}});
      for (int c = 0; c < cols; ++c) {
        if (c == 0) {
          element("td", {}, words(1, 2));
        } else if (rng_.percent(10)) {
          element("td", {{"colspan", "2"}, {"align", "center"}}, "&mdash;");
          // Skips the second column that this cell covers. With the loop's own step, a wide cell
          // at c = 1 is followed by the one at c = 3.
          ++c;
        } else {
          // Gives amounts such as "7&nbsp;250,40". The later groups start at 100 and 10, so they
          // have their full width without padding.
          element("td", {{"align", "right"}}, number(1, 999) + "&nbsp;" + number(100, 999) + "," + number(10, 99) +
                                                   (rng_.percent(30) ? "&nbsp;&euro;" : ""));
        }
      }
      if (!legacy_ || rng_.percent(50)) close("tr");
      nl();
    }
    close("tbody");
    close("table");
    nl();
  }

  void form() {
    open("form", {{"action", "/cgi-bin/" + slug() + ".cgi"}, {"method", rng_.percent(50) ? "post" : "get"},
                  {"name", "f" + number(1, 9)}});
    nl();
    openEmpty("input", {{"type", "hidden"}, {"name", "token"}, {"value", hex6() + hex6() + hex6()}});
    element("label", {{"for", "q"}}, words(1, 2));
    openEmpty("input", {{"type", "text"}, {"name", "q"}, {"id", "q"}, {"size", "30"}, {"value", words(1, 2)},
                        {"onfocus", "if (this.value == '" + word() + "') this.value = '';"}});
    nl();
    open("select", {{"name", "cat"}});
    const int options = rng_.between(3, 12);
    for (int i = 0; i < options; ++i) {
      // The empty value makes attr() write either a bare "selected" or one with empty quotes.
      // There are at least three options, so the one with i = 1 is present in each form.
      open("option", i == 1 ? std::vector<Attr>{{"value", std::to_string(i)}, {"selected", ""}}
                            : std::vector<Attr>{{"value", std::to_string(i)}});
      raw(words(1, 3));
      if (rng_.percent(50)) close("option");
      nl();
    }
    close("select");
    openEmpty("input", {{"type", "checkbox"}, {"name", "all"}, {"checked", ""}});
    // The sentence may contain tags. Inside a textarea they count as text, while character
    // references are still decoded.
    element("textarea", {{"name", "msg"}, {"rows", "5"}, {"cols", "40"}}, sentence());
    nl();
    openEmpty("input", {{"type", "submit"}, {"value", words(1, 2)}, {"data-config", "{\"a\":1,\"b\":\"x\"}"}});
    close("form");
    nl();
  }

  void userComments() {
    open("section", {{"id", "comments"}});
    nl();
    const int n = rng_.between(2, 12);
    for (int i = 0; i < n; ++i) {
      // data-user may be a non-ASCII word, and since such a word is plain for attr(), it can
      // appear without quotes.
      open("div", {{"class", "comment"}, {"data-id", number(1000, 99999)}, {"data-user", word()}});
      element("span", {{"class", "author"}}, word());
      raw(" ");
      raw(sentence());
      close("div");
      nl();
    }
    close("section");
    nl();
  }

  void footer() {
    open(legacy_ ? "div" : "footer", {{"id", "footer"}});
    raw("&copy; 2026 " + words(1, 3) + " | ");
    for (int i = 0; i < 4; ++i) {
      element("a", {{"href", url()}, {"onclick", "return confirm('" + word() + "?');"}}, words(1, 2));
      raw(" | ");
    }
    close(legacy_ ? "div" : "footer");
    nl();
  }

  // Shared with makeHtmlCorpus(), not copied: the next page carries on where this one stopped
  // drawing.
  Rng& rng_;
  const Language& lang_;
  const bool cp1251_;
  const bool legacy_;
  const bool crlf_;
  // Set by open() and openEmpty(), read by name(); it keeps its value until the next start tag.
  bool upperNames_ = false;
  std::string out_;
};

// One UTF-8 sequence at s[i]: its code point; i moves past it.
char32_t nextCodePoint(const std::string& s, std::size_t& i) {
  // char may be signed, so bytes are widened through unsigned char before they are compared or
  // shifted.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // Number of continuation bytes, read from the lead byte. The text must be well-formed UTF-8 with
  // whole sequences, as the builder's is; neither the continuation bytes nor the end of the string
  // are checked.
  const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3 further bytes.
  // Example: E2 84 96 has extra = 2 and starts with 2, becomes 0x84 and then 0x2116, and i moves
  // on by 3.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  i += extra + 1;
  return cp;
}

}  // namespace

std::string utf8ToWindows1251(const std::string& utf8) {
  std::string out;
  // Each code point takes at least one byte in and exactly one byte out, so the result never
  // outgrows this.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = nextCodePoint(utf8, i);
    unsigned byte;
    if (cp < 0x80) {
      byte = cp;
    } else if (cp >= 0x410 && cp <= 0x44F) {
      // The letters from А to я have the same order in both sets, so an offset is enough: я,
      // 0x44F, becomes 0xFF. Ё and ё lie outside that range and have their own cases below.
      byte = 0xC0 + (cp - 0x410);
    } else {
      switch (cp) {
        case 0x401: byte = 0xA8; break;   // Ё
        case 0x451: byte = 0xB8; break;   // ё
        case 0xAB: byte = 0xAB; break;    // «
        case 0xBB: byte = 0xBB; break;    // »
        case 0xA0: byte = 0xA0; break;
        case 0xA9: byte = 0xA9; break;
        case 0x2013: byte = 0x96; break;
        case 0x2014: byte = 0x97; break;
        case 0x2116: byte = 0xB9; break;  // №
        // Throws instead of writing a substitute, so a character newly used on windows-1251 pages
        // needs a case above.
        default: throw std::logic_error("character outside the windows-1251 subset of the corpus");
      }
    }
    out += static_cast<char>(byte);
  }
  return out;
}

// Adds whole pages until the target is reached, so the total usually exceeds it by part of the
// last page. A target of 0 gives an empty corpus.
std::vector<CorpusPage> makeHtmlCorpus(std::size_t targetBytes, std::uint64_t seed) {
  Rng rng(seed);
  std::vector<CorpusPage> pages;
  std::size_t total = 0;
  // Used for the 80 of 100 pages that stay in UTF-8. English has three of the ten places, so about
  // 24 percent of all pages; Russian has one, 8 percent, plus the 20 percent in windows-1251.
  static constexpr std::array<std::string_view, 10> mix = {"en", "en", "de", "fr", "ru", "vi", "zh", "ja", "el", "en"};
  while (total < targetBytes) {
    CorpusPage page;
    const bool cp1251 = rng.percent(20);
    // A windows-1251 page is always Russian and takes no draw from the mix.
    page.language = cp1251 ? "ru" : std::string(rng.pick(mix));
    PageBuilder builder(rng, language(page.language), cp1251);
    std::string utf8 = builder.build();
    if (cp1251) {
      page.bytes = utf8ToWindows1251(utf8);
      page.charset = PageCharset::Windows1251;
    } else {
      page.bytes = std::move(utf8);
    }
    // Has to come before the move below, which leaves page.bytes without a dependable size. It
    // counts bytes after conversion, where a Cyrillic letter takes one byte instead of two.
    total += page.bytes.size();
    pages.push_back(std::move(page));
  }
  return pages;
}

CorpusStats corpusStats(const std::vector<CorpusPage>& pages) {
  CorpusStats s;
  s.pages = pages.size();
  for (const CorpusPage& p : pages) s.bytes += p.bytes.size();
  return s;
}

}  // namespace mv::bench
