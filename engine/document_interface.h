#pragma once
// How the crawl engine reaches its project document. The document lives in a layer
// above the engine and implements this interface; tests hand in fakes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/nimb_link.h"
#include "options/config_values.h"

namespace mv {
class TVaultStorage;
}  // namespace mv
using mv::TVaultStorage;

namespace mv {
class FetchContent;
class PreparedLinkEntry;
class MemIni;
class TNimbDocument;
}  // namespace mv

// The project document's state.
enum TDocStatus : std::uint8_t { dsReady, dsLoading, dsSaving };

// What the document calls back into the crawl controller. The controller fills
// them when it is given the document; the document calls them in the thread that
// loads or saves.
struct TDocumentHooks {
  // A project's settings or a template read or written.
  std::function<void(const mv::MemIni& Ini, bool Template)> OnLoadSettings;
  std::function<void(mv::MemIni& Ini, bool Template)> OnSaveSettings;
  // A link read from the project file, with its stored state.
  std::function<void(const PNimbLink& Link, TNimbLinkState State)> OnRestoreLink;
  // Links of one state read from the project file, in order, each with its
  // index entry made beforehand (Entries[i] that of Links[i], taken by the
  // list). Unset: OnRestoreLink is called for each.
  std::function<void(const std::vector<PNimbLink>& Links, std::vector<mv::PreparedLinkEntry>& Entries,
                     TNimbLinkState State)>
      OnRestoreLinks;
  // The same for a link read from a work-folder record (changed since the last
  // save: the saved trees may not hold it). Unset: OnRestoreLink is called.
  std::function<void(const PNimbLink& Link, TNimbLinkState State)> OnRestoreRecord;
  // The controller's own files of the project container (trees, bookmarks, Bulk).
  std::function<void(TVaultStorage& Container)> OnLoadFiles;
  std::function<void(TVaultStorage& Container)> OnSaveFiles;
  // Asked by a save just before OnSaveFiles: the pages in Ready whose records
  // still say queued because links they found wait in Bulk. The save writes them
  // as Ready: OnSaveFiles then writes every such link that has no record yet.
  std::function<std::vector<std::u16string>()> OnSaveReadyPages;
  // Pages found damaged when they were read (main thread): their records say
  // queued already; they go back to the Queue to be fetched again.
  std::function<void(const std::vector<std::u16string>& URLs)> OnPagesDamaged;
};

class IDocument {
public:
  virtual ~IDocument() = default;

  // dsReady while the document neither loads nor saves. Any thread.
  virtual TDocStatus Status() const = 0;
  // Saves the project; with AutoSave an untitled project names itself. True when
  // the save ran through; false when it did not start or was given up. Main thread.
  [[nodiscard]] virtual bool Save(bool AutoSave) = 0;

  // Installs the controller's hooks (main thread, before any load or save).
  virtual void SetHooks(TDocumentHooks Hooks) = 0;
  // Keeps the project's settings as they are now where a crash before the
  // next save does not lose them (main thread). The default keeps nothing.
  virtual void KeepSettings() {}

  // The project document behind this interface, for the layers above the
  // engine that read its pages; none for a stand-in.
  virtual mv::TNimbDocument* ProjectDocument() { return nullptr; }

  // Field writes of one link's record, keyed by the link's URL. Any thread; each
  // is one document job.
  virtual void SetLinkState(const std::u16string& URL, TNimbLinkState State) = 0;
  virtual void SetLevel(const std::u16string& URL, std::int32_t Level) = 0;
  virtual void SetParentURL(const std::u16string& URL, const std::u16string& ParentURL) = 0;
  virtual void SetSize(const std::u16string& URL, std::int64_t Size) = 0;
  virtual void SetErrorText(const std::u16string& URL, const std::u16string& Text) = 0;
  virtual void SetReason(const std::u16string& URL, const std::u16string& Reason) = 0;
  virtual void SetContentType(const std::u16string& URL, const std::u16string& ContentType) = 0;
  virtual void SetDate(const std::u16string& URL, mv::TDateTime Date) = 0;
  // Stores the fetched content of the link; Content is read from its start.
  virtual void SetContent(const std::u16string& URL, const mv::FetchContent& Content) = 0;
  // Marks the link's record deleted.
  virtual void DeletePage(const std::u16string& URL) = 0;
  // Several fields of one record in one write (those given). The default makes
  // the writes one by one, in the order of the fields below.
  struct TLinkFields {
    std::optional<TNimbLinkState> State;
    std::optional<std::int32_t> Level;
    std::optional<std::u16string> ParentURL;
    std::optional<std::int64_t> Size;
    std::optional<std::u16string> ErrorText;
    std::optional<std::u16string> Reason;
  };
  virtual void SetFields(const std::u16string& URL, const TLinkFields& Fields) {
    if (Fields.State) SetLinkState(URL, *Fields.State);
    if (Fields.Level) SetLevel(URL, *Fields.Level);
    if (Fields.ParentURL) SetParentURL(URL, *Fields.ParentURL);
    if (Fields.Size) SetSize(URL, *Fields.Size);
    if (Fields.ErrorText) SetErrorText(URL, *Fields.ErrorText);
    if (Fields.Reason) SetReason(URL, *Fields.Reason);
  }
  // SetLinkState for several records, in order: a run of pages whose state
  // changes together. The default makes the writes one by one.
  virtual void SetLinkStates(const std::vector<std::u16string>& URLs, TNimbLinkState State) {
    for (const std::u16string& url : URLs) SetLinkState(url, State);
  }
  // SetFields for several records, in order: the records of a run of links
  // that join a list together. The default makes the writes one by one.
  virtual void SetFieldsRun(const std::vector<std::pair<std::u16string, TLinkFields>>& Records) {
    for (const auto& [url, fields] : Records) SetFields(url, fields);
  }
  // Makes on the calling thread what the records of URLs that a SetFieldsRun
  // is about to write need and can be made beforehand; the document's state and
  // what the run writes stay as they would be without it.
  virtual void PrepareFieldsRun(const std::vector<std::u16string>& URLs) { (void)URLs; }
  // Stores a fetched page as one unit: its content type, date, content (none:
  // the stored one stays), given, its state, and the fields given (Fields). Raises
  // when the record could not be written; the record is then as it was, never
  // with part of the page. The default makes the writes one by one.
  virtual void StorePage(const std::u16string& URL, const std::u16string& ContentType, mv::TDateTime Date,
                         const mv::FetchContent* Content, std::optional<TNimbLinkState> State,
                         const TLinkFields* Fields = nullptr) {
    if (Fields) SetFields(URL, *Fields);
    SetContentType(URL, ContentType);
    SetDate(URL, Date);
    if (Content) SetContent(URL, *Content);
    if (State) SetLinkState(URL, *State);
  }
};
