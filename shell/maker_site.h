/*
 * Holds the web pages and the support mail link as compile-time constants, so callers share one
 * spelling; the mail entry is a mailto link that carries its subject.
 */
#pragma once
// The maker's addresses that the Help menu opens.

namespace mv::maker {

inline constexpr const char* kHomePage = "https://www.corbelwright.example/";
inline constexpr const char* kSupport = "https://www.corbelwright.example/support";
inline constexpr const char* kFeedback = "https://www.corbelwright.example/Support/Feedback.asp";
inline constexpr const char* kDownloads = "https://www.corbelwright.example/Downloads/";
inline constexpr const char* kSupportMail = "mailto:support@corbelwright.example?subject=MIRRAVANE Request for support";

}  // namespace mv::maker
