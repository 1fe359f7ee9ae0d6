// The look-up of a site's login for a fetch, with the login window.

#include <mutex>

#include "engine/settings_groups.h"
#include "foundation/ansi.h"
#include "foundation/main_thread_invoker.h"
#include "foundation/url_toolbox.h"

namespace {

// One look-up at a time in the whole process, so at most one window is open.
std::mutex& loginLock() {
  // A function-local static is built once, on the first call, even if several threads make it
  // together.
  static std::mutex lock;
  return lock;
}

}  // namespace

mv::SiteLogin TNimbPasswords::GetLogin(const std::u16string& URL, bool Challenge,
                                       const std::string& AuthText) {
  if (!Enabled()) return {};
  // Held until the return, window included. A waiting look-up reads the logins only afterwards, so
  // it finds what the one before it saved. A prompt must not call GetLogin itself.
  std::lock_guard<std::mutex> hold(loginLock());

  const std::string url = mv::utf16ToAnsi(URL);
  mv::LoginList which;
  switch (mv::url::protocol(url)) {
    case upkHttp: which = mv::LoginList::Http; break;
    case upkHttps: which = mv::LoginList::Https; break;
    case upkFtp: which = mv::LoginList::Ftp; break;
    default: return {};
  }
  TAuthorizations logins;
  GetLogins(which, logins);
  const int found = logins.IndexOfUrl(url, true);
  if (found >= 0) {
    const TAuthorization* login = logins.Items(found);
    return {login->User, login->Password};
  }
  // Before a challenge only a stored login is given; the default and the window come after one.
  if (!Challenge) return {};
  if (NewPassAction() == eaUseDefault) {
    TAuthorization login;
    GetDefaultLogin(login);
    return {login.User, login.Password};
  }

  mv::LoginPromptRequest request;
  request.Caption = mv::url::host(url, false, true);
  request.AuthText = AuthText;
  // Points to a local, so the prompt may use the list only during its call.
  request.Logins = &logins;
  mv::LoginPromptAnswer answer;
  const mv::LoginPrompt prompt = Prompt;
  if (prompt) mv::mainThreadInvoker().invoke([&] { answer = prompt(request); });
  // A missing prompt leaves the answer as it was built and ends here like Cancel, before any
  // setting is changed.
  if (!answer.Ok) return {};

  SetNewPassAction(answer.DoNotPrompt ? eaUseDefault : eaPrompt);
  if (answer.SavePassword) {
    TAuthorization saved;
    saved.Address = request.Caption;
    saved.User = answer.User;
    saved.Password = answer.Password;
    saved.Enabled = true;
    AddLogin(which, saved);
  }
  return {answer.User, answer.Password};
}
