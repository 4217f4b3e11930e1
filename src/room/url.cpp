/*
 * Splits an absolute address into the parts a connection and its HTTP request need. LeUrl screens
 * the bytes first, then works from left to right through scheme, authority, host, port and request
 * target, each step taking a slice of what is left. The first rule broken returns an error text in
 * place of the Url. The helpers hold the character sets and the parsers for IPv6 literals and
 * ports; no state outlives a call.
 */
#include "room/url.h"

#include <algorithm>
#include <cctype>

namespace tarvex {
namespace {

using R = Resultado<Url>;

// ASCII ranges are spelled out so the C locale has no say; a byte of a UTF-8 sequence fails both.
bool letra(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digito(char c) {
  return c >= '0' && c <= '9';
}

// Unreserved and sub-delimiter characters of a registered name, plus "%" for escapes.
bool caractereDeHost(char c) {
  static constexpr std::string_view extras = "-._~!$&'()*+,;=%";
  return letra(c) || digito(c) || extras.find(c) != std::string_view::npos;
}

bool caractereDeIpv6(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

// "fe80::1%25eth0": the address, then an escaped "%" and a zone of unreserved characters.
// Gives the form the resolver takes ("fe80::1%eth0"), or nullopt.
std::optional<std::string> leIpv6(std::string_view dentro) {
  size_t zona = dentro.find("%25");
  // Without a zone, zona is npos and this takes the whole text, so both forms share the check
  // below.
  std::string_view endereco = dentro.substr(0, zona);
  if (endereco.find(':') == std::string_view::npos ||
      !std::all_of(endereco.begin(), endereco.end(), caractereDeIpv6)) {
    return std::nullopt;
  }
  if (zona == std::string_view::npos) return std::string(endereco);
  std::string_view nome = dentro.substr(zona + 3);
  if (nome.empty() || !std::all_of(nome.begin(), nome.end(), [](char c) {
        return letra(c) || digito(c) || c == '-' || c == '.' || c == '_' || c == '~';
      })) {
    return std::nullopt;
  }
  return std::string(endereco) + "%" + std::string(nome);
}

Resultado<uint16_t> lePorta(std::string_view texto) {
  // Five digits at most keep valor within 99999, so the sum below cannot overflow. "00080" gives
  // 80, while "000080" is refused for its length.
  if (texto.empty() || texto.size() > 5 || !std::all_of(texto.begin(), texto.end(), digito)) {
    return Resultado<uint16_t>::Falha("porta inválida: " + std::string(texto));
  }
  unsigned valor = 0;
  for (char c : texto)
    valor = valor * 10 + static_cast<unsigned>(c - '0');
  if (valor == 0 || valor > 65535) {
    return Resultado<uint16_t>::Falha("porta inválida: " + std::string(texto));
  }
  return static_cast<uint16_t>(valor);
}

}  // namespace

Resultado<Url> LeUrl(std::string_view texto) {
  for (char c : texto) {
    auto b = static_cast<unsigned char>(c);
    // Such bytes would end or split the request line and headers built from the address.
    if (b <= 0x20 || b == 0x7f) {
      return R::Falha("endereço inválido: espaço ou caractere de controle");
    }
  }
  Url url;

  size_t sep = texto.find("://");
  // The order of tests matters: texto[0] is read only once a separator is known to exist.
  if (sep == std::string_view::npos || sep == 0 || !letra(texto[0])) {
    return R::Falha("endereço sem esquema: " + std::string(texto));
  }
  for (char c : texto.substr(0, sep)) {
    if (!letra(c) && !digito(c) && c != '+' && c != '-' && c != '.') {
      return R::Falha("esquema inválido: " + std::string(texto.substr(0, sep)));
    }
    url.Esquema += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  std::string_view resto = texto.substr(sep + 3);
  size_t fimAutoridade = std::min(resto.find_first_of("/?#"), resto.size());
  std::string_view autoridade = resto.substr(0, fimAutoridade);
  std::string_view depois = resto.substr(fimAutoridade);
  // User information is not ours to send; it is dropped as HTTP clients do.
  if (size_t arroba = autoridade.rfind('@'); arroba != std::string_view::npos) {
    autoridade.remove_prefix(arroba + 1);
  }
  // Taken after the user information is gone, so that credentials never reach the Host header or
  // the error texts that quote it.
  url.HostPorta = std::string(autoridade);

  std::string host;
  std::string_view porta;
  // Tells "host" from "host:"; the second has an empty port, which lePorta refuses instead of
  // falling back to the default.
  bool temPorta = false;
  if (!autoridade.empty() && autoridade.front() == '[') {
    size_t fecha = autoridade.find(']');
    if (fecha == std::string_view::npos) return R::Falha("endereço IPv6 sem ']': " + url.HostPorta);
    auto ip = leIpv6(autoridade.substr(1, fecha - 1));
    if (!ip) return R::Falha("endereço IPv6 inválido: " + url.HostPorta);
    host = *ip;
    std::string_view cauda = autoridade.substr(fecha + 1);
    if (!cauda.empty()) {
      if (cauda.front() != ':') return R::Falha("host inválido: " + url.HostPorta);
      porta = cauda.substr(1);
      temPorta = true;
    }
  } else {
    // Splits at the first colon, so an IPv6 address without brackets fails: "fe80::1" gives host
    // "fe80" and port ":1".
    size_t doisPontos = autoridade.find(':');
    host = std::string(autoridade.substr(0, doisPontos));
    if (doisPontos != std::string_view::npos) {
      porta = autoridade.substr(doisPontos + 1);
      temPorta = true;
    }
    if (!std::all_of(host.begin(), host.end(), caractereDeHost)) {
      return R::Falha("host inválido: " + url.HostPorta);
    }
  }
  if (host.empty()) return R::Falha("endereço sem host: " + std::string(texto));
  url.Host = host;
  if (temPorta) {
    auto p = lePorta(porta);
    if (!p) return R::Falha(p.erro());
    url.Porta = p.valor();
  }

  std::string_view recurso = depois.substr(0, std::min(depois.find('#'), depois.size()));
  // The path must start with a slash: "?a=1" becomes "/?a=1", and an empty target becomes "/".
  if (recurso.empty() || recurso.front() == '?') url.Recurso = "/";
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : recurso) {
    auto b = static_cast<unsigned char>(c);
    // "é" arrives as C3 A9 and leaves as "%C3%A9". A "%" already present is copied as it is, so
    // existing escapes are not doubled.
    if (b >= 0x80) {
      url.Recurso += '%';
      url.Recurso += hex[b >> 4];
      url.Recurso += hex[b & 15];
    } else {
      url.Recurso += c;
    }
  }
  return url;
}

}  // namespace tarvex
