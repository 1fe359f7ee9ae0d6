/*
 * Builds the HTML frame of the program's own pages by appending fixed markup to a string the
 * caller owns. The pieces fit together in one order only: the style block goes into a head the
 * caller has already opened, the box start closes that head and opens the body, table and text
 * cell, the caller adds its text, and the box end closes them again. No state is kept between
 * calls, so a skipped or reordered call shows only as broken markup.
 */
#include "engine/program_pages.h"

namespace mv {

namespace {

// Adds the CR LF itself, so the literals passed in carry no line ends of their own.
void lines(std::string& Page, std::initializer_list<std::string_view> Lines) {
  for (std::string_view line : Lines) {
    Page += line;
    Page += "\r\n";
  }
}

}  // namespace

void appendProgramPageStyle(std::string& Page) {
  lines(Page, {
                  "<style>",
                  "BODY",
                  "{MARGIN: 0px;}",
                  ".topttl",
                  "{font-weight:cbold; FONT-SIZE: 20px;COLOR: #003366;FONT-FAMILY:  Tahoma,Verdana;}",
                  ".topttl A",
                  "{font-weight:cbold; FONT-SIZE: 20px;COLOR: #003366;FONT-FAMILY:  Tahoma,Verdana;}",
                  ".inbody",
                  "{FONT-SIZE: 12px; COLOR: #565656;FONT-FAMILY: Arial,Verdana,Tahoma;}",
                  ".inbody A",
                  "{Font-weight:bold; FONT-SIZE: 12px; COLOR: #1681E5;FONT-FAMILY: Arial,Verdana,Tahoma;}",
                  ".inbody A:hover",
                  "{FONT-SIZE: 12px; COLOR: #F59231;FONT-FAMILY: Arial,Verdana,Tahoma;}",
                  ".inbody A:visited",
                  "{}",
                  ".inbodytit",
                  "{Font-weight:bold; FONT-SIZE: 12px; COLOR: #1B5DB7;FONT-FAMILY: Arial,Verdana,Tahoma;}",
                  "</style>",
              });
}

void appendProgramPageBoxStart(std::string& Page, std::string_view Caption) {
  lines(Page, {
                  "</head>",
                  "<body style=\"BACKGROUND-COLOR: white\" ><!--page content-->",
                  "<br>",
                  "<table  border=\"0\" cellpadding=\"20\" width=\"98%\" align=center>",
                  "  <TR bgcolor=#f2f2f2>",
                  "    <TD class=topttl style=\"PADDING-RIGHT: 5px; PADDING-LEFT: 5px\" vAlign=top",
                  "    width=600>&nbsp;<FONT",
              });
  // Finishes the FONT tag left open by the last literal above. Caption has to follow the ">" on
  // the same line, so this piece cannot go through lines(), which would put a CR LF between them.
  Page += "      style=\"BACKGROUND-COLOR: #f2f2f2\" color=brown>";
  Page += Caption;
  Page += "\r\n";
  // The last two literals have no comma between them and join into one output line. The cell stays
  // open until appendProgramPageBoxEnd.
  lines(Page, {
                  "    </FONT>  </TD></TR>",
                  "<tr valign=\"top\"><td style=\"PADDING-RIGHT: 5px; PADDING-LEFT: 5px\" valign=\"top\" "
                  "WIDTH=\"600\" class=\"inbody\">",
              });
}

void appendProgramPageBoxEnd(std::string& Page) {
  lines(Page, {
                  "          <br></td>",
                  "</tr>",
                  "</table><!--/page content-->&nbsp;",
                  "</body>",
                  "</html>",
              });
}

}  // namespace mv
