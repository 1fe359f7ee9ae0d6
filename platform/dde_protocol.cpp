/*
 * Turns DDE requests and answers into bytes and back, and derives the socket's file name from a
 * service name. A reader decodes the fixed-size header first, then collects as many bytes as its
 * lengths announce and passes them to the body decoder. Header decoders answer foreign bytes with
 * nullopt, while an oversized request or a body of the wrong length throws EDdeError.
 */
#include "platform/dde_protocol.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/ansi.h"
#include "foundation/fnv_hash.h"
#include "platform/local_socket.h"

namespace mv {
namespace {

constexpr char kRequestMagic[] = "MVDE";
constexpr char kAnswerMagic[] = "MVDA";
// Longer encoded names are replaced by a hash, because a Unix socket path has little room (108
// bytes on Linux).
constexpr size_t kMaxEncodedName = 48;

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller must make sure that four bytes exist from `at` on. The unsigned cast keeps a byte
// such as 0x80 from being sign-extended over the higher ones.
uint32_t getU32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in[at + i]);
  return v;
}

uint32_t checkedSize(size_t n) {
  if (n > kDdeMaxMessage) throw EDdeError("DDE request too large");
  return static_cast<uint32_t>(n);
}

}  // namespace

std::string ddeServiceNameFromProgram(std::string_view programPath) {
  size_t slash = programPath.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
  return std::string(name.substr(0, name.find('.')));
}

std::vector<std::string> splitDdeMacroLines(std::string_view macro) {
  std::vector<std::string> lines;
  size_t end = macro.find('\0');
  if (end != std::string_view::npos) macro = macro.substr(0, end);
  size_t p = 0;
  while (p < macro.size()) {
    size_t start = p;
    while (p < macro.size() && macro[p] != '\r' && macro[p] != '\n') ++p;
    lines.emplace_back(macro.substr(start, p - start));
    // CR is tested before LF, so CR LF is one break but LF CR is two: "a\n\rb" gives "a", "", "b".
    if (p < macro.size() && macro[p] == '\r') ++p;
    if (p < macro.size() && macro[p] == '\n') ++p;
  }
  return lines;
}

std::string ddeSocketName(std::string_view service) {
  if (service.empty()) throw EDdeError("The DDE service name is empty");
  const std::string folded = ansiLower(service);
  std::string encoded;
  for (unsigned char c : folded) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      encoded.push_back(static_cast<char>(c));
    } else {
      // '%' is encoded too, which keeps "mirra/vane" (mirra%2Fvane) apart from "mirra%2Fvane"
      // (mirra%252fvane).
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  if (encoded.size() > kMaxEncodedName) {
    // FNV-1a keeps long names apart while the path stays short.
    const uint64_t h = Fnv1a64(folded.data(), folded.size());
    char hex[20];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    // A bare '~' cannot come out of the encoding above, so a hashed name never equals an encoded
    // one.
    encoded = std::string("~") + hex;
  }
  return "dde-" + encoded + "-" + std::to_string(::geteuid()) + ".sock";
}

std::string ddeSocketPath(std::string_view service) {
  return localSocketPath(ddeSocketName(service));
}

std::string encodeDdeRequest(const DdeRequest& r) {
  // Four fields can each pass checkedSize() and still be too large together, hence the test of the
  // sum.
  if (r.service.size() + r.topic.size() + r.item.size() + r.macro.size() > kDdeMaxMessage)
    throw EDdeError("DDE request too large");
  std::string out(kRequestMagic, 4);
  putU32(out, checkedSize(r.service.size()));
  putU32(out, checkedSize(r.topic.size()));
  putU32(out, checkedSize(r.item.size()));
  putU32(out, checkedSize(r.macro.size()));
  out += r.service;
  out += r.topic;
  out += r.item;
  out += r.macro;
  return out;
}

std::optional<DdeRequestSizes> decodeDdeRequestHeader(std::string_view header) {
  // The lengths are not judged here; the caller must compare total() with its limit before it
  // buffers a body.
  if (header.size() < kDdeRequestHeaderSize || header.substr(0, 4) != kRequestMagic)
    return std::nullopt;
  return DdeRequestSizes{getU32(header, 4), getU32(header, 8), getU32(header, 12),
                         getU32(header, 16)};
}

DdeRequest decodeDdeRequestBody(const DdeRequestSizes& s, std::string_view body) {
  // With the exact total, each substr below starts inside the body and gets its full size.
  if (body.size() != s.total()) throw EDdeError("DDE request body has the wrong size");
  DdeRequest r;
  size_t at = 0;
  for (auto [field, size] : {std::pair{&r.service, s.service}, std::pair{&r.topic, s.topic},
                             std::pair{&r.item, s.item}, std::pair{&r.macro, s.macro}}) {
    field->assign(body.substr(at, size));
    at += size;
  }
  return r;
}

std::string encodeDdeAnswer(DdeStatus status, std::string_view text) {
  // decodeDdeAnswerHeader() refuses longer texts, so the text is cut before its size is written.
  text = text.substr(0, kDdeMaxAnswerText);
  std::string out(kAnswerMagic, 4);
  out.push_back(static_cast<char>(status));
  putU32(out, static_cast<uint32_t>(text.size()));
  out += text;
  return out;
}

std::optional<DdeAnswerHeader> decodeDdeAnswerHeader(std::string_view header) {
  if (header.size() < kDdeAnswerHeaderSize || header.substr(0, 4) != kAnswerMagic)
    return std::nullopt;
  auto status = static_cast<unsigned char>(header[4]);
  uint32_t size = getU32(header, 5);
  // Malformed has to stay the highest status, since it serves as the upper bound here.
  if (status > static_cast<unsigned char>(DdeStatus::Malformed) || size > kDdeMaxAnswerText)
    return std::nullopt;
  return DdeAnswerHeader{static_cast<DdeStatus>(status), size};
}

}  // namespace mv
