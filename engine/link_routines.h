#pragma once
// Small text routines of the link unit that the page fetcher and parser call
// (8-bit text).

#include <string>

// S without any occurrence of Ch.
std::string RemoveChar(const std::string& S, char Ch);
// An attribute value made fit for use as a link: CR and LF removed, blanks and
// control characters trimmed from both ends, each pair of spaces made one space.
std::string CleanText(const std::string& S);
// True when S begins with "FILE://" in any letter case.
bool IsFileURL(const std::string& S);
