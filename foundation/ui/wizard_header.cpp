#include "foundation/ui/wizard_header.h"

#include <QLinearGradient>
#include <QPainter>

namespace mv {

WizardHeader::WizardHeader(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void WizardHeader::setTitle(const QString& title) {
  title_ = title;
  update();
}

void WizardHeader::setComment(const QString& comment) {
  comment_ = comment;
  update();
}

void WizardHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, palette().color(QPalette::Highlight));
  gradient.setColorAt(1, palette().color(QPalette::Window));
  p.fillRect(rect(), gradient);

  QFont titleFont("Tahoma");
  titleFont.setPointSize(8);
  titleFont.setBold(true);
  QFont commentFont("Tahoma");
  commentFont.setPointSize(8);
  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(titleFont);
  const int titleHeight = QFontMetrics(titleFont).height();
  p.drawText(QRect(16, 10, width() - 24, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, title_);
  p.setFont(commentFont);
  p.drawText(QRect(28, 14 + titleHeight, width() - 36, height() - 16 - titleHeight),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, comment_);
}

}  // namespace mv
