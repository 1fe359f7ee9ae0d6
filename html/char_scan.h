#pragma once
// Sets of characters that end a run of the character reader, with a test per
// character and a scan that passes over many characters at once (SSE2 where the
// target has it, a plain loop elsewhere).

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mv::html {

// Up to four stop characters (repeat one to use fewer) and, with white set, every
// character below U+0021 as well.
struct StopSet {
  char16_t a, b, c, d;
  bool white = false;

  constexpr bool stops(char16_t x) const { return x == a || x == b || x == c || x == d || (white && x < 0x21); }
  // The run goes on over x.
  constexpr bool operator()(char16_t x) const { return !stops(x); }

  // How many of s[0, n) from the start neither stop the run nor are CR or LF
  // (which the reader counts one at a time). May stop short of the true count,
  // never past it. With SSE2 it also copies whole groups of eight scanned units to
  // out while they fit in room units; copied tells how many (0 without SSE2).
  std::uint32_t cleanPrefix(const char16_t* s, std::uint32_t n, char16_t* out, std::uint32_t room,
                            std::uint32_t& copied) const {
#if defined(__SSE2__)
    // Fewer distinct stop characters (the later ones repeat), fewer compares.
    const int count = b == a && c == a && d == a ? 1 : c == b && d == b ? 2 : d == c ? 3 : 4;
    switch (count * 2 + (white ? 1 : 0)) {
      case 2: return scan<1, false>(s, n, out, room, copied);
      case 3: return scan<1, true>(s, n, out, room, copied);
      case 4: return scan<2, false>(s, n, out, room, copied);
      case 5: return scan<2, true>(s, n, out, room, copied);
      case 6: return scan<3, false>(s, n, out, room, copied);
      case 7: return scan<3, true>(s, n, out, room, copied);
      case 8: return scan<4, false>(s, n, out, room, copied);
      default: return scan<4, true>(s, n, out, room, copied);
    }
#else
    (void)out;
    (void)room;
    copied = 0;
    std::uint32_t i = 0;
    for (; i < n; ++i) {
      const char16_t x = s[i];
      if (stops(x) || x == u'\r' || x == u'\n') break;
    }
    return i;
#endif
  }

private:
#if defined(__SSE2__)
  template <int Count, bool White>
  std::uint32_t scan(const char16_t* s, std::uint32_t n, char16_t* out, std::uint32_t room,
                     std::uint32_t& copied) const {
    std::uint32_t i = 0;
    copied = 0;
    const __m128i va = _mm_set1_epi16(static_cast<short>(a));
    const __m128i vb = _mm_set1_epi16(static_cast<short>(b));
    const __m128i vc = _mm_set1_epi16(static_cast<short>(c));
    const __m128i vd = _mm_set1_epi16(static_cast<short>(d));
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
      __m128i hit = _mm_cmpeq_epi16(v, va);
      if constexpr (Count >= 2) hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, vb));
      if constexpr (Count >= 3) hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, vc));
      if constexpr (Count >= 4) hit = _mm_or_si128(hit, _mm_cmpeq_epi16(v, vd));
      if constexpr (White) {
        hit = _mm_or_si128(hit, _mm_cmpeq_epi16(_mm_subs_epu16(v, bound), zero));
      } else {
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf)));
      }
      const int mask = _mm_movemask_epi8(hit);
      if (mask != 0) return i + static_cast<std::uint32_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
    }
    return i;
  }
#endif
};

// The stop sets of the character reader's fixed runs.
constexpr StopSet stopAt(char16_t a) { return {a, a, a, a, false}; }
constexpr StopSet stopAt(char16_t a, char16_t b) { return {a, b, b, b, false}; }
constexpr StopSet stopAt(char16_t a, char16_t b, char16_t c) { return {a, b, c, c, false}; }
constexpr StopSet stopAt(char16_t a, char16_t b, char16_t c, char16_t d) { return {a, b, c, d, false}; }
// The same, plus white space.
constexpr StopSet stopAtWhiteOr(char16_t a) { return {a, a, a, a, true}; }
constexpr StopSet stopAtWhiteOr(char16_t a, char16_t b) { return {a, b, b, b, true}; }

}  // namespace mv::html
