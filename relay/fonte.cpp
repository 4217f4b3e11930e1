/*
 * Brings addresses, textual or binary, to one 16-byte form with IPv4 as ::ffff:a.b.c.d, so that
 * counting by source and matching against proxy networks need a single code path. LeRedes builds
 * the network list that Contem tests; OrigemPorCabecalhos walks the proxy headers with that list
 * to pick a client address, and FonteDe reduces an address to the key used by the per-source
 * limits. No state is kept between calls, and malformed text gives nullopt, not an exception.
 */
#include "relay/fonte.h"

#include <charconv>
#include <string>

namespace tarvex::relay {

namespace {

std::array<uint8_t, 16> comoV6(const boost::asio::ip::address& a) {
  namespace ip = boost::asio::ip;
  if (a.is_v4()) return ip::make_address_v6(ip::v4_mapped, a.to_v4()).to_bytes();
  return a.to_v6().to_bytes();
}

std::string_view apara(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
    t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
    t.remove_suffix(1);
  return t;
}

std::optional<boost::asio::ip::address> endereco(std::string_view t) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(t), ec);
  if (ec) return std::nullopt;
  // A scope names an interface of the proxy's machine, not a client.
  if (a.is_v6() && a.to_v6().scope_id() != 0) return std::nullopt;
  return a;
}

}  // namespace

size_t HashFonte::operator()(const Fonte& f) const noexcept {
  uint64_t a = 0, b = 0;
  for (int i = 0; i < 8; ++i) {
    a = (a << 8) | f.b[i];
    b = (b << 8) | f.b[8 + i];
  }
  // A key from FonteDe varies in one half: b for IPv4, whose first eight bytes are zero, and a for
  // IPv6, whose last eight are. The multiplier spreads b's bits before the two are joined.
  return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
}

Fonte FonteDe(const boost::asio::ip::address& a) {
  Fonte f;
  f.b = comoV6(a);
  // A mapped address, as a dual-stack socket reports an IPv4 peer, counts as IPv4. Cut to its /64
  // it would be all zeros, and such clients would share one key.
  bool v4 = a.is_v4() || a.to_v6().is_v4_mapped();
  if (!v4) {
    for (size_t i = 8; i < 16; ++i)
      f.b[i] = 0;
  }
  return f;
}

std::optional<std::vector<Rede>> LeRedes(std::string_view texto) {
  std::vector<Rede> redes;
  for (bool fim = false; !fim;) {
    size_t virgula = texto.find(',');
    std::string_view item = apara(texto.substr(0, virgula));
    fim = virgula == std::string_view::npos;
    if (!fim) texto.remove_prefix(virgula + 1);
    // Empty text, a doubled comma or a trailing one fails the whole list.
    if (item.empty()) return std::nullopt;
    std::string_view ip = item;
    std::optional<unsigned> prefixo;
    if (size_t barra = item.find('/'); barra != std::string_view::npos) {
      ip = item.substr(0, barra);
      std::string_view p = item.substr(barra + 1);
      unsigned v = 0;
      auto [fim, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
      // The number must use up the whole text after the slash, so "/8x" and a bare "/" fail.
      if (ec != std::errc() || fim != p.data() + p.size() || p.empty()) return std::nullopt;
      prefixo = v;
    }
    auto a = endereco(ip);
    if (!a) return std::nullopt;
    Rede r;
    r.b = comoV6(*a);
    unsigned maximo = a->is_v4() ? 32 : 128;
    if (prefixo && *prefixo > maximo) return std::nullopt;
    r.prefixo = (prefixo ? *prefixo : maximo) + (a->is_v4() ? 96 : 0);
    redes.push_back(r);
  }
  return redes;
}

bool Contem(const std::vector<Rede>& redes, const boost::asio::ip::address& a) {
  auto b = comoV6(a);
  for (const auto& r : redes) {
    unsigned bits = r.prefixo;
    bool igual = true;
    for (size_t i = 0; i < 16 && bits > 0 && igual; ++i) {
      unsigned n = bits >= 8 ? 8 : bits;
      auto mascara = static_cast<uint8_t>(0xFF << (8 - n));
      igual = (b[i] & mascara) == (r.b[i] & mascara);
      bits -= n;
    }
    if (igual) return true;
  }
  return false;
}

std::optional<boost::asio::ip::address> LeEnderecoDeCabecalho(std::string_view t) {
  t = apara(t);
  if (t.empty() || t.size() > 64) return std::nullopt;
  if (t.front() == '[') {
    size_t fim = t.find(']');
    if (fim == std::string_view::npos) return std::nullopt;
    std::string_view resto = t.substr(fim + 1);
    if (!resto.empty() && resto.front() != ':') return std::nullopt;
    return endereco(t.substr(1, fim - 1));
  }
  // One colon: IPv4 with a port; more: IPv6 without brackets.
  size_t dois = t.find(':');
  if (dois != std::string_view::npos && t.find(':', dois + 1) == std::string_view::npos) {
    t = t.substr(0, dois);
  }
  return endereco(t);
}

std::optional<boost::asio::ip::address> OrigemPorCabecalhos(std::string_view realIp,
                                                            std::string_view encaminhado,
                                                            const std::vector<Rede>& confiaveis) {
  // X-Real-IP decides alone when present: if malformed, the result is nullopt and X-Forwarded-For
  // is not tried.
  if (!apara(realIp).empty()) return LeEnderecoDeCabecalho(realIp);
  encaminhado = apara(encaminhado);
  // From the right: each trusted proxy appended the address it saw; the first one that is not a
  // proxy of ours is the client. Whatever lies left of it the client may have written itself.
  for (int i = 0; i < 16 && !encaminhado.empty(); ++i) {
    size_t virgula = encaminhado.rfind(',');
    std::string_view item =
        virgula == std::string_view::npos ? encaminhado : encaminhado.substr(virgula + 1);
    auto a = LeEnderecoDeCabecalho(item);
    if (!a) return std::nullopt;
    if (!Contem(confiaveis, *a)) return a;
    if (virgula == std::string_view::npos) return a;  // only proxies: the leftmost one
    encaminhado = apara(encaminhado.substr(0, virgula));
  }
  // Reached when the list is empty, when nothing stands left of the trusted hops, or after sixteen
  // of them.
  return std::nullopt;
}

}  // namespace tarvex::relay
