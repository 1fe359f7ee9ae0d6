#pragma once
// Pages of the project properties dialog that edit the file-type filters, the tag
// recognition and the three URL rules, and the editable check list they share.
// Each page fills its controls from one settings object and stores them back.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QString>
#include <QWidget>
#include <string>

#include "foundation/engine_enums.h"

class TCheckStrings;
class TNimbFileFilters;
class TNimbTagsRecognition;
class TNimbDirectoryRules;
class TNimbFileRules;
class TNimbServerRules;

namespace mv::dlg {

// 8-bit settings text <-> Qt.
QString fromAnsi(const std::string& text);
std::string toAnsi(const QString& text);

// Value into Spin kept in [Low, High], widened to hold a stored value outside it.
void setSpin(QSpinBox* Spin, int Low, int High, int Value);

// w, named for the tests and the help.
template <class W>
W* named(W* w, const QString& name) {
  w->setObjectName(name);
  return w;
}

// A row with a tick box.
QListWidgetItem* addCheckRow(QListWidget* List, const QString& Text, bool Checked);

// A check list with its edit and its add, change and remove buttons: selecting a
// row copies it into the edit; add appends the edit's text ticked, change replaces
// the selected row's text keeping its tick; an empty edit is refused with a
// "Missing field" balloon.
class CheckListEdit : public QObject {
  Q_OBJECT
public:
  CheckListEdit(QLineEdit* Edit, QListWidget* List, QPushButton* Add, QPushButton* Change,
                QPushButton* Remove, const QString& BlankText, QObject* Parent);

  QLineEdit* Edit;
  QListWidget* List;
  QPushButton* AddBtn;
  QPushButton* ChangeBtn;
  QPushButton* RemoveBtn;

  void fill(const TCheckStrings& Source);
  void store(TCheckStrings& Dest) const;
  bool add();
  bool change();
  void remove();
  int selectedRow() const;  // -1 when none
  // List, edit and Add follow On; Change and Remove need a selected row too.
  void setActive(bool On);

private:
  void selectionChanged();
  void clearSelection();
  QString blankText_;
  bool active_ = true;
};

// One file-type filter page; controls named with the page's prefix ("FFAr_").
class FileFilterPage : public QWidget {
  Q_OBJECT
public:
  FileFilterPage(const QString& Prefix, QWidget* Parent = nullptr);

  QWidget* Panel;  // enabled exactly when the filter downloads
  QComboBox* Location;
  QRadioButton* LoadAllSizes;
  QRadioButton* LoadOnlySelected;
  QCheckBox* MinSizeCheck;
  QSpinBox* MinSizeSpin;
  QCheckBox* MaxSizeCheck;
  QSpinBox* MaxSizeSpin;
  QRadioButton* AllFilesExt;
  QRadioButton* SelectedFilesExt;
  QListWidget* ExtListBox;
  QLineEdit* Edit;
  QPushButton* Add;
  QPushButton* Change;
  QPushButton* Rem;
  CheckListEdit* Extensions;

  void fill(const TNimbFileFilters& Filter);
  void store(TNimbFileFilters& Filter) const;
  bool downloads() const;
  void setDownloads(bool On);  // enables the panel and applies the enabling rule
  // Every control of the page enabled as the panel, the size choice and the size
  // boxes say.
  void applyEnabling();

private:
  void sizeChecksRule();
};

class TagsPage : public QWidget {
  Q_OBJECT
public:
  static constexpr int kRows = 24;
  // The element kind a row's caption names.
  static TNimbPublishedTagsKind rowKind(int Row);

  explicit TagsPage(QWidget* Parent = nullptr);

  QRadioButton* TagsBasicMode;
  QRadioButton* TagsAgresiveMode;
  QCheckBox* TagsJava;
  QCheckBox* TagsCSS;
  QListWidget* TagsListView;

  void fill(const TNimbTagsRecognition& Tags);
  void store(TNimbTagsRecognition& Tags) const;
};

// One URL-filter page: the rule's mode, its keywords box and its included and
// excluded keyword lists shown one at a time. Controls named with "US_", "UD_" or
// "UF_".
class RulePage : public QWidget {
  Q_OBJECT
public:
  enum Kind { Server, Directory, File };
  explicit RulePage(Kind Which, QWidget* Parent = nullptr);

  Kind Which;
  // Mode buttons; unused ones stay nullptr.
  QRadioButton* OnlyStarting = nullptr;  // US_OnlyStarting
  QRadioButton* StartingAnd = nullptr;   // US_StartingAnd
  QRadioButton* Only = nullptr;          // UD_Only
  QRadioButton* All = nullptr;           // US_All, UD_All, UF_All
  QRadioButton* Custom = nullptr;        // UD_Custom, UF_Custom
  QCheckBox* FollowApropiateDomains = nullptr;
  QCheckBox* HTTP = nullptr;
  QCheckBox* HTTPS = nullptr;
  QCheckBox* FTP = nullptr;
  QCheckBox* Keywords;
  QComboBox* Combo;
  QStackedWidget* Notebook;
  CheckListEdit* Included;
  CheckListEdit* Excluded;

  void fill(const TNimbServerRules& Rule);
  void fill(const TNimbDirectoryRules& Rule);
  void fill(const TNimbFileRules& Rule);
  void store(TNimbServerRules& Rule) const;
  void store(TNimbDirectoryRules& Rule) const;
  void store(TNimbFileRules& Rule) const;

  // The keywords box is usable only with the custom mode (always on the server page).
  void modeRule();
  // The selector, the lists and their buttons follow the usable, ticked box.
  void keywordsRule();

private:
  void fillKeywords(const TCheckStrings& Included, const TCheckStrings& Excluded, bool Enabled);
};

}  // namespace mv::dlg
