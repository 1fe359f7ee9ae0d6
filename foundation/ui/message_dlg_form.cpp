/*
 * Builds the message dialog and turns the user's click or key into a result code.
 * executeMessageDlgForm creates the form and runs it; the constructor first has messageDlgLayout
 * work out the sizes from the font, text and button count, then places the widgets by them.
 * Answers end the box through done(), whose value exec() returns, while Help calls a handler and
 * leaves the box open. That handler is global and guarded by a mutex. installMessageDlg has to run
 * before ShowMessageDlg can reach this dialog.
 */
#include "foundation/ui/message_dlg_form.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <memory>
#include <mutex>

#include "foundation/ansi.h"

namespace mv {
namespace {

// A row's index is its bit in the button mask. isDefault and isCancel put the button on the lists
// that Enter and Escape consult; Help's mrNone is not returned, as its click does not call done().
struct ButtonKind {
  const char* caption;
  uint16_t result;
  bool isDefault;
  bool isCancel;
};

// In bit order.
const ButtonKind kButtons[9] = {
    {"&Yes", mrYes, true, false},     {"&No", mrNo, false, true},
    {"&Ok", mrOk, true, false},       {"&Cancel", mrCancel, false, true},
    {"A&bort", mrAbort, false, false}, {"&Retry", mrRetry, false, false},
    {"&Ignore", mrIgnore, false, false}, {"&All", mrAll, false, false},
    {"&Help", mrNone, false, false},
};
// Bit numbers also form the object names, such as Button3 for Cancel, by which the Escape handling
// finds a button.
constexpr int kHelpBit = 8;
constexpr int kOkBit = 2;
constexpr int kCancelBit = 3;

const char* const kTitles[5] = {"Warning", "Error", "Information", "Confirmation", ""};

QFont dialogFont() {
  QFont font("MS Sans Serif");
  font.setPointSize(8);
  return font;
}

// Multiply, then divide, rounding half away from zero.
int mulDiv(int a, int b, int c) {
  // The wide product cannot overflow, and adding half of the positive divisor does the rounding:
  // mulDiv(55, 6, 4) is (330 + 2) / 4 = 83 for 82.5.
  long long p = static_cast<long long>(a) * b;
  return static_cast<int>((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

std::mutex g_helpMutex;
std::function<void(int32_t)> g_helpHandler;

QString toQt(const std::string& ansi) { return QString::fromStdString(ansiToUtf8(ansi)); }

}  // namespace

void setHelpContextHandler(std::function<void(int32_t)> handler) {
  std::lock_guard<std::mutex> lk(g_helpMutex);
  g_helpHandler = std::move(handler);
}

void showHelpContext(int32_t helpCtx) {
  std::function<void(int32_t)> handler;
  {
    std::lock_guard<std::mutex> lk(g_helpMutex);
    // The handler is copied under the lock and called after it is released, so a handler may
    // itself call setHelpContextHandler without deadlock.
    handler = g_helpHandler;
  }
  if (helpCtx != 0 && handler) handler(helpCtx);
}

MessageDlgLayout messageDlgLayout(const QFontMetrics& metrics, const QString& text,
                                  uint8_t dlgType, int buttonCount, bool showCheck,
                                  int screenWidth, const WizardHeader* header) {
  const QSize ext =
      metrics.size(0, QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Dialog units are a quarter of the average letter width and an eighth of the font height. With
  // hUnit 6 and vUnit 13, the margins come to 12 and 65 pixels and a button to 83 x 26.
  const int hUnit = ext.width() / 52;
  const int vUnit = ext.height();
  MessageDlgLayout l{};
  l.horzMargin = mulDiv(8, hUnit, 4);
  l.vertMargin = mulDiv(40, vUnit, 8);
  l.horzSpacing = mulDiv(8, hUnit, 4);
  l.vertSpacing = mulDiv(8, vUnit, 8);
  l.buttonWidth = mulDiv(55, hUnit, 4);
  l.buttonHeight = mulDiv(16, vUnit, 8);
  l.buttonSpacing = mulDiv(8, hUnit, 4);

  const QRect measured = metrics.boundingRect(QRect(0, 0, screenWidth / 2, 0),
                                              Qt::TextWordWrap | Qt::TextExpandTabs, text);
  l.textWidth = measured.width();
  l.textHeight = measured.height();
  l.rowHeight = l.textHeight;
  const bool withIcon = dlgType <= mtConfirmation;
  if (withIcon) {
    l.clientWidth = std::max(300, l.textWidth + 32 + l.horzSpacing + 2 * l.horzMargin);
    l.rowHeight = std::max(l.rowHeight, 32);
    l.textLeft = l.horzMargin + 32 + l.horzSpacing;
  } else {
    l.clientWidth = 3 * l.horzMargin + l.textWidth;
    l.textLeft = l.horzMargin;
  }

  const int rowWidth =
      buttonCount > 0 ? buttonCount * l.buttonWidth + (buttonCount - 1) * l.buttonSpacing : 0;
  // With margins and gaps of 12 and buttons 83 wide, three buttons need 273 and fit the 276 inside
  // a 300 box; four need 368 and widen it to 392.
  if (l.clientWidth - 2 * l.horzMargin < rowWidth) l.clientWidth = rowWidth + 2 * l.horzMargin;

  // A long header comment widens the box up to half the screen, then wraps
  // onto as many lines as it needs; what is below moves down by as much.
  l.headerHeight = WizardHeader::kHeight;
  if (header) {
    const int widest = std::max(l.clientWidth, screenWidth / 2);
    l.clientWidth = std::max(l.clientWidth, std::min(header->oneLineWidth(), widest));
    // The width must be final here, since the height depends on where the comment wraps.
    // vertMargin already leaves room for a header of kHeight, so just the growth is added to it.
    l.headerHeight = header->neededHeight(l.clientWidth);
    l.vertMargin += l.headerHeight - WizardHeader::kHeight;
  }

  l.clientHeight = l.rowHeight + l.buttonHeight + l.vertSpacing + l.vertMargin;
  l.rowLeft = (l.clientWidth - rowWidth) / 2;
  // The 5 pixels taken off here end up below the buttons, as clientHeight is the same sum without
  // them.
  l.buttonTop = l.vertMargin + l.rowHeight + l.vertSpacing - 5;
  l.checkTop = -1;
  if (showCheck) {
    l.clientHeight += 20;
    l.checkTop = l.clientHeight - 3 - 17;
  }
  return l;
}

}  // namespace mv

TMessageDlgForm::TMessageDlgForm(const QString& text, uint8_t dlgType, uint16_t buttons,
                                 int32_t helpCtx, const QString& comment, bool showCheck,
                                 QWidget* parent)
    : QDialog(parent), helpCtx_(helpCtx) {
  using namespace mv;
  setObjectName("MessageDlgForm");
  const QFont font = dialogFont();
  setFont(font);
  Header = new WizardHeader(this);
  Header->setObjectName("Header");
  Header->setTitle(kTitles[std::min<int>(dlgType, mtCustom)]);
  Header->setComment(comment);
  Panel1 = new QFrame(this);
  Panel1->setObjectName("Panel1");
  Panel1->setFrameShape(QFrame::HLine);
  Panel1->setFrameShadow(QFrame::Sunken);
  DontShowAgainChk = new QCheckBox("&Don't ask me again", this);
  DontShowAgainChk->setObjectName("DontShowAgainChk");
  DontShowAgainChk->setVisible(showCheck);

  int count = 0;
  for (int bit = 0; bit < 9; ++bit)
    if (buttons & (1u << bit)) ++count;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int screenWidth = screen ? screen->geometry().width() : 1024;
  // Header must have its comment by now, because the layout asks it for width and height.
  layout_ = messageDlgLayout(QFontMetrics(font), text, dlgType, count, showCheck, screenWidth, Header);
  const MessageDlgLayout& l = layout_;

  setWindowTitle(QGuiApplication::applicationDisplayName());
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);

  if (dlgType <= mtConfirmation) {
    static const QStyle::StandardPixmap kIcons[4] = {
        QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
        QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxQuestion};
    icon_ = new QLabel(this);
    icon_->setObjectName("Image");
    icon_->setPixmap(style()->standardIcon(kIcons[dlgType]).pixmap(32, 32));
    icon_->setGeometry(l.horzMargin, l.vertMargin, 32, 32);
  }
  message_ = new QLabel(text, this);
  message_->setObjectName("Message");
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Plain text matches what was measured; with automatic detection a message containing markup
  // would be rendered and take another size.
  message_->setTextFormat(Qt::PlainText);
  message_->setGeometry(l.textLeft, l.vertMargin, l.textWidth, l.textHeight);

  int left = l.rowLeft;
  for (int bit = 0; bit < 9; ++bit) {
    if (!(buttons & (1u << bit))) continue;
    const ButtonKind& kind = kButtons[bit];
    auto* button = new QPushButton(kind.caption, this);
    button->setObjectName(QString("Button%1").arg(bit));
    // Otherwise the focused button would take over the default mark, which here belongs to the
    // first default button.
    button->setAutoDefault(false);
    button->setGeometry(left, l.buttonTop, l.buttonWidth, l.buttonHeight);
    left += l.buttonWidth + l.buttonSpacing;
    if (bit == kHelpBit) {
      connect(button, &QPushButton::clicked, this, [this] {
        std::function<void(int32_t)> handler;
        {
          std::lock_guard<std::mutex> lk(g_helpMutex);
          handler = g_helpHandler;
        }
        if (helpCtx_ != 0 && handler) handler(helpCtx_);
      });
    } else {
      const int result = kind.result;
      connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    }
    buttons_.push_back(button);
    // The lists fill in bit order, so front() is the lowest bit: with Yes and OK both present,
    // Enter's button is Yes.
    if (kind.isDefault) defaults_.push_back(button);
    if (kind.isCancel) cancels_.push_back(button);
  }

  // Enter's button shows its mark.
  if (!defaults_.empty()) defaults_.front()->setDefault(true);
  Header->setFixedHeight(l.headerHeight);
  Header->setGeometry(0, 0, l.clientWidth, l.headerHeight);
  Panel1->setGeometry(0, l.headerHeight, l.clientWidth, 2);
  if (showCheck) DontShowAgainChk->setGeometry(8, l.checkTop, 145, 17);
  setFixedSize(l.clientWidth, l.clientHeight);
  // Tab order: the check box first (it belongs to the form's design), then the buttons.
  if (showCheck) DontShowAgainChk->setFocus();
  else if (!buttons_.empty()) buttons_.front()->setFocus();
  if (screen) {
    const QRect area = screen->geometry();
    move(area.center() - QPoint(l.clientWidth / 2, l.clientHeight / 2));
  }
}

void TMessageDlgForm::reject() { done(mv::mrCancel); }

void TMessageDlgForm::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // The Enter key of the numeric keypad carries KeypadModifier, so that one is let through.
  if (event->modifiers() & ~(Qt::KeypadModifier)) {
    QDialog::keyPressEvent(event);
    return;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // A focused button takes Enter itself, otherwise the first default button.
    QWidget* focus = focusWidget();
    for (QPushButton* b : buttons_)
      if (b == focus) {
        b->click();
        return;
      }
    // With the focus on the check box and no Yes or OK, nothing is clicked: Enter is used up and
    // the box stays open.
    if (!defaults_.empty()) defaults_.front()->click();
    return;
  }
  if (key == Qt::Key_Escape) {
    // Cancel answers Escape wherever the box has it, so a No that deletes or
    // discards is never a key's accident; without a cancel button Escape
    // answers OK where there is one (the box only informs), else it does what
    // the close box does.
    if (QPushButton* cancel = findChild<QPushButton*>(QString("Button%1").arg(mv::kCancelBit), Qt::FindDirectChildrenOnly)) cancel->click();
    else if (!cancels_.empty()) cancels_.front()->click();
    else if (QPushButton* ok = findChild<QPushButton*>(QString("Button%1").arg(mv::kOkBit), Qt::FindDirectChildrenOnly)) ok->click();
    else reject();
    return;
  }
  QDialog::keyPressEvent(event);
}

namespace mv {

uint16_t executeMessageDlgForm(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                               int32_t HelpCtx, const std::string& Comment, bool& Flag) {
  auto form = std::make_unique<TMessageDlgForm>(toQt(Text), DlgType, Buttons, HelpCtx,
                                                toQt(Comment), Flag);
  const int result = form->exec();
  // isHidden() tells whether the check box itself was hidden; isVisible() would be false for it in
  // any case once the dialog has closed. A ticked box gives false, an unticked or hidden one true,
  // so a Flag passed in as false comes back true.
  Flag = !(!form->DontShowAgainChk->isHidden() && form->DontShowAgainChk->isChecked());
  return static_cast<uint16_t>(result);
}

void installMessageDlg() { setMessageDlgPresenter(executeMessageDlgForm); }

}  // namespace mv
