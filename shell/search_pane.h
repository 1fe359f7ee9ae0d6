#pragma once
// The "Find" pane of a project window: the search keyword, the find button and
// the list of the pages found by the project's full-text search.

#include <QWidget>
#include <functional>
#include <string>

#include "shell/search_list_box.h"

class QAction;
class QLineEdit;
class QPushButton;

namespace mv {
class TContentSearch;
}

class TSearchPane : public QWidget {
  Q_OBJECT
public:
  explicit TSearchPane(mv::TContentSearch& Search, QWidget* parent = nullptr);

  static constexpr const char* kPrompt = "<Search keyword>";

  QLineEdit* SearchEdt;
  QPushButton* SearchBtn;
  TSearchListBox* SearchListBox;  // one row per page found; the URL in Qt::UserRole
  QAction* ClearResults;          // "&Clear find results"

  // A found page is opened (8-bit site URL).
  std::function<void(const std::string& URL)> OnNavigateLink;

  // Searches the project for the keyword.
  void FindExecute();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void SearchEdtChange();

  mv::TContentSearch& search_;
};
