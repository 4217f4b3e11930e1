#include "monitor/resposta_icmp.h"

namespace tarvex {

namespace {

constexpr size_t kMinCabIp = 20;
constexpr size_t kCabIcmp = 8;  // type, code, checksum, id, sequence (or unused)
constexpr uint8_t kProtocoloIcmp = 1;

uint16_t de16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// The length of the IPv4 header at p, or 0 when it is not one that fits in n bytes.
size_t cabecalhoIp(const uint8_t* p, size_t n) {
  if (n < kMinCabIp || p[0] >> 4 != 4) return 0;
  const size_t cab = static_cast<size_t>(p[0] & 0x0F) * 4;
  if (cab < kMinCabIp || cab > n || p[9] != kProtocoloIcmp) return 0;
  return cab;
}

}  // namespace

std::optional<RespostaIcmp> leRespostaIcmp(const uint8_t* pacote, size_t tamanho) {
  const size_t cab = cabecalhoIp(pacote, tamanho);
  if (cab == 0 || tamanho - cab < kCabIcmp) return std::nullopt;
  const uint8_t* icmp = pacote + cab;
  const size_t resto = tamanho - cab;
  RespostaIcmp r;
  r.tipo = icmp[0];
  r.origem = static_cast<uint32_t>(pacote[12]) | static_cast<uint32_t>(pacote[13]) << 8 |
             static_cast<uint32_t>(pacote[14]) << 16 | static_cast<uint32_t>(pacote[15]) << 24;
  if (r.tipo == kIcmpEco) {
    if (icmp[1] != 0) return std::nullopt;
    r.id = de16(icmp + 4);
    r.seq = de16(icmp + 6);
    return r;
  }
  if (r.tipo != kIcmpTempoEsgotado && r.tipo != kIcmpInalcancavel) return std::nullopt;
  // An error quotes the IP header of what it is about and at least 8 bytes after it.
  const uint8_t* original = icmp + kCabIcmp;
  const size_t tamOriginal = resto - kCabIcmp;
  const size_t cabOriginal = cabecalhoIp(original, tamOriginal);
  if (cabOriginal == 0) return std::nullopt;
  auto seq = seqDoPedido(original + cabOriginal, tamOriginal - cabOriginal);
  if (!seq) return std::nullopt;
  r.id = de16(original + cabOriginal + 4);
  r.seq = *seq;
  return r;
}

std::optional<uint16_t> seqDoPedido(const uint8_t* icmp, size_t tamanho) {
  if (tamanho < kCabIcmp || icmp[0] != kIcmpPedidoEco || icmp[1] != 0) return std::nullopt;
  return de16(icmp + 6);
}

}  // namespace tarvex
