/*
 * Turns the typed keyword into a search and lists the pages it finds. Enter or the button leads to
 * FindExecute, which empties the list and starts the search; each hit then comes back through
 * OnFound as a row, and a link followed in the list is passed on to the pane's owner. The prompt
 * is real text in the field, so each check for a keyword must rule it out along with blank text.
 */
#include "shell/search_pane.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "document/content_search.h"
#include "foundation/ansi.h"
#include "shell/search_list_box.h"

TSearchPane::TSearchPane(mv::TContentSearch& Search, QWidget* parent) : QWidget(parent), search_(Search) {
  auto* layout = new QVBoxLayout(this);
  SearchEdt = new QLineEdit(kPrompt, this);
  SearchEdt->setObjectName("SearchEdt");
  SearchEdt->installEventFilter(this);
  SearchBtn = new QPushButton("&Find", this);
  SearchBtn->setObjectName("SearchBtn");
  // The prompt was set before textChanged is connected, so SearchEdtChange has not run for it.
  SearchBtn->setEnabled(false);
  SearchListBox = new TSearchListBox(this);
  SearchListBox->setContextMenuPolicy(Qt::ActionsContextMenu);
  ClearResults = new QAction("&Clear find results", this);
  SearchListBox->addAction(ClearResults);
  layout->addWidget(SearchEdt);
  layout->addWidget(SearchBtn);
  layout->addWidget(SearchListBox, 1);

  connect(SearchEdt, &QLineEdit::textChanged, this, [this] { SearchEdtChange(); });
  connect(SearchBtn, &QPushButton::clicked, this, [this] { FindExecute(); });
  connect(ClearResults, &QAction::triggered, SearchListBox, &QListWidget::clear);
  SearchListBox->OnNavigateLink = [this](const std::string& URL) {
    if (OnNavigateLink) OnNavigateLink(URL);
  };
  search_.OnFound = [this](mv::TContentSearch&, const mv::TSearchFound& Found) { SearchListBox->AddFound(Found); };
}

void TSearchPane::SearchEdtChange() {
  const QString text = SearchEdt->text().trimmed();
  SearchBtn->setEnabled(!text.isEmpty() && text != kPrompt);
}

void TSearchPane::FindExecute() {
  const QString text = SearchEdt->text().trimmed();
  // Enter gets here even while the button is disabled, so the keyword is tested again. A running
  // search keeps its rows, as this returns before the list is cleared.
  if (text.isEmpty() || text == kPrompt || !search_.Idle()) return;
  SearchListBox->clear();
  search_.Search(mv::ansiToUtf16(mv::utf8ToAnsi(text.toStdString())));
}

bool TSearchPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == SearchEdt) {
    switch (event->type()) {
      case QEvent::FocusIn:  // SearchEdtEnter
        if (SearchEdt->text() == kPrompt) SearchEdt->clear();
        break;
      case QEvent::FocusOut:  // SearchEdtExit
        // A field of spaces also gets the prompt back.
        if (SearchEdt->text().trimmed().isEmpty()) SearchEdt->setText(kPrompt);
        break;
      case QEvent::KeyPress: {  // SearchEdtKeyDown
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
          FindExecute();
          return true;
        }
        break;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}
