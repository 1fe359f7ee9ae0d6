#pragma once
// The recently used project files of the "&Open Recent" menu: full paths
// (UTF-8), the most recent first, at most 20, kept in config.dat's section
// "Recent". Names compare exactly, as the file system does.

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QMenu;

namespace mv {
class MemIni;
}

class TBMRUList : public QObject {
  Q_OBJECT
public:
  static constexpr int MaxItemCount = 20;

  explicit TBMRUList(QObject* parent = nullptr);

  const std::vector<std::string>& Items() const { return items_; }
  int IndexOf(const std::string& FileName) const;

  // Reads "Count" and "File0".. from "Recent", keeping the files that exist
  // (those held open stay out of the list).
  void Load(const mv::MemIni& Ini);
  // Rewrites the section "Recent" with the files held open, then the list.
  void Save(mv::MemIni& Ini) const;
  // Puts an existing file that is not listed yet at the top, and lets go of
  // it when held open; true when added.
  bool Add(const std::string& FileName);
  // A file open in a project window leaves the list but stays in what Save
  // writes, first, until Add or Release lets go of it: a program that ends
  // without closing its projects keeps them. True when that changed.
  bool HoldOpen(const std::string& FileName);
  // Lets go of a file held open without listing it; true when it was held.
  bool Release(const std::string& FileName);
  // Takes a listed file out; true when it was listed.
  bool Remove(const std::string& FileName);
  // Entry Index becomes FileName.
  void Replace(int Index, const std::string& FileName);

  // Fills Menu with one entry per file; a click runs OnClick with its path.
  void FillMenu(QMenu& Menu) const;

  std::function<void(const std::string& FileName)> OnClick;

signals:
  void Changed();

private:
  bool isHeld(const std::string& FileName) const;

  std::vector<std::string> items_;
  std::vector<std::string> open_;  // held open, the latest first
};
