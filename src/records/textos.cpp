#include "records/textos.h"

#include <cmath>
#include <cstdio>

namespace tarvex {

std::string FmtDur(double segundos) {
  if (!(segundos > 0)) segundos = 0;  // negatives and NaN
  int64_t s = static_cast<int64_t>(std::llround(segundos));
  char texto[48];
  if (s >= 3600) {
    std::snprintf(texto, sizeof texto, "%lldh %02lldmin", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60));
  } else if (s < 60) {
    std::snprintf(texto, sizeof texto, "%llds", static_cast<long long>(s));
  } else {
    std::snprintf(texto, sizeof texto, "%lldmin %02llds", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  }
  return texto;
}

std::string Stamp(const Instante& t) {
  return FormataLocal(t, "%Y-%m-%d %H:%M:%S");
}

std::optional<Instante> LeStamp(std::string_view texto) {
  return LeLocal(texto);
}

std::optional<Instante> LeStampDePlanilha(std::string_view texto, bool* semSegundos) {
  size_t i = 0;
  // Digits from i, at least `minimo` and at most `maximo`, then the separator `depois` (none: the
  // end of the text or ':').
  auto numero = [&](size_t minimo, size_t maximo, char depois) -> std::optional<int> {
    const size_t ini = i;
    int v = 0;
    while (i < texto.size() && i - ini < maximo && texto[i] >= '0' && texto[i] <= '9')
      v = v * 10 + (texto[i++] - '0');
    if (i - ini < minimo) return std::nullopt;
    if (depois) {
      if (i >= texto.size() || texto[i] != depois) return std::nullopt;
      ++i;
    }
    return v;
  };
  auto dia = numero(1, 2, '/'), mes = numero(1, 2, '/'), ano = numero(4, 4, ' ');
  auto hora = numero(1, 2, ':'), minuto = numero(2, 2, 0);
  if (!dia || !mes || !ano || !hora || !minuto) return std::nullopt;
  std::optional<int> segundo = 0;
  const bool comSegundos = i < texto.size();
  if (comSegundos) {
    if (texto[i] != ':') return std::nullopt;
    ++i;
    segundo = numero(2, 2, 0);
    if (!segundo || i != texto.size()) return std::nullopt;
  }
  if (semSegundos) *semSegundos = !comSegundos;
  // Through the one reader of the stored form, which checks every part's range.
  char canonico[64];
  std::snprintf(canonico, sizeof canonico, "%04d-%02d-%02d %02d:%02d:%02d", *ano, *mes, *dia, *hora,
                *minuto, *segundo);
  return LeLocal(canonico);
}

namespace {

// Length of the Unicode white-space character at s[i], or 0. Past the end reads as 0, which no
// test below accepts: a sequence cut short, or followed by a byte that cannot continue it, is not
// white space, and no length given reaches past the end.
size_t espacoEm(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  auto b = [&](size_t k) -> unsigned char { return i + k < s.size() ? s[i + k] : 0; };
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // NEL, NBSP
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;                                               // U+2000..200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends at s[fim - 1], or 0.
size_t espacoAntes(std::string_view s, size_t fim) {
  for (size_t n = 1; n <= 3 && n <= fim; ++n) {
    if (espacoEm(s, fim - n) == n) return n;
  }
  return 0;
}

}  // namespace

std::string Limpo(std::string_view texto) {
  std::string u(texto);
  for (char& c : u) {
    if (c == ';' || c == '|' || c == '\r' || c == '\n') c = ',';
  }
  size_t ini = 0, fim = u.size();
  while (ini < fim) {
    size_t n = espacoEm(u, ini);
    if (n == 0 || n > fim - ini) break;  // substr below must never be given a start past the end
    ini += n;
  }
  while (fim > ini) {
    size_t n = espacoAntes(std::string_view(u).substr(0, fim), fim);
    if (n == 0 || fim - n < ini) break;
    fim -= n;
  }
  return u.substr(ini, fim - ini);
}

namespace {
bool comecaFormula(char c) {
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t';
}
}  // namespace

std::string campoCsv(std::string_view texto) {
  std::string u = Limpo(texto);
  if (!u.empty() && comecaFormula(u[0])) return "'" + u;
  return u;
}

std::string deCsv(std::string_view texto) {
  if (texto.size() >= 2 && texto[0] == '\'' && comecaFormula(texto[1]))
    return std::string(texto.substr(1));
  return std::string(texto);
}

}  // namespace tarvex
