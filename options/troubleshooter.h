#pragma once
// The troubleshooter pages the user can switch off, and their window shown on
// request. The window itself is installed by the windowing layer.

#include <functional>
#include <string>
#include <string_view>

#include "foundation/event_synchronizer.h"
#include "foundation/mem_ini.h"
#include "options/owned_list.h"

namespace mv {

class TTrouble {
public:
  std::u16string Name;
  bool Show = true;
};

// Shows the troubleshooter window modally at the page named PageName and
// returns whether "Don't show me this again" was ticked. Runs in the main
// thread; raises when the page cannot be shown.
using TroubleShooterWindow = std::function<bool(const std::u16string& PageName)>;
void setTroubleShooterWindow(TroubleShooterWindow window);  // empty: none
TroubleShooterWindow troubleShooterWindow();

class TTroubleShooter : public OwnedCollection<TTrouble> {
public:
  // The trouble of that exact name (letter case included), or -1.
  int IndexOf(std::u16string_view Name) const;
  // Shows the page unless the user switched it off; a name not met before is
  // added, switched on. False when the page was shown, true when nothing was.
  // Callable from any thread: the list and the window are the main thread's,
  // and the caller waits. Raises when the window could not be shown.
  bool ShowTrouble(std::u16string_view Name);
  // Adds one trouble per key of the section; the list is not emptied first.
  void LoadFromIni(const MemIni& Ini, std::string_view Section);
  // Erases the section and writes every trouble.
  void SaveToIni(MemIni& Ini, std::string_view Section) const;

private:
  bool showTroubleInMainThread(std::u16string_view Name);
};

}  // namespace mv

// Shows the window for one trouble in the main thread; Show := not ticked.
class TTroubleShooterEvent : public TEventBase {
public:
  explicit TTroubleShooterEvent(mv::TTrouble* Trouble) : Trouble(Trouble) {}
  mv::TTrouble* Trouble;  // not owned
  bool Execute() override;
};
