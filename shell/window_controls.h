#pragma once
// "controls.dat": the column widths of a project window's link views and the
// width of its left panel, shared by all project windows (the last one closed
// wins). INI text, section "Controls", keys the view's name followed by the
// column index.

#include <string>
#include <string_view>
#include <vector>

#include "foundation/mem_ini.h"

namespace mv {

struct ViewColumnDefaults {
  const char* TreeName;
  std::vector<int> Widths;
};

// The five views that keep widths, with their default widths.
const std::vector<ViewColumnDefaults>& ControlsViews();
inline constexpr std::string_view kViewTabKey = "ViewTabContainer";
inline constexpr int kViewTabDefaultWidth = 300;

class TWindowControls {
public:
  // "controls.dat" in the folder of ConfigFileName (config.dat).
  static std::string FileNameBeside(const std::string& ConfigFileName);

  // Reads the file; a missing or unreadable one reads as empty.
  explicit TWindowControls(std::string FileName);

  // Width i from TreeName + i, or Defaults[i] when absent or not a number.
  std::vector<int> ColumnWidths(std::string_view TreeName, const std::vector<int>& Defaults) const;
  void SetColumnWidths(std::string_view TreeName, const std::vector<int>& Widths);
  int ViewTabWidth() const;
  void SetViewTabWidth(int Width);

  // Writes the file (temporary file, then rename); false when that failed.
  bool Save() const;
  const MemIni& Ini() const { return ini_; }

private:
  std::string fileName_;
  MemIni ini_;
};

}  // namespace mv
