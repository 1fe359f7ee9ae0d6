#pragma once
// The five icons of the bookmarks page ("book", "bookopen", "minus", "page",
// "plus", type "GIF"), built from resources/export_icons into the program.

namespace mv {
class ResourceModule;
}

void AddExportIcons(mv::ResourceModule& Module);
