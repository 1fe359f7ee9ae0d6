#pragma once
// Text put into an HTML page.

#include <string>
#include <string_view>

namespace mv {

// & < > " as HTML character references; other bytes as they are.
std::string escapeHtmlText(std::string_view Text);

}  // namespace mv
