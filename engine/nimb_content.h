#pragma once
// The content parser: finds the links of a fetched HTML page or style sheet, makes
// one TNimbLink per distinct link and writes the content in the stored page format
// (engine/stored_page.h), each link replaced by its numbered placeholder.
//
// HTML pages are tokenised by the HTML engine and written back in windows-1258;
// style sheets keep their bytes with their url() references rewritten; any other
// content is handed on as it came.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/base_links.h"
#include "engine/fetch_content.h"
#include "engine/nimb_link.h"
#include "engine/recent_results.h"
#include "engine/stored_page.h"
#include "html/charset_plugin.h"
#include "html/html_filters.h"
#include "html/html_parser.h"
#include "html/writer_plugin.h"

class TNimbPage;  // the page fetcher that owns a content parser

// The extraction machinery: the HTML parser with its character-set and writer
// plug-ins, the page's links and the output.
class TNimbHTMLElements {
public:
  TNimbHTMLElements();
  TNimbHTMLElements(const TNimbHTMLElements&) = delete;
  TNimbHTMLElements& operator=(const TNimbHTMLElements&) = delete;
  virtual ~TNimbHTMLElements();

  // The base of every new link (the page's URL).
  const std::u16string& BaseURL() const { return baseURL_; }
  void SetURL(const std::u16string& URL);
  // The level of every new link (the page's level plus 1), also given to the list.
  std::int32_t LinkLevel() const { return linkLevel_; }
  void SetLevel(std::int32_t Level);

  // The page's links, in the order of their placeholders (indexed).
  TNimbLevelLinks Links{true};
  // The stored page after a parse.
  std::string Output;

protected:
  // Declared first: the plug-ins detach from it when they go.
  THxHtmlParser Parser;
  THxHtmlCharSetPlugin CharSetPlugin;
  THxHtmlWriterPlugin WriterPlugin;
  THxTagFilters WalkTags;  // the tags the walk sees
  // A META naming a character set does not switch the decoder (the response named
  // one the registry knows); it is rewritten all the same.
  bool KeepDecoder = false;
  // The page is in a set nothing here reads and keeps its bytes: a META naming a
  // character set stays as written.
  bool KeepDeclaration = false;

private:
  std::u16string baseURL_;
  std::int32_t linkLevel_ = 0;
};

class TNimbContent : public TNimbHTMLElements {
public:
  using TAnalyzeEvent = std::function<void(TNimbPage* Page, const PNimbLink& Link)>;
  using TLinksFoundEvent = std::function<void(TNimbPage* Page, TNimbLevelLinks& Links, const PNimbLink& Link)>;
  // Output may be moved out.
  using TJobEndEvent = std::function<void(TNimbPage* Page, std::string& Output)>;

  explicit TNimbContent(TNimbPage* Page);
  ~TNimbContent() override;

  TNimbPage* Page() const { return page_; }

  // "TEXT/HTML" or "TEXT/CSS" (set by the fetcher); other content is not parsed.
  std::string Kind;
  // The character set the HTTP response names (empty when none). A page is read
  // in the set html/charset_choice.h chooses (a byte-order mark, this set, the
  // page's first META), else in windows-1252; a page that names only sets nothing
  // here reads keeps its bytes and its declaration (KeepsPageBytes).
  std::u16string ResponseCharSet;
  // The link being parsed, handed to the events.
  PNimbLink Link;
  // The largest content it takes and the largest stored page it writes.
  std::uint64_t MaxPageSize = mv::kMaxStoredPageSize;
  // Where the stored page of an HTML page of LargePageAt bytes or more goes
  // (replacing what it held) instead of Output, which stays empty: the page's
  // body goes to a temporary file as it is written, so that a large page is
  // held once in memory, beside bounded buffers. None: Output takes every page.
  mv::FetchContent* LargeOutput = nullptr;
  std::uint64_t LargePageAt = std::uint64_t(8) << 20;
  // Whether the last parse wrote its stored page into LargeOutput.
  bool WroteLargeOutput() const { return wroteLarge_; }

  TAnalyzeEvent OnAnalyze;
  TLinksFoundEvent OnLinksFound;
  // The page raises its own job end (with its Reuse flag) from this.
  TJobEndEvent OnJobEnd;

  // Runs the extraction over Stream (the fetched content): empties Links, raises
  // OnAnalyze, writes Output, raises OnLinksFound and OnJobEnd. Runs in the fetch
  // thread and holds no lock shared with other pages' walks, so pages are walked
  // side by side and a fetch thread of low priority keeps nobody waiting.
  // A failed write (the output above MaxPageSize, say) raises before any
  // event after OnAnalyze, so a truncated page is never handed on.
  void Parse(std::string Stream);
  // The last HTML page parsed kept its bytes: it is not in windows-1258, and its
  // content type keeps the response's.
  bool KeepsPageBytes() const { return KeepDeclaration; }

private:
  // Number of the link Text makes, or -1 when it makes none (data: URLs make none).
  int AddLink(std::u16string_view Text, std::uint32_t TagId);
  int AddLink(std::u16string_view Text, TNimbPublishedTagsKind Kind);
  int makeLink(const std::u16string& Text, TNimbPublishedTagsKind Kind);
  void ProcessTag();
  void ProcessAttribute(std::uint32_t AttributeId, std::uint32_t TagId, bool StyleMode);
  // Every candidate URL of a srcset-like attribute, each as an image.
  void ProcessSrcset(std::uint32_t AttributeId);
  void ProcessBase();
  void ProcessRefresh();
  // Sets an attribute of the current tag and notes the tag changed.
  void SetValue(std::uint32_t AttributeId, const std::u16string& Value);
  // Text with every quoted file name replaced by its placeholder; Changed tells
  // whether any was.
  std::u16string ScriptLinks(const std::u16string& Text, std::uint32_t TagId, bool& Changed);
  void EventAttributes(std::uint32_t TagId);
  // CSS text with every url() and quoted @import replaced by its placeholder
  // (url() links of kind Kind, imports as style sheets); UpperUrl writes "URL(".
  std::u16string RewriteCss(const std::u16string& Text, TNimbPublishedTagsKind Kind, bool UpperUrl, bool& Changed);
  std::u16string RewriteStyleBlock(const std::u16string& StyleText);
  void RewriteStyleSheet();
  void WriteStoredPage();
  void HtmlWalk();
  THxUnicodeReadCharFunc StartDecoder() const;

  TNimbPage* page_;
  std::string input_;
  // input_'s buffer once the page is walked, emptied (up to kKeptSpare bytes):
  // the next page's Output.
  std::string spare_;
  static constexpr std::size_t kKeptSpare = std::size_t(256) << 10;
  void releaseInput();
  std::u16string linkBase_;  // the absolute URL of the page's first BASE href
  // The number each link text of this page made, against the base it was read
  // with: a text met again makes the same link. Looked up through textKey_, whose
  // storage serves every look-up.
  std::unordered_map<std::u16string, int> linkNumbers_;
  static constexpr std::size_t kKeptLinkNumberBuckets = 4096;
  void forgetLinkNumbers();
  std::u16string textKey_;
  // The link the page's new links take their base from (one base text for all).
  PNimbLink baseLink_;
  // What link texts made lately, kept from page to page: the pages of a folder
  // name the same links. Keyed by the number of the base's folder and the text,
  // and kept only where the base's folder is all the result depends on.
  struct MadeLink {
    bool refused = false;  // no link: an anchor, a bad or unfit URL
    TNimbLinkKind kind = lkRelative;
    std::u16string text, url;  // as stored, and the URL
    mv::LinkUrlKeys keys{std::string_view(), 0};
    static MadeLink Refused() {
      MadeLink made;
      made.refused = true;
      return made;
    }
  };
  // The kept result of Text on this page's base, or nullptr (its key is then
  // the one keepMade keeps under).
  const MadeLink* findMade(const std::u16string& Text);
  void keepMade(MadeLink Made);
  // Adds a new link of the page (and its header line).
  int addMadeLink(const PNimbLink& Link, const std::u16string& URL, TNimbLinkKind Kind, const mv::LinkUrlKeys& Keys);
  // Each connection keeps its own: a generation of at most kMadeLinks results
  // and kMadeLinkBytes bytes (a result holds its text, URL and key).
  static constexpr std::size_t kMadeLinks = 512, kMadeLinkBytes = std::size_t(32) << 10;
  mv::RecentResults<MadeLink, kMadeLinks> made_{kMadeLinkBytes};
  std::unordered_map<std::u16string, std::uint32_t> madeFolders_;  // a number each
  std::u16string madeKey_;  // the key of the text last looked up
  std::int64_t madeFolder_ = -1;  // the number of this page's base folder, once asked
  // The HTML writer's stream into Output.
  class CappedOutput;
  std::unique_ptr<CappedOutput> output_;
  // The stored page's header lines of the links made so far, in their order.
  std::string headerLines_;
  std::string head_;  // the whole header, before it goes into Output
  // A large page's body while it is written, and whether it went there.
  std::unique_ptr<mv::FetchContent> largeBody_;
  bool wroteLarge_ = false;
  int headerCount_ = 0;
  bool baseSeen_ = false;
  bool tagChanged_ = false;  // an attribute of the current tag was set
};
