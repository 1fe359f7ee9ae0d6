/*
 * Shows one tip at a time and steps through the list, starting over after the last. The
 * constructor reads the check box state and the position from the registry, each show of the
 * window advances by one tip, and done writes both values back.
 */
#include "shell/tips_form.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

#include "platform/registry_store.h"
#include "resources/ui/ui_resources.h"

namespace {

constexpr const char* kShowValue = "ShowOnStartup";
constexpr const char* kTipValue = "LastTip";

}  // namespace

QStringList TTipsOfDay::Tips() {
  mv::initUiResources();
  QFile file(":/main/tips.txt");
  QStringList tips;
  if (!file.open(QIODevice::ReadOnly)) return tips;
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n'))
    if (!line.trimmed().isEmpty()) tips << line.trimmed();
  return tips;
}

TTipsOfDay::TTipsOfDay(mv::RegistryStore& Registry, QWidget* parent)
    : QDialog(parent), registry_(Registry), tips_(Tips()) {
  setWindowTitle("Tips and Tricks");
  setObjectName("TipsOfDay");
  auto* layout = new QVBoxLayout(this);
  HeaderLbl = new QLabel("Did you know...", this);
  QFont bold = HeaderLbl->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  HeaderLbl->setFont(bold);
  layout->addWidget(HeaderLbl);
  TipLbl = new QLabel(this);
  TipLbl->setWordWrap(true);
  TipLbl->setTextFormat(Qt::PlainText);
  TipLbl->setMinimumSize(360, 90);
  TipLbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  TipLbl->setFrameShape(QFrame::StyledPanel);
  layout->addWidget(TipLbl, 1);
  auto* bottom = new QHBoxLayout;
  ShowOnStartupChk = new QCheckBox("&Show Tips on Startup", this);
  NextBtn = new QPushButton("&Next Tip", this);
  CloseBtn = new QPushButton("&Close", this);
  CloseBtn->setDefault(true);
  bottom->addWidget(ShowOnStartupChk);
  bottom->addStretch(1);
  bottom->addWidget(NextBtn);
  bottom->addWidget(CloseBtn);
  layout->addLayout(bottom);
  connect(NextBtn, &QPushButton::clicked, this, &TTipsOfDay::NextTip);
  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);

  // A hive that cannot be read gives the defaults (the start-up reports it).
  std::optional<uint32_t> show, last;
  try {
    show = registry_.readDword(mv::RegistryHive::CurrentUser, kStorageKey, kShowValue);
    last = registry_.readDword(mv::RegistryHive::CurrentUser, kStorageKey, kTipValue);
  } catch (const mv::ERegistryError&) {
    // Both values are dropped together, even if the first was read before the second failed.
    show = last = std::nullopt;
  }
  // With no stored value the box is checked; a stored 0 clears it.
  ShowOnStartupChk->setChecked(!show || *show != 0);
  // One step back, because showEvent advances before showing: a stored 4 gives 3, and the window
  // opens on tip 4.
  if (last) index_ = int(*last) - 1;
}

void TTipsOfDay::NextTip() {
  if (tips_.isEmpty()) return;
  // From the initial -1 this gives 0, and with 10 tips index 9 goes back to 0. The size must not
  // be zero here, hence the check above.
  index_ = (index_ + 1) % int(tips_.size());
  TipLbl->setText(tips_[index_]);
}

void TTipsOfDay::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  NextTip();
}

// QDialog sends accept, reject and the closing of the window through here, so the values are
// stored whichever way the user leaves.
void TTipsOfDay::done(int Result) {
  try {
    registry_.writeDword(mv::RegistryHive::CurrentUser, kStorageKey, kShowValue, ShowOnStartupChk->isChecked() ? 1 : 0);
    // The index is still -1 if no tip was shown; 0 is stored then, as the registry value is
    // unsigned.
    registry_.writeDword(mv::RegistryHive::CurrentUser, kStorageKey, kTipValue, uint32_t(index_ < 0 ? 0 : index_));
  } catch (const std::exception&) {
    // The choice is kept for this run only.
  }
  QDialog::done(Result);
}
