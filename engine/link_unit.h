#pragma once
// Start-up of the link unit: the HTML engine's registries the crawl engine reads,
// and the process-wide page-parsing lock. The HTML walk does not take that lock:
// each page has its own parser and writer, and the registries are only read.

#include <cstdint>
#include <mutex>

namespace mv {

// Registry ids of the tags link extraction looks at.
inline constexpr std::uint32_t kTagA = 1, kTagApplet = 5, kTagArea = 6, kTagBase = 8,
                               kTagBgSound = 11, kTagBody = 14, kTagEm = 35, kTagForm = 40,
                               kTagFrame = 41, kTagIFrame = 55, kTagImg = 56, kTagInput = 58,
                               kTagLink = 65, kTagMeta = 68, kTagObject = 71, kTagParam = 76,
                               kTagScript = 82, kTagTable = 92, kTagTD = 94, kTagTH = 97,
                               kTagTR = 100;
// Registry ids of the attributes it reads; the event attributes (onclick to
// onunload) are the ids kAttribFirstEvent to kAttribLastEvent.
inline constexpr std::uint32_t kAttribAction = 5, kAttribBackground = 11, kAttribCode = 26,
                               kAttribCodebase = 27, kAttribContent = 33, kAttribHref = 52,
                               kAttribName = 69, kAttribFirstEvent = 77, kAttribLastEvent = 92,
                               kAttribSrc = 109, kAttribStyle = 112, kAttribValue = 122;
// The two the crawl engine adds to the registry.
inline constexpr std::uint32_t kAttribImg = 132, kAttribUrl = 133;
// Tags and attributes of today's pages the crawl engine adds as well.
inline constexpr std::uint32_t kTagSource = 106, kTagEmbed = 107;
inline constexpr std::uint32_t kAttribHttpEquiv = 55, kAttribData = 35;
inline constexpr std::uint32_t kAttribSrcset = 134, kAttribDataSrc = 135, kAttribDataSrcset = 136;
// Media and SVG pictures: VIDEO poster, AUDIO src, SVG IMAGE href and xlink:href.
inline constexpr std::uint32_t kTagVideo = 108, kTagAudio = 109, kTagSvgImage = 110;
inline constexpr std::uint32_t kAttribPoster = 137, kAttribXlinkHref = 138;
// Subtitles (TRACK src) and SVG sprites (USE href and xlink:href).
inline constexpr std::uint32_t kTagTrack = 111, kTagSvgUse = 112;

// Fills the tag, attribute, entity and character-set registries and adds "url" and
// "img". Runs once per process, before any other thread reads the registries;
// later calls do nothing.
void initializeLinkUnit();

// The process-wide page-parsing lock, shared by all projects.
std::mutex& pageParsingLock();

}  // namespace mv
