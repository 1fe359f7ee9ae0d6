/*
 * Decides whether this process goes on or leaves the work to an instance already running.
 * CheckPrevInstance asks through the two callbacks of InstanceCheck, so the rule works without
 * DDE; ddeInstanceCheck supplies the DDE ones.
 */
#include "shell/start_up.h"

#include <filesystem>

#include "foundation/ansi.h"
#include "platform/dde_client.h"
#include "platform/dde_protocol.h"

namespace mv {

std::string handOverMacro(const std::string& Param) {
  if (asciiUpper(Param).find("URL=") != std::string::npos) return Param;
  return "OpenFile=" + Param;
}

std::string absoluteParameter(const std::string& Param, const std::string& StartFolder) {
  if (Param.empty() || asciiUpper(Param).find("URL=") != std::string::npos) return Param;
  const std::filesystem::path p(Param);
  if (p.is_absolute()) return Param;
  // "../other/site.mrv" from "/start/here" becomes "/start/other/site.mrv".
  return (std::filesystem::path(StartFolder) / p).lexically_normal().string();
}

bool CheckPrevInstance(int argc, const char* const* argv, std::string& Param, const InstanceCheck& Check) {
  const bool first = !(Check.OtherInstanceRunning && Check.OtherInstanceRunning());
  if (argc < 2) return first;
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  // If the current folder cannot be read, the start folder is empty and a relative parameter stays
  // relative.
  Param = absoluteParameter(argv[1], ec ? std::string() : here.string());
  if (!first && !Param.empty() && Check.SendMacro) Check.SendMacro(handOverMacro(Param));
  return first;
}

InstanceCheck ddeInstanceCheck(const std::string& ProgramPath) {
  const std::string service = ddeServiceNameFromProgram(ProgramPath);
  InstanceCheck check;
  // The service name is captured by value, as the callbacks outlive this function.
  check.OtherInstanceRunning = [service] { return isOtherInstanceRunning(service); };
  check.SendMacro = [service](const std::string& Macro) {
    (void)sendDdeMacro(service, kDdeTopic, std::string(kDdeItem), Macro);
  };
  return check;
}

}  // namespace mv
