/*
 * Picks the relay's origin, judges one typed by a user, and turns an invitation into text and
 * back. ConfereServidor only classifies its argument and neither saves nor contacts anything.
 * LeConvite and TextoConvite share one separator, so what the second writes the first can split
 * again.
 */
#include "room/servidor.h"

#include <cstdlib>

#include "room/sala.h"
#include "room/url.h"

namespace tarvex {

namespace {

constexpr std::string_view kSeparador = " em ";

bool loopback(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

std::string_view apara(std::string_view t) {
  while (!t.empty() &&
         (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r'))
    t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' ||
                        t.back() == '\r' || t.back() == '/'))
    t.remove_suffix(1);
  return t;
}

}  // namespace

std::string ServidorPadrao() {
  return TARVEX_SERVIDOR_PADRAO;
}

bool ServidorDoAmbiente() {
  const char* v = std::getenv("TARVEX_SERVIDOR");
  return v != nullptr && *v != '\0';
}

std::string OrigemServidor(std::string_view doUsuario) {
  if (ServidorDoAmbiente()) return std::getenv("TARVEX_SERVIDOR");
  if (!doUsuario.empty()) return std::string(doUsuario);
  return ServidorPadrao();
}

ServidorAceito ConfereServidor(std::string_view origem) {
  bool seguro = origem.starts_with("wss://");
  if (!seguro && !origem.starts_with("ws://")) return ServidorAceito::Nao;
  std::string_view autoridade = origem.substr(seguro ? 6 : 5);
  if (autoridade.empty() || autoridade.size() > 253 + 6) return ServidorAceito::Nao;
  for (char c : autoridade) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return ServidorAceito::Nao;  // a path, a query, a user, a space
  }
  auto url = LeUrl(origem);
  if (!url || url.valor().Host.empty()) return ServidorAceito::Nao;
  if (seguro || loopback(url.valor().Host)) return ServidorAceito::Sim;
  return ServidorAceito::Confirmar;
}

Convite LeConvite(std::string_view texto) {
  Convite c;
  // The last separator counts, so an earlier " em " stays in the code part.
  size_t em = texto.rfind(kSeparador);
  if (em == std::string_view::npos) {
    c.codigo = NormalizaCodigo(texto);
    return c;
  }
  c.codigo = NormalizaCodigo(texto.substr(0, em));
  c.servidor = std::string(apara(texto.substr(em + kSeparador.size())));
  return c;
}

std::string TextoConvite(std::string_view codigo, std::string_view servidor) {
  std::string t = CodigoBonito(codigo);
  // The default origin is left out, and LeConvite then gives an empty servidor for that text.
  if (!servidor.empty() && servidor != ServidorPadrao()) {
    t += kSeparador;
    t += servidor;
  }
  return t;
}

}  // namespace tarvex
