#include "room/alheio.h"

#include <cstdint>

namespace tarvex {

namespace {

bool letraOuDigito(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The code point of s at i, advancing i past it; UINT32_MAX for a malformed sequence, of which
// one byte is passed over.
uint32_t proximo(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  size_t k;
  uint32_t v, minimo;
  if ((b & 0xE0) == 0xC0) {
    k = 1, v = b & 0x1F, minimo = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    k = 2, v = b & 0x0F, minimo = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    k = 3, v = b & 0x07, minimo = 0x10000;
  } else {
    ++i;
    return UINT32_MAX;
  }
  if (s.size() - i <= k) {
    ++i;
    return UINT32_MAX;
  }
  for (size_t j = 1; j <= k; ++j) {
    auto c = static_cast<unsigned char>(s[i + j]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return UINT32_MAX;
    }
    v = (v << 6) | (c & 0x3F);
  }
  if (v < minimo || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    ++i;
    return UINT32_MAX;
  }
  i += k + 1;
  return v;
}

// Characters that change how the text around them is laid out or read, and nothing a name
// needs: they let a name pose as another or run into the text of the notification.
bool removido(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
         c == 0x2029 || c == UINT32_MAX;
}

}  // namespace

bool IdMembroValido(std::string_view id) {
  if (id.size() < kMinIdMembro || id.size() > kMaxIdMembro) return false;
  for (char c : id) {
    if (!letraOuDigito(c) && c != '-' && c != '_' && c != '.' && c != '~') return false;
  }
  return true;
}

bool EstadoValido(std::string_view estado) {
  if (estado.empty() || estado.size() > kMaxEstado) return false;
  for (char c : estado) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

bool SeladoValido(std::string_view texto) {
  if (texto.size() > kMaxSelado) return false;
  for (char c : texto) {
    if (!letraOuDigito(c) && c != '-' && c != '_') return false;
  }
  return true;
}

std::string VersaoAlheia(std::string_view versao) {
  if (versao.size() > kMaxVersao) return "";
  for (char c : versao) {
    if (!letraOuDigito(c) && c != '.' && c != '-' && c != '+' && c != '~') return "";
  }
  return std::string(versao);
}

std::string TextoAlheio(std::string_view texto, size_t maximo) {
  std::string saida;
  size_t caracteres = 0;
  size_t i = 0;
  // Leading spaces never count; trailing ones are cut at the end.
  while (i < texto.size() && caracteres < maximo) {
    size_t inicio = i;
    uint32_t c = proximo(texto, i);
    if (removido(c) || (c == ' ' && saida.empty())) continue;
    saida.append(texto.substr(inicio, i - inicio));
    ++caracteres;
  }
  while (!saida.empty() && saida.back() == ' ')
    saida.pop_back();
  return saida;
}

}  // namespace tarvex
