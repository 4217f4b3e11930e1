// The path's probes through the ICMP API: echo requests with the TTL option.
#include <winsock2.h>
// after winsock2.h
#include <windows.h>
// after windows.h
#include <iphlpapi.h>
// after iphlpapi.h
#include <icmpapi.h>
// objbase's macro of that name would rename a field of Rota.
#undef interface

#include <future>

#include "monitor/alca_icmp_windows.h"
#include "monitor/sondas.h"
#include "monitor/trilha.h"

namespace tarvex {

namespace {

// One probe of that TTL; the hop or the destination that answered, if any.
std::optional<Salto> sonda(uint32_t destino, int ttl) {
  AlcaIcmp dono(IcmpCreateFile());
  if (!dono.valida()) return std::nullopt;
  const HANDLE icmp = dono.h();
  char dados[] = "tarvex";
  IP_OPTION_INFORMATION opcoes{};
  opcoes.Ttl = static_cast<UCHAR>(ttl);
  alignas(ICMP_ECHO_REPLY) unsigned char resposta[256] = {};
  const DWORD n =
      IcmpSendEcho2(icmp, nullptr, nullptr, nullptr, destino, dados, sizeof dados - 1, &opcoes,
                    resposta, sizeof resposta, static_cast<DWORD>(kLimiteTrilha.count()));
  const DWORD erro = n == 0 ? GetLastError() : 0;
  dono.Fecha();
  const auto* r = reinterpret_cast<const ICMP_ECHO_REPLY*>(resposta);
  if (n > 0) return saltoDaResposta(ttl, r->Status, r->Address, destino);
  // An expired TTL may come back as a failed call whose error is that status, the reply filled.
  if ((erro != IP_TTL_EXPIRED_TRANSIT && r->Status != IP_TTL_EXPIRED_TRANSIT) || r->Address == 0)
    return std::nullopt;
  return saltoDaResposta(ttl, IP_TTL_EXPIRED_TRANSIT, r->Address, destino);
}

}  // namespace

std::vector<Salto> tracaCaminho(const std::string& destino) {
  auto ip = ipParaUint32(destino);
  if (!ip) return {};
  // Every probe on a task of its own, all at once: the learning costs one limit.
  std::vector<std::future<std::optional<Salto>>> tarefas;
  for (int i = 0; i < kMaxSaltos * kSondasPorSalto; ++i) {
    const int ttl = i / kSondasPorSalto + 1;
    tarefas.push_back(std::async(std::launch::async, [d = *ip, ttl] { return sonda(d, ttl); }));
  }
  std::vector<Salto> caminho;
  for (int ttl = 1; ttl <= kMaxSaltos; ++ttl)
    caminho.push_back(Salto{ttl, {}, false});
  int fim = kMaxSaltos;
  for (auto& t : tarefas) {
    std::optional<Salto> s = t.get();
    if (!s) continue;
    Salto& aqui = caminho[static_cast<size_t>(s->ttl - 1)];
    if (aqui.endereco.empty()) aqui = *s;
    if (s->destino && s->ttl < fim) fim = s->ttl;
  }
  caminho.resize(static_cast<size_t>(fim));
  return caminho;
}

}  // namespace tarvex
