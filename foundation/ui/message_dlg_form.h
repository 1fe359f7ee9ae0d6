#pragma once
// The message dialog's window. ShowMessageDlg (foundation/message_dlg.h) reaches
// it through the presenter that installMessageDlg() sets.

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <string>
#include <vector>

#include "foundation/message_dlg.h"
#include "foundation/ui/wizard_header.h"

class QFontMetrics;

namespace mv {

// Sizes of the dialog in pixels, from the dialog units of its font.
struct MessageDlgLayout {
  int horzMargin, vertMargin, horzSpacing, vertSpacing;
  int buttonWidth, buttonHeight, buttonSpacing;
  int textLeft, textWidth, textHeight;  // textHeight: the measured label height
  int rowHeight;                        // textHeight raised for the icon
  int clientWidth, clientHeight;
  int rowLeft, buttonTop;
  int checkTop;      // -1 without the check box
  int headerHeight;  // WizardHeader::kHeight, more for a long comment
};

// With a header, the box widens and the header grows to show its whole comment.
MessageDlgLayout messageDlgLayout(const QFontMetrics& metrics, const QString& text,
                                  uint8_t dlgType, int buttonCount, bool showCheck,
                                  int screenWidth, const WizardHeader* header = nullptr);

// Shows the help topic of a help context (the Help button); none by default.
void setHelpContextHandler(std::function<void(int32_t)> handler);
// Hands a help context to that handler; nothing without one or for 0.
void showHelpContext(int32_t helpCtx);

}  // namespace mv

class TMessageDlgForm : public QDialog {
  Q_OBJECT
public:
  TMessageDlgForm(const QString& text, uint8_t dlgType, uint16_t buttons, int32_t helpCtx,
                  const QString& comment, bool showCheck, QWidget* parent = nullptr);

  mv::WizardHeader* Header;
  QFrame* Panel1;
  QCheckBox* DontShowAgainChk;

  QLabel* iconLabel() const { return icon_; }
  QLabel* messageLabel() const { return message_; }
  const std::vector<QPushButton*>& buttons() const { return buttons_; }
  const mv::MessageDlgLayout& layoutInfo() const { return layout_; }
  int32_t helpContext() const { return helpCtx_; }

  void reject() override;  // close box, system menu: Cancel (2)

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  QLabel* icon_ = nullptr;
  QLabel* message_ = nullptr;
  std::vector<QPushButton*> buttons_;
  std::vector<QPushButton*> defaults_;
  std::vector<QPushButton*> cancels_;
  mv::MessageDlgLayout layout_{};
  int32_t helpCtx_;
};

namespace mv {

// The main-thread dialog: builds, shows modally and frees the form.
uint16_t executeMessageDlgForm(const std::string& Text, uint8_t DlgType, uint16_t Buttons,
                               int32_t HelpCtx, const std::string& Comment, bool& Flag);
// Makes ShowMessageDlg use executeMessageDlgForm.
void installMessageDlg();

}  // namespace mv
