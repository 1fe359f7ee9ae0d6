/*
 * Gives every test a fresh engine with an empty pool factory and a timer from the fakes, and opens
 * the dialog on it. The dialog copies the settings into its controls when constructed, so a test
 * changes them first, then calls open(), edits the widgets and clicks. Results are judged by
 * comparing saved settings text or by reading single groups. The form refers to the engine and
 * must go before it.
 */
#pragma once
// The properties dialog's test fixture: a crawl controller without a pool, its
// settings set away from their defaults, and helpers that act as a user does.

#include <QApplication>
#include <QKeyEvent>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/configure_form.h"
#include "dialogs/dialogs_test_support.h"
#include "engine/crawl_test_fakes.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/check_strings.h"

namespace mv::test {

using mv::dlg::FileFilterPage;
using mv::dlg::RulePage;

// Clears the list first, so one list can serve several calls. Repeated values are kept as separate
// entries.
inline void checkStrings(TCheckStrings& list, std::initializer_list<std::pair<const char*, bool>> items) {
  list.Clear();
  for (const auto& [value, checked] : items) {
    TCheckString* s = list.Add();
    s->Value = value;
    s->Checked = checked;
  }
}

// Appends without clearing, so the caller empties the list before starting on another kind of
// login.
inline void addLogin(TAuthorizations& list, const char* address, const char* user, const char* password, bool enabled) {
  TAuthorization* a = list.Add();
  a->Address = address;
  a->User = user;
  a->Password = password;
  a->Enabled = enabled;
}

// Every group away from its defaults, with values the pages can show.
inline void setNonDefaults(mv::ProjectSettings& s) {
  // Bytes above 0x7F here and in the description show whether text survives the way into the
  // controls and back.
  s.General.SetProjectName("Caf\xE9 site");
  s.General.SetBaseURL({"http://www.site.test/", "ftp://ftp.site.test/pub/"});
  s.General.SetDescription({"First line", "", "third \xA4 line"});
  s.General.SetPassword("s3cret-doc");
  s.General.SetLevelLimit(7);
  s.System.SetThreadsPriority(tpHigher);
  s.System.SetThreadsCount(12);
  s.System.SetConnectionTimeout(120);
  s.System.SetRetriesOnFailed(6);
  s.System.SetBuildIgnored(false);
  s.System.SetBuildEmails(false);
  s.AutoSave.SetInterval(17);
  s.AutoSave.SetConfirmation(false);
  s.AutoSave.SetEnabled(false);
  TCheckStrings list;
  int n = 0;
  for (TNimbFileFilters* f : {&s.FilterArchiveFiles, &s.FilterAudioFiles, &s.FilterImagesFiles,
                              &s.FilterTextFiles, &s.FilterVideoFiles}) {
    // n runs from 1 to 5, so neighbouring filters differ. For Audio n is 2: location 2, all sizes,
    // minimum 2 ticked, maximum 92, download on. For Images n is 3: location 0, selected sizes,
    // minimum 3 unticked, download off.
    ++n;
    f->SetFileLocation(TFileFiltersLocation(n % 3));
    f->SetFileSizeUsage(n % 2 ? ffsSelected : ffsAll);
    f->SetFileMinSize({n, n % 2 == 0});
    f->SetFileMaxSize({90 + n, true});
    f->SetFileExtensionsUsage(ffeSelected);
    checkStrings(list, {{"ext", true}, {"ex2", false}, {"ext", true}});
    f->SetFileExtensions(list);
    f->SetDownload(n % 2 == 0);
  }
  TNimbTagSensibility tags;
  for (auto k : {eptAnchor, eptFrame, eptTD, eptTR}) tags.include(k);
  s.TagsRecognition.SetTagsSensibility(tags);
  s.TagsRecognition.SetRecognition(TNimbRecognition::fromBits(1u << ertJava));
  s.TagsRecognition.SetRecognitionMode(erBasic);
  // The element type is spelled out so that the three addresses convert to the common base
  // pointer.
  for (TNimbRules* r : std::initializer_list<TNimbRules*>{&s.DirectoryRules, &s.FileRules, &s.ServerRules}) {
    // Only the directory rules are disabled, so both states of the flag occur.
    r->SetEnabled(r != &s.DirectoryRules);
    checkStrings(list, {{"*news*", true}, {"*old*", false}});
    r->SetIncludedKeywords(list);
    checkStrings(list, {{"*ads*", false}});
    r->SetExcludedKeywords(list);
  }
  s.DirectoryRules.SetDirectoryRules(edrKeywords);
  s.FileRules.SetFileRules(efrKeywords);
  s.ServerRules.SetServerRules(esrStartingProtocolAnd);
  s.ServerRules.SetFollowApropiateDomains(true);
  s.ServerRules.SetHTTPS(true);
  s.ServerRules.SetFTP(true);
  TAuthorizations logins;
  addLogin(logins, "http://a.test", "ann", "pw-http-a", true);
  addLogin(logins, "http://b.test", "bob", "pw-http-b", false);
  s.Passwords.SetLogins(mv::LoginList::Http, logins);
  logins.Clear();
  addLogin(logins, "https://c.test", "cy", "pw-https", true);
  s.Passwords.SetLogins(mv::LoginList::Https, logins);
  logins.Clear();
  addLogin(logins, "ftp://d.test", "di", "pw-ftp", false);
  s.Passwords.SetLogins(mv::LoginList::Ftp, logins);
  logins.Clear();
  addLogin(logins, "http://form.test", "fo", "pw-form", true);
  s.Passwords.SetLogins(mv::LoginList::Html, logins);
  TAuthorization def;
  def.Address = "http://default.test";
  def.User = "deff";
  def.Password = "pw-default";
  def.Enabled = true;
  s.Passwords.SetDefaultLogin(def);
  s.Passwords.SetNewPassAction(eaUseDefault);
  s.Passwords.SetEnabled(false);
  s.Passwords.SetAutoAdd(true);
  s.LinksTranslation.SetTranslatation(eltNone);
  s.LinksTranslation.SetEnabled(false);
}

// Every password setNonDefaults stores.
inline const char* const kPasswords[] = {"s3cret-doc", "pw-http-a", "pw-http-b", "pw-https",
                                         "pw-ftp",     "pw-form",   "pw-default"};

inline PNimbLink linkOf(const char* url) {
  const std::u16string text = mv::ansiToUtf16(url);
  PNimbLink link = TNimbLink::Create(text);
  link->SetLinkText(text);
  return link;
}

// A key press sent straight to a widget.
inline void sendKey(QWidget* to, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  // sendEvent delivers the key before it returns, so the effect can be checked on the next line
  // without running an event loop.
  QApplication::sendEvent(to, &press);
}

class ConfigureFormTest : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    engine = std::make_unique<TNimbDownload>(TNimbDownload::PoolFactory{}, mv::CrawlTiming{},
                                             std::make_unique<mv::test::NullTimer>());
    // OK refuses an empty start list, so without this address tests that accept the dialog would
    // get the error message instead.
    engine->Settings().General.SetBaseURL({"http://www.site.test/"});
  }
  void TearDown() override {
    // The form holds a reference to the engine and is destroyed first. The state is then set back
    // for tests that left a download running.
    form.reset();
    if (engine) engine->SetState(edsReady);
    engine.reset();
    DialogTest::TearDown();
  }
  TConfigureForm& open() {
    // The new form is built before the old one is deleted. A reference from an earlier open() is
    // invalid afterwards.
    form = std::make_unique<TConfigureForm>(*engine);
    return *form;
  }
  // Covers only what SaveSettings writes. Lists held by the engine itself, such as Deleted, need
  // checks of their own.
  std::string settingsText() const {
    mv::MemIni ini;
    engine->Settings().SaveSettings(ini, false, {});
    return ini.toBytes();
  }
  mv::ProjectSettings& settings() { return engine->Settings(); }
  FileFilterPage& filter(TConfigureForm::FilterPage p) { return *form->FilterPages[p]; }
  // Ticks or unticks a node as a click on its check icon does.
  void setTick(const QString& caption, const QString& parent, bool on) {
    // The node must exist, as the result of node() is used unchecked.
    form->node(caption, parent)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
  }
  static std::vector<std::string> values(const TCheckStrings& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i)
      out.push_back(list.Items(i)->Value + (list.Items(i)->Checked ? "+" : "-"));
    return out;
  }

  // A scratch list for filling settings.
  TCheckStrings& list() { return scratch_; }

  // Declared before the form, so that it is also destroyed after it.
  std::unique_ptr<TNimbDownload> engine;
  std::unique_ptr<TConfigureForm> form;

private:
  TCheckStrings scratch_;
};

}  // namespace mv::test
