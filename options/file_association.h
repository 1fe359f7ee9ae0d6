#pragma once
// The association of project files with the program, and the offer of it made
// at start-up to an administrator whose ".mrv" files are not yet the program's.

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/exception.h"

namespace mv {

class RegistryStore;
class TIntegration;

// One file-type association to write under HKEY_CLASSES_ROOT.
class TFileType {
public:
  explicit TFileType(RegistryStore& Registry) : Registry_(Registry) {}

  const std::u16string& FileExtension() const { return FileExtension_; }
  // Stores Ext with a "." put in front when it does not start with one.
  void SetFileExtension(const std::u16string& Ext);

  std::u16string TypeName;
  std::u16string OpenWith;
  bool UseDde = false;
  std::u16string DdeCommand;
  std::u16string DdeIfExec;
  std::u16string DdeApplication;
  std::u16string DdeTopic;
  std::u16string VerbCaption;
  std::u16string Verb;
  int32_t IconIndex = 0;

  // Throws Exception when FileExtension or OpenWith is empty; fills the defaults.
  void Validate();
  // True when the extension's key holds "Mirravane Project File".
  bool IsAssociated() const;
  // Writes the association; registry errors reach the caller.
  bool Associate();

private:
  RegistryStore& Registry_;
  std::u16string FileExtension_;
};

// What the association dialog answered.
struct TFileAssociateAnswer {
  bool Yes = false;
  bool DontShowAgain = true;  // the box is ticked when the dialog opens
};

// Shows the association dialog modally.
using TFileAssociatePrompt = std::function<TFileAssociateAnswer()>;

struct FileAssociationOffer {
  RegistryStore* Registry = nullptr;
  std::string ProgramPath;  // UTF-8
  std::function<bool()> IsAdministrator;
  TFileAssociatePrompt Ask;  // empty: no dialog can be shown, no offer
};

// Offers the ".mrv" association: only to an administrator, only when the files
// are not the program's and the user did not switch the offer off. "Yes" writes
// it; either answer stores the box's state in NotShowAssociate.
void OfferFileAssociation(TIntegration& Integration, const FileAssociationOffer& Offer);

}  // namespace mv
