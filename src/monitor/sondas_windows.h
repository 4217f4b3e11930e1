#pragma once

// The Windows pieces behind sondas.h, open to the tests.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "monitor/sondas.h"

namespace tarvex {

// ---- Routes (iphlpapi).

// The IPv4 routing table in the system's order (GetIpForwardTable2), on-link rows with next hop
// 0, each with the route's own metric; none when it cannot be read. The route to an address is
// decided from it (melhorRotaNaTabela): under Wine GetBestRoute weighs neither prefix length nor
// metrics.
std::optional<std::vector<Rota>> tabelaDeRotas();
// Each interface's IPv4 metric by its index, which Windows adds to its routes' own
// (comMetricaEfetiva); empty when it cannot be read.
std::map<uint32_t, uint32_t> metricasDasInterfaces();
// Route changes into source 0 of `avisos`, interface changes (their metric among them) into
// source 1, for the life of the process (`avisos` must live as long).
void registraAvisosDeRotas(AvisosDeRotas& avisos);
// The first IPv4 address of the interface with that index.
std::optional<uint32_t> enderecoDaInterface(uint32_t indice);

// ---- ICMP echo.

// From a source address (0: the system's choice), so that the reply comes through its
// interface whatever the routes prefer.
int pingUmDe(const std::string& endereco, std::chrono::milliseconds limite, uint32_t origem);

// IPv6: one echo (a TCP handshake where the system has no ICMPv6 handle), and whether the
// address has a route.
int pingUm6(const std::string& endereco, std::chrono::milliseconds limite);
bool temRota6(const std::string& endereco);

// ---- Child processes.

struct ProcessoEscondido {
  bool iniciou = false;   // the program could be started
  bool estourou = false;  // killed at the time limit
  int status = -1;        // exit status when it ended by itself, else -1
  std::string saida;      // standard output, bounded
};

// The system's folder (System32), empty when it cannot be had.
std::wstring pastaDoSistema();
// Runs a command line with no window, in the system's folder, its standard output captured;
// the process and every process it started are killed when the limit passes.
ProcessoEscondido executaEscondido(const std::wstring& linha, std::chrono::milliseconds limite,
                                   size_t limiteSaida = 1 << 20);

// ---- DNS.

// A DnsQuery_W status means a DNS server answered: found, the name does not exist, or it has
// no address of that kind.
bool dnsRespondeu(long status);
// Looks up every name at once, each limited to `limite` by our own clock; true at the first
// that a server answers, false when all have failed or the time is up.
bool algumNomeResponde(const std::vector<std::string>& nomes, std::chrono::milliseconds limite);

}  // namespace tarvex
