#pragma once
// The pages a project window visited online, each with every address its document
// references, offered later for download into the project.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the browser reports of its current document.
struct TPageSnapshot {
  std::string Location;  // the page's address
  std::string Title;
  // The address attribute of each element, by collection in this order: links
  // ("href"), anchors ("href"), images, applets, scripts, embedded objects ("src");
  // none where the element has no such attribute.
  std::array<std::vector<std::optional<std::string>>, 6> Collections;
};

class TVisitedURL {
public:
  std::string URL;
  std::string Title;
  std::vector<std::string> Links;  // absolute, normalised, each once

  // Fills the page from Page. IsLocalURL tells the addresses of the project's
  // own server, which are left out.
  void Load(const TPageSnapshot& Page, const std::function<bool(const std::string&)>& IsLocalURL);
};

class TVisitedURLS {
public:
  TVisitedURL& AddItem();
  TVisitedURL& Add(const TPageSnapshot& Page, const std::function<bool(const std::string&)>& IsLocalURL);
  void Delete(int Index);  // EListError when out of range
  void Clear();
  int Count() const { return int(items_.size()); }
  TVisitedURL& Items(int Index) const;  // EListError when out of range
  // The first page whose URL is exactly URL (letter case counts), or -1.
  int IndexOf(const std::string& URL) const;

private:
  std::vector<std::unique_ptr<TVisitedURL>> items_;
};
