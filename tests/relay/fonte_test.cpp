// Who a connection comes from: the PROXY header, the proxies' headers, the grouping by source.
#include "relay/fonte.h"

#include <gtest/gtest.h>

#include "relay/proxy.h"

namespace tarvex::relay {
namespace {

namespace ip = boost::asio::ip;

// Builds a version 2 PROXY header: a 12-byte signature, one byte each for version/command and
// family, a two-byte length, then the address block. The fixed part is 16 bytes, so the 12 bytes
// of an IPv4 block make the 28 consumed in the "v2 tcp4" case.
std::string v2(uint8_t versaoComando, uint8_t familia, std::string enderecos) {
  // The explicit 12 is needed because the signature holds a NUL at index 4, where construction
  // from a bare literal would stop.
  std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
  h += static_cast<char>(versaoComando);
  h += static_cast<char>(familia);
  // The length goes high byte first: 216 bytes are written as 0x00 0xD8.
  h += static_cast<char>(enderecos.size() >> 8);
  h += static_cast<char>(enderecos.size() & 0xFF);
  return h + enderecos;
}

TEST(CabecalhoProxy, VersoesUmEDois) {
  using E = CabecalhoProxy;
  const std::string v4(
      "\xCB\x00\x71\x07"
      "\x0A\x00\x00\x01"
      "\x13\x88\x01\xBB",
      12);
  // Two 16-byte addresses and two 2-byte ports make 36. Only the source is filled in, as
  // 2001:db8::7.
  std::string v6(36, '\0');
  v6[0] = '\x20', v6[1] = '\x01', v6[2] = '\x0d', v6[3] = '\xb8', v6[15] = '\x07';
  struct Caso {
    std::string nome, dados;
    E::Estado estado;
    // Bytes the header takes from the start of the data, so what follows can be read as the
    // request. It is 0 for every state but Pronto.
    size_t consumidos;
    std::string origem;  // empty: none
  };
  const std::string get = "GET /v1/sala/x HTTP/1.1\r\n";
  // Falta means a valid beginning that needs more bytes, Invalido one that can no longer become
  // valid, and Nenhum data that does not start as a PROXY header. A v2 length also covers extra
  // fields after the addresses: 16 + 36 + 4 gives 56.
  const std::vector<Caso> casos = {
      {"v1 tcp4", "PROXY TCP4 203.0.113.7 10.0.0.1 5000 443\r\n" + get, E::Pronto, 42,
       "203.0.113.7"},
      {"v1 tcp6", "PROXY TCP6 2001:db8::7 2001:db8::1 5000 443\r\nGET", E::Pronto, 45,
       "2001:db8::7"},
      {"v1 unknown", "PROXY UNKNOWN qualquer coisa\r\n", E::Pronto, 30, ""},
      {"v1 pela metade", "PROXY TCP4 203.0.113.7 ", E::Falta, 0, ""},
      {"so o comeco", "PRO", E::Falta, 0, ""},
      {"v1 porta ruim", "PROXY TCP4 203.0.113.7 10.0.0.1 99999 443\r\n", E::Invalido, 0, ""},
      {"v1 familia trocada", "PROXY TCP6 203.0.113.7 10.0.0.1 5000 443\r\n", E::Invalido, 0, ""},
      {"v1 campo a mais", "PROXY TCP4 203.0.113.7 10.0.0.1 5000 443 x\r\n", E::Invalido, 0, ""},
      {"v1 sem fim", "PROXY TCP4 " + std::string(120, '1'), E::Invalido, 0, ""},
      {"v2 tcp4", v2(0x21, 0x11, v4) + get, E::Pronto, 28, "203.0.113.7"},
      {"v2 tcp6 com tlv", v2(0x21, 0x21, v6 + std::string("\x04\x00\x01x", 4)), E::Pronto, 56,
       "2001:db8::7"},
      {"v2 local", v2(0x20, 0x00, ""), E::Pronto, 16, ""},
      {"v2 unix", v2(0x21, 0x31, std::string(216, 'x')), E::Pronto, 232, ""},
      {"v2 pela metade", v2(0x21, 0x11, v4).substr(0, 20), E::Falta, 0, ""},
      {"v2 versao 3", v2(0x31, 0x11, v4), E::Invalido, 0, ""},
      {"v2 curto para tcp4", v2(0x21, 0x11, v4.substr(0, 8)), E::Invalido, 0, ""},
      {"v2 grande demais", v2(0x21, 0x11, std::string(kMaxProxyV2 + 1, 'x')), E::Invalido, 0, ""},
      {"http", get, E::Nenhum, 0, ""},
      {"tls", std::string("\x16\x03\x01\x02\x00", 5), E::Nenhum, 0, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = LeCabecalhoProxy(c.dados);
    EXPECT_EQ(r.estado, c.estado);
    EXPECT_EQ(r.consumidos, c.consumidos);
    EXPECT_EQ(r.origem ? r.origem->to_string() : "", c.origem);
  }
}

// IPv6 addresses sharing their first 64 bits are one source, so a client changing the lower half
// stays in the same group. IPv4 is compared whole.
TEST(Fonte, Ipv6PorBarra64Ipv4Inteiro) {
  auto f = [](const char* a) { return FonteDe(ip::make_address(a)); };
  EXPECT_EQ(f("2001:db8:1:2::1"), f("2001:db8:1:2:ffff:1:2:3"));
  EXPECT_FALSE(f("2001:db8:1:2::1") == f("2001:db8:1:3::1"));
  EXPECT_FALSE(f("203.0.113.7") == f("203.0.113.8"));
  // The same IPv4 client whether the socket is IPv4 or a dual-stack IPv6 one.
  EXPECT_EQ(f("203.0.113.7"), f("::ffff:203.0.113.7"));
}

TEST(Fonte, RedesConfiaveisECabecalhos) {
  auto redes = LeRedes("127.0.0.1, 10.0.0.0/8,fd00::/8");
  ASSERT_TRUE(redes);
  for (const char* dentro : {"127.0.0.1", "10.200.3.4", "::ffff:10.0.0.9", "fd12::1"}) {
    EXPECT_TRUE(Contem(*redes, ip::make_address(dentro))) << dentro;
  }
  for (const char* fora : {"127.0.0.2", "11.0.0.1", "fe80::1", "2001:db8::1"}) {
    EXPECT_FALSE(Contem(*redes, ip::make_address(fora))) << fora;
  }
  // One bad entry refuses the whole list, and so does an empty string or a trailing comma.
  for (const char* ruim : {"", "10.0.0.0/33", "fd00::/129", "nome.exemplo", "10.0.0.1,", "1.2.3"}) {
    EXPECT_FALSE(LeRedes(ruim)) << ruim;
  }
  struct Caso {
    const char *realIp, *encaminhado, *esperado;  // "" for none
  };
  // A filled realIp decides alone: when it does not parse the result is none, with no fallback to
  // the other header. Otherwise the rightmost address outside the given networks wins, and if all
  // are inside, the leftmost one.
  const Caso casos[] = {
      {"203.0.113.7", "198.51.100.1", "203.0.113.7"},
      {"", "198.51.100.1, 203.0.113.7", "203.0.113.7"},
      // What the client wrote itself lies left of what our proxies appended.
      {"", "198.51.100.1, 203.0.113.7, 10.1.1.1", "203.0.113.7"},
      {"", "[2001:db8::7]:5000", "2001:db8::7"},
      {"", "203.0.113.7:5000", "203.0.113.7"},
      {"", "10.1.1.1, 127.0.0.1", "10.1.1.1"},
      {"", "", ""},
      {"", "não é endereço", ""},
      {"lixo", "203.0.113.7", ""},
  };
  for (const auto& c : casos) {
    auto o = OrigemPorCabecalhos(c.realIp, c.encaminhado, *redes);
    EXPECT_EQ(o ? o->to_string() : "", c.esperado) << c.realIp << " | " << c.encaminhado;
  }
}

}  // namespace
}  // namespace tarvex::relay
