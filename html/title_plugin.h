#pragma once
// THxHtmlTitlePlugin: catches the document's first title. After Reset it listens
// to title pieces (without showing them to anybody), takes the first one and stops
// listening until the next Reset.

#include <functional>
#include <string>

#include "html/parser_plugin.h"

class THxHtmlTitlePlugin;

using THxHtmlTitlePluginEvent = std::function<void(THxHtmlTitlePlugin& Sender)>;

class THxHtmlTitlePlugin : public THxHtmlParserPlugin {
public:
  THxHtmlTitlePlugin() = default;
  ~THxHtmlTitlePlugin() override;
  std::string ClassName() const override { return "THxHtmlTitlePlugin"; }

  // Fired once per captured title (the page search stops its parse here).
  THxHtmlTitlePluginEvent OnTitle;
  // The captured title: references decoded, white space collapsed; empty until one
  // is seen.
  const std::u16string& Title() const { return title_; }

  void HandleTitle(bool& Show) override;
  void Reset() override;

private:
  std::u16string title_;
};
