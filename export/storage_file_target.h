#pragma once
// Base of the targets that make one file (the viewer program, the compiled help
// file) in a temporary folder of their own and copy it to the destination.

#include <functional>
#include <string>

#include "export/deploy_manager.h"

class TNimbStorageFileTarget : public TNimbStorageBase {
public:
  // Ext the destination's extension (".exe"), Filter the save dialog's filter,
  // OpenVerb the first word of the open caption.
  TNimbStorageFileTarget(TNimbDeployManager* Manager, std::string Ext, std::string Filter, std::string OpenVerb)
      : TNimbStorageBase(Manager), ext_(std::move(Ext)), filter_(std::move(Filter)), verb_(std::move(OpenVerb)) {}

  std::string Destination;  // UTF-8 path
  std::string ProjectFileName;
  // The folder of a save's temporary files, with a trailing "/"; drawn when a
  // save begins and deleted when it ends.
  std::string TempFolder;

  // The save dialog; false when cancelled.
  std::function<bool(const std::string& Filter, const std::string& DefaultExt, std::string& FileName)>
      SaveFileDialog;
  // Opens (starts) the exported file.
  std::function<void(const std::string& File)> OpenFile;

  // The project file's name with the target's extension.
  void GetDefaultDestination(std::string& Value) override;
  // Verb, the destination's file name in quotes, "ebook".
  void GetOpenCaption(std::string& Value) override;
  void OpenResult() override;
  bool ChooseDestination();

protected:
  // Draws TempFolder (Ending ".~exe", ".~chm"); false (after an error dialog)
  // when no folder can be made.
  bool MakeTempFolder(const std::string& Ending);
  // Copies the finished file to Destination (mode Mode), asking to retry while
  // it fails; true when copied.
  bool CopyToDestination(const std::string& File, unsigned Mode);
  // "Deleting Temporary Files": TempFolder goes with everything in it.
  void DeleteTempFolder();
  // The project's name, "Untitled" when it has none, on one line.
  std::string ProjectTitle() const;

private:
  std::string ext_, filter_, verb_;
};
