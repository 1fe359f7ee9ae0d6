#pragma once
// The "Tips and Tricks" window: one tip at a time, the next on request. Its check
// box is kept in the registry stand-in ("Software\Mirravane\TipsAndTricks").

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLabel;
class QPushButton;

namespace mv {
class RegistryStore;
}

class TTipsOfDay : public QDialog {
  Q_OBJECT
public:
  static constexpr const char* kStorageKey = "Software\\Mirravane\\TipsAndTricks";

  TTipsOfDay(mv::RegistryStore& Registry, QWidget* parent = nullptr);

  // The tips, read from the program's resources.
  static QStringList Tips();

  QLabel* HeaderLbl;
  QLabel* TipLbl;
  QCheckBox* ShowOnStartupChk;
  QPushButton* NextBtn;
  QPushButton* CloseBtn;

  int TipIndex() const { return index_; }
  void NextTip();

protected:
  void showEvent(QShowEvent* event) override;
  void done(int Result) override;

private:
  mv::RegistryStore& registry_;
  QStringList tips_;
  int index_ = -1;
};
