#pragma once
// Event types of the options: std::function members, Sender first. An event is
// raised only when bound.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/mem_ini.h"

namespace mv {

class TAutoSavedDocs;

// A link list: lines of the form name=value ("URLCount", "URL0", "ContentType"...).
using TLinkLines = std::vector<std::string>;

using TNotifyEvent = std::function<void(void* Sender)>;
using TNimbOnClipboardLinkEvent = std::function<void(void* Sender, const std::u16string& Link,
                                                     bool AddSelTemplate, bool AddStartDownload)>;
using TNimbOnIELinksEvent = std::function<void(void* Sender, const TLinkLines& Links,
                                               bool AddSelTemplate, bool AddStartDownload)>;
using TNimbOnOpenFile = std::function<void(void* Sender, const std::string& FileName)>;
using TNimbOnAskIfDownloads = std::function<void(void* Sender, bool& InProgress)>;
using TNimbOnAutoSave = std::function<void(void* Sender, TAutoSavedDocs& SavedDocs)>;
using TNimbOptionsOnDocCount = std::function<void(void* Sender, int32_t& Count)>;
using TNimbOptionsOnDocInfo = std::function<void(void* Sender, int32_t Index, void*& NimbDownload)>;
using TNimbOptionsOnNeedToCloseDoc = std::function<void(void* Sender, void* Document)>;
using TNimbOptionsOnNeedToOpenDoc = std::function<void(void* Sender, const std::string& FileName)>;
using TMRUEvent = std::function<void(void* Sender, MemIni& Ini)>;

// The value of the first line "Name=..." (name compared without case); empty when
// there is none.
std::string linkLineValue(const TLinkLines& lines, std::string_view name);

}  // namespace mv
