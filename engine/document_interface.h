#pragma once
// How the crawl engine reaches its project document. The document lives in a layer
// above the engine and implements this interface; tests hand in fakes.

#include <cstdint>

// The project document's state.
enum TDocStatus : std::uint8_t { dsReady, dsLoading, dsSaving };

class IDocument {
public:
  virtual ~IDocument() = default;

  // dsReady while the document neither loads nor saves. Main thread.
  virtual TDocStatus Status() const = 0;
  // Saves the project; with AutoSave an untitled project names itself. True when
  // the save ran through; false when it did not start or was given up. Main thread.
  [[nodiscard]] virtual bool Save(bool AutoSave) = 0;
};
