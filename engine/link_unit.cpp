/*
 * Loads the HTML name registries once per process and holds the page-parsing mutex. Code that
 * looks up names by id needs initializeLinkUnit to have returned first.
 */
#include "engine/link_unit.h"

#include "html/charset_registry.h"
#include "html/name_registries.h"

namespace mv {

void initializeLinkUnit() {
  static std::once_flag once;
  // Callers that arrive during the first run wait for it to finish; if it throws, a later call
  // tries again.
  std::call_once(once, [] {
    RegisterHtmlTags();
    RegisterHtmlAttributes();
    RegisterHtmlEntities();
    RegisterCharSets();
    RegisterHtmlAttribute(u"url", kAttribUrl);
    RegisterHtmlAttribute(u"img", kAttribImg);
    RegisterHtmlTag(u"SOURCE", kTagSource);
    RegisterHtmlTag(u"EMBED", kTagEmbed);
    RegisterHtmlAttribute(u"srcset", kAttribSrcset);
    RegisterHtmlAttribute(u"data-src", kAttribDataSrc);
    RegisterHtmlAttribute(u"data-srcset", kAttribDataSrcset);
    RegisterHtmlTag(u"VIDEO", kTagVideo);
    RegisterHtmlTag(u"AUDIO", kTagAudio);
    RegisterHtmlTag(u"IMAGE", kTagSvgImage);
    RegisterHtmlAttribute(u"poster", kAttribPoster);
    RegisterHtmlAttribute(u"xlink:href", kAttribXlinkHref);
    RegisterHtmlTag(u"TRACK", kTagTrack);
    RegisterHtmlTag(u"USE", kTagSvgUse);
  });
}

// A function-local static is built on the first call, even when several threads make it at once.
std::mutex& pageParsingLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace mv
