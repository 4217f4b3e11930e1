// Routes and interface addresses from iphlpapi.
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <iphlpapi.h>
// objbase's macro of that name would rename a field of Rota.
#undef interface

#include <map>
#include <utility>

#include "monitor/sondas_windows.h"

namespace tarvex {

namespace {

constexpr ULONG kMaxTabela = 4 * 1024 * 1024;  // the adapters' list, at most 4 MiB
// Mobile broadband's interface types (GSM and CDMA devices), which mingw-w64's headers lack.
constexpr IFTYPE kBandaLargaMovelGsm = 243;
constexpr IFTYPE kBandaLargaMovelCdma = 244;

// The adapters' IPv4 view (GetAdaptersAddresses), handed to `cada`; false when it cannot be read.
template <class F>
bool paraCadaAdaptador(ULONG opcoes, F cada) {
  ULONG tamanho = 16 * 1024;
  std::vector<DWORD> bloco;
  ULONG r = ERROR_BUFFER_OVERFLOW;
  for (int tentativa = 0; tentativa < 3 && r == ERROR_BUFFER_OVERFLOW; ++tentativa) {
    if (tamanho > kMaxTabela) return false;
    bloco.assign(tamanho / sizeof(DWORD) + 1, 0);
    r = GetAdaptersAddresses(AF_INET, opcoes, nullptr,
                             reinterpret_cast<IP_ADAPTER_ADDRESSES*>(bloco.data()), &tamanho);
  }
  if (r != NO_ERROR) return false;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(bloco.data()); a; a = a->Next) {
    if (cada(*a)) break;
  }
  return true;
}

// A notice of either kind into its source of `avisos` (the context given on registering).
template <int kFonte, class Linha>
void WINAPI avisou(PVOID contexto, Linha*, MIB_NOTIFICATION_TYPE tipo) {
  auto* avisos = static_cast<AvisosDeRotas*>(contexto);
  if (tipo == MibInitialNotification) {
    avisos->Confirmou(kFonte);
  } else {
    avisos->Avisou();
  }
}

}  // namespace

std::optional<std::vector<Rota>> tabelaDeRotas() {
  // The system allocates the table whole: nothing can grow between asking its size and reading.
  PMIB_IPFORWARD_TABLE2 tabela = nullptr;
  if (GetIpForwardTable2(AF_INET, &tabela) != NO_ERROR || !tabela) return std::nullopt;
  std::vector<Rota> rotas;
  rotas.reserve(tabela->NumEntries);
  for (ULONG i = 0; i < tabela->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& r = tabela->Table[i];
    const IP_ADDRESS_PREFIX& destino = r.DestinationPrefix;
    if (destino.Prefix.si_family != AF_INET || destino.PrefixLength > 32) continue;
    // An on-link route has no next hop (0.0.0.0).
    const uint32_t proximo = r.NextHop.si_family == AF_INET ? r.NextHop.Ipv4.sin_addr.s_addr : 0;
    rotas.push_back(Rota{destino.Prefix.Ipv4.sin_addr.s_addr, destino.PrefixLength, proximo,
                         r.InterfaceIndex, r.Metric});
  }
  FreeMibTable(tabela);
  return rotas;
}

std::map<uint32_t, uint32_t> metricasDasInterfaces() {
  // The adapter's Ipv4Metric is the interface metric Windows adds to a route's own.
  constexpr ULONG kOpcoes = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST |
                            GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER |
                            GAA_FLAG_SKIP_FRIENDLY_NAME;
  std::map<uint32_t, uint32_t> metricas;
  paraCadaAdaptador(kOpcoes, [&](const IP_ADAPTER_ADDRESSES& a) {
    metricas[a.IfIndex] = a.Ipv4Metric;
    return false;
  });
  return metricas;
}

void registraAvisosDeRotas(AvisosDeRotas& avisos) {
  HANDLE rotas = nullptr, interfaces = nullptr;
  // Never cancelled: the registrations last as long as the process, like `avisos`.
  NotifyRouteChange2(AF_INET, avisou<0, MIB_IPFORWARD_ROW2>, &avisos, TRUE, &rotas);
  NotifyIpInterfaceChange(AF_INET, avisou<1, MIB_IPINTERFACE_ROW>, &avisos, TRUE, &interfaces);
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
  return escolheRotaPadrao(comMetricaEfetiva(std::move(*tabela), metricasDasInterfaces()));
}

std::optional<uint32_t> enderecoDaInterface(uint32_t indice) {
  constexpr ULONG kOpcoes =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  std::optional<uint32_t> endereco;
  paraCadaAdaptador(kOpcoes, [&](const IP_ADAPTER_ADDRESSES& a) {
    if (a.IfIndex != indice) return false;
    for (auto* u = a.FirstUnicastAddress; u && !endereco; u = u->Next) {
      const SOCKADDR* s = u->Address.lpSockaddr;
      if (s && s->sa_family == AF_INET)
        endereco = reinterpret_cast<const sockaddr_in*>(s)->sin_addr.s_addr;
    }
    return true;
  });
  return endereco;
}

}  // namespace tarvex
