#pragma once
// Sets of characters that end a run of the character reader, with a test per
// character and a scan that passes over many characters at once (SSE2 where the
// target has it, a plain loop elsewhere).

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mv::html {

// Count stop characters and, with White, every character below U+0021 as well.
template <int Count, bool White>
struct StopSet {
  char16_t chars[Count];

  constexpr bool stops(char16_t x) const {
    if (White && x < 0x21) return true;
    for (int i = 0; i < Count; ++i) {
      if (x == chars[i]) return true;
    }
    return false;
  }
  // The run goes on over x.
  constexpr bool operator()(char16_t x) const { return !stops(x); }

  // How many of s[0, n) from the start neither stop the run nor are CR or LF
  // (which the reader counts one at a time). May stop short of the true count,
  // never past it. With SSE2 it also copies whole groups of eight scanned units to
  // out while they fit in room units; copied tells how many (0 without SSE2).
  std::uint32_t cleanPrefix(const char16_t* s, std::uint32_t n, char16_t* out, std::uint32_t room,
                            std::uint32_t& copied) const {
    std::uint32_t i = 0;
    copied = 0;
#if defined(__SSE2__)
    __m128i stop[Count];
    for (int k = 0; k < Count; ++k) stop[k] = _mm_set1_epi16(static_cast<short>(chars[k]));
    const __m128i cr = _mm_set1_epi16(u'\r');
    const __m128i lf = _mm_set1_epi16(u'\n');
    // x <= 0x20 exactly when the saturated x - 0x20 is 0 (CR and LF among them).
    const __m128i bound = _mm_set1_epi16(0x20);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      if (i + 8 <= room) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        copied = i + 8;
      }
      __m128i hit;
      if constexpr (White) {
        hit = _mm_cmpeq_epi16(_mm_subs_epu16(v, bound), zero);
      } else {
        hit = _mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf));
      }
      for (int k = 0; k < Count; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, stop[k]));
      const int mask = _mm_movemask_epi8(hit);
      if (mask != 0) return i + static_cast<std::uint32_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
    }
#else
    (void)out;
    (void)room;
    for (; i < n; ++i) {
      const char16_t x = s[i];
      if (stops(x) || x == u'\r' || x == u'\n') break;
    }
#endif
    return i;
  }
};

// The stop sets of the character reader's fixed runs.
constexpr StopSet<1, false> stopAt(char16_t a) { return {{a}}; }
constexpr StopSet<2, false> stopAt(char16_t a, char16_t b) { return {{a, b}}; }
constexpr StopSet<3, false> stopAt(char16_t a, char16_t b, char16_t c) { return {{a, b, c}}; }
constexpr StopSet<4, false> stopAt(char16_t a, char16_t b, char16_t c, char16_t d) { return {{a, b, c, d}}; }
// The same, plus white space.
constexpr StopSet<1, true> stopAtWhiteOr(char16_t a) { return {{a}}; }
constexpr StopSet<2, true> stopAtWhiteOr(char16_t a, char16_t b) { return {{a, b}}; }

}  // namespace mv::html
