/*
 * Supplies the built-in HTML tag, attribute and entity names and loads them into three registries,
 * each created empty by its accessor on first use. The loading functions walk constant tables and
 * pass each entry to the matching registry, which keeps its own copy of the name and value.
 * Lookups find nothing until that has run. Inserts take a lock but lookups do not, so loading must
 * be finished before other threads start to search. Loading a second time only writes the same
 * values again.
 */
#include "html/name_registries.h"

namespace {

// An id must not be 0: the registry drops such an entry, and its lookup returns 0 for an unknown
// name.
struct NameEntry {
  const char16_t* name;
  std::uint32_t id;
};

// The name is stored without '&' and ';'. One char16_t holds the whole replacement, so a character
// above U+FFFF or a sequence of several does not fit in this table.
struct EntityEntry {
  const char16_t* name;
  char16_t code;
};

// The upper-case spelling is only notation, since keys are folded when stored: "table", "Table"
// and "TABLE" all find 92. Ids are written out rather than derived from the position, and they
// have gaps (COLGROUP is 22, DD is 24), so inserting or moving a row changes no other id. Two
// names with one id could not be told apart by a caller.
const NameEntry kHtmlTags[] = {
    {u"A", 1}, {u"ABBR", 2}, {u"ACRONYM", 3}, {u"ADDRESS", 4}, {u"APPLET", 5},
    {u"AREA", 6}, {u"B", 7}, {u"BASE", 8}, {u"BASEFONT", 9}, {u"BDO", 10},
    {u"BGSOUND", 11}, {u"BIG", 12}, {u"BLOCKQUOTE", 13}, {u"BODY", 14}, {u"BR", 15},
    {u"BUTTON", 16}, {u"CAPTION", 17}, {u"CENTER", 18}, {u"CITE", 19}, {u"CODE", 20},
    {u"COL", 21}, {u"COLGROUP", 22}, {u"DD", 24}, {u"DEL", 25}, {u"DFN", 26},
    {u"DIR", 27}, {u"DIV", 28}, {u"DL", 29}, {u"DT", 30}, {u"EM", 35},
    {u"FIELDSET", 37}, {u"FONT", 39}, {u"FORM", 40}, {u"FRAME", 41}, {u"FRAMESET", 42},
    {u"H1", 44}, {u"H2", 45}, {u"H3", 46}, {u"H4", 47}, {u"H5", 48}, {u"H6", 49},
    {u"HEAD", 50}, {u"HR", 51}, {u"HTML", 52}, {u"I", 53}, {u"IFRAME", 55},
    {u"IMG", 56}, {u"INPUT", 58}, {u"INS", 59}, {u"ISINDEX", 60}, {u"KBD", 61},
    {u"LABEL", 62}, {u"LEGEND", 63}, {u"LI", 64}, {u"LINK", 65}, {u"MAP", 66},
    {u"MENU", 67}, {u"META", 68}, {u"NOFRAMES", 69}, {u"NOSCRIPT", 70}, {u"OBJECT", 71},
    {u"OL", 72}, {u"OPTGROUP", 73}, {u"OPTION", 74}, {u"P", 75}, {u"PARAM", 76},
    {u"PRE", 77}, {u"Q", 79}, {u"S", 80}, {u"SAMP", 81}, {u"SCRIPT", 82},
    {u"SELECT", 83}, {u"SMALL", 85}, {u"SPAN", 86}, {u"STRIKE", 87}, {u"STRONG", 88},
    {u"STYLE", 89}, {u"SUB", 90}, {u"SUP", 91}, {u"TABLE", 92}, {u"TBODY", 93},
    {u"TD", 94}, {u"TEXTAREA", 95}, {u"TFOOT", 96}, {u"TH", 97}, {u"THEAD", 98},
    {u"TITLE", 99}, {u"TR", 100}, {u"TT", 101}, {u"U", 102}, {u"UL", 103},
    {u"VAR", 104}, {u"BRACKENWORK", 105},
};

// These ids are a number space apart from the tag ids: 1 is "abbr" here and A among the tags. Row
// order has no effect on lookups, so "left" and "top" can follow "width". A hyphen is part of the
// name, as in "http-equiv". The 121 names fit the registry's first 256 slots, which take 128 names
// before the table doubles.
const NameEntry kHtmlAttributes[] = {
    {u"abbr", 1}, {u"accept", 2}, {u"accept-charset", 3}, {u"accesskey", 4},
    {u"action", 5}, {u"align", 6}, {u"alink", 7}, {u"alt", 8}, {u"archive", 9},
    {u"axis", 10}, {u"background", 11}, {u"bgcolor", 12}, {u"border", 13},
    {u"cellpadding", 14}, {u"cellspacing", 15}, {u"char", 17}, {u"charoff", 18},
    {u"charset", 19}, {u"checked", 20}, {u"cite", 21}, {u"class", 22}, {u"classid", 23},
    {u"clear", 24}, {u"code", 26}, {u"codebase", 27}, {u"codetype", 28}, {u"color", 29},
    {u"cols", 30}, {u"colspan", 31}, {u"compact", 32}, {u"content", 33},
    {u"coords", 34}, {u"data", 35}, {u"datetime", 36}, {u"declare", 37}, {u"defer", 38},
    {u"dir", 39}, {u"disabled", 40}, {u"enctype", 42}, {u"face", 45}, {u"for", 47},
    {u"frame", 48}, {u"frameborder", 49}, {u"headers", 50}, {u"height", 51},
    {u"href", 52}, {u"hreflang", 53}, {u"hspace", 54}, {u"http-equiv", 55}, {u"id", 56},
    {u"ismap", 57}, {u"label", 58}, {u"lang", 59}, {u"language", 60}, {u"link", 61},
    {u"longdesc", 62}, {u"marginheight", 63}, {u"marginwidth", 64}, {u"maxlength", 65},
    {u"media", 66}, {u"method", 67}, {u"multiple", 68}, {u"name", 69}, {u"nohref", 70},
    {u"noresize", 71}, {u"noshade", 72}, {u"nowrap", 73}, {u"object", 74},
    {u"onblur", 75}, {u"onchange", 76}, {u"onclick", 77}, {u"ondblclick", 78},
    {u"onfocus", 79}, {u"onkeydown", 80}, {u"onkeypress", 81}, {u"onkeyup", 82},
    {u"onload", 83}, {u"onmousedown", 84}, {u"onmousemove", 85}, {u"onmouseout", 86},
    {u"onmouseover", 87}, {u"onmouseup", 88}, {u"onreset", 89}, {u"onselect", 90},
    {u"onsubmit", 91}, {u"onunload", 92}, {u"profile", 93}, {u"prompt", 94},
    {u"readonly", 95}, {u"rel", 96}, {u"rev", 97}, {u"rows", 98}, {u"rowspan", 99},
    {u"rules", 100}, {u"scheme", 101}, {u"scope", 102}, {u"scrolling", 103},
    {u"selected", 104}, {u"shape", 105}, {u"size", 106}, {u"span", 108}, {u"src", 109},
    {u"standby", 110}, {u"start", 111}, {u"style", 112}, {u"summary", 113},
    {u"tabindex", 114}, {u"target", 115}, {u"text", 116}, {u"title", 118},
    {u"type", 119}, {u"usemap", 120}, {u"valign", 121}, {u"value", 122},
    {u"valuetype", 123}, {u"version", 125}, {u"vlink", 127}, {u"vspace", 128},
    {u"width", 129}, {u"left", 130}, {u"top", 131},
};

// Covers U+00A0 to U+00FF without a gap, in code order. Case carries meaning, which is why entity
// names are not folded: "Agrave" is U+00C0 and "agrave" is U+00E0. The capital partner of the last
// entry, "Yuml", is U+0178 and so lies outside this range.
const EntityEntry kLatin1Entities[] = {
    {u"nbsp", 0x00A0}, {u"iexcl", 0x00A1}, {u"cent", 0x00A2}, {u"pound", 0x00A3},
    {u"curren", 0x00A4}, {u"yen", 0x00A5}, {u"brvbar", 0x00A6}, {u"sect", 0x00A7},
    {u"uml", 0x00A8}, {u"copy", 0x00A9}, {u"ordf", 0x00AA}, {u"laquo", 0x00AB},
    {u"not", 0x00AC}, {u"shy", 0x00AD}, {u"reg", 0x00AE}, {u"macr", 0x00AF},
    {u"deg", 0x00B0}, {u"plusmn", 0x00B1}, {u"sup2", 0x00B2}, {u"sup3", 0x00B3},
    {u"acute", 0x00B4}, {u"micro", 0x00B5}, {u"para", 0x00B6}, {u"middot", 0x00B7},
    {u"cedil", 0x00B8}, {u"sup1", 0x00B9}, {u"ordm", 0x00BA}, {u"raquo", 0x00BB},
    {u"frac14", 0x00BC}, {u"frac12", 0x00BD}, {u"frac34", 0x00BE}, {u"iquest", 0x00BF},
    {u"Agrave", 0x00C0}, {u"Aacute", 0x00C1}, {u"Acirc", 0x00C2}, {u"Atilde", 0x00C3},
    {u"Auml", 0x00C4}, {u"Aring", 0x00C5}, {u"AElig", 0x00C6}, {u"Ccedil", 0x00C7},
    {u"Egrave", 0x00C8}, {u"Eacute", 0x00C9}, {u"Ecirc", 0x00CA}, {u"Euml", 0x00CB},
    {u"Igrave", 0x00CC}, {u"Iacute", 0x00CD}, {u"Icirc", 0x00CE}, {u"Iuml", 0x00CF},
    {u"ETH", 0x00D0}, {u"Ntilde", 0x00D1}, {u"Ograve", 0x00D2}, {u"Oacute", 0x00D3},
    {u"Ocirc", 0x00D4}, {u"Otilde", 0x00D5}, {u"Ouml", 0x00D6}, {u"times", 0x00D7},
    {u"Oslash", 0x00D8}, {u"Ugrave", 0x00D9}, {u"Uacute", 0x00DA}, {u"Ucirc", 0x00DB},
    {u"Uuml", 0x00DC}, {u"Yacute", 0x00DD}, {u"THORN", 0x00DE}, {u"szlig", 0x00DF},
    {u"agrave", 0x00E0}, {u"aacute", 0x00E1}, {u"acirc", 0x00E2}, {u"atilde", 0x00E3},
    {u"auml", 0x00E4}, {u"aring", 0x00E5}, {u"aelig", 0x00E6}, {u"ccedil", 0x00E7},
    {u"egrave", 0x00E8}, {u"eacute", 0x00E9}, {u"ecirc", 0x00EA}, {u"euml", 0x00EB},
    {u"igrave", 0x00EC}, {u"iacute", 0x00ED}, {u"icirc", 0x00EE}, {u"iuml", 0x00EF},
    {u"eth", 0x00F0}, {u"ntilde", 0x00F1}, {u"ograve", 0x00F2}, {u"oacute", 0x00F3},
    {u"ocirc", 0x00F4}, {u"otilde", 0x00F5}, {u"ouml", 0x00F6}, {u"divide", 0x00F7},
    {u"oslash", 0x00F8}, {u"ugrave", 0x00F9}, {u"uacute", 0x00FA}, {u"ucirc", 0x00FB},
    {u"uuml", 0x00FC}, {u"yacute", 0x00FD}, {u"thorn", 0x00FE}, {u"yuml", 0x00FF},
};

// Holds the markup characters themselves (quot, amp, lt, gt, apos) next to typographic ones.
// Several entries are spaces or invisible controls, such as "zwnj" and "lrm", so their result
// can't be checked by eye. "dagger" and "Dagger" again differ only in case.
const EntityEntry kSpecialEntities[] = {
    {u"quot", 0x0022}, {u"amp", 0x0026}, {u"lt", 0x003C}, {u"gt", 0x003E},
    {u"OElig", 0x0152}, {u"oelig", 0x0153}, {u"Scaron", 0x0160}, {u"scaron", 0x0161},
    {u"Yuml", 0x0178}, {u"circ", 0x02C6}, {u"tilde", 0x02DC}, {u"ensp", 0x2002},
    {u"emsp", 0x2003}, {u"thinsp", 0x2009}, {u"zwnj", 0x200C}, {u"zwj", 0x200D},
    {u"lrm", 0x200E}, {u"rlm", 0x200F}, {u"ndash", 0x2013}, {u"mdash", 0x2014},
    {u"lsquo", 0x2018}, {u"rsquo", 0x2019}, {u"sbquo", 0x201A}, {u"ldquo", 0x201C},
    {u"rdquo", 0x201D}, {u"bdquo", 0x201E}, {u"dagger", 0x2020}, {u"Dagger", 0x2021},
    {u"permil", 0x2030}, {u"lsaquo", 0x2039}, {u"rsaquo", 0x203A}, {u"euro", 0x20AC},
    {u"apos", 0x0027},
};

// The Greek capitals step from U+03A1 to U+03A3 because Unicode assigns no character to U+03A2.
// Case separates single from double arrows: "larr" is U+2190, "lArr" is U+21D0. "lang" and "rang"
// carry the HTML 4 values U+2329 and U+232A, where HTML5 uses U+27E8 and U+27E9.
const EntityEntry kSymbolEntities[] = {
    {u"fnof", 0x0192}, {u"Alpha", 0x0391}, {u"Beta", 0x0392}, {u"Gamma", 0x0393},
    {u"Delta", 0x0394}, {u"Epsilon", 0x0395}, {u"Zeta", 0x0396}, {u"Eta", 0x0397},
    {u"Theta", 0x0398}, {u"Iota", 0x0399}, {u"Kappa", 0x039A}, {u"Lambda", 0x039B},
    {u"Mu", 0x039C}, {u"Nu", 0x039D}, {u"Xi", 0x039E}, {u"Omicron", 0x039F},
    {u"Pi", 0x03A0}, {u"Rho", 0x03A1}, {u"Sigma", 0x03A3}, {u"Tau", 0x03A4},
    {u"Upsilon", 0x03A5}, {u"Phi", 0x03A6}, {u"Chi", 0x03A7}, {u"Psi", 0x03A8},
    {u"Omega", 0x03A9}, {u"alpha", 0x03B1}, {u"beta", 0x03B2}, {u"gamma", 0x03B3},
    {u"delta", 0x03B4}, {u"epsilon", 0x03B5}, {u"zeta", 0x03B6}, {u"eta", 0x03B7},
    {u"theta", 0x03B8}, {u"iota", 0x03B9}, {u"kappa", 0x03BA}, {u"lambda", 0x03BB},
    {u"mu", 0x03BC}, {u"nu", 0x03BD}, {u"xi", 0x03BE}, {u"omicron", 0x03BF},
    {u"pi", 0x03C0}, {u"rho", 0x03C1}, {u"sigmaf", 0x03C2}, {u"sigma", 0x03C3},
    {u"tau", 0x03C4}, {u"upsilon", 0x03C5}, {u"phi", 0x03C6}, {u"chi", 0x03C7},
    {u"psi", 0x03C8}, {u"omega", 0x03C9}, {u"thetasym", 0x03D1}, {u"upsih", 0x03D2},
    {u"piv", 0x03D6}, {u"bull", 0x2022}, {u"hellip", 0x2026}, {u"prime", 0x2032},
    {u"Prime", 0x2033}, {u"oline", 0x203E}, {u"frasl", 0x2044}, {u"image", 0x2111},
    {u"weierp", 0x2118}, {u"real", 0x211C}, {u"trade", 0x2122}, {u"alefsym", 0x2135},
    {u"larr", 0x2190}, {u"uarr", 0x2191}, {u"rarr", 0x2192}, {u"darr", 0x2193},
    {u"harr", 0x2194}, {u"crarr", 0x21B5}, {u"lArr", 0x21D0}, {u"uArr", 0x21D1},
    {u"rArr", 0x21D2}, {u"dArr", 0x21D3}, {u"hArr", 0x21D4}, {u"forall", 0x2200},
    {u"part", 0x2202}, {u"exist", 0x2203}, {u"empty", 0x2205}, {u"nabla", 0x2207},
    {u"isin", 0x2208}, {u"notin", 0x2209}, {u"ni", 0x220B}, {u"prod", 0x220F},
    {u"sum", 0x2211}, {u"minus", 0x2212}, {u"lowast", 0x2217}, {u"radic", 0x221A},
    {u"prop", 0x221D}, {u"infin", 0x221E}, {u"ang", 0x2220}, {u"and", 0x2227},
    {u"or", 0x2228}, {u"cap", 0x2229}, {u"cup", 0x222A}, {u"int", 0x222B},
    {u"there4", 0x2234}, {u"sim", 0x223C}, {u"cong", 0x2245}, {u"asymp", 0x2248},
    {u"ne", 0x2260}, {u"equiv", 0x2261}, {u"le", 0x2264}, {u"ge", 0x2265},
    {u"sub", 0x2282}, {u"sup", 0x2283}, {u"nsub", 0x2284}, {u"sube", 0x2286},
    {u"supe", 0x2287}, {u"oplus", 0x2295}, {u"otimes", 0x2297}, {u"perp", 0x22A5},
    {u"sdot", 0x22C5}, {u"lceil", 0x2308}, {u"rceil", 0x2309}, {u"lfloor", 0x230A},
    {u"rfloor", 0x230B}, {u"lang", 0x2329}, {u"rang", 0x232A}, {u"loz", 0x25CA},
    {u"spades", 0x2660}, {u"clubs", 0x2663}, {u"hearts", 0x2665}, {u"diams", 0x2666},
};

// Taking the array by reference keeps its length N in the type, so the range loop knows where to
// end and the tables need no closing entry. A plain pointer parameter would lose that.
template <std::size_t N>
void registerEntities(const EntityEntry (&table)[N]) {
  for (const EntityEntry& e : table) {
    // The code is not followed by a zero, so the length 1 has to be given. The registry copies the
    // unit into a string of its own: "nbsp" becomes a one-unit string holding U+00A0.
    HtmlEntities().Register(e.name, std::u16string_view(&e.code, 1));
  }
}

}  // namespace

// The local static is built on the first call, and the language makes that safe between threads.
// Code that runs during static initialisation can therefore register names whatever the order of
// the source files.
mv::HtmlNameRegistry& HtmlTagIds() {
  static mv::HtmlNameRegistry registry;
  return registry;
}

// Kept apart from the tags because one word can be both: "cite" is tag 19 and attribute 21.
mv::HtmlNameRegistry& HtmlAttribIds() {
  static mv::HtmlNameRegistry registry;
  return registry;
}

// A lookup here returns a pointer into the table's slots. A later registration may grow the table
// and move them, and Clear frees them, so such a pointer must not be kept across either.
mv::HtmlEntityRegistry& HtmlEntities() {
  static mv::HtmlEntityRegistry registry;
  return registry;
}

// Adds a tag or moves an existing one to a new id; id 0 is ignored. The name is copied, so it need
// only live for the call. Each new name also rebuilds the index of short names over all slots,
// which suits start-up rather than work done per document.
void RegisterHtmlTag(std::u16string_view Name, std::uint32_t ID) { HtmlTagIds().Register(Name, ID); }

// Matching ignores case here too: registering "HREF" with another id moves the existing "href"
// away from 52 instead of adding a second name.
void RegisterHtmlAttribute(std::u16string_view Name, std::uint32_t ID) {
  HtmlAttribIds().Register(Name, ID);
}

// Run this before registering changed ids for built-in tags. Called afterwards it puts the table's
// values back: "TABLE" moved to 200 would return to 92. Extra names not in the table stay as they
// are.
void RegisterHtmlTags() {
  for (const NameEntry& e : kHtmlTags) {
    RegisterHtmlTag(e.name, e.id);
  }
}

// As with the tags, this overwrites an id given earlier to a built-in attribute name.
void RegisterHtmlAttributes() {
  for (const NameEntry& e : kHtmlAttributes) {
    RegisterHtmlAttribute(e.name, e.id);
  }
}

// The order of the three calls does not matter, as no name occurs in two tables; if one did, the
// later value would win. Together they give 253 names. The 129th, "apos", makes the registry
// double from 256 to 512 slots, which is room for 256 names.
void RegisterHtmlEntities() {
  registerEntities(kLatin1Entities);
  registerEntities(kSpecialEntities);
  registerEntities(kSymbolEntities);
}
