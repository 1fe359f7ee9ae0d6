/*
 * Composes the engine's error text and throws it as EHxError.
 */
#include "html/unicode_base.h"

void RaiseHxError(std::string_view ClassName, std::string_view Text) {
  std::string message = "Class ";
  message.append(ClassName).append(": ").append(Text);
  throw EHxError(message);
}
