/*
 * Builds the parts the dialogs share: preset widgets and form frames, a hint balloon, numbered
 * error text, and requests for help or for a file. Three pieces of state live at file level: the
 * current balloon, the help topic handler and a replacement file chooser; the last two stay in
 * force until they are set again. A form can start with formLayout, add its own controls below the
 * header and end with addButtonRow or addOkCancelRow.
 */
#include "dialogs/dialog_kit.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "dialogs/dialog_icons.h"
#include "foundation/ansi.h"
#include "foundation/templates.h"
#include "foundation/ui/wizard_header.h"
#include "foundation/message_dlg.h"
#include "foundation/ui/message_dlg_form.h"

namespace mv::dlg {

namespace {

// A QPointer, so it turns null by itself when the balloon closes on its timer or goes with its
// window.
QPointer<QWidget> g_balloon;
std::function<void(const QString&)> g_helpTopic;
FileChooser g_chooser;

class HelpContextFilter : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::WhatsThis) {
      auto* w = qobject_cast<QWidget*>(o);
      // A widget without the property reads as 0, and 0 means no number: the event then goes on to
      // the widget as usual.
      if (int32_t ctx = w ? helpContext(w) : 0) {
        showHelpContext(ctx);
        // True ends the event here, so Qt does not pop up the bare number as What's-this text.
        return true;
      }
    }
    return false;
  }
};

// "Mirravane document|*.mrv" as Qt's "Mirravane document (*.mrv)".
QString qtFilter(const QString& filter) {
  // Takes the parts in pairs: "Text file|*.txt|Any file|*.*" gives "Text file (*.txt);;Any file
  // (*.*)". A last part without a partner is dropped, and an empty filter gives an empty string.
  const QStringList parts = filter.split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) out << parts[i] + " (" + parts[i + 1] + ")";
  return out.join(";;");
}

}  // namespace

void showMissingField(QWidget* at, const QString& text) {
  delete g_balloon.data();
  // The window is the parent, so the balloon goes when the window goes; Qt::ToolTip still lets it
  // float outside the window's edges.
  auto* tip = new QFrame(at->window(), Qt::ToolTip);
  tip->setAttribute(Qt::WA_DeleteOnClose);
  tip->setObjectName("MissingFieldBalloon");
  tip->setFrameShape(QFrame::Box);
  auto* layout = new QVBoxLayout(tip);
  auto* header = new QLabel(tip);
  header->setObjectName("Header");
  header->setTextFormat(Qt::PlainText);
  header->setText("Missing field");
  QFont bold = header->font();
  bold.setBold(true);
  header->setFont(bold);
  auto* body = new QLabel(tip);
  body->setObjectName("Text");
  body->setTextFormat(Qt::PlainText);
  body->setText(text);
  layout->addWidget(header);
  layout->addWidget(body);
  // The top left corner goes to the middle of the field's lower edge: for a field 200 wide and 24
  // high that is (100, 24) in its own coordinates.
  tip->move(at->mapToGlobal(QPoint(at->width() / 2, at->height())));
  tip->show();
  g_balloon = tip;
  // With tip as the context the timer ends with the balloon, so a balloon that was replaced early
  // is not closed again through a stale pointer.
  QTimer::singleShot(5000, tip, &QWidget::close);
}

QWidget* missingFieldBalloon() { return g_balloon.data(); }

void ErrorLines::add(const std::string& message, const std::string& lineEnd) {
  // Counted up first, so the numbers start at 1: adding ". First." to an empty object appends "1.
  // First." and the line end.
  ++count_;
  text_ += std::to_string(count_) + message + lineEnd;
}

bool ErrorLines::show(const std::string& header) const {
  if (empty()) return false;
  ShowMessageDlg(utf8ToAnsi(text_), mtError, mbOk, 0, utf8ToAnsi(header));
  return true;
}

void setHelpTopicHandler(std::function<void(const QString&)> handler) { g_helpTopic = std::move(handler); }

void showHelpTopic(const QString& topic) {
  if (g_helpTopic) g_helpTopic(topic);
}

void setHelpContext(QWidget* w, int32_t helpCtx) {
  static QPointer<HelpContextFilter> filter;  // goes with its application
  if (!filter) filter = new HelpContextFilter(qApp);
  // The property holds the number that helpContext reads. The text is set too, because Qt offers
  // What's-this only on widgets that have some.
  w->setProperty("mvHelpContext", helpCtx);
  w->setWhatsThis(QString::number(helpCtx));
  // Installing the same filter on a widget again does not make it run twice.
  w->installEventFilter(filter);
}

int32_t helpContext(const QWidget* w) { return w->property("mvHelpContext").toInt(); }

void setFileChooser(FileChooser chooser) { g_chooser = std::move(chooser); }

std::optional<QString> chooseFile(QWidget* parent, const FileRequest& r) {
  // An installed chooser answers alone: neither the dialog nor the folder check below runs.
  if (g_chooser) return g_chooser(parent, r);
  QFileDialog d(parent, r.title, r.initial, qtFilter(r.filter));
  d.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  d.setFileMode(r.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  d.setDefaultSuffix(r.defaultSuffix);
  if (!r.confirmOverwrite) d.setOption(QFileDialog::DontConfirmOverwrite);
  if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
  const QString file = d.selectedFiles().first();
  if (!QFileInfo(QFileInfo(file).absolutePath()).isDir()) return std::nullopt;  // folder must exist
  return file;
}

void setPlainText(QLabel* label, const QString& text) {
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
}

QPushButton* makeButton(const QString& text, QWidget* parent, const char* objectName) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(objectName);
  b->setAutoDefault(false);
  return b;
}

QRadioButton* makeRadio(const QString& text, QWidget* parent, const char* objectName) {
  auto* r = new QRadioButton(text, parent);
  r->setObjectName(objectName);
  return r;
}

QCheckBox* makeCheck(const QString& text, QWidget* parent, const char* objectName) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(objectName);
  return c;
}

namespace {

// Measures and paints its own text, since a plain QCheckBox does not wrap it. textRect gives the
// place of the text to both sides, so the height reserved and the text drawn agree only as long as
// they keep sharing that rectangle and kFlags.
class WrappingCheckBox : public QCheckBox {
public:
  using QCheckBox::QCheckBox;

  QSize sizeHint() const override {
    // The preferred width holds the text on one line; a layout with less room asks heightForWidth
    // instead.
    const QRect text = textRect(QWIDGETSIZE_MAX);
    return QSize(text.left() + fontMetrics().horizontalAdvance(shown()) + 1, heightForWidth(QWIDGETSIZE_MAX));
  }
  QSize minimumSizeHint() const override {
    return QSize(textRect(0).left() + kLeastTextWidth, heightForWidth(textRect(0).left() + kLeastTextWidth));
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int Width) const override {
    const QRect room = textRect(Width);
    // With a one-line height of 20 and a 16-pixel font the text starts at 2: one line needs 2 + 16
    // + 1 = 19 and stays at 20, three lines need 2 + 48 + 1 = 51.
    const QRect text = fontMetrics().boundingRect(QRect(0, 0, std::max(1, room.width()), 0), kFlags, shown());
    return std::max(oneLineHeight(), room.top() + text.height() + 1);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // The style draws only the indicator; the wrapped text is drawn separately below.
    opt.text.clear();
    opt.rect.setHeight(oneLineHeight());  // the indicator beside the first line
    p.drawControl(QStyle::CE_CheckBox, opt);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(textRect(width()), kFlags | Qt::TextShowMnemonic, text());
  }
  // The whole widget reacts to a click, including the wrapped lines below the indicator.
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
  static constexpr int kFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
  static constexpr int kLeastTextWidth = 120;

  // Names the base class on purpose: the override of sizeHint calls heightForWidth, which calls
  // this, and would never return.
  int oneLineHeight() const { return QCheckBox::sizeHint().height(); }
  QString shown() const { return QString(text()).remove(QLatin1Char('&')); }
  // Where the text goes when the box is Width wide: right of the indicator.
  QRect textRect(int Width) const {
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, this);
    const int spacing = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, this);
    const int left = indicator + spacing;
    const int top = std::max(0, (oneLineHeight() - fontMetrics().height()) / 2);
    return QRect(left, top, std::max(0, Width - left), QWIDGETSIZE_MAX);
  }
};

}  // namespace

QCheckBox* makeWrappingCheck(const QString& text, QWidget* parent, const char* objectName) {
  auto* c = new WrappingCheckBox(text, parent);
  c->setObjectName(objectName);
  // A vertical Minimum lets the box grow but not shrink below its hint, so wrapped lines are not
  // cut off.
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  policy.setHeightForWidth(true);
  c->setSizePolicy(policy);
  return c;
}

QVBoxLayout* formLayout(QDialog* form, const char* objectName, WizardHeader*& header, const QString& title,
                        const QString& comment) {
  form->setObjectName(objectName);
  form->setWindowTitle("Mirravane");
  auto* layout = new QVBoxLayout(form);
  layout->setContentsMargins(0, 0, 0, 8);
  header = makeHeader(form, title, comment);
  layout->addWidget(header);
  return layout;
}

WizardHeader* makeHeader(QWidget* parent, const QString& title, const QString& comment) {
  auto* h = new WizardHeader(parent);
  h->setObjectName("Header");
  h->setTitle(title);
  h->setComment(comment);
  h->setFixedHeight(WizardHeader::kHeight);
  return h;
}

QListWidget* makeIconList(QWidget* parent, const char* objectName) {
  auto* list = new QListWidget(parent);
  list->setObjectName(objectName);
  list->setViewMode(QListView::IconMode);
  list->setIconSize(QSize(32, 32));
  // Icon mode alone would let the user drag the items about.
  list->setMovement(QListView::Static);
  return list;
}

QLabel* makeNote(const QString& text, QWidget* parent, int indent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setContentsMargins(indent, 0, 0, 4);
  return l;
}

void addButtonRow(QBoxLayout* into, std::initializer_list<QWidget*> left, std::initializer_list<QWidget*> right) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(8, 0, 8, 0);
  for (QWidget* w : left) row->addWidget(w);
  row->addStretch(1);
  for (QWidget* w : right) row->addWidget(w);
  into->addLayout(row);
}

void addOkCancelRow(QDialog* form, QBoxLayout* into, QPushButton*& ok, QPushButton*& cancel) {
  ok = makeButton("&Ok", form, "OkBtn");
  ok->setDefault(true);
  cancel = makeButton("&Cancel", form, "CancelBtn");
  addButtonRow(into, {}, {ok, cancel});
  // done() is virtual, so a form's own override runs for both buttons.
  QObject::connect(ok, &QPushButton::clicked, form, [form] { form->done(mrOk); });
  QObject::connect(cancel, &QPushButton::clicked, form, [form] { form->done(mrCancel); });
}

QAction* addBrowseAction(QLineEdit* edit) {
  QAction* a = edit->addAction(edit->style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
  a->setObjectName("BrowseAct");
  return a;
}

void fillTemplateList(QListWidget* list, const TNimbTemplates* templates) {
  // Cleared before the test, so a null templates pointer leaves an empty list and not the old
  // items.
  list->clear();
  if (!templates) return;
  const QIcon icon = dialogIcon(DialogIcon::Template);
  for (int i = 0; i < templates->Count(); ++i) {
    auto* item = new QListWidgetItem(icon, QString::fromStdString(templates->Items(i)->Name));
    try {
      item->setToolTip(QString::fromStdString(templates->Description(i)));
    } catch (const std::exception&) {
      // an unreadable template still lists, without its summary
    }
    list->addItem(item);
  }
}

}  // namespace mv::dlg
