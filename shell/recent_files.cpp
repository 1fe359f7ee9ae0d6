/*
 * Keeps two ordered lists of paths, the menu's entries and the files held open, and stores both as
 * one section. HoldOpen moves a file from the first to the second, Add puts it back on top of the
 * first, and Release only drops the hold. Changed reports changes to the menu's entries, not to
 * the held files.
 */
#include "shell/recent_files.h"

#include <QMenu>
#include <algorithm>
#include <filesystem>

#include "foundation/mem_ini.h"

namespace {

bool fileExists(const std::string& name) {
  std::error_code ec;
  return !name.empty() && std::filesystem::is_regular_file(name, ec);
}

}  // namespace

TBMRUList::TBMRUList(QObject* parent) : QObject(parent) {}

int TBMRUList::IndexOf(const std::string& FileName) const {
  const auto it = std::find(items_.begin(), items_.end(), FileName);
  return it == items_.end() ? -1 : int(it - items_.begin());
}

void TBMRUList::Load(const mv::MemIni& Ini) {
  // Capped by the section's keys: a damaged count makes no endless list.
  const int count = Ini.readCount("Recent", "Count");
  items_.clear();
  for (int i = 0; i < count; ++i) {
    const std::string name = Ini.readString("Recent", "File" + std::to_string(i), "");
    // Skipped names do not use up the limit, and the first of two equal names keeps its place.
    if (fileExists(name) && IndexOf(name) < 0 && !isHeld(name) && int(items_.size()) < MaxItemCount)
      items_.push_back(name);
  }
  emit Changed();
}

void TBMRUList::Save(mv::MemIni& Ini) const {
  std::vector<std::string> all = open_;
  for (const std::string& name : items_)
    if (!isHeld(name)) all.push_back(name);
  // Held files come first, so the cut takes the oldest entries: 3 held and 20 listed make 23, and
  // the last 3 listed go.
  if (int(all.size()) > MaxItemCount) all.resize(MaxItemCount);
  // Erasing first removes higher-numbered File keys left by a longer list.
  if (Ini.sectionExists("Recent")) Ini.eraseSection("Recent");
  Ini.writeInteger("Recent", "Count", int(all.size()));
  for (size_t i = 0; i < all.size(); ++i) Ini.writeString("Recent", "File" + std::to_string(i), all[i]);
}

bool TBMRUList::isHeld(const std::string& FileName) const {
  return std::find(open_.begin(), open_.end(), FileName) != open_.end();
}

bool TBMRUList::HoldOpen(const std::string& FileName) {
  const bool listed = IndexOf(FileName) >= 0;
  if (listed) Remove(FileName);
  // A file that cannot be held may still have left the list above, which counts as a change.
  if (isHeld(FileName) || !fileExists(FileName)) return listed;
  open_.insert(open_.begin(), FileName);
  return true;
}

bool TBMRUList::Release(const std::string& FileName) { return std::erase(open_, FileName) > 0; }

bool TBMRUList::Add(const std::string& FileName) {
  // The hold ends even when nothing is added below.
  Release(FileName);
  if (IndexOf(FileName) >= 0 || !fileExists(FileName)) return false;
  items_.insert(items_.begin(), FileName);
  if (int(items_.size()) > MaxItemCount) items_.resize(MaxItemCount);
  emit Changed();
  return true;
}

bool TBMRUList::Remove(const std::string& FileName) {
  const int i = IndexOf(FileName);
  if (i < 0) return false;
  items_.erase(items_.begin() + i);
  emit Changed();
  return true;
}

void TBMRUList::Replace(int Index, const std::string& FileName) {
  if (Index < 0 || Index >= int(items_.size())) return;
  items_[size_t(Index)] = FileName;
  emit Changed();
}

void TBMRUList::FillMenu(QMenu& Menu) const {
  Menu.clear();
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string name = items_[i];
    QString text = QString::fromStdString(name);
    // Doubling comes before the number's own mnemonic is added: "/a&b.mrv" as first entry becomes
    // "&1 /a&&b.mrv".
    text.replace("&", "&&");
    if (i < 9) text = QString("&%1 ").arg(i + 1) + text;
    Menu.addAction(text, [this, name] {
      if (OnClick) OnClick(name);
    });
  }
  Menu.setEnabled(!items_.empty());
}
