#pragma once
// The about box: the program's version record, the system it runs on and the
// maker's addresses.

#include <QDialog>

class QLabel;
class QPushButton;
class TVVersionInfo;

class TAboutForm : public QDialog {
  Q_OBJECT
public:
  explicit TAboutForm(QWidget* parent = nullptr);
  // From a given version record (tests).
  TAboutForm(const TVVersionInfo& Version, QWidget* parent = nullptr);

  QLabel* NameLbl = nullptr;
  QLabel* BuildLbl = nullptr;
  QLabel* CopyrightLbl = nullptr;
  QLabel* Copyright = nullptr;
  QLabel* WindowsLbl = nullptr;  // "Running on"
  QPushButton* OkBtn = nullptr;

private:
  void build(const TVVersionInfo& Version);
};
