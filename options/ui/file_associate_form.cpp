/*
 * Asks whether the program should open .mrv files and turns the reply into a plain value. The
 * constructor builds the header, the question, the check box and the two buttons, which end the
 * dialog through accept and reject. executeFileAssociateForm runs it modally, then reads the
 * result and the check box while the form is still alive. The association itself is not changed
 * here.
 */
#include "options/ui/file_associate_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/ui/wizard_header.h"

namespace mv {

TFileAssociateForm::TFileAssociateForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Mirravane");
  header_ = new WizardHeader(this);
  header_->setTitle("File associate");

  auto* icon = new QLabel(this);
  QIcon programIcon = QApplication::windowIcon();
  // Without an application icon the pixmap would be empty, so the style's computer icon stands in.
  if (programIcon.isNull()) programIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
  icon->setPixmap(programIcon.pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);

  text_ = new QLabel(this);
  text_->setTextFormat(Qt::RichText);
  text_->setWordWrap(true);
  text_->setText(
      "Mirravane is currently not the default program used for opening <b>.mrv</b> files. "
      "<p>Do you want to use Mirravane to open all <b>.mrv</b> files ?</p>");

  dontShow_ = new QCheckBox("Don't show me again", this);
  // Starts ticked, so Yes and No alike return DontShowAgain as true unless the user clears the
  // box.
  dontShow_->setChecked(true);
  yes_ = new QPushButton("&Yes", this);
  no_ = new QPushButton("&No", this);
  yes_->setDefault(true);
  connect(yes_, &QPushButton::clicked, this, &QDialog::accept);
  connect(no_, &QPushButton::clicked, this, &QDialog::reject);

  auto* body = new QHBoxLayout;
  body->addWidget(icon);
  body->addWidget(text_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(dontShow_);
  buttons->addStretch(1);
  buttons->addWidget(yes_);
  buttons->addWidget(no_);
  auto* inner = new QVBoxLayout;
  inner->setContentsMargins(12, 12, 12, 12);
  inner->addLayout(body, 1);
  inner->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header_);
  layout->addLayout(inner, 1);
  resize(420, 200);
}

TFileAssociateAnswer executeFileAssociateForm() {
  TFileAssociateForm form;
  // Escape or the title bar's close button rejects the dialog and so counts as No.
  const bool yes = form.exec() == QDialog::Accepted;
  return TFileAssociateAnswer{yes, form.DontShowAgain()->isChecked()};
}

}  // namespace mv
