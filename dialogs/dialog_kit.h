#pragma once
// Shared pieces of the program's dialogs: the "Missing field" balloon, numbered
// error lines, help topics and What's-this numbers, and the file chooser.

#include <QDialog>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

class QAction;
class QCheckBox;
class QRadioButton;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TNimbTemplates;

namespace mv {
class WizardHeader;
}

namespace mv::dlg {

// A balloon hint at `at` with the header "Missing field", shown for 5000 ms.
void showMissingField(QWidget* at, const QString& text);
// The balloon currently shown (nullptr when none); for tests.
QWidget* missingFieldBalloon();

// Failed checks gathered as "1. ...", "2. ...": each line is the number, the
// message (which starts with ". ") and its own line end.
class ErrorLines {
public:
  void add(const std::string& message, const std::string& lineEnd = "\r\n");
  bool empty() const { return count_ == 0; }
  int count() const { return count_; }
  const std::string& text() const { return text_; }
  // Shows the lines as an error with an OK button under `header`; false when
  // there were none.
  bool show(const std::string& header) const;

private:
  int count_ = 0;
  std::string text_;
};

// Help topics ("HowToCreateNewProject1.html"); the shell binds the viewer.
void setHelpTopicHandler(std::function<void(const QString& topic)> handler);
void showHelpTopic(const QString& topic);

// Gives `w` a What's-this number: a What's-this request on it goes to
// mv::showHelpContext (bound through mv::setHelpContextHandler).
void setHelpContext(QWidget* w, int32_t helpCtx);
int32_t helpContext(const QWidget* w);

// What a file dialog is asked for.
struct FileRequest {
  QString title;
  QString filter;         // "Mirravane document|*.mrv"
  QString defaultSuffix;  // without its dot
  QString initial;        // file or folder to start at
  bool save = true;       // save dialog (else open)
  bool confirmOverwrite = true;
};
// Answers a file request: the chosen file, or nothing when cancelled.
using FileChooser = std::function<std::optional<QString>(QWidget* parent, const FileRequest&)>;
// Empty: QFileDialog. Tests inject their answers here.
void setFileChooser(FileChooser chooser);
std::optional<QString> chooseFile(QWidget* parent, const FileRequest& request);

// Text of a label that shows project or page data: never read as markup.
void setPlainText(QLabel* label, const QString& text);

// Building blocks of the forms.
// A push button that never becomes the default by focus.
QPushButton* makeButton(const QString& text, QWidget* parent, const char* objectName);
// A radio button and a check box with their object names.
QRadioButton* makeRadio(const QString& text, QWidget* parent, const char* objectName);
QCheckBox* makeCheck(const QString& text, QWidget* parent, const char* objectName);
// A check box whose text wraps onto more lines (a long path) instead of
// widening its form.
QCheckBox* makeWrappingCheck(const QString& text, QWidget* parent, const char* objectName);
// The header band at the top of a form, fixed at its height.
WizardHeader* makeHeader(QWidget* parent, const QString& title, const QString& comment);
// The frame of a form: its object name, the caption "Mirravane", a column layout
// without side margins and the header band on top (stored in header).
QVBoxLayout* formLayout(QDialog* form, const char* objectName, WizardHeader*& header, const QString& title,
                        const QString& comment);
// A large-icon list that keeps its items in place.
QListWidget* makeIconList(QWidget* parent, const char* objectName);
// A wrapped plain-text note, indented under the control it explains.
QLabel* makeNote(const QString& text, QWidget* parent, int indent = 20);
// The row of buttons at the bottom of a form: `left` at the left edge, `right`
// at the right edge, added to `into`.
void addButtonRow(QBoxLayout* into, std::initializer_list<QWidget*> left, std::initializer_list<QWidget*> right);
// "&Ok" (the default button) and "&Cancel" at the right of the bottom row of
// `form`; they close it with mrOk and mrCancel through its done().
void addOkCancelRow(QDialog* form, QBoxLayout* into, QPushButton*& ok, QPushButton*& cancel);
// A browse action at the right end of an edit.
QAction* addBrowseAction(QLineEdit* edit);
// One item per template in their order: its name, the template icon, its
// description as tool tip.
void fillTemplateList(QListWidget* list, const TNimbTemplates* templates);

}  // namespace mv::dlg
