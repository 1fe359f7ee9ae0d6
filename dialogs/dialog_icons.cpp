/*
 * Draws a dialog icon on a transparent 32 by 32 pixmap: first a page outline, then the marks that
 * belong to the icon asked for. BlankProject gets the bare page.
 */
#include "dialogs/dialog_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace mv::dlg {

QIcon dialogIcon(DialogIcon which) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // a page with a folded corner
  QPainterPath page;
  page.moveTo(6, 2);
  page.lineTo(20, 2);
  page.lineTo(26, 8);
  page.lineTo(26, 30);
  page.lineTo(6, 30);
  page.closeSubpath();
  p.setPen(QPen(QColor(70, 70, 70), 1));
  p.setBrush(which == DialogIcon::Template ? QColor(255, 246, 200) : QColor(Qt::white));
  p.drawPath(page);
  // The two edges of the fold: they meet at (20, 8) and fill the corner that the outline cuts off.
  p.drawLine(20, 2, 20, 8);
  p.drawLine(20, 8, 26, 8);
  if (which == DialogIcon::Wizard) {  // a wand with a star
    p.setPen(QPen(QColor(60, 60, 160), 2));
    p.drawLine(10, 26, 20, 14);
    p.setPen(QPen(QColor(230, 170, 0), 2));
    p.drawLine(21, 10, 21, 16);
    p.drawLine(18, 13, 24, 13);
  } else if (which == DialogIcon::Template) {  // lines of settings
    p.setPen(QPen(QColor(120, 120, 120), 1));
    // Four lines, at y 12, 16, 20 and 24.
    for (int y = 12; y <= 24; y += 4) p.drawLine(10, y, 22, y);
  }
  return QIcon(pm);
}

}  // namespace mv::dlg
