#pragma once
// The troubleshooter window: one page per trouble, chosen by name, and the
// user's "Don't show me this again".

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QStackedWidget>

class TTroubleShooterForm : public QDialog {
  Q_OBJECT
public:
  explicit TTroubleShooterForm(QWidget* parent = nullptr);

  QStackedWidget* Notebook;  // pages named "nocard" and "firewall"
  QCheckBox* CheckBox1;      // read by the caller once the window has closed
  QPushButton* Button1;      // closes the window

  // Makes the page named Name the active one; false (nothing changed) when the
  // notebook has no such page.
  bool SetActivePage(const QString& Name);
  QString ActivePage() const;
};

namespace mv {

// Makes this window the troubleshooter window of the options (TTroubleShooter).
void installTroubleShooterForm();

}  // namespace mv
