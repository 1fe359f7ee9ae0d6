/*
 * Holds the widths as INI text in memory, between a forgiving load in the constructor and an
 * explicit Save. The getters parse that text at each call and fall back to a default, the setters
 * change the memory alone, and nothing reaches the disk before Save. Load and save failures stay
 * inside the class: the first gives defaults, the second false.
 */
#include "shell/window_controls.h"

#include <charconv>
#include <filesystem>

namespace mv {
namespace {

constexpr std::string_view kSection = "Controls";

std::string key(std::string_view TreeName, size_t Index) {
  return std::string(TreeName) + std::to_string(Index);
}

// The decimal integer of Text, or Default for anything else.
int toInt(const std::string& Text, int Default) {
  int v = 0;
  const char* end = Text.data() + Text.size();
  // from_chars stops at the first character that doesn't fit: "12x" yields 12 with p on the "x",
  // so p == end is what rejects it. A number too large for int fails through ec.
  auto [p, ec] = std::from_chars(Text.data(), end, v);
  return ec == std::errc() && p == end && !Text.empty() ? v : Default;
}

}  // namespace

const std::vector<ViewColumnDefaults>& ControlsViews() {
  static const std::vector<ViewColumnDefaults> views = {
      {"ReadyTree", {400, 70, 70, 300}},
      {"InProgressTree", {400, 70, 70, 70, 70, 70, 70, 150}},
      {"QueueTree", {400, 70, 300}},
      {"FailedTree", {400, 70, 70, 150}},
      {"IgnoredTree", {400, 150, 70, 150}},
  };
  return views;
}

std::string TWindowControls::FileNameBeside(const std::string& ConfigFileName) {
  return (std::filesystem::path(ConfigFileName).parent_path() / "controls.dat").string();
}

TWindowControls::TWindowControls(std::string FileName) : fileName_(std::move(FileName)) {
  try {
    ini_.loadFromFile(fileName_);
  } catch (...) {
    // Drops whatever a failed load may have left behind.
    ini_.clear();
  }
}

std::vector<int> TWindowControls::ColumnWidths(std::string_view TreeName,
                                               const std::vector<int>& Defaults) const {
  std::vector<int> widths;
  for (size_t i = 0; i < Defaults.size(); ++i)
    widths.push_back(toInt(ini_.readString(kSection, key(TreeName, i), ""), Defaults[i]));
  return widths;
}

void TWindowControls::SetColumnWidths(std::string_view TreeName, const std::vector<int>& Widths) {
  // Keys beyond the end of Widths keep their earlier values.
  for (size_t i = 0; i < Widths.size(); ++i) ini_.writeInteger(kSection, key(TreeName, i), Widths[i]);
}

int TWindowControls::ViewTabWidth() const {
  return toInt(ini_.readString(kSection, kViewTabKey, ""), kViewTabDefaultWidth);
}

void TWindowControls::SetViewTabWidth(int Width) { ini_.writeInteger(kSection, kViewTabKey, Width); }

bool TWindowControls::Save() const {
  try {
    std::filesystem::create_directories(std::filesystem::path(fileName_).parent_path());
    ini_.saveToFile(fileName_);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace mv
