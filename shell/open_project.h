#pragma once
// The main window's end events of a project load: the document runs one in the
// main thread when the load has ended (or the main window runs it at once for a
// project that is already open).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/nimb_document.h"
#include "options/options_events.h"

class TMainForm;
class TWWWDocForm;

class TWebDocEvent : public mv::TDocEvent {
public:
  explicit TWebDocEvent(TMainForm& Main) : MainForm(&Main) {}

  std::string FileName;
  // Why the load failed; set before Execute runs.
  std::optional<std::string> Error;
  TWWWDocForm* Window = nullptr;
  TMainForm* MainForm;
  // What Execute answered: true when the project shows.
  bool Result = false;
  // Filled by the document's error report during the load; Execute takes it.
  std::shared_ptr<std::optional<std::string>> LoadError;
};

// Ends the main window's loading state; shows the loaded project, or closes its
// window and reports the error.
class TWebDocLoadEvent : public TWebDocEvent {
public:
  using TWebDocEvent::TWebDocEvent;
  void Execute() override;
};

// A load that also brings links: once the project shows, the links new to it
// are queued and the list's excluded URLs are added to its file rules.
class TNewLinksWebDocEvent : public TWebDocLoadEvent {
public:
  using TWebDocLoadEvent::TWebDocLoadEvent;
  // Keeps a copy of the links (one URL a line).
  void SetLinks(const std::vector<std::string>& Links) { links_ = Links; }
  // The link list the links came with ("IURLCount", "IURL"...).
  void SetLinkList(const mv::TLinkLines& List) { list_ = List; }
  const std::vector<std::string>& Links() const { return links_; }
  void Execute() override;

private:
  std::vector<std::string> links_;
  mv::TLinkLines list_;
};

// The text shown when a project cannot be loaded.
std::string UnableToLoadText(const std::string& Error);
