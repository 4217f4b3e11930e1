/*
 * Converts IPv6 addresses between text and bytes, settles which internet addresses to ping,
 * divides a mixed list between two pingers and finds the IPv6 gateway in a routing table. Parsing
 * cuts off the zone, reads the groups on both sides of "::" and fills the gap with zeros;
 * recognising an address and checking configured ones build on it. For the gateway, the table's
 * text becomes a list of default routes, one next hop is chosen from it, and the last step turns
 * that into text or a marker.
 */
#include "monitor/ip6.h"

#include <cstdlib>
#include <future>

#include "base/espacos.h"
#include "monitor/sondas.h"

namespace tarvex {

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Interface names and numbers; nothing a path, a shell or a log line would read otherwise.
bool zonaValida(std::string_view z) {
  if (z.empty() || z.size() > 15) return false;
  for (char c : z) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Groups of one side of "::" into grupos; false when they do not read.
bool grupos(std::string_view s, std::vector<uint16_t>& saida, bool& pontuadoNoFim) {
  // An empty side is valid: it is what "::1" leaves before the "::" and "fe80::" after it.
  if (s.empty()) return true;
  while (true) {
    size_t fim = s.find(':');
    std::string_view g = s.substr(0, fim);
    if (fim == std::string_view::npos && g.find('.') != std::string_view::npos) {
      auto v4 = ipParaUint32(g);
      if (!v4 || g.size() > 15) return false;
      const auto* b = reinterpret_cast<const uint8_t*>(&*v4);
      saida.push_back(static_cast<uint16_t>(b[0] << 8 | b[1]));
      saida.push_back(static_cast<uint16_t>(b[2] << 8 | b[3]));
      pontuadoNoFim = true;
      return true;
    }
    // An empty group here means a stray colon, as at the end of "1:".
    if (g.empty() || g.size() > 4) return false;
    unsigned v = 0;
    for (char c : g) {
      int d = hex(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    saida.push_back(static_cast<uint16_t>(v));
    if (fim == std::string_view::npos) return true;
    s.remove_prefix(fim + 1);
  }
}

}  // namespace

std::optional<Ip6> ip6DoTexto(std::string_view texto) {
  Ip6 ip;
  if (size_t p = texto.find('%'); p != std::string_view::npos) {
    if (!zonaValida(texto.substr(p + 1))) return std::nullopt;
    ip.zona = std::string(texto.substr(p + 1));
    texto = texto.substr(0, p);
  }
  // 45 is the longest text form: six groups of four digits with their colons (30) and a dotted
  // tail of 15.
  if (texto.size() < 2 || texto.size() > 45) return std::nullopt;
  std::vector<uint16_t> antes, depois;
  bool pontoAntes = false, pontoDepois = false;
  const size_t duplo = texto.find("::");
  if (duplo != std::string_view::npos) {
    // Searching from one character further on also refuses ":::".
    if (texto.find("::", duplo + 1) != std::string_view::npos) return std::nullopt;
    // A dotted part may only end the address, so one before "::" is refused.
    if (!grupos(texto.substr(0, duplo), antes, pontoAntes) || pontoAntes) return std::nullopt;
    if (!grupos(texto.substr(duplo + 2), depois, pontoDepois)) return std::nullopt;
    // At most 7 written groups, so "::" always stands for at least one zero group.
    if (antes.size() + depois.size() > 7) return std::nullopt;
  } else {
    if (!grupos(texto, antes, pontoAntes) || antes.size() != 8) return std::nullopt;
  }
  std::vector<uint16_t> todos = antes;
  // For "fe80::1" the front grows from one group to seven, and the 1 is appended as the eighth.
  // Without "::" depois is empty and the size is already 8.
  todos.resize(8 - depois.size(), 0);
  todos.insert(todos.end(), depois.begin(), depois.end());
  for (size_t i = 0; i < 8; ++i) {
    ip.bytes[2 * i] = static_cast<uint8_t>(todos[i] >> 8);
    ip.bytes[2 * i + 1] = static_cast<uint8_t>(todos[i] & 0xFF);
  }
  // ::ffff:a.b.c.d is IPv4's, whichever way it was written.
  bool mapeado = ip.bytes[10] == 0xFF && ip.bytes[11] == 0xFF;
  for (size_t i = 0; i < 10; ++i)
    mapeado = mapeado && ip.bytes[i] == 0;
  if (mapeado) return std::nullopt;
  return ip;
}

std::string ip6Txt(const Ip6& ip) {
  uint16_t g[8];
  for (size_t i = 0; i < 8; ++i)
    g[i] = static_cast<uint16_t>(ip.bytes[2 * i] << 8 | ip.bytes[2 * i + 1]);
  // The longest run of two or more zero groups, the first of equals.
  int melhor = -1, tamMelhor = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && g[j] == 0)
      ++j;
    // Strictly greater, from a start of 1: a lone zero group is not shortened, and in
    // 2001:db8:0:0:1:0:0:1 the run at group 2 wins over the equal one at 5.
    if (j - i > tamMelhor) {
      melhor = i;
      tamMelhor = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 8; ++i) {
    if (i == melhor) {
      s += "::";
      // The loop's own increment adds the last step, landing just past the run.
      i += tamMelhor - 1;
      continue;
    }
    if (!s.empty() && s.back() != ':') s += ':';
    bool inicio = true;
    for (int d = 12; d >= 0; d -= 4) {
      int v = (g[i] >> d) & 0xF;
      // Leading zeros are dropped but the last digit is always written: 0x0db8 gives "db8" and 0
      // gives "0".
      if (inicio && v == 0 && d > 0) continue;
      inicio = false;
      s += kHex[v];
    }
  }
  if (!ip.zona.empty()) s += "%" + ip.zona;
  return s;
}

bool enderecoIpv6(std::string_view texto) {
  return !ipParaUint32(texto) && ip6DoTexto(texto).has_value();
}

bool ip6LinkLocal(const Ip6& ip) {
  // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
  return ip.bytes[0] == 0xFE && (ip.bytes[1] & 0xC0) == 0x80;
}

std::vector<std::string> alvos6DoTexto(const char* valor) {
  const std::vector<std::string> padrao = {"2001:4860:4860::8888", "2606:4700:4700::1111"};
  if (valor == nullptr) return padrao;
  std::string_view texto(valor);
  const size_t virgula = texto.find(',');
  if (virgula == std::string_view::npos) return padrao;
  std::vector<std::string> enderecos;
  // Split at the first comma only: a further comma stays in the second part, which then fails to
  // parse. One bad entry brings back both defaults.
  for (std::string_view parte : {texto.substr(0, virgula), texto.substr(virgula + 1)}) {
    auto ip = ip6DoTexto(Apara(parte));
    if (!ip || !ip->zona.empty()) return padrao;
    enderecos.push_back(ip6Txt(*ip));
  }
  return enderecos;
}

const std::vector<std::string>& alvosInternet6() {
  // The environment is read on the first call only; later changes to the variable have no effect.
  static const std::vector<std::string> alvos = alvos6DoTexto(std::getenv("TARVEX_ALVOS6"));
  return alvos;
}

std::vector<int> pingarPorFamilia(const std::vector<std::string>& enderecos,
                                  std::chrono::milliseconds limite, const PingarLista& pingar4,
                                  const PingarLista& pingar6) {
  // v4 starts as a full copy so that its indexes match the caller's list. With B the only IPv6
  // entry of A, B, C, pingar4 gets A, "", C, and onde6 holds 1.
  std::vector<std::string> v4 = enderecos, v6;
  std::vector<size_t> onde6;
  bool algum4 = false;
  for (size_t i = 0; i < enderecos.size(); ++i) {
    if (naoTestar(enderecos[i])) continue;
    if (enderecoIpv6(enderecos[i])) {
      v6.push_back(enderecos[i]);
      onde6.push_back(i);
      v4[i].clear();
    } else {
      algum4 = true;
    }
  }
  if (v6.empty()) return pingar4(enderecos, limite);
  // A thread of its own makes the two waits overlap instead of adding up. The future is declared
  // after v6 and its destructor waits for the thread, so the captured references hold even if
  // pingar4 throws.
  std::future<std::vector<int>> seis =
      std::async(std::launch::async, [&] { return pingar6(v6, limite); });
  std::vector<int> r = algum4 ? pingar4(v4, limite) : std::vector<int>(enderecos.size(), -2);
  std::vector<int> r6 = seis.get();
  // A result list shorter than expected is filled with -1, so every index written below exists.
  r.resize(enderecos.size(), -1);
  for (size_t k = 0; k < onde6.size(); ++k)
    r[onde6[k]] = k < r6.size() ? r6[k] : -1;
  return r;
}

std::optional<Ip6> escolheGateway6(const std::vector<Rota6>& padroes) {
  const Rota6* melhor = nullptr;
  for (const Rota6& r : padroes) {
    if (r.rejeita || r.proximo.bytes == Ip6{}.bytes) continue;
    // The zone must pass the parser's own check, or the gateway's text could not be read back by
    // ip6DoTexto.
    if (ip6LinkLocal(r.proximo) && !zonaValida(r.zona)) continue;
    if (!melhor || r.metrica < melhor->metrica) melhor = &r;
  }
  if (!melhor) return std::nullopt;
  Ip6 ip = melhor->proximo;
  // Only a link-local next hop needs its interface; any other is given without a zone.
  ip.zona = ip6LinkLocal(ip) ? melhor->zona : std::string();
  return ip;
}

std::vector<Rota6> padroesDeIpv6Route(std::string_view conteudo) {
  constexpr unsigned long long kGateway = 0x0002, kRejeita = 0x0200;  // RTF_GATEWAY, RTF_REJECT
  auto hexa = [](std::string_view s, unsigned long long& v) {
    v = 0;
    if (s.empty() || s.size() > 8) return false;
    for (char c : s) {
      int d = hex(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  std::vector<Rota6> saida;
  while (!conteudo.empty()) {
    size_t fim = conteudo.find('\n');
    std::string_view linha = conteudo.substr(0, fim);
    conteudo.remove_prefix(fim == std::string_view::npos ? conteudo.size() : fim + 1);
    // destination, its length, source, its length, next hop, metric, uses, refs, flags, device
    std::vector<std::string_view> campos;
    // Reads up to 11 fields although 10 are expected, so that a line with extra ones is refused
    // rather than cut short.
    while (campos.size() < 11) {
      size_t ini = linha.find_first_not_of(' ');
      if (ini == std::string_view::npos) break;
      linha.remove_prefix(ini);
      size_t esp = linha.find(' ');
      campos.push_back(linha.substr(0, esp));
      linha.remove_prefix(esp == std::string_view::npos ? linha.size() : esp);
    }
    // Destination and prefix length all zero mark a default route; the 32 digits of the next hop
    // keep the indexing below in range.
    if (campos.size() != 10 || campos[0] != std::string_view(std::string(32, '0')) ||
        campos[1] != "00" || campos[4].size() != 32)
      continue;
    unsigned long long metrica = 0, flags = 0;
    if (!hexa(campos[5], metrica) || !hexa(campos[8], flags)) continue;
    Rota6 r;
    bool ok = true;
    for (size_t i = 0; i < 16 && ok; ++i) {
      int a = hex(campos[4][2 * i]), b = hex(campos[4][2 * i + 1]);
      ok = a >= 0 && b >= 0;
      r.proximo.bytes[i] = static_cast<uint8_t>(a << 4 | b);
    }
    if (!ok) continue;
    // Cleared when the route has no gateway flag, since escolheGateway6 passes over an all-zero
    // next hop.
    if (!(flags & kGateway)) r.proximo = Ip6{};
    r.zona = std::string(campos[9]);
    r.metrica = metrica;
    r.rejeita = (flags & kRejeita) != 0;
    saida.push_back(std::move(r));
  }
  return saida;
}

std::string decideGateway6(const std::optional<Ip6>& proximo, bool temRota) {
  // A next hop wins whatever temRota says; the flag only decides between the marker and an empty
  // string.
  if (proximo) return ip6Txt(*proximo);
  return temRota ? std::string(kSemGateway) : std::string();
}

}  // namespace tarvex
