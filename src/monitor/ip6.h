#pragma once

// IPv6 addresses for the probes: the text forms, the internet addresses pinged over IPv6 and the
// split of one list of addresses between the two families.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

struct Ip6 {
  std::array<uint8_t, 16> bytes{};  // network byte order
  std::string zona;                 // after '%': an interface name or number; empty without
  bool operator==(const Ip6&) const = default;
};

// Hexadecimal groups with one "::" at most and an optional dotted tail, then an optional zone
// ("fe80::1%eth0"). IPv4-mapped addresses (::ffff:a.b.c.d) are IPv4 to the probes, not IPv6.
std::optional<Ip6> ip6DoTexto(std::string_view texto);
// The canonical text (lower case, the longest run of zero groups as "::"), with "%zona".
std::string ip6Txt(const Ip6& ip);
// An IPv6 address, not an IPv4 one in any form.
bool enderecoIpv6(std::string_view texto);
// Link-local (fe80::/10): meaningful only with the interface it lives on.
bool ip6LinkLocal(const Ip6& ip);

// The internet addresses pinged over IPv6. "TARVEX_ALVOS6" (exactly two IPv6 addresses without
// a zone, separated by a comma) replaces the defaults, two public resolvers' addresses.
std::vector<std::string> alvos6DoTexto(const char* valor);
const std::vector<std::string>& alvosInternet6();

// One list pinged as one: the IPv6 entries go to pingar6 and all others to pingar4 (each in
// the list's order, both at once), and their results come back in their places. pingar4 gets
// the whole list with the IPv6 entries emptied (they stay -2 there), so it stays as it was for
// an IPv4 home; pingar6 gets only the IPv6 entries.
using PingarLista =
    std::function<std::vector<int>(const std::vector<std::string>&, std::chrono::milliseconds)>;
std::vector<int> pingarPorFamilia(const std::vector<std::string>& enderecos,
                                  std::chrono::milliseconds limite, const PingarLista& pingar4,
                                  const PingarLista& pingar6);

// The IPv6 gateway from what the system gave: the default route's next hop (none: no default
// route with a next hop) and whether the first IPv6 internet address has a route at all. An
// IPv6 route without a router to ping (a dial-up link, or a system that does not list its IPv6
// routes) is "sem-gateway"; no route is empty.
std::string decideGateway6(const std::optional<Ip6>& proximo, bool temRota);
// One IPv6 default route (::/0) as a routing table lists it.
struct Rota6 {
  Ip6 proximo;       // the next hop; all zero for an on-link route
  std::string zona;  // its interface, by name or number
  uint64_t metrica = 0;
  bool rejeita = false;  // a route that refuses traffic rather than carrying it
};
// The next hop of the preferred one: the smallest metric (the earlier row on a tie) among
// those that carry traffic through a router; a link-local one carries its interface as zone.
std::optional<Ip6> escolheGateway6(const std::vector<Rota6>& padroes);
// The default routes of the text of Linux's /proc/net/ipv6_route.
std::vector<Rota6> padroesDeIpv6Route(std::string_view conteudo);
// The IPv6 gateway as decideGateway6 gives it, from the system's routes; in the platform's probes.
std::string gatewayPadrao6();

}  // namespace tarvex
