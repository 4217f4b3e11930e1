/*
 * Checks whether bytes are well-formed UTF-8 and turns Windows-1252 bytes into UTF-8. The two
 * paths share no state: the check decodes each sequence and stops at the first bad one, while the
 * conversion maps one byte at a time and cannot fail.
 */
#include "base/utf8.h"

#include <cstdint>

namespace tarvex {

namespace {

// Windows-1252's bytes 0x80 to 0x9F; from 0xA0 on it is Latin-1, the code point itself.
constexpr char16_t kDe80a9F[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                   0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Writes one to three bytes, enough up to U+FFFF, which covers the table and Latin-1. U+20AC
// becomes E2 82 AC.
void anexaUtf8(std::string& saida, char32_t c) {
  if (c < 0x80) {
    saida += static_cast<char>(c);
  } else if (c < 0x800) {
    saida += static_cast<char>(0xC0 | (c >> 6));
    saida += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    saida += static_cast<char>(0xE0 | (c >> 12));
    saida += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    saida += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

bool Utf8Valido(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t k;
    uint32_t v, minimo;
    if ((c & 0xE0) == 0xC0) {
      k = 1, v = c & 0x1F, minimo = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      k = 2, v = c & 0x0F, minimo = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      k = 3, v = c & 0x07, minimo = 0x10000;
    } else {
      return false;
    }
    // k continuation bytes must follow the lead byte; checking before the loop keeps p[i + j]
    // inside the text when it is cut short.
    if (n - i <= k) return false;
    for (size_t j = 1; j <= k; ++j) {
      if ((p[i + j] & 0xC0) != 0x80) return false;
      v = (v << 6) | (p[i + j] & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80.
    if (v < minimo || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    i += k + 1;
  }
  return true;
}

std::string Windows1252ParaUtf8(std::string_view s) {
  std::string saida;
  saida.reserve(s.size() + s.size() / 4);
  for (char b : s) {
    const auto c = static_cast<unsigned char>(b);
    // Byte 0x80 goes through the table to U+20AC; 0xE9 is its own code point and comes out as C3
    // A9.
    anexaUtf8(saida, c >= 0x80 && c < 0xA0 ? kDe80a9F[c - 0x80] : c);
  }
  return saida;
}

}  // namespace tarvex
