/*
 * Checks which login a fetch is given: the stored one, the default, the one typed in the window,
 * or none. Each test fills a fresh password store, calls GetLogin and compares the result with the
 * number of windows opened. The window is a lambda that records its request and returns a prepared
 * answer, so no test needs a user. The last test calls from two worker threads, while the others
 * call directly from the test's thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "engine/settings_groups.h"
#include "foundation/main_thread_invoker.h"

namespace {

// Enabled by default, so only a test about a switched-off login has to say so.
void addLogin(TNimbPasswords& p, mv::LoginList which, const std::string& address,
              const std::string& user, const std::string& password, bool enabled = true) {
  TAuthorization login;
  login.Address = address;
  login.User = user;
  login.Password = password;
  login.Enabled = enabled;
  p.AddLogin(which, login);
}

void setDefault(TNimbPasswords& p, const std::string& user, const std::string& password) {
  TAuthorization login;
  login.User = user;
  login.Password = password;
  login.Enabled = true;
  p.SetDefaultLogin(login);
}

// The thread that runs the test counts as the main thread, which the prompt checks on each call. A
// test sets answer before the look-up that should open the window and reads the last... fields
// after it.
class SiteLoginTest : public ::testing::Test {
protected:
  void SetUp() override {
    mv::setMainThreadInvoker(&invoker);
    passwords.Prompt = [this](const mv::LoginPromptRequest& r) {
      EXPECT_TRUE(invoker.isMainThread());
      ++windows;
      lastCaption = r.Caption;
      lastAuthText = r.AuthText;
      // The user names are taken out during the call because r.Logins points to a list that is
      // local to GetLogin and gone once it returns.
      lastUsers.clear();
      for (int i = 0; r.Logins && i < r.Logins->Count(); ++i) lastUsers.push_back(r.Logins->Items(i)->User);
      return answer;
    };
  }
  // Clears the global pointer while the invoker, a member of the fixture, still exists.
  void TearDown() override { mv::setMainThreadInvoker(nullptr); }

  mv::QueueInvoker invoker;
  TNimbPasswords passwords;
  mv::LoginPromptAnswer answer;
  int windows = 0;
  std::string lastCaption, lastAuthText;
  std::vector<std::string> lastUsers;
};

// Runs one table against one store; only the action for new sites changes between the rows. An
// empty user means that no login is expected. The rows with eaPrompt either have a stored login or
// no challenge, so the window must stay shut throughout.
TEST_F(SiteLoginTest, LookUpsWithoutAWindow) {
  addLogin(passwords, mv::LoginList::Http, "http://www.site.test", "ann", "a-pass");
  addLogin(passwords, mv::LoginList::Http, "http://off.test", "off", "o-pass", false);
  addLogin(passwords, mv::LoginList::Ftp, "ftp://files.test", "fred", "f-pass");
  setDefault(passwords, "dflt", "d-pass");

  struct Case {
    const char16_t* url;
    bool challenge;
    TNimbAuthAction action;
    const char* user;
  } cases[] = {
      {u"http://site.test/a.html", false, eaPrompt, "ann"},         // stored login at once
      {u"http://www.site.test/b", true, eaPrompt, "ann"},
      {u"https://site.test/a.html", false, eaUseDefault, ""},       // only the http list has it
      {u"https://site.test/a.html", true, eaUseDefault, "dflt"},
      {u"http://other.test/", false, eaUseDefault, ""},             // no default before a challenge
      {u"http://other.test/", true, eaUseDefault, "dflt"},
      {u"http://off.test/", true, eaUseDefault, "dflt"},            // a disabled login is no login
      {u"ftp://files.test/pub/x.zip", false, eaPrompt, "fred"},
      {u"ftp://other.test/", false, eaPrompt, ""},                  // no window before a challenge
      {u"mailto:someone@site.test", true, eaUseDefault, ""},
  };
  for (const Case& c : cases) {
    // The action is kept in the store, so each row sets its own and does not depend on the row
    // before.
    passwords.SetNewPassAction(c.action);
    const mv::SiteLogin login = passwords.GetLogin(c.url, c.challenge);
    // The row's URL is narrowed character by character for the failure message, which is enough
    // for these ASCII texts.
    EXPECT_EQ(login.User, c.user) << std::string(c.url, c.url + std::char_traits<char16_t>::length(c.url))
                                  << " challenge " << c.challenge;
  }
  EXPECT_EQ(windows, 0);
}

// Uses a stored login, a default and a challenge together, so each way to a login would be open if
// the switch did not come first.
TEST_F(SiteLoginTest, DisabledLoginsAnswerEmptyWithoutAWindow) {
  addLogin(passwords, mv::LoginList::Http, "http://site.test", "ann", "a-pass");
  setDefault(passwords, "dflt", "d-pass");
  passwords.SetEnabled(false);
  for (TNimbAuthAction action : {eaPrompt, eaUseDefault}) {
    passwords.SetNewPassAction(action);
    const mv::SiteLogin login = passwords.GetLogin(u"http://site.test/", true);
    EXPECT_EQ(login.User, "");
    EXPECT_EQ(login.Password, "");
  }
  EXPECT_EQ(windows, 0);
}

TEST_F(SiteLoginTest, TheWindowShowsTheProtocolsLoginsAndItsAnswerIsUsed) {
  addLogin(passwords, mv::LoginList::Https, "https://a.test", "first", "p1");
  addLogin(passwords, mv::LoginList::Https, "https://b.test", "second", "p2");
  addLogin(passwords, mv::LoginList::Http, "http://c.test", "plain", "p3");
  // Accepted, with both the saving and the do-not-prompt choice off, so nothing of this answer may
  // outlast the call.
  answer = {true, "new", "secret", false, false};
  const mv::SiteLogin login = passwords.GetLogin(u"https://secure.test/area/", true, "realm=\"Area\"");
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(lastCaption, "https://www.secure.test");
  EXPECT_EQ(lastAuthText, "realm=\"Area\"");
  // "plain" is missing because it is in the http list, and the request was for https.
  EXPECT_EQ(lastUsers, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(login.User, "new");
  EXPECT_EQ(login.Password, "secret");
  EXPECT_EQ(passwords.NewPassAction(), eaPrompt);
  // Not saved: the next challenge asks again.
  passwords.GetLogin(u"https://secure.test/area/", true);
  EXPECT_EQ(windows, 2);
}

TEST_F(SiteLoginTest, SavingAndDoNotPromptLastForLaterLookUps) {
  setDefault(passwords, "dflt", "d-pass");
  // Both choices are on: the login has to be stored and later challenges have to take the default.
  answer = {true, "kim", "k-pass", true, true};
  EXPECT_EQ(passwords.GetLogin(u"http://members.test/x", true).User, "kim");
  EXPECT_EQ(passwords.NewPassAction(), eaUseDefault);

  TAuthorizations http;
  passwords.GetLogins(mv::LoginList::Http, http);
  ASSERT_EQ(http.Count(), 1);
  EXPECT_EQ(http.Items(0)->Address, "http://www.members.test");
  EXPECT_TRUE(http.Items(0)->Enabled);
  // The saved login goes at once now; another site gets the default after its challenge.
  EXPECT_EQ(passwords.GetLogin(u"http://members.test/y", false).Password, "k-pass");
  EXPECT_EQ(passwords.GetLogin(u"http://elsewhere.test/", true).User, "dflt");
  // Three look-ups, one window: the second found the saved login and the third took the default.
  EXPECT_EQ(windows, 1);
}

// The answer carries a typed login and both choices, but Ok is false, so all of it must be
// ignored.
TEST_F(SiteLoginTest, CancelGivesNoLoginAndChangesNothing) {
  answer = {false, "typed", "typed", true, true};
  const mv::SiteLogin login = passwords.GetLogin(u"ftp://files.test/", true);
  EXPECT_EQ(login.User, "");
  EXPECT_EQ(login.Password, "");
  EXPECT_EQ(passwords.NewPassAction(), eaPrompt);
  TAuthorizations ftp;
  passwords.GetLogins(mv::LoginList::Ftp, ftp);
  EXPECT_EQ(ftp.Count(), 0);
  passwords.Prompt = nullptr;  // no window at all: the same as Cancel
  EXPECT_EQ(passwords.GetLogin(u"ftp://files.test/", true).User, "");
}

TEST_F(SiteLoginTest, WorkersGetOneWindowAfterTheOtherInTheMainThread) {
  std::atomic<int> open{0}, most{0};
  passwords.Prompt = [&](const mv::LoginPromptRequest& r) {
    EXPECT_TRUE(invoker.isMainThread());
    // Counts the windows open at the same moment. Were the second prompt run inside the
    // processPending call below, open would reach 2 and most would keep that 2 for the final
    // check.
    most = std::max(most.load(), ++open);
    // While one window is open, the other worker's look-up waits for it.
    invoker.processPending();
    --open;
    return mv::LoginPromptAnswer{true, r.Caption, "pw", false, false};
  };
  // The async policy is needed: a deferred call would not start by itself, and wait_for would
  // never report it ready.
  auto a = std::async(std::launch::async, [&] { return passwords.GetLogin(u"http://one.test/", true); });
  auto b = std::async(std::launch::async, [&] { return passwords.GetLogin(u"http://two.test/", true); });
  // The workers' prompts run in this thread, so it has to pump until both are done. Calling get()
  // straight away would block the thread they are waiting for.
  ASSERT_TRUE(invoker.pumpUntil([&] {
    return a.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           b.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  // The prompt returns its caption as the user, so this shows that each worker got the answer to
  // its own request.
  EXPECT_EQ(a.get().User, "http://www.one.test");
  EXPECT_EQ(b.get().User, "http://www.two.test");
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
