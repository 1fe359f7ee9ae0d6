#pragma once
// The HTML Help export target: the export list written into a temporary folder
// with the project file "temp.hhp", compiled by the HTML Help compiler of the
// options, and the resulting "temp.chm" copied to the destination.

#include <functional>
#include <string>

#include "export/storage_file_target.h"

namespace mv {
class THTMLCompiler;
}

// The compiler's console: events only; no step of the compile raises them.
struct TConsoleOutput {
  std::function<void(void* Sender)> OnApplicationStarted, OnApplicationEnded, OnBeforeStart;
  std::function<void(void* Sender, const std::string& Line)> OnOutput;
  std::function<void(void* Sender, int ErrorCode, const std::string& ErrorMessage)> OnError;
};

class TNimbStorageEbook : public TNimbStorageFileTarget {
public:
  explicit TNimbStorageEbook(TNimbDeployManager* Manager)
      : TNimbStorageFileTarget(Manager, ".chm", "Microsoft HTML Help file|*.chm", "Open") {}

  // The options' compiler (none: no compiler chosen).
  const mv::THTMLCompiler* HTMLCompiler = nullptr;
  TConsoleOutput Console;

  // True when the options name a compiler; otherwise the "Missing Compiler"
  // dialog and false.
  bool CheckCompiler();
  // The program run on "temp.hhp": the options' compiler, or the adapter
  // "mirravane-chmc" beside the program when the options name chmcmd itself.
  std::string CompilerProgram() const;
  // Runs only after CheckCompiler passed.
  void Save() override;

  // 0 written, 2 failed.
  int WriteFile(const std::u16string& RelativePath, std::string_view Bytes);
};
