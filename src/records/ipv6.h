#pragma once

// IPv6 failing while IPv4 works: not an outage of the internet, but a stretch the event log
// tells of ("IPv6 caiu", "IPv6 voltou") and the daily summary counts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

inline constexpr std::string_view kIpv6Caiu = "IPv6 caiu";
inline constexpr std::string_view kIpv6Voltou = "IPv6 voltou";

// "IPv6 voltou depois de <duração>", then " - " and the reason when there is one.
std::string linhaIpv6Voltou(int64_t segundos, std::string_view motivo);

// A stretch without IPv6, in Unix seconds, [de, ate).
struct intervaloIpv6 {
  int64_t de = 0, ate = 0;
  bool operator==(const intervaloIpv6&) const = default;
};
// The stretches the event log's lines tell of, in file order. A fall left without its return
// (the program killed) ends at the next "Monitor iniciado", else at agora.
std::vector<intervaloIpv6> IntervalosIpv6(std::string_view log, int64_t agora);
// The log's stretches, read under the records' lock.
std::vector<intervaloIpv6> LeIntervalosIpv6(int64_t agora);
// Seconds of the stretches inside [de, ate).
int64_t segundosSemIpv6(const std::vector<intervaloIpv6>& intervalos, int64_t de, int64_t ate);

}  // namespace tarvex
