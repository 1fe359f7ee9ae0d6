/*
 * Builds a fixed-size password prompt and ends it with one of two results: 1 from OK, 2 from
 * Cancel, Escape or the close box. The constructor places the widgets by pixel and wires the
 * buttons to done(). Two overrides bring the other ways of closing onto the same results:
 * eventFilter turns Enter in the password box into a click on OK, and reject turns a dismissal
 * into 2. The typed text stays in PassEdt for the caller to read after exec().
 */
#include "foundation/ui/doc_pass_form.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>

namespace {

// A padlock, 51 x 55.
QPixmap padlock(const QPalette& palette) {
  QPixmap pm(51, 55);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(palette.color(QPalette::Dark), 5));
  // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse.
  // Its ends lie at y = 4 + 30 / 2 = 19, where the two straight lines start.
  p.drawArc(QRect(12, 4, 27, 30), 0, 180 * 16);
  p.drawLine(12, 19, 12, 26);
  p.drawLine(39, 19, 39, 26);
  p.setPen(Qt::NoPen);
  p.setBrush(palette.color(QPalette::Highlight));
  p.drawRoundedRect(QRect(5, 25, 41, 28), 4, 4);
  p.setBrush(palette.color(QPalette::Window));
  p.drawEllipse(QRect(21, 32, 9, 9));
  p.drawRect(QRect(24, 38, 3, 9));
  return pm;
}

}  // namespace

TDocPassForm::TDocPassForm(QWidget* parent) : QDialog(parent) {
  setObjectName("DocPassForm");
  setWindowTitle("Mirravane");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  QFont font("MS Sans Serif");
  font.setPointSize(8);
  setFont(font);
  setFixedSize(368, 174);

  Header = new mv::WizardHeader(this);
  Header->setObjectName("Header");
  Header->setTitle("Password required");
  Header->setComment("The media you want to open is password protected");
  Header->setGeometry(0, 0, 368, mv::WizardHeader::kHeight);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setPixmap(padlock(palette()));
  Image1->setGeometry(24, 72, 51, 55);

  Label1 = new QLabel(
      "In order to open this document plese enter the password you have set previously.", this);
  Label1->setObjectName("Label1");
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label1->setGeometry(88, 72, 265, 25);

  PassEdt = new QLineEdit(this);
  PassEdt->setObjectName("PassEdt");
  PassEdt->setEchoMode(QLineEdit::Password);
  PassEdt->setStyleSheet("lineedit-password-character: 42;");  // "*"
  PassEdt->setGeometry(88, 104, 265, PassEdt->sizeHint().height());
  PassEdt->installEventFilter(this);

  BottomPanel = new QFrame(this);
  BottomPanel->setObjectName("BottomPanel");
  BottomPanel->setGeometry(0, 174 - 41, 368, 41);
  auto* line = new QFrame(BottomPanel);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(0, 0, 368, 2);

  OkBtn = new QPushButton("&Ok", BottomPanel);
  OkBtn->setObjectName("OkBtn");
  OkBtn->setGeometry(206, 9, 75, 25);
  CancelBtn = new QPushButton("&Cancel", BottomPanel);
  CancelBtn->setObjectName("CancelBtn");
  CancelBtn->setGeometry(286, 9, 75, 25);
  connect(OkBtn, &QPushButton::clicked, this, [this] { done(1); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { done(2); });

  PassEdt->setFocus();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - QPoint(368 / 2, 174 / 2));
}

// QDialog sends Escape and the close box here. Its own version would return 0, which a caller
// testing for 2 would take as confirmed.
void TDocPassForm::reject() { done(2); }

bool TDocPassForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == PassEdt && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OkBtn->click();
      // Returning true keeps the key from the line edit, so returnPressed is not emitted and the
      // dialog does not handle the same Enter a second time.
      return true;  // swallowed
    }
  }
  return QDialog::eventFilter(watched, event);
}
