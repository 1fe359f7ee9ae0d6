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

  // Reads "Count" and "File0".. from "Recent", keeping the files that exist.
  void Load(const mv::MemIni& Ini);
  // Rewrites the section "Recent" with the list.
  void Save(mv::MemIni& Ini) const;
  // Puts an existing file that is not listed yet at the top; true when added.
  bool Add(const std::string& FileName);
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
  std::vector<std::string> items_;
};
