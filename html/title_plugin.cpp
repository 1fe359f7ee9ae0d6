/*
 * Takes the first title piece after a Reset, then hides further titles before telling OnTitle
 * about the capture.
 */
#include "html/title_plugin.h"

#include "html/html_parser.h"

THxHtmlTitlePlugin::~THxHtmlTitlePlugin() { SetHtmlParser(nullptr); }

void THxHtmlTitlePlugin::Reset() {
  THxHtmlParserPlugin::Reset();
  title_.clear();
  SetFilterTitles(fiShowLocal);
}

void THxHtmlTitlePlugin::HandleTitle(bool&) {
  title_ = HtmlParser()->DataAsString();
  SetFilterTitles(fiHide);
  if (OnTitle) OnTitle(*this);
}
