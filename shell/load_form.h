#pragma once
// The small window a project window shows while its document loads: a header and
// a progress bar, borderless and on top, in the middle of the screen.

#include <QDialog>
#include <QProgressBar>
#include <cstdint>
#include <string>

#include "foundation/ui/wizard_header.h"

class TLoadForm : public QDialog {
  Q_OBJECT
public:
  explicit TLoadForm(QWidget* parent = nullptr);

  void SetProgress(uint8_t Percent);
  // Shows Text (8-bit) as an error box titled by Kind and waits for the user;
  // the window hides first so the box is not covered. Result becomes Cancel.
  void ShowLoadError(const std::string& Text, uint8_t Kind);
  void CloseLoadWindow();

  QProgressBar* Progress = nullptr;
  mv::WizardHeader* Header = nullptr;

  // The caption of the error box for an error kind; empty for unknown kinds.
  static std::string ErrorCaption(uint8_t Kind);
};
