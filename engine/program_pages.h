#pragma once
// The parts the program's own pages share (the redirect page, the offline page):
// their style block and the framed box around their text. Lines end with CR LF.

#include <string>
#include <string_view>

namespace mv {

// "<style>" ... "</style>".
void appendProgramPageStyle(std::string& Page);
// "</head>", the body and the box's title row with Caption, up to the cell that
// holds the page's text.
void appendProgramPageBoxStart(std::string& Page, std::string_view Caption);
// The end of that cell, the box, the body and the page.
void appendProgramPageBoxEnd(std::string& Page);

}  // namespace mv
