#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex {

// The monitor's default eyes on the system. None reports an error: failures are empty texts or
// negative ping values (-1 no reply, -2 not tested).

// The internet probe addresses, the confirming one last. "TARVEX_ALVOS" (exactly three IPv4
// addresses separated by commas) replaces the defaults "8.8.8.8", "1.1.1.1", "208.67.222.222".
struct Alvos {
  std::vector<std::string> internet;  // the two of every test
  std::string confirmacao;            // added by the confirming test
};
const Alvos& alvosInternet();

// A 32-bit IPv4 address in network byte order; ::ffff:a.b.c.d counts as IPv4.
std::optional<uint32_t> ipParaUint32(std::string_view texto);
std::string ipTxt(uint32_t endereco);

// What stands for the gateway when a VPN carries the traffic and no default route has a next hop.
inline constexpr std::string_view kSemGateway = "sem-gateway";

// The gateway towards the internet as dotted text, "sem-gateway" when a VPN carries the
// traffic and no default route has a next hop, or empty without a route. Sets the VPN flag.
std::string gatewayPadrao();
// The VPN flag as the last gatewayPadrao left it.
bool vpnAtiva();

// The first internet address pinged outside a VPN: through the interface of the preferred
// default route (the physical one), the socket tied to it. -2, with nothing sent, when there
// is no such route.
int pingForaDaVpn(std::chrono::milliseconds limite);

// Round-trip time in whole milliseconds (0 below one), -1 on timeout or error.
int pingUm(const std::string& endereco, std::chrono::milliseconds limite);
// All addresses at once; empty texts and "sem-gateway" give -2 and send nothing.
std::vector<int> pingarPadrao(const std::vector<std::string>& enderecos,
                              std::chrono::milliseconds limite);

// What the system let the program read of the Wi-Fi. Negado: the system withheld the network's
// name or signal (Windows gives them only to programs allowed precise location), which is not
// the same as having no Wi-Fi.
enum class EstadoWifi { SemWifi, Conectado, Negado };
struct LeituraWifi {
  std::string nome;   // possibly empty, also when Negado
  std::string sinal;  // percentage digits, possibly empty
  EstadoWifi estado = EstadoWifi::SemWifi;
  bool operator==(const LeituraWifi&) const = default;
};
// One reading on the calling task, bounded in time. The monitor takes its readings from the
// program's LeitorWifi instead, which runs this on a task of its own.
LeituraWifi leWifi();
// The name and signal of leWifi.
std::pair<std::string, std::string> nomeRede();
// The signal as a number; -1 when it does not read.
int sinalNum(std::string_view texto);

// Names resolve: the DNS watchdog's default test.
bool dnsResponde();
inline bool dnsPadrao() {
  return dnsResponde();
}

// ---- The portable pieces the probes are built from.

// The names dnsResponde asks for, made unique by `sorteio` (random hex) so no cache answers:
// under two public wildcard-DNS domains, so that one of them failing is not DNS failing.
std::vector<std::string> nomesDeTeste(const std::string& sorteio);

// The probe addresses for a value of "TARVEX_ALVOS" (null: unset); anything but exactly three
// IPv4 addresses gives the defaults.
Alvos alvosDoTexto(const char* valor);

// The fan-out of pingarPadrao: -2 for empty texts and "sem-gateway", every other address given
// to pingar on a thread of its own, all started at once and joined before returning.
using FuncaoPing = std::function<int(const std::string&, std::chrono::milliseconds)>;
std::vector<int> pingarEmParalelo(const std::vector<std::string>& enderecos,
                                  std::chrono::milliseconds limite, const FuncaoPing& pingar);
// An empty text or "sem-gateway": nothing to ping.
bool naoTestar(std::string_view endereco);

// One row of a routing table as the gateway probe reads it; addresses in network byte order.
struct Rota {
  uint32_t destino = 0;
  int prefixo = 0;       // length of the mask in bits
  uint32_t proximo = 0;  // next hop; 0 for an on-link route (as tunnels install)
  uint32_t interface = 0;
  uint32_t metrica = 0;
};
// The preferred default route among rows in table order: destination and mask 0, a next hop,
// the smallest metric (the earlier row on a tie; the largest metric is never taken).
std::optional<Rota> escolheRotaPadrao(const std::vector<Rota>& tabela);
// The system's preferred default route.
std::optional<Rota> rotaPadraoFisica();
// The route a table gives for an address: the longest matching prefix, then the smallest metric
// (the earlier row on a tie). For systems whose own lookup cannot be trusted to weigh both.
std::optional<Rota> melhorRotaNaTabela(const std::vector<Rota>& tabela, uint32_t destino);

// Windows keeps a route's own metric apart from its interface's and weighs their sum, the
// effective metric: the table with each route's metric made that sum. An interface whose metric
// is unknown adds nothing; the sum stops at the largest value (a route never taken stays so)
// instead of wrapping round to a small one.
std::vector<Rota> comMetricaEfetiva(std::vector<Rota> tabela,
                                    const std::map<uint32_t, uint32_t>& metricaDaInterface);

struct Gateway {
  std::string endereco;  // dotted, "sem-gateway" or empty
  bool vpn = false;
};

// The gateway probe's kept decision. It is made again when the system tells of a change, for
// another destination, and at most kRelerRotas after the last one whatever the notices say, so
// that a lost notice costs seconds, not the session.
constexpr std::chrono::seconds kRelerRotas{10};
struct GatewayGuardado {
  std::optional<Gateway> gateway;
  std::string destino;
  std::chrono::steady_clock::time_point quando;
  bool Vencido(bool mudou, const std::string& destinoAgora,
               std::chrono::steady_clock::time_point agora) const;
};

// What a system's change notices allow: a kept reading is trusted only once every source of
// notices has confirmed it works (Windows calls back once on registering when asked to; a system
// that registers and never calls back is never trusted) and until a notice arrives. Notices
// come from the system's own threads.
class AvisosDeRotas {
 public:
  explicit AvisosDeRotas(int fontes);
  void Confirmou(int fonte);  // the source's first call, on registering
  void Avisou();              // something changed
  bool Confiavel() const;
  // Whether a notice arrived since the last call (the first call says so too: nothing has been
  // read yet).
  bool TomaAviso();

 private:
  const uint32_t todas_;
  std::atomic<uint32_t> confirmadas_{0};
  std::atomic<bool> aviso_{true};
};

// The gateway probe's decision from the best route to the first internet address (none: no
// route) and the preferred default route. `enlaceDaCasa` tells whether an interface is a dial-up
// (PPP, PPPoE) or mobile-broadband link, asked only of an on-link best route with no physical
// default route beside it: that is the home's own link to the operator, with no router to ping,
// not a tunnel.
Gateway decideGateway(const std::optional<Rota>& melhor, const std::optional<Rota>& padrao,
                      const std::function<bool(uint32_t)>& enlaceDaCasa = {});
// Whether the interface is a dial-up (PPP) or mobile-broadband link; in the platform's probes.
bool interfaceDeEnlace(uint32_t indice);

// Readers of the Wi-Fi tools' output: {name, signal percentage}, each possibly empty.
// `nmcli -t -f ACTIVE,SIGNAL,SSID device wifi list`: the first active line.
std::pair<std::string, std::string> leNmcliWifi(std::string_view saida);
// The fields of one line of nmcli's terse output: split at ':' not escaped, "\:" and "\\"
// unescaped.
std::vector<std::string> camposTerse(std::string_view linha);
// `iw dev IF link`: the SSID (its \xNN escapes decoded) and the signal in dBm as a percentage.
std::pair<std::string, std::string> leIwLink(std::string_view saida);
// /proc/net/wireless: each wireless interface with its signal level as a percentage (empty
// when the level does not read).
struct InterfaceSemFio {
  std::string nome;
  std::string sinal;
};
std::vector<InterfaceSemFio> leProcWireless(std::string_view conteudo);
// One wireless interface as the WLAN service reports it.
struct InterfaceWlan {
  std::string adaptador;  // the adapter's id, as the network list names it
  bool conectada = false;
  bool negada = false;  // the query of its connection was refused
  std::string ssid;     // empty when withheld
  int qualidade = -1;   // signal quality 0-100, -1 when not read
};
// The reading from the WLAN service's interfaces (in its order) and the names the network list
// gives the connected networks, by adapter: the first connected interface wins; its SSID when
// the system gave it, else the network list's name for its adapter. A refused query or a
// withheld SSID on a connected interface is Negado; no connected interface is SemWifi.
LeituraWifi decideWifi(const std::vector<InterfaceWlan>& interfaces,
                       const std::map<std::string, std::string>& redesPorAdaptador);
// An SSID as it comes over the air (any bytes, 32 at most): UTF-8 when it is, else read as
// Windows-1252; cleaned for storage.
std::string textoSsid(std::string_view bytes);
// A signal level in dBm as NetworkManager turns it into a percentage (-40 or more is 100,
// -100 or less is 0).
int percentualDeDbm(int dbm);

}  // namespace tarvex
