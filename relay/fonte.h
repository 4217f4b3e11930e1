#pragma once

#include <array>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvex::relay {

// Where connections come from, as the per-source limits count them: an IPv4 address whole, an
// IPv6 address by its /64 (one home or office gets a whole /64, and can pick any address in it).
struct Fonte {
  std::array<uint8_t, 16> b{};
  bool operator==(const Fonte&) const = default;
};
struct HashFonte {
  size_t operator()(const Fonte& f) const noexcept;
};

Fonte FonteDe(const boost::asio::ip::address& a);

// An address or a network (CIDR) the operator trusts as a proxy.
struct Rede {
  std::array<uint8_t, 16> b{};  // IPv4 as IPv4-mapped IPv6
  unsigned prefixo = 128;
};

// "10.0.0.1", "10.0.0.0/8", "::1", "fd00::/8", separated by commas; nullopt when one is not.
std::optional<std::vector<Rede>> LeRedes(std::string_view texto);
bool Contem(const std::vector<Rede>& redes, const boost::asio::ip::address& a);

// A textual address as a header carries it ("203.0.113.7", "2001:db8::1", "[2001:db8::1]:443",
// "203.0.113.7:5000"); nullopt for anything else.
std::optional<boost::asio::ip::address> LeEnderecoDeCabecalho(std::string_view t);

// The client a trusted proxy names in its headers: X-Real-IP when present, else the rightmost
// address of X-Forwarded-For that is not itself one of the trusted proxies. nullopt when the
// headers name none or are not well formed.
std::optional<boost::asio::ip::address> OrigemPorCabecalhos(std::string_view realIp,
                                                            std::string_view encaminhado,
                                                            const std::vector<Rede>& confiaveis);

}  // namespace tarvex::relay
