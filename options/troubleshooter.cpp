#include "options/troubleshooter.h"

#include <exception>
#include <mutex>

#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "options/config_values.h"

namespace mv {

namespace {

std::mutex& windowMutex() {
  static std::mutex m;
  return m;
}

TroubleShooterWindow& windowSlot() {
  static TroubleShooterWindow w;
  return w;
}

// Runs a piece of the troubleshooter's work in the main thread.
class MainThreadCall : public TEventBase {
public:
  explicit MainThreadCall(std::function<void()> fn) : fn_(std::move(fn)) {}
  bool Execute() override {
    fn_();
    return true;
  }

private:
  std::function<void()> fn_;
};

}  // namespace

void setTroubleShooterWindow(TroubleShooterWindow window) {
  std::lock_guard<std::mutex> lock(windowMutex());
  windowSlot() = std::move(window);
}

TroubleShooterWindow troubleShooterWindow() {
  std::lock_guard<std::mutex> lock(windowMutex());
  return windowSlot();
}

int TTroubleShooter::IndexOf(std::u16string_view Name) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->Name == Name) return i;
  return -1;
}

bool TTroubleShooter::ShowTrouble(std::u16string_view Name) {
  bool nothingShown = true;
  MainThreadCall call([&] { nothingShown = showTroubleInMainThread(Name); });
  optionsEventSynchronizer().Synchronize(&call);  // at once in the main thread
  if (call.Failed()) std::rethrow_exception(call.Error);
  return nothingShown;
}

bool TTroubleShooter::showTroubleInMainThread(std::u16string_view Name) {
  int i = IndexOf(Name);
  TTrouble* trouble = nullptr;
  if (i < 0) {
    trouble = Add();
    trouble->Name = std::u16string(Name);
    trouble->Show = true;
  } else {
    trouble = GetItem(i);
  }
  if (!trouble->Show) return true;
  TTroubleShooterEvent event(trouble);
  optionsEventSynchronizer().Synchronize(&event);
  return false;
}

void TTroubleShooter::LoadFromIni(const MemIni& Ini, std::string_view Section) {
  for (const auto& key : Ini.keyNames(Section)) {
    TTrouble* t = Add();
    t->Name = ansiToUtf16(key);
    t->Show = config::readFlagNot0(Ini, Section, key, true);
  }
}

void TTroubleShooter::SaveToIni(MemIni& Ini, std::string_view Section) const {
  if (Ini.sectionExists(Section)) Ini.eraseSection(Section);
  for (int i = 0; i < Count(); ++i)
    config::writeFlag(Ini, Section, utf16ToAnsi(GetItem(i)->Name), GetItem(i)->Show);
}

}  // namespace mv

bool TTroubleShooterEvent::Execute() {
  mv::TroubleShooterWindow window = mv::troubleShooterWindow();
  if (!window) throw Exception("No troubleshooter window is installed.");
  const bool ticked = window(Trouble->Name);
  Trouble->Show = !ticked;
  return true;
}
