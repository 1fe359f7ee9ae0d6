/*
 * Puts QSystemTrayIcon behind the TTrayIcon interface, so callers need no Qt tray types and get
 * clicks through OnActivate.
 */
#include "shell/tray_icon.h"

#include <QIcon>
#include <QSystemTrayIcon>

namespace {

class QtTrayIcon : public TTrayIcon {
public:
  QtTrayIcon() : icon_(QIcon(":/main/mirravane.png")) {
    // The connection ends with icon_, a member, so the captured this does not outlive the object.
    // OnActivate is looked up at each click and may be set later.
    QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason Reason) {
      if ((Reason == QSystemTrayIcon::Trigger || Reason == QSystemTrayIcon::DoubleClick) && OnActivate) OnActivate();
    });
  }
  bool Available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  void SetVisible(bool Visible) override { icon_.setVisible(Visible && Available()); }
  void SetToolTip(const QString& Text) override { icon_.setToolTip(Text); }
  // Qt does not take ownership of the menu; the caller keeps it alive.
  void SetMenu(QMenu* Menu) override { icon_.setContextMenu(Menu); }
  void ShowMessage(const QString& Title, const QString& Text, bool Warning, int Milliseconds) override {
    icon_.showMessage(Title, Text, Warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information, Milliseconds);
  }

private:
  QSystemTrayIcon icon_;
};

}  // namespace

std::unique_ptr<TTrayIcon> makeSystemTrayIcon() { return std::make_unique<QtTrayIcon>(); }
