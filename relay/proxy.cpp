/*
 * Recognises a PROXY header at the start of a connection's bytes and takes the client's address
 * from it. LeCabecalhoProxy picks the version by the opening bytes and hands over to v1, which
 * reads a text line, or v2, which reads a binary block. Nothing is kept between calls: after Falta
 * the caller passes the same bytes again from the start with more behind them, and only Pronto
 * gives a length to remove.
 */
#include "relay/proxy.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

namespace tarvex::relay {

namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view kV1 = "PROXY ";
// The length is given because the signature holds a zero byte: taken as a C string it would end
// after four bytes.
constexpr std::string_view kV2("\r\n\r\n\0\r\nQUIT\n", 12);
constexpr size_t kMaxV1 = 107;

CabecalhoProxy com(CabecalhoProxy::Estado e, size_t n = 0) {
  CabecalhoProxy c;
  c.estado = e;
  c.consumidos = n;
  return c;
}

// A prefix of `modelo` (the start of a header still arriving) or the whole of it.
bool comeca(std::string_view dados, std::string_view modelo) {
  size_t n = std::min(dados.size(), modelo.size());
  return dados.substr(0, n) == modelo.substr(0, n);
}

// At most five digits with no leading zero, though "0" itself passes. The whole text must be used
// up, so "80x" fails, as does 65536.
bool porta(std::string_view t) {
  if (t.empty() || t.size() > 5 || (t.size() > 1 && t[0] == '0')) return false;
  unsigned v = 0;
  auto [fim, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && fim == t.data() + t.size() && v <= 65535;
}

CabecalhoProxy v1(std::string_view dados) {
  size_t fim = dados.find("\r\n");
  if (fim == std::string_view::npos) {
    return com(dados.size() >= kMaxV1 ? CabecalhoProxy::Invalido : CabecalhoProxy::Falta);
  }
  // The limit counts the CRLF too, so the line itself has at most 105 bytes.
  if (fim + 2 > kMaxV1) return com(CabecalhoProxy::Invalido);
  std::string_view linha = dados.substr(kV1.size(), fim - kV1.size());
  // UNKNOWN: whatever follows it is to be ignored.
  if (linha == "UNKNOWN" || linha.starts_with("UNKNOWN "))
    return com(CabecalhoProxy::Pronto, fim + 2);
  std::array<std::string_view, 5> campos;
  size_t n = 0;
  while (true) {
    size_t esp = linha.find(' ');
    // Tested before storing, so a sixth field never goes past the array; a trailing space after
    // the last port makes an empty sixth field and is refused.
    if (n == campos.size()) return com(CabecalhoProxy::Invalido);
    campos[n++] = linha.substr(0, esp);
    if (esp == std::string_view::npos) break;
    linha.remove_prefix(esp + 1);
  }
  CabecalhoProxy c = com(CabecalhoProxy::Pronto, fim + 2);
  bool v4 = campos[0] == "TCP4";
  if ((!v4 && campos[0] != "TCP6") || n != 5 || !porta(campos[3]) || !porta(campos[4])) {
    return com(CabecalhoProxy::Invalido);
  }
  boost::system::error_code e1, e2;
  std::string origem(campos[1]), destino(campos[2]);
  ip::address a = v4 ? ip::address(ip::make_address_v4(origem, e1))
                     : ip::address(ip::make_address_v6(origem, e1));
  // The destination is parsed only to check that it belongs to the same family; its value is
  // dropped.
  if (v4) {
    ip::make_address_v4(destino, e2);
  } else {
    ip::make_address_v6(destino, e2);
  }
  if (e1 || e2 || (a.is_v6() && a.to_v6().scope_id() != 0)) return com(CabecalhoProxy::Invalido);
  c.origem = a;
  return c;
}

CabecalhoProxy v2(std::string_view dados) {
  if (dados.size() < 16) return com(CabecalhoProxy::Falta);
  const auto* b = reinterpret_cast<const unsigned char*>(dados.data());
  unsigned versao = b[12] >> 4, comando = b[12] & 0x0F, familia = b[13];
  // Big-endian: 0x00 0x0C is 12, which makes a header of 28 bytes with the fixed 16.
  size_t tamanho = (static_cast<size_t>(b[14]) << 8) | b[15];
  if (versao != 2 || comando > 1 || tamanho > kMaxProxyV2) return com(CabecalhoProxy::Invalido);
  if (dados.size() < 16 + tamanho) return com(CabecalhoProxy::Falta);
  CabecalhoProxy c = com(CabecalhoProxy::Pronto, 16 + tamanho);
  if (comando == 0) return c;  // LOCAL: the proxy's own connection
  const unsigned char* e = b + 16;
  if (familia == 0x11) {  // TCP over IPv4: source, destination, their ports
    // Two addresses and two ports: 4+4+2+2 here, 16+16+2+2 for IPv6. A longer block is accepted,
    // and `consumidos` already covers the surplus.
    if (tamanho < 12) return com(CabecalhoProxy::Invalido);
    ip::address_v4::bytes_type a;
    std::memcpy(a.data(), e, 4);
    c.origem = ip::make_address_v4(a);
  } else if (familia == 0x21) {  // TCP over IPv6
    if (tamanho < 36) return com(CabecalhoProxy::Invalido);
    ip::address_v6::bytes_type a;
    std::memcpy(a.data(), e, 16);
    c.origem = ip::make_address_v6(a);
  }
  // Anything else (UDP, a Unix socket, unspecified) names no client of ours.
  return c;
}

}  // namespace

CabecalhoProxy LeCabecalhoProxy(std::string_view dados) {
  if (dados.empty()) return com(CabecalhoProxy::Falta);
  // The signatures differ in their first byte, so at most one can match. A lone "P" gives Falta,
  // while "PO" already gives Nenhum.
  if (comeca(dados, kV1)) {
    return dados.size() < kV1.size() ? com(CabecalhoProxy::Falta) : v1(dados);
  }
  if (comeca(dados, kV2)) {
    return dados.size() < kV2.size() ? com(CabecalhoProxy::Falta) : v2(dados);
  }
  return com(CabecalhoProxy::Nenhum);
}

}  // namespace tarvex::relay
