// Routes and interface addresses from iphlpapi.
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <iphlpapi.h>
// objbase's macro of that name would rename a field of Rota.
#undef interface

#include <cstring>

#include "monitor/sondas_windows.h"

namespace tarvex {

namespace {

constexpr ULONG kMaxTabela = 4 * 1024 * 1024;  // the whole table, at most 4 MiB
// Mobile broadband's interface types (GSM and CDMA devices), which mingw-w64's headers lack.
constexpr IFTYPE kBandaLargaMovelGsm = 243;
constexpr IFTYPE kBandaLargaMovelCdma = 244;

// The length of a contiguous mask in network byte order; -1 for any other.
int prefixoDe(uint32_t mascara) {
  uint8_t b[4];
  std::memcpy(b, &mascara, 4);
  int bits = 0;
  bool fim = false;
  for (uint8_t byte : b) {
    for (int i = 7; i >= 0; --i) {
      bool um = (byte >> i) & 1;
      if (um && fim) return -1;
      if (um) ++bits;
      fim = fim || !um;
    }
  }
  return bits;
}

}  // namespace

std::optional<std::vector<Rota>> tabelaDeRotas() {
  ULONG tamanho = 0;
  GetIpForwardTable(nullptr, &tamanho, FALSE);  // only the size it needs
  // The table may grow between the two calls (a VPN or an interface coming up): the call then
  // says how much it needs now, and is made again.
  std::vector<DWORD> palavras;
  DWORD r = ERROR_INSUFFICIENT_BUFFER;
  for (int tentativa = 0; tentativa < 3 && r == ERROR_INSUFFICIENT_BUFFER; ++tentativa) {
    if (tamanho == 0 || tamanho > kMaxTabela) return std::nullopt;
    palavras.assign(tamanho / sizeof(DWORD) + 1, 0);
    r = GetIpForwardTable(reinterpret_cast<MIB_IPFORWARDTABLE*>(palavras.data()), &tamanho, TRUE);
  }
  if (r != NO_ERROR) return std::nullopt;
  auto* tabela = reinterpret_cast<MIB_IPFORWARDTABLE*>(palavras.data());
  const size_t bytes = palavras.size() * sizeof(DWORD);
  const size_t cabem = (bytes - offsetof(MIB_IPFORWARDTABLE, table)) / sizeof(MIB_IPFORWARDROW);
  std::vector<Rota> rotas;
  for (DWORD i = 0; i < tabela->dwNumEntries && i < cabem; ++i) {
    const MIB_IPFORWARDROW& r = tabela->table[i];
    int prefixo = prefixoDe(r.dwForwardMask);
    if (prefixo < 0) continue;
    // A direct route names the interface's own address as its next hop: on-link.
    uint32_t proximo = r.dwForwardType == MIB_IPROUTE_TYPE_DIRECT ? 0 : r.dwForwardNextHop;
    rotas.push_back(
        Rota{r.dwForwardDest, prefixo, proximo, r.dwForwardIfIndex, r.dwForwardMetric1});
  }
  return rotas;
}

bool interfaceDeEnlace(uint32_t indice) {
  MIB_IF_ROW2 linha{};
  linha.InterfaceIndex = indice;
  if (GetIfEntry2(&linha) != NO_ERROR) return false;
  return linha.Type == IF_TYPE_PPP || linha.Type == kBandaLargaMovelGsm ||
         linha.Type == kBandaLargaMovelCdma;
}

std::optional<Rota> rotaPadraoFisica() {
  std::optional<std::vector<Rota>> tabela = tabelaDeRotas();
  if (!tabela) return std::nullopt;
  return escolheRotaPadrao(*tabela);
}

std::optional<uint32_t> enderecoDaInterface(uint32_t indice) {
  constexpr ULONG kOpcoes =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG tamanho = 16 * 1024;
  std::vector<DWORD> bloco;
  ULONG r = ERROR_BUFFER_OVERFLOW;
  for (int tentativa = 0; tentativa < 3 && r == ERROR_BUFFER_OVERFLOW; ++tentativa) {
    if (tamanho > kMaxTabela) return std::nullopt;
    bloco.assign(tamanho / sizeof(DWORD) + 1, 0);
    r = GetAdaptersAddresses(AF_INET, kOpcoes, nullptr,
                             reinterpret_cast<IP_ADAPTER_ADDRESSES*>(bloco.data()), &tamanho);
  }
  if (r != NO_ERROR) return std::nullopt;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(bloco.data()); a; a = a->Next) {
    if (a->IfIndex != indice) continue;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const SOCKADDR* s = u->Address.lpSockaddr;
      if (s && s->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(s)->sin_addr.s_addr;
    }
  }
  return std::nullopt;
}

}  // namespace tarvex
