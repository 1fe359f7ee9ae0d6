/*
 * Shows one page of troubleshooting advice at a time and reports whether the user wants it no
 * more. The constructor fills a stacked widget with named pages, and SetActivePage picks one by
 * that name. installTroubleShooterForm registers a handler that builds a fresh window for each
 * request, selects the page, runs it modally and returns the state of the check box.
 */
#include "options/ui/troubleshooter_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "foundation/ansi.h"
#include "foundation/exception.h"
#include "options/troubleshooter.h"

namespace {

// The page is made without a parent; the stacked widget takes ownership when it is added. The name
// becomes the object name, which is the key SetActivePage searches for.
QWidget* makePage(const char* name, const QString& title, const QString& text) {
  auto* page = new QWidget;
  page->setObjectName(name);
  auto* layout = new QVBoxLayout(page);
  auto* heading = new QLabel(title, page);
  QFont font = heading->font();
  font.setBold(true);
  heading->setFont(font);
  auto* body = new QLabel(text, page);
  body->setWordWrap(true);
  body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(heading);
  layout->addWidget(body, 1);
  return page;
}

}  // namespace

TTroubleShooterForm::TTroubleShooterForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Troubleshooter");
  setModal(true);
  Notebook = new QStackedWidget(this);
  Notebook->setObjectName("Notebook");
  // The first page added becomes the current one, so "nocard" shows until another is selected.
  Notebook->addWidget(makePage(
      "nocard", "No network adapter was found",
      "Mirravane shows the pages of your projects through a small web server that runs on this "
      "computer. That server needs a working network interface, even when you are not connected "
      "to the Internet.\n\nMake sure that a network adapter is installed and enabled (the local "
      "loopback interface is enough), then start Mirravane again."));
  Notebook->addWidget(makePage(
      "firewall", "A firewall may be blocking Mirravane",
      "Mirravane shows the pages of your projects through a small web server that runs on this "
      "computer and accepts connections from this computer only.\n\nIf stored pages do not "
      "appear, allow Mirravane to accept local connections in the settings of your firewall."));
  CheckBox1 = new QCheckBox("Don't show me this again", this);
  CheckBox1->setObjectName("CheckBox1");
  Button1 = new QPushButton("&Close", this);
  Button1->setObjectName("Button1");
  Button1->setDefault(true);
  // The dialog's result code is not used; the caller reads only the check box.
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(CheckBox1);
  bottom->addStretch(1);
  bottom->addWidget(Button1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Notebook, 1);
  layout->addLayout(bottom);
  resize(440, 240);
}

bool TTroubleShooterForm::SetActivePage(const QString& Name) {
  for (int i = 0; i < Notebook->count(); ++i) {
    // The comparison is case-sensitive: "firewall" matches at index 1, while "Firewall" runs
    // through both pages and gives false.
    if (Notebook->widget(i)->objectName() == Name) {
      Notebook->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

QString TTroubleShooterForm::ActivePage() const {
  QWidget* page = Notebook->currentWidget();
  return page ? page->objectName() : QString();
}

namespace mv {

void installTroubleShooterForm() {
  setTroubleShooterWindow([](const std::u16string& PageName) {
    TTroubleShooterForm form(QApplication::activeWindow());
    // Checked before exec(), so an unknown name raises without a window ever appearing.
    if (!form.SetActivePage(QString::fromStdU16String(PageName)))
      throw Exception("The troubleshooter has no page \"" + utf16ToAnsi(PageName) + "\".");
    form.exec();
    // Read while the form still exists, and however it was closed: a ticked box counts after
    // Escape too.
    return form.CheckBox1->isChecked();
  });
}

}  // namespace mv
