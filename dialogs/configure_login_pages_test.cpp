// The link-translation and passwords pages of the properties dialog driven
// through their widgets.

#include "dialogs/configure_login_pages.h"

#include <QLabel>

#include "dialogs/configure_form_test_support.h"

namespace {

using namespace mv::test;
using mv::dlg::LoginListPage;
using mv::dlg::PasswordsPage;

// A plain copy of one login, so that whole lists can be compared with ==. The password takes part
// in the comparison.
struct Login {
  std::string address, user, password;
  bool enabled;
  bool operator==(const Login&) const = default;
};

void PrintTo(const Login& l, std::ostream* os) {
  *os << l.address << "/" << l.user << "/" << (l.enabled ? "on" : "off");  // never the password
}

// Reads the list from the engine's settings, not from the dialog's copies, so it shows what has
// really been stored, in stored order.
std::vector<Login> loginsOf(const TNimbPasswords& p, mv::LoginList which) {
  TAuthorizations list;
  p.GetLogins(which, list);
  std::vector<Login> out;
  for (int i = 0; i < list.Count(); ++i)
    out.push_back({list.Items(i)->Address, list.Items(i)->User, list.Items(i)->Password, list.Items(i)->Enabled});
  return out;
}

// Gives an empty string when there is no balloon or no label in it, so a missing message fails the
// comparison and does not crash the test.
QString balloonText() {
  QWidget* b = mv::dlg::missingFieldBalloon();
  auto* text = b ? b->findChild<QLabel*>("Text") : nullptr;
  return text ? text->text() : QString();
}

// --- Link translation ---

struct ModeCase {
  const char* name;
  // A raw byte, cast to the enum in the test, so that the unset value can be listed beside the
  // real modes.
  uint8_t stored;
  const char* selected;  // nullptr: none
  TLinkTranslation written;
};

class TranslationModes : public ConfigureFormTest, public ::testing::WithParamInterface<ModeCase> {};

// Checks all three buttons, so a second checked one would fail too. In the Unset case selected is
// null and every button must be off, and OK then writes EltOffline, the last branch of store.
TEST_P(TranslationModes, FillTheirButtonAndOkWritesTheShownMode) {
  const ModeCase& c = GetParam();
  settings().LinksTranslation.SetTranslatation(TLinkTranslation(c.stored));
  open();
  for (QRadioButton* r : {form->LinkPage->AdvLinkDoNot, form->LinkPage->AdvLinkMixed, form->LinkPage->AdvLinkOffline})
    EXPECT_EQ(r->isChecked(), c.selected && r->objectName() == c.selected) << r->objectName().toStdString();
  form->OkBtn->click();
  EXPECT_EQ(settings().LinksTranslation.Translatation(), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranslationModes,
    ::testing::Values(ModeCase{"Online", eltNone, "AdvLinkDoNot", eltNone},
                      ModeCase{"Mixed", eltOnline, "AdvLinkMixed", eltOnline},
                      ModeCase{"Offline", EltOffline, "AdvLinkOffline", EltOffline},
                      ModeCase{"Unset", TNimbLinkTranslation::kUnsetTranslatation, nullptr, EltOffline}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Logins ---

class LoginsTest : public ConfigureFormTest {
protected:
  // The lists are stored before open() because the page works on copies taken when it is filled.
  // One login is enabled and one is not, so both tick states are covered.
  void SetUp() override {
    ConfigureFormTest::SetUp();
    TAuthorizations logins;
    addLogin(logins, "http://a.test", "ann", "pw-a", true);
    addLogin(logins, "http://b.test", "bob", "pw-b", false);
    settings().Passwords.SetLogins(mv::LoginList::Http, logins);
    open();
    http = form->PasswordPage->Logins[PasswordsPage::HttpPage];
  }
  // Call this after choosing a row: a new selection overwrites the edits.
  void type(const QString& address, const QString& user, const QString& password) {
    http->Address->setText(address);
    http->User->setText(user);
    http->Pass->setText(password);
  }
  LoginListPage* http = nullptr;
};

TEST_F(LoginsTest, RowsShowAddressesAndTicksAndASelectionFillsTheEdits) {
  ASSERT_EQ(http->List->count(), 2);
  EXPECT_EQ(http->List->item(0)->text(), "http://a.test");
  EXPECT_EQ(http->List->item(1)->checkState(), Qt::Unchecked);
  EXPECT_FALSE(http->Change->isEnabled());
  http->List->setCurrentRow(1);
  EXPECT_EQ(http->Address->text(), "http://b.test");
  EXPECT_EQ(http->User->text(), "bob");
  EXPECT_EQ(http->Pass->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(http->Change->isEnabled());
  EXPECT_TRUE(http->Remove->isEnabled());
  // Clears the selection without touching the current row, so this also checks that the page goes
  // by the selection.
  http->List->clearSelection();
  EXPECT_TRUE(http->Address->text().isEmpty());
  EXPECT_TRUE(http->Pass->text().isEmpty());
  EXPECT_FALSE(http->Remove->isEnabled());
}

// Each case fills one more field than the one before, so the expected message moves on to the next
// field in the checking order.
struct MissingCase {
  const char* name;
  QString address, user, password;
  QString balloon;
};

class LoginsMissing : public LoginsTest, public ::testing::WithParamInterface<MissingCase> {};

// Tries the same input with Add and with Change. A refusal must leave both the rows and the logins
// alone, hence the two logins expected in the engine after OK.
TEST_P(LoginsMissing, AreCheckedInOrderAndRefuseAddAndChange) {
  const MissingCase& c = GetParam();
  type(c.address, c.user, c.password);
  http->Add->click();
  EXPECT_EQ(balloonText(), c.balloon);
  EXPECT_EQ(mv::dlg::missingFieldBalloon()->parentWidget(), form.get());
  EXPECT_EQ(http->List->count(), 2);
  // Selecting row 0 loads a complete login into the edits, so the incomplete input has to be typed
  // again afterwards.
  http->List->setCurrentRow(0);
  type(c.address, c.user, c.password);
  http->Change->click();
  EXPECT_EQ(balloonText(), c.balloon);
  EXPECT_EQ(http->List->item(0)->text(), "http://a.test");
  form->OkBtn->click();
  EXPECT_EQ(loginsOf(settings().Passwords, mv::LoginList::Http).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginsMissing,
    ::testing::Values(MissingCase{"Address", "", "", "", "URL Address is required !"},
                      MissingCase{"User", "http://x.test", "", "", "Username is required!"},
                      MissingCase{"Password", "http://x.test", "u", "", "Password is required !"}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows the list through each step: a on, b off; then a second a is added, b becomes b2 and
// stays off, a is unticked, and row 2, the added login, is removed. That leaves a and b2, both
// off.
TEST_F(LoginsTest, AddChangeRemoveAndTicksReachTheEngineOnOk) {
  type("http://a.test", "second", "pw-2");  // the same address again
  http->Add->click();
  EXPECT_EQ(http->List->count(), 3);
  EXPECT_EQ(http->List->item(2)->checkState(), Qt::Checked);
  EXPECT_TRUE(http->Address->text().isEmpty());

  http->List->setCurrentRow(1);  // unticked
  type("http://b2.test", "bea", "pw-b2");
  http->Change->click();
  EXPECT_EQ(http->List->item(1)->text(), "http://b2.test");
  EXPECT_EQ(http->List->item(1)->checkState(), Qt::Unchecked);
  EXPECT_EQ(http->selectedRow(), 1);

  // A tick set by code fires itemChanged just as a click does, so it reaches the copy through
  // ticked.
  http->List->item(0)->setCheckState(Qt::Unchecked);
  http->List->setCurrentRow(2);
  http->Remove->click();
  EXPECT_EQ(http->selectedRow(), -1);
  EXPECT_EQ(http->List->count(), 2);

  form->OkBtn->click();
  EXPECT_EQ(loginsOf(settings().Passwords, mv::LoginList::Http),
            (std::vector<Login>{{"http://a.test", "ann", "pw-a", false}, {"http://b2.test", "bea", "pw-b2", false}}));
}

// Logins are matched by position and not by address: the new one lands at index 2, behind bob, and
// ann keeps index 0.
TEST_F(LoginsTest, TwoLoginsWithOneAddressBothStayInOrder) {
  type("http://a.test", "x", "y");
  http->Add->click();
  form->OkBtn->click();
  const auto logins = loginsOf(settings().Passwords, mv::LoginList::Http);
  ASSERT_EQ(logins.size(), 3u);
  EXPECT_EQ(logins[0].user, "ann");
  EXPECT_EQ(logins[2].user, "x");
}

// Add and the tick have altered the page's copy by the time Cancel is clicked; the engine must
// still hold the two logins from SetUp.
TEST_F(LoginsTest, CancelLeavesTheEngineListsAlone) {
  type("http://new.test", "n", "p");
  http->Add->click();
  http->List->item(0)->setCheckState(Qt::Unchecked);
  form->CancelBtn->click();
  EXPECT_EQ(loginsOf(settings().Passwords, mv::LoginList::Http),
            (std::vector<Login>{{"http://a.test", "ann", "pw-a", true}, {"http://b.test", "bob", "pw-b", false}}));
}

TEST_F(ConfigureFormTest, EachSelectorItemShowsItsLoginPageAndTheFormsLoginsPassThrough) {
  setNonDefaults(settings());
  open();
  PasswordsPage* p = form->PasswordPage;
  ASSERT_EQ(p->AdvancedAuthSelCombo->count(), 3);
  EXPECT_EQ(p->AdvancedAuthSelNotebook->currentIndex(), 0);
  // Starts at 2 because the combo already stands at 0; in this order each step is a real change
  // and emits the signal.
  for (int i : {2, 1, 0}) {
    p->AdvancedAuthSelCombo->setCurrentIndex(i);
    EXPECT_EQ(p->AdvancedAuthSelNotebook->currentIndex(), i);
  }
  EXPECT_EQ(p->Logins[PasswordsPage::FtpPage]->List->item(0)->text(), "ftp://d.test");
  // This page cannot be reached through the combo, so its list is checked directly, and again in
  // the engine after OK.
  EXPECT_EQ(p->Logins[PasswordsPage::HtmlPage]->List->item(0)->text(), "http://form.test");
  form->OkBtn->click();
  EXPECT_EQ(loginsOf(settings().Passwords, mv::LoginList::Html),
            (std::vector<Login>{{"http://form.test", "fo", "pw-form", true}}));
}

// The disabled group takes its children with it, while the default login lies in the other group
// and stays editable. The values set before the node was unticked must be stored all the same.
TEST_F(ConfigureFormTest, UntickedPasswordsNodeDisablesTheGroupButOkWritesEverythingShown) {
  settings().Passwords.SetEnabled(true);
  open();
  PasswordsPage* p = form->PasswordPage;
  p->AdvPassAutoAdd->setChecked(true);
  p->AdvPassDefaultChk->setChecked(true);
  form->node("Passwords", "Advanced")->setCheckState(0, Qt::Unchecked);
  for (QWidget* w : std::initializer_list<QWidget*>{p->AdvancedAuthSelCombo, p->AdvPassPromptChk,
                                                    p->Logins[0]->List})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(p->AdvPassDefUserEdt->isEnabled());
  EXPECT_TRUE(p->AdvPassDefPassEdt->isEnabled());
  p->AdvPassDefUserEdt->setText("guest");
  p->AdvPassDefPassEdt->setText("pw-guest");
  form->OkBtn->click();
  const TNimbPasswords& s = settings().Passwords;
  EXPECT_FALSE(s.Enabled());
  EXPECT_TRUE(s.AutoAdd());
  EXPECT_EQ(s.NewPassAction(), eaUseDefault);
  TAuthorization def;
  s.GetDefaultLogin(def);
  EXPECT_EQ(def.User, "guest");
  EXPECT_EQ(def.Password, "pw-guest");
}

// The address and flag have no widget on the page, so they survive only if store starts from the
// login already in the engine.
TEST_F(ConfigureFormTest, TheDefaultLoginKeepsItsAddressAndFlag) {
  setNonDefaults(settings());
  open();
  form->PasswordPage->AdvPassPromptChk->setChecked(true);
  form->OkBtn->click();
  TAuthorization def;
  settings().Passwords.GetDefaultLogin(def);
  EXPECT_EQ(def.Address, "http://default.test");
  EXPECT_TRUE(def.Enabled);
  EXPECT_EQ(def.Password, "pw-default");
  EXPECT_EQ(settings().Passwords.NewPassAction(), eaPrompt);
}

}  // namespace
