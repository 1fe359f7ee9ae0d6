/*
 * Paints a dialog's header band and measures the room its texts need. commentRect and the two font
 * functions serve both the measuring and the painting, so a change to the layout constants reaches
 * both. The setters store the text and schedule a repaint.
 */
#include "foundation/ui/wizard_header.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>

namespace mv {

WizardHeader::WizardHeader(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  // Tells Qt not to clear the background first. paintEvent must therefore go on covering the whole
  // widget, as its gradient fill does.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QFont WizardHeader::titleFont() {
  QFont font("Tahoma");
  font.setPointSize(8);
  font.setBold(true);
  return font;
}

QFont WizardHeader::commentFont() {
  QFont font("Tahoma");
  font.setPointSize(8);
  return font;
}

namespace {

constexpr int kTitleLeft = 16, kTitleTop = 10, kCommentLeft = 28, kCommentGap = 4, kRightMargin = 8,
              kBottomMargin = 6;
// Shared by boundingRect in neededHeight and drawText in paintEvent, so the measured lines break
// as the painted ones do.
constexpr int kWrap = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

int titleHeight() { return QFontMetrics(WizardHeader::titleFont()).height(); }

}  // namespace

QRect WizardHeader::commentRect(const QSize& Size) {
  const int top = kTitleTop + titleHeight() + kCommentGap;
  return QRect(kCommentLeft, top, std::max(0, Size.width() - kCommentLeft - kRightMargin),
               std::max(0, Size.height() - top - kBottomMargin));
}

int WizardHeader::neededHeight(int Width) const {
  // Only the left, top and width of this rectangle matter here; kHeight merely fills the size.
  const QRect room = commentRect(QSize(Width, kHeight));
  if (comment_.isEmpty() || room.width() <= 0) return kHeight;
  // Word-wrapped; a word wider than the band (a long path) breaks anywhere.
  const QRect text = QFontMetrics(commentFont()).boundingRect(QRect(0, 0, room.width(), 0), kWrap, comment_);
  return std::max(kHeight, room.top() + text.height() + kBottomMargin);
}

int WizardHeader::oneLineWidth() const {
  const int title = QFontMetrics(titleFont()).horizontalAdvance(title_) + kTitleLeft + kRightMargin;
  // size() honours line breaks, so a comment of several lines counts with its widest one.
  const int comment = QFontMetrics(commentFont()).size(0, comment_).width() + kCommentLeft + kRightMargin;
  return std::max(title, comment);
}

void WizardHeader::setTitle(const QString& title) {
  title_ = title;
  update();
}

void WizardHeader::setComment(const QString& comment) {
  // The widget keeps its fixed height; a longer comment needs the owner to ask neededHeight and
  // resize the band.
  comment_ = comment;
  update();
}

void WizardHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, palette().color(QPalette::Highlight));
  gradient.setColorAt(1, palette().color(QPalette::Window));
  p.fillRect(rect(), gradient);

  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(titleFont());
  p.drawText(QRect(kTitleLeft, kTitleTop, width() - kTitleLeft - kRightMargin, titleHeight()),
             Qt::AlignLeft | Qt::AlignVCenter, title_);
  p.setFont(commentFont());
  p.drawText(commentRect(size()), kWrap, comment_);
}

}  // namespace mv
