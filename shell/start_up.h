#pragma once
// Start-up of the program: the single-instance rule and the hand-over of the
// command-line parameter to a running instance.

#include <functional>
#include <string>
#include <string_view>

namespace mv {

// A parameter holding "URL=" in any case is a link list and goes unchanged;
// anything else is a project file opened with "OpenFile=".
std::string handOverMacro(const std::string& Param);

// A project path made absolute against StartFolder (the running instance has
// another folder); link lists and absolute paths stay as they are.
std::string absoluteParameter(const std::string& Param, const std::string& StartFolder);

struct InstanceCheck {
  // Whether another instance of this user answers for the program's service.
  std::function<bool()> OtherInstanceRunning;
  // Hands one macro to it; the answer is not looked at.
  std::function<void(const std::string& Macro)> SendMacro;
};

// True: go on as the first instance. False: another instance runs; it has been
// handed Param (when not empty) and this process ends. Param is the first
// command-line argument, made absolute; empty without one.
bool CheckPrevInstance(int argc, const char* const* argv, std::string& Param, const InstanceCheck& Check);

// The check over the DDE conversation of the program at ProgramPath.
InstanceCheck ddeInstanceCheck(const std::string& ProgramPath);

}  // namespace mv
