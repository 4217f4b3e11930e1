// ICMP echo through iphlpapi: no privilege needed, one handle per ping.
#include <winsock2.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <iphlpapi.h>
// after iphlpapi.h
#include <icmpapi.h>
// objbase's macro of that name would rename a field of Rota.
#undef interface

#include "monitor/alca_icmp_windows.h"
#include "monitor/sondas_windows.h"

// In the import library but missing from the toolchain's icmpapi.h (the APC routine, unused,
// is a plain pointer here).
extern "C" DWORD WINAPI IcmpSendEcho2Ex(HANDLE icmp, HANDLE evento, void* apc, void* contexto,
                                        IPAddr origem, IPAddr destino, LPVOID dados, WORD tamanho,
                                        PIP_OPTION_INFORMATION opcoes, LPVOID resposta,
                                        DWORD tamanhoResposta, DWORD limite);

namespace tarvex {

int pingUmDe(const std::string& endereco, std::chrono::milliseconds limite, uint32_t origem) {
  std::optional<uint32_t> destino = ipParaUint32(endereco);
  if (!destino) return -1;
  AlcaIcmp icmp(IcmpCreateFile());
  if (!icmp.valida()) return -1;
  char dados[] = "tarvex";
  alignas(ICMP_ECHO_REPLY) unsigned char resposta[256];
  const DWORD ms = limite.count() > 0 ? static_cast<DWORD>(limite.count()) : 0;
  // Without a source the plain call; with one, the call that binds it.
  DWORD n = origem == 0
                ? IcmpSendEcho(icmp.h(), *destino, dados, sizeof dados - 1, nullptr, resposta,
                               sizeof resposta, ms)
                : IcmpSendEcho2Ex(icmp.h(), nullptr, nullptr, nullptr, origem, *destino, dados,
                                  sizeof dados - 1, nullptr, resposta, sizeof resposta, ms);
  icmp.Fecha();
  // An unreachable host or an expired wait is a reply too, with a status that is not success.
  const auto* r = reinterpret_cast<const ICMP_ECHO_REPLY*>(resposta);
  if (n == 0 || r->Status != IP_SUCCESS) return -1;
  return static_cast<int>(r->RoundTripTime);
}

}  // namespace tarvex
