#pragma once
// The windows' images compiled into the program, read as ":/<area>/<file>"
// (":/dialogs/state_0.png"). A static library drops resources nobody refers to,
// so every user calls initUiResources() before the first read; later calls do
// nothing.

namespace mv {

void initUiResources();

}  // namespace mv
