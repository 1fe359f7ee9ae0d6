#pragma once
// Base of the parser plug-ins: attached to one THxHtmlParser, with filters of its
// own, it gets one handler call for every piece its filters show it.

#include <string>

#include "html/html_filters.h"

class THxHtmlParser;

class THxHtmlParserPlugin : public mv::FilterParty {
public:
  THxHtmlParserPlugin() = default;
  ~THxHtmlParserPlugin() override;

  virtual std::string ClassName() const { return "THxHtmlParserPlugin"; }

  THxHtmlParser* HtmlParser() const { return parser_; }
  // Detaches from the old parser and attaches to the new one (nullptr: detach).
  void SetHtmlParser(THxHtmlParser* Value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);

  // Handlers, in the order of their slots; Show may be changed.
  virtual void HandleAsp(bool& Show) { (void)Show; }
  virtual void HandleCData(bool& Show) { (void)Show; }
  virtual void HandleComment(bool& Show) { (void)Show; }
  virtual void HandleDtd(bool& Show) { (void)Show; }
  virtual void HandleCustomTag(bool& Show) { (void)Show; }
  virtual void HandlePhp(bool& Show) { (void)Show; }
  virtual void HandleHtmlPI(bool& Show) { (void)Show; }
  virtual void HandleScript(bool& Show) { (void)Show; }
  virtual void HandleSsiTag(bool& Show) { (void)Show; }
  virtual void HandleStyle(bool& Show) { (void)Show; }
  virtual void HandleHtmlTag(bool& Show) { (void)Show; }
  virtual void HandleText(bool& Show) { (void)Show; }
  virtual void HandleTitle(bool& Show) { (void)Show; }
  virtual void HandleXmlPI(bool& Show) { (void)Show; }
  // Called when attached and whenever the parser is reset.
  virtual void Reset() {}

protected:
  void FiltersChanged(THxHtmlPieceType kind) override;
  void TagTableEntryChanged(std::uint32_t id) override;
  void TagTableReplaced(THxTagFilters* oldTable, THxTagFilters* newTable) override;

private:
  friend class THxHtmlParser;
  THxHtmlParser* parser_ = nullptr;
  bool enabled_ = true;
};
