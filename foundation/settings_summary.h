#pragma once
// A short readable description of a project's settings (link depth, server rule,
// directory rule), shown for templates and for projects listed without opening them.

#include <string>
#include <vector>

#include "foundation/mem_ini.h"
#include "foundation/quick_ini.h"

// Text := the summary lines joined by CR LF, no line end after the last.
void DescribeSettings(const mv::MemIni& Ini, std::string& Text);
// Appends the same lines to Lines (not cleared first).
void DescribeQuickIniSettings(const TNimbQuickIni& QuickIni, std::vector<std::string>& Lines);
