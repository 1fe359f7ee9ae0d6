#pragma once
// The main window's icon in the system tray. Tests put a fake in its place.

#include <QString>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

class TTrayIcon {
public:
  virtual ~TTrayIcon() = default;
  // Whether the desktop has a tray to show the icon in.
  virtual bool Available() const = 0;
  virtual void SetVisible(bool Visible) = 0;
  virtual void SetToolTip(const QString& Text) = 0;
  virtual void SetMenu(QMenu* Menu) = 0;
  // A balloon for Milliseconds; Warning, else information.
  virtual void ShowMessage(const QString& Title, const QString& Text, bool Warning, int Milliseconds) = 0;

  // A click or a double click on the icon.
  std::function<void()> OnActivate;
};

// The system's tray icon, QSystemTrayIcon.
std::unique_ptr<TTrayIcon> makeSystemTrayIcon();
