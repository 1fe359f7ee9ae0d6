#pragma once
// The dialogs' own large icons, drawn in code.

#include <QIcon>

namespace mv::dlg {

enum class DialogIcon { BlankProject, Wizard, Template };
QIcon dialogIcon(DialogIcon which);

}  // namespace mv::dlg
