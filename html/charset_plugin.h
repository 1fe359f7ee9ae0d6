#pragma once
// THxHtmlCharSetPlugin: switches the parser's decoder when the page declares its
// character set in a META tag, either as http-equiv "Content-Type" with a charset
// in its content or as a charset attribute. The owner may veto the switch or
// substitute another decoder in OnCharSetChange. Every document starts in Latin-1.

#include <functional>
#include <string>
#include <string_view>

#include "html/parser_plugin.h"
#include "html/unicode_reader.h"

class THxHtmlCharSetPlugin;

// CharSet is the name as written in the page; ReadCharFunc is the decoder found
// for it (nullptr: none, which selects Latin-1) and may be replaced; AllowChange
// false keeps the current decoder.
using THxHtmlCharSetPluginEvent = std::function<void(THxHtmlCharSetPlugin& Sender, std::u16string_view CharSet,
                                                     THxUnicodeReadCharFunc& ReadCharFunc, bool& AllowChange)>;

class THxHtmlCharSetPlugin : public THxHtmlParserPlugin {
public:
  // Attribute and tag ids the detection relies on.
  static constexpr std::uint32_t MetaTagID = 68;
  static constexpr std::uint32_t HttpEquivAttribID = 55;
  static constexpr std::uint32_t ContentAttribID = 33;
  static constexpr std::uint32_t CharsetAttribID = 19;

  THxHtmlCharSetPlugin();
  ~THxHtmlCharSetPlugin() override;
  std::string ClassName() const override { return "THxHtmlCharSetPlugin"; }

  THxHtmlCharSetPluginEvent OnCharSetChange;

  void HandleHtmlTag(bool& Show) override;
  // Returns the parser to Latin-1.
  void Reset() override;

private:
  void changeCharSet(std::u16string_view name);
  THxTagFilters metaFilter_;
};
