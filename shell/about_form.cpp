/*
 * Builds the about dialog from a version record. Both constructors hand their record to build,
 * which makes each label, fills it and places it in nested layouts. The widgets are children of
 * the dialog, which deletes them with itself.
 */
#include "shell/about_form.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

#include "foundation/ansi.h"
#include "foundation/version_info.h"

namespace {

QString qt(const std::string& ansi) { return QString::fromStdString(mv::ansiToUtf8(ansi)); }

// Plain format stops QLabel from guessing rich text, so markup in a version string is shown
// literally.
QLabel* plain(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

constexpr const char* kSite = "https://www.corbelwright.example/";
constexpr const char* kSupportMail = "support@corbelwright.example";
constexpr const char* kProductPage = "https://www.corbelwright.example/mirravane/";

}  // namespace

// The temporary record is gone once build returns, so build must copy what it shows.
TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) { build(TVVersionInfo()); }

TAboutForm::TAboutForm(const TVVersionInfo& Version, QWidget* parent) : QDialog(parent) { build(Version); }

void TAboutForm::build(const TVVersionInfo& Version) {
  setObjectName("AboutForm");
  setWindowTitle("Mirravane");
  auto* layout = new QVBoxLayout(this);
  NameLbl = plain(qt(Version.ProductName.empty() ? std::string("Mirravane") : Version.ProductName), this);
  QFont big = NameLbl->font();
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  NameLbl->setFont(big);
  BuildLbl = plain("", this);
  CopyrightLbl = plain("", this);
  Copyright = plain("", this);
  // Without version info the three lower labels stay empty, but they still exist for callers that
  // use the public pointers.
  if (Version.HasVersionInfo) {
    NameLbl->setText(qt(Version.ProductName + " " + Version.ProductVersion));
    BuildLbl->setText(qt("Build : " + Version.FileVersion));
    CopyrightLbl->setText(qt(Version.CompanyName + " " + Version.LegalTradeMarks));
    Copyright->setText(qt(Version.LegalCopyright));
  }
  layout->addWidget(NameLbl);
  layout->addWidget(BuildLbl);
  layout->addWidget(CopyrightLbl);
  layout->addWidget(Copyright);

  auto* grid = new QGridLayout();
  grid->addWidget(plain("Running on", this), 0, 0);
  WindowsLbl = plain(QSysInfo::prettyProductName(), this);
  WindowsLbl->setObjectName("WindowsLbl");
  grid->addWidget(WindowsLbl, 0, 1);
  grid->addWidget(plain("Contact us :", this), 1, 0);
  // Not made by plain, since the link needs rich text. setOpenExternalLinks makes a click open it;
  // otherwise QLabel would only emit linkActivated.
  auto* contact = new QLabel(QString("<a href=\"mailto:%1\">Contact us</a>").arg(kSupportMail), this);
  contact->setOpenExternalLinks(true);
  grid->addWidget(contact, 1, 1);
  auto* web = new QLabel(QString("<a href=\"%1\">Mirravane on the Internet</a> &middot; <a href=\"%2\">%2</a>")
                             .arg(kProductPage, kSite),
                         this);
  web->setOpenExternalLinks(true);
  grid->addWidget(web, 2, 0, 1, 2);
  layout->addLayout(grid);

  OkBtn = new QPushButton("&OK", this);
  OkBtn->setDefault(true);
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout();
  // The stretch takes the spare width, pushing the button to the end of the row.
  buttons->addStretch(1);
  buttons->addWidget(OkBtn);
  layout->addLayout(buttons);
}
