/*
 * Sends a macro request to a service's server over a local socket and reports the outcome as a
 * value with a reason. The request is checked for size, the connection is made and its owner
 * verified, then the request is written and an answer header followed by a text is read.
 * isOtherInstanceRunning uses the same connection step alone, as a probe.
 */
#include "platform/dde_client.h"

#include "platform/dde_protocol.h"
#include "platform/local_socket.h"

namespace mv {
namespace {

DdeSendResult failed(std::string why) { return DdeSendResult{false, std::move(why)}; }

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Connects to the service's server; an invalid fd when none answers.
UniqueFd connectToService(std::string_view service, SocketDeadline deadline) {
  UniqueFd fd = connectLocalSocket(ddeSocketPath(service), deadline);
  // Checked before any byte is sent, so a request never goes to another user's server.
  if (fd && !localSocketPeerIsThisUser(fd.get()))
    throw EDdeError("The DDE server of service " + quoted(service) + " belongs to another user");
  return fd;
}

}  // namespace

DdeSendResult sendDdeMacro(std::string_view service, std::string_view topic,
                           const std::optional<std::string>& item, std::string_view macro,
                           std::chrono::milliseconds timeout) {
  // One fixed end time covers connecting, writing and both reads: with a 500 ms timeout, 200 ms
  // spent connecting leaves 300 ms for the rest.
  const auto deadline = SocketClock::now() + timeout;
  try {
    // A missing item is sent just like an empty one, so the server cannot tell them apart.
    DdeRequest request{std::string(service), std::string(topic), item.value_or(""),
                       std::string(macro)};
    const size_t size =
        request.service.size() + request.topic.size() + request.item.size() + request.macro.size();
    // Only the four texts are counted, and a total equal to the limit still passes.
    if (size > kDdeMaxMessage)
      return failed("The DDE request has " + std::to_string(size) + " bytes; the limit is " +
                    std::to_string(kDdeMaxMessage));
    UniqueFd fd = connectToService(service, deadline);
    if (!fd) return failed("No DDE server for service " + quoted(service) + " is running");

    const std::string bytes = encodeDdeRequest(request);
    std::string writeError;
    try {
      writeAllLocal(fd.get(), bytes.data(), bytes.size(), deadline);
    } catch (const ELocalSocketError& e) {
      writeError = e.what();  // the server may have refused it early: read its answer
    }

    std::string header(kDdeAnswerHeaderSize, '\0');
    // A short read means that no whole header came. An earlier write error then explains more than
    // the general message; if the header did arrive, the write error is dropped and the server's
    // answer decides.
    if (readFullLocal(fd.get(), header.data(), header.size(), deadline) != header.size())
      return failed(!writeError.empty() ? writeError
                                        : "The DDE server of service " + quoted(service) +
                                              " closed the conversation without an answer");
    auto answer = decodeDdeAnswerHeader(header);
    if (!answer) return failed("The DDE server of service " + quoted(service) + " answered garbage");
    std::string text(answer->textSize, '\0');
    // The text is read even for an accepted request, so an answer cut short counts as a failure
    // whatever its status.
    if (readFullLocal(fd.get(), text.data(), text.size(), deadline) != text.size())
      return failed("The DDE server's answer was cut short");
    if (answer->status == DdeStatus::Accepted) return DdeSendResult{true, {}};
    return failed("The DDE server refused the request: " + text);
  } catch (const Exception& e) {
    return failed(e.what());
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

bool isOtherInstanceRunning(std::string_view service, std::chrono::milliseconds timeout) {
  try {
    // Nothing is sent; being able to connect is the whole test. No server, another user's server
    // and a failed connection all give false.
    return connectToService(service, SocketClock::now() + timeout).valid();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace mv
