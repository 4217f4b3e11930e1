/*
 * Writes and reads the header lines of a sealed body and picks the next counter. MontaMsg ends
 * without a line break, so whoever appends the message's own lines, "tipo" among them, must add
 * one first. LeEnvelopeV2 only parses: it judges neither the age nor the order of counters.
 */
#include "room/envelope.h"

#include <charconv>

#include "room/sala.h"

namespace tarvex {

namespace {

template <class T>
std::optional<T> numero(const std::map<std::string, std::string>& corpo, const char* chave) {
  auto it = corpo.find(chave);
  if (it == corpo.end() || it->second.empty()) return std::nullopt;
  T v{};
  const std::string& t = it->second;
  auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The number must fill the whole text: "12x" is refused, and so is "-1" for an unsigned field.
  if (erro != std::errc() || fim != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string CabecalhoV2(std::string_view de, uint64_t n, int64_t emMs) {
  return MontaMsg({"de", std::string(de), "n", std::to_string(n), "em", std::to_string(emMs)});
}

std::optional<EnvelopeV2> LeEnvelopeV2(const std::map<std::string, std::string>& corpo) {
  auto de = corpo.find("de");
  auto tipo = corpo.find("tipo");
  auto n = numero<uint64_t>(corpo, "n");
  auto em = numero<int64_t>(corpo, "em");
  if (de == corpo.end() || tipo == corpo.end() || !n || !em) return std::nullopt;
  return EnvelopeV2{de->second, tipo->second, *n, *em};
}

uint64_t ProximoContador(uint64_t ultimo, int64_t agoraMs) {
  uint64_t relogio = agoraMs > 0 ? static_cast<uint64_t>(agoraMs) : 0;
  // A clock equal to the last counter counts as behind: after 1000, clock 1000 gives 1001 and
  // clock 1005 gives 1005.
  return relogio > ultimo ? relogio : ultimo + 1;
}

}  // namespace tarvex
