/*
 * Registers a file extension in the classes root of the registry store, so that opening such a
 * file starts the program or passes it a DDE command. The offer checks its conditions, asks the
 * user and fills in a TFileType; Associate then completes the missing fields and writes all keys
 * in one batch.
 */
#include "options/file_association.h"

#include "foundation/ansi.h"
#include "options/integration.h"
#include "platform/dde_protocol.h"
#include "platform/registry_store.h"

namespace mv {

namespace {

constexpr char16_t kProjectTypeName[] = u"Mirravane Project File";
constexpr auto kClassesRoot = RegistryHive::ClassesRoot;

std::string utf8(const std::u16string& text) { return utf16ToUtf8(text); }

// The file name without its folder and without its last extension.
std::u16string baseNameOf(const std::u16string& path) {
  size_t slash = path.find_last_of(u"/\\");
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

// Tells the desktop that associations changed; nothing listens on this system.
void notifyAssociationsChanged() {}

}  // namespace

void TFileType::SetFileExtension(const std::u16string& Ext) {
  FileExtension_ = !Ext.empty() && Ext.front() == u'.' ? Ext : u"." + Ext;
}

// Fills only empty fields and raises when the extension or program is missing. The order matters,
// as VerbCaption is built from Verb. For ".mrv" the default type name is "mrv File".
void TFileType::Validate() {
  if (FileExtension_.empty()) throw Exception("TFileType.FileExtension has not been set");
  if (OpenWith.empty()) throw Exception("TFileType.OpenWith has not been set");
  if (TypeName.empty()) TypeName = FileExtension_.substr(1) + u" File";
  if (DdeCommand.empty()) DdeCommand = u"[Open(%1)]";
  if (DdeApplication.empty()) DdeApplication = baseNameOf(OpenWith);
  if (DdeTopic.empty()) DdeTopic = u"Server";
  if (Verb.empty()) Verb = u"Open";
  if (VerbCaption.empty()) VerbCaption = u"&" + Verb;
}

bool TFileType::IsAssociated() const {
  if (FileExtension_.empty()) return false;
  auto value = Registry_.readString(kClassesRoot, utf8(FileExtension_), "");
  // Compares with the fixed project type name, not with the TypeName field.
  return value && *value == utf8(kProjectTypeName);
}

bool TFileType::Associate() {
  Validate();
  RegistryStore::Batch batch(Registry_);  // one write of the hive
  auto put = [this](const std::u16string& key, const std::u16string& value) {
    Registry_.writeString(kClassesRoot, utf8(key), "", utf8(value));
  };
  put(FileExtension_, TypeName);
  put(TypeName, TypeName);
  // The value is the program path, a comma and the icon index, ending in ",1" for an index of 1.
  put(TypeName + u"\\DefaultIcon", OpenWith + u"," + utf8ToUtf16(std::to_string(IconIndex)));
  const std::u16string verbKey = TypeName + u"\\Shell\\" + Verb;
  put(verbKey, VerbCaption);
  // Both the program and the file are quoted, so paths with spaces remain single arguments.
  put(verbKey + u"\\Command", u"\"" + OpenWith + u"\" \"%1\"");
  if (UseDde) {
    put(verbKey + u"\\ddeexec", DdeCommand);
    put(verbKey + u"\\ddeexec\\Application", DdeApplication);
    put(verbKey + u"\\ddeexec\\IfExec", DdeIfExec);
    put(verbKey + u"\\ddeexec\\Topic", DdeTopic);
  }
  batch.commit();
  notifyAssociationsChanged();
  return true;
}

void OfferFileAssociation(TIntegration& Integration, const FileAssociationOffer& Offer) {
  if (!Offer.Registry || !Offer.IsAdministrator || !Offer.IsAdministrator()) return;
  TFileType fileType(*Offer.Registry);
  fileType.SetFileExtension(u".mrv");
  if (fileType.IsAssociated() || Integration.NotShowAssociate || !Offer.Ask) return;
  const TFileAssociateAnswer answer = Offer.Ask();
  if (answer.Yes) {
    // Must be the name IsAssociated looks for; with the default name the offer would be made again
    // at the next check.
    fileType.TypeName = kProjectTypeName;
    fileType.OpenWith = utf8ToUtf16(Offer.ProgramPath);
    fileType.UseDde = true;
    fileType.DdeCommand = u"OpenFile=%1";
    fileType.IconIndex = 1;
    fileType.DdeTopic = utf8ToUtf16(kDdeTopic);
    fileType.Associate();
  }
  // Stored after either answer, so a refusal alone does not silence later offers.
  Integration.NotShowAssociate = answer.DontShowAgain;
}

}  // namespace mv
