#pragma once
// The DDE conversation over a per-user local socket: names, the socket's
// place, the wire format of one execute request and its acknowledgement, and
// how a macro's text is split into lines.
//
// Request:  "MVDE", then four 32-bit little-endian lengths (service, topic,
//           item, macro), then those bytes (8-bit text, unchanged). An empty
//           item stands for "no item".
// Answer:   "MVDA", one status byte (DdeStatus), a 32-bit little-endian
//           length and the server's message text.
// A connection may carry several requests, one after the other.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/exception.h"

namespace mv {

class EDdeError : public Exception {
public:
  using Exception::Exception;
};

// Names under which the program serves its conversation.
inline constexpr char kDdeService[] = "Mirravane";
inline constexpr char kDdeTopic[] = "DdeMirravaneIEServerConv";
inline constexpr char kDdeItem[] = "DdeMirravaneIEServerItem";

// Largest request (names and macro together) either side accepts.
inline constexpr size_t kDdeMaxMessage = size_t{1} << 20;

inline constexpr size_t kDdeRequestHeaderSize = 20;
inline constexpr size_t kDdeAnswerHeaderSize = 9;
inline constexpr size_t kDdeMaxAnswerText = 4096;

enum class DdeStatus : uint8_t {
  Accepted = 0,
  UnknownService = 1,
  UnknownTopic = 2,
  UnknownItem = 3,
  TooLarge = 4,
  Malformed = 5,
};

struct DdeRequest {
  std::string service;
  std::string topic;
  std::string item;  // empty: none named
  std::string macro;
};

// The service name of a program: its file name without the folder, cut before
// the first ".".
std::string ddeServiceNameFromProgram(std::string_view programPath);

// A macro's lines: split at CR LF, LF or CR; a break at the very end opens no
// further line; the text ends at its first NUL byte. Empty text gives none.
std::vector<std::string> splitDdeMacroLines(std::string_view macro);

// The socket file of a service for this user (see localSocketPath()).
// Service names differ only in letter case share one socket.
std::string ddeSocketName(std::string_view service);
std::string ddeSocketPath(std::string_view service);

std::string encodeDdeRequest(const DdeRequest& request);

// The four lengths of a request header; nullopt when the magic is wrong.
struct DdeRequestSizes {
  uint32_t service = 0, topic = 0, item = 0, macro = 0;
  uint64_t total() const { return uint64_t{service} + topic + item + macro; }
};
std::optional<DdeRequestSizes> decodeDdeRequestHeader(std::string_view header);
// Splits the bytes after the header by the sizes.
DdeRequest decodeDdeRequestBody(const DdeRequestSizes& sizes, std::string_view body);

std::string encodeDdeAnswer(DdeStatus status, std::string_view text);
struct DdeAnswerHeader {
  DdeStatus status = DdeStatus::Malformed;
  uint32_t textSize = 0;
};
std::optional<DdeAnswerHeader> decodeDdeAnswerHeader(std::string_view header);

}  // namespace mv
