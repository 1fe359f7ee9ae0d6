#pragma once
// Test helper: the message boxes shown while it lives are kept, not shown,
// and answered with OK.

#include <string>
#include <vector>

#include "foundation/message_dlg.h"

namespace mv::test {

class KeptMessages {
public:
  KeptMessages() {
    setMessageDlgPresenter([this](const std::string& Text, uint8_t, uint16_t, int32_t, const std::string&,
                                  bool&) -> uint16_t {
      told.push_back(Text);
      return 1;
    });
  }
  ~KeptMessages() { setMessageDlgPresenter({}); }
  KeptMessages(const KeptMessages&) = delete;
  KeptMessages& operator=(const KeptMessages&) = delete;

  std::vector<std::string> told;  // the messages shown
};

}  // namespace mv::test
