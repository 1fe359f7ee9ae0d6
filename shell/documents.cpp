#include "shell/documents.h"

#include <QAction>
#include <QApplication>
#include <QTabWidget>

#include "document/nimb_bookmarks.h"
#include "document/nimb_document.h"
#include "engine/nimb_download.h"
#include "foundation/ansi.h"
#include "foundation/message_dlg.h"
#include "options/confirmations.h"
#include "options/disconnect_and_close.h"
#include "shell/main_form.h"

TDocuments::TDocuments(TMainForm& MainForm) : main_(MainForm) {}

TDocuments::~TDocuments() {
  std::vector<TWWWDocForm*> left;
  left.swap(items_);
  activeDoc_ = nullptr;
  docIndex_ = -1;
  for (TWWWDocForm* form : left) {
    // Its shut-down still reports states; the main window no longer listens.
    form->OnTabImage = nullptr;
    form->OnBalloon = nullptr;
    delete form;
  }
}

TWWWDocForm* TDocuments::NewDocument() {
  auto* form = new TWWWDocForm(main_.NimbOptions(), main_.NimbTemplates(), main_.DocsPageControl,
                               main_.Environment().Documents);
  form->hide();
  items_.push_back(form);
  if (OnNewDoc) OnNewDoc(form);
  updateAllActions();
  return form;
}

TWWWDocForm* TDocuments::Items(int Index) const {
  return Index >= 0 && Index < Count() ? items_[size_t(Index)] : nullptr;
}

int TDocuments::IndexOf(const TWWWDocForm* Form) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[size_t(i)] == Form) return i;
  return -1;
}

int TDocuments::IndexOfFile(const std::string& FileName) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[size_t(i)]->NimbDocument().GetDocName() == FileName) return i;
  return -1;
}

int TDocuments::DownloadingCount() const {
  int n = 0;
  for (TWWWDocForm* form : items_)
    if (form->NimbDownload().State() == edsDownload) ++n;
  return n;
}

void TDocuments::SetDocIndex(int Index) {
  if (Index == docIndex_) return;
  // One project at a time holds the actions: the previous one hands them back
  // before the new one pushes its state.
  if (activeDoc_ && IndexOf(activeDoc_) >= 0) activeDoc_->DetachOptions();
  docIndex_ = Index;
  activeDoc_ = Items(Index);
  if (activeDoc_) activeDoc_->Options().Apply(&main_.Actions());
}

namespace {

// What No at the close question throws away beyond the last changes: a project
// never saved leaves nothing of its file and its pages.
std::string lossOnDiscard(TWWWDocForm& Form) {
  mv::TNimbDocument& doc = Form.NimbDocument();
  const int pages = Form.NimbDownload().Ready.Count();
  if (!doc.NewFile() || pages == 0) return {};
  return "This project was never saved: No deletes \"" + mv::utf8ToAnsi(doc.GetDocName()) + "\" and the " +
         std::to_string(pages) + (pages == 1 ? " page" : " pages") + " downloaded into it.";
}

}  // namespace

bool TDocuments::Close(int Index) {
  TWWWDocForm* w = Items(Index);
  if (!w) return false;
  if (w->NimbDocument().Changed() || w->Bookmarks().Changed()) {
    mv::TOptions& options = main_.NimbOptions();
    const uint16_t answer =
        options.InternetDisconnect->ShutingDown() ? uint16_t(mv::mrYes) : options.Confirmation->AskSaveChanges(lossOnDiscard(*w));
    if (answer == mv::mrCancel) return false;  // the close is called off; the project stays
    if (answer == mv::mrYes && !w->NimbDocument().Save(false)) {
      updateAllActions();
      return false;
    }
  }
  items_.erase(items_.begin() + Index);
  if (OnCloseDoc) OnCloseDoc(w);
  if (w == activeDoc_) w->DetachOptions();
  // The shut-down below runs events (the main window's timer among them): by
  // then the closing project is no longer the active one.
  activeDoc_ = nullptr;
  docIndex_ = -1;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  w->hide();
  if (QTabWidget* tabs = main_.DocsPageControl) tabs->removeTab(tabs->indexOf(w));
  delete w;
  QApplication::restoreOverrideCursor();
  activeDoc_ = nullptr;
  docIndex_ = -1;
  updateAllActions();
  main_.DocsPageControlChange();
  return true;
}

void TDocuments::CloseAll() {
  // A project whose save fails stays, and so does every project after it.
  while (Count() > 0)
    if (!Close(0)) return;
}

void TDocuments::updateAllActions() {
  main_.Actions().DownloadStartAll->setEnabled(Count() > 1);
  main_.Actions().DownloadPauseAll->setEnabled(Count() > 1);
}
