// The real probes inside the lab's home namespace, against faults the lab makes.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "apoio/espera.h"
#include "lab/lab.h"
#include "monitor/processo_linux.h"
#include "monitor/sondas.h"
#include "monitor/sondas_linux.h"
#include "monitor/trilha_icmp_linux.h"

namespace tarvex::lab {
namespace {

using namespace std::chrono_literals;

// Limit handed to the ping calls in this file; an address that stays silent for this long is
// expected to read as -1.
constexpr auto kLimite = 700ms;

// Each test gets its own lab, so a fault left behind by a test that stopped early goes away with
// the fixture. Inside one test the cases share the lab, and each has to undo its faults before the
// next one starts.
class LabSondas : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string erro;
    lab_ = Lab::Cria(erro);
    ASSERT_TRUE(lab_) << erro;
    // Set again for each test, because EscolhaAutomaticaSegueAsPermissoes points the helper at a
    // path that does not exist.
    defineAjudantePing(AjudanteConstruido());
  }
  // A failing ASSERT inside these two helpers returns from the helper alone: the test is marked as
  // failed but carries on with its next line.
  void Faz(Falha f) { ASSERT_EQ(lab_->Aplica(f), std::nullopt); }
  void Desfaz(Falha f) { ASSERT_EQ(lab_->Desfaz(f), std::nullopt); }
  // Both reads happen in one visit to the home namespace, and in this order: gatewayPadrao()
  // updates the VPN flag that vpnAtiva() then reports. Asking for the flag first would give the
  // answer of the previous lookup.
  Gateway GatewayNaCasa() {
    return lab_->NaCasa([] {
      std::string g = gatewayPadrao();
      return Gateway{g, vpnAtiva()};
    });
  }

  std::unique_ptr<Lab> lab_;
};

// The thread stops holding CAP_NET_RAW, as a desktop user's monitor would be; what it starts
// (a helper program run by root) gets it back on exec.
bool soltaRedeBruta() {
  // Version 3 of the capability interface spreads the bits over two 32-bit words, hence the
  // two-element array below; pid 0 means the calling thread.
  __user_cap_header_struct cab{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct dados[2] = {};
  if (::syscall(SYS_capget, &cab, dados) != 0) return false;
  // CAP_NET_RAW is 13, so this clears bit 13 of word 0. Just the effective set changes; the
  // permitted and inheritable sets are written back as they were read.
  dados[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
  return ::syscall(SYS_capset, &cab, dados) == 0;
}

// Applies each case's faults to the same lab, checks the gateway and the VPN flag together, then
// undoes the faults and expects the plain answer again.
TEST_F(LabSondas, GatewayEVpnSegundoAsRotas) {
  struct Caso {
    const char* nome;
    std::vector<Falha> falhas;
    std::string gateway;
    bool vpn;
  };
  // An empty gateway means no default route and no VPN, while "sem-gateway" means a VPN is up with
  // no physical default route behind it. With a VPN the expected gateway is still the home's
  // router, not the tunnel's next hop. A link without carrier keeps its route, so the gateway is
  // still found there, unlike with the interface down.
  const std::vector<Caso> casos = {
      {"normal", {}, kGateway, false},
      {"sem rota padrão", {Falha::SemRotaPadrao}, "", false},
      {"interface da casa caída", {Falha::InterfaceCasa}, "", false},
      {"roteador sem sinal no enlace", {Falha::EnlaceCasaRoteador}, kGateway, false},
      {"duas rotas padrão: vence a métrica menor", {Falha::SegundaRotaPadrao}, "10.200.1.3", false},
      {"tun com 0/1 e 128/1", {Falha::VpnTun}, kGateway, true},
      {"tun com próximo salto", {Falha::VpnTunComGateway}, kGateway, true},
      {"tabela 51820 ao modo do wg-quick", {Falha::VpnTabela51820}, kGateway, true},
      {"VPN só para os endereços da internet", {Falha::VpnDividida}, kGateway, true},
      {"tun sem rota padrão física", {Falha::VpnTun, Falha::SemRotaPadrao}, "sem-gateway", true},
      {"tabela 51820 sem rota padrão física",
       {Falha::VpnTabela51820, Falha::SemRotaPadrao},
       "sem-gateway",
       true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    for (Falha f : c.falhas)
      Faz(f);
    Gateway g = GatewayNaCasa();
    EXPECT_EQ(g.endereco, c.gateway);
    EXPECT_EQ(g.vpn, c.vpn);
    // Undone last to first, so each fault is removed from the same state it was applied to: with
    // VpnTun and SemRotaPadrao, the default route comes back before the tunnel goes.
    for (auto f = c.falhas.rbegin(); f != c.falhas.rend(); ++f)
      Desfaz(*f);
    // Every fault undone, the plain answer again (and the VPN flag cleared by it).
    g = GatewayNaCasa();
    EXPECT_EQ(g.endereco, kGateway);
    EXPECT_FALSE(g.vpn);
  }
}

TEST_F(LabSondas, TabelaDeRotasLeMetricasEOutrasTabelas) {
  const int c0 = lab_->InterfaceCasa();
  Faz(Falha::SegundaRotaPadrao);
  auto rotas = lab_->NaCasa([] { return tabelaDeRotas(); });
  ASSERT_TRUE(rotas);
  std::vector<std::pair<std::string, uint32_t>> padroes;
  for (const Rota& r : *rotas) {
    if (r.prefixo == 0) padroes.emplace_back(ipTxt(r.proximo), r.metrica);
  }
  EXPECT_EQ(padroes, (std::vector<std::pair<std::string, uint32_t>>{{"10.200.1.3", 25},
                                                                    {"10.200.1.1", 50}}));
  auto preferida = lab_->NaCasa([] { return rotaPadraoFisica(); });
  ASSERT_TRUE(preferida);
  EXPECT_EQ(ipTxt(preferida->proximo), "10.200.1.3");
  // Both default routes leave by the same home interface, so it is the next hop above that shows
  // the lower metric won.
  EXPECT_EQ(preferida->interface, static_cast<uint32_t>(c0));
  Desfaz(Falha::SegundaRotaPadrao);

  // The default route of table 51820 is in the dump, and the lookup finds it.
  Faz(Falha::VpnTabela51820);
  const uint32_t tun = static_cast<uint32_t>(lab_->InterfaceTun());
  rotas = lab_->NaCasa([] { return tabelaDeRotas(); });
  ASSERT_TRUE(rotas);
  // A next hop of 0 is a route that goes straight out of its interface, as the tunnel's default
  // does. The |= keeps a match found earlier in the loop.
  bool achou = false;
  for (const Rota& r : *rotas)
    achou |= r.prefixo == 0 && r.proximo == 0 && r.interface == tun;
  EXPECT_TRUE(achou);
  // The main table still has its default route through the router, so a next hop of 0 on the
  // tunnel shows that the lookup followed the other table. The dereference relies on kAlvo1 being
  // a literal IPv4 address.
  auto melhor = lab_->NaCasa([] { return melhorRota(*ipParaUint32(kAlvo1)); });
  ASSERT_TRUE(melhor);
  EXPECT_EQ(melhor->proximo, 0u);
  EXPECT_EQ(melhor->interface, tun);
}

class LabIcmp : public LabSondas, public ::testing::WithParamInterface<ModoIcmp> {};

// Runs the same expectations through each way of pinging, first on a healthy lab and then under
// one fault at a time, with each fault undone before the next.
TEST_P(LabIcmp, PingaOsHostsDoLaboratorio) {
  const ModoIcmp modo = GetParam();
  if (modo == ModoIcmp::Datagrama) {
    // Linux opens ICMP datagram sockets just for groups inside this range; 0 to 2147483647 lets
    // every group in. The other modes do not need it.
    ASSERT_EQ(lab_->Sysctl(lab_->Casa(), "net/ipv4/ping_group_range", "0 2147483647"),
              std::nullopt);
  }
  auto pingar = [&](std::vector<std::string> lista) {
    return lab_->NaCasa([&] { return pingarModo(modo, lista, kLimite); });
  };

  // Results come back by position: 0 or more for a reply, -1 for no reply or an address that is
  // not pinged, -2 for an entry that stands for no address ("" and "sem-gateway"). The IPv4-mapped
  // form at position 8 is pinged as IPv4, while the plain IPv6 address at position 7 is not.
  std::vector<int> r = pingar({kGateway, kAlvo1, kAlvo2, kAlvo3, "", "sem-gateway", "10.200.3.250",
                               "2001:db8::1", "::ffff:10.200.3.1", "roteador.casa"});
  ASSERT_EQ(r.size(), 10u);
  for (int i : {0, 1, 2, 3, 8})
    EXPECT_GE(r[i], 0) << "posição " << i;
  EXPECT_EQ(r[4], -2);
  EXPECT_EQ(r[5], -2);
  EXPECT_EQ(r[6], -1) << "um endereço onde não há ninguém";
  EXPECT_EQ(r[7], -1) << "IPv6 não é pingado";
  EXPECT_EQ(r[9], -1) << "um nome não é pingado";
  EXPECT_GE(lab_->NaCasa([&] { return pingUmModo(modo, kAlvo2, kLimite); }), 0);

  // Tests one after another on one thread, as the monitor's: they keep one socket, and what
  // reached it in between (a raw socket sees every echo reply of the host) counts for none.
  std::vector<std::vector<int>> seguidos;
  size_t abertosAntes = 0, abertosDepois = 0;
  lab_->NaCasa([&] {
    // Counts this process's open descriptors. The one the directory listing itself uses is in both
    // counts, so it does not affect the comparison.
    auto abertos = [] {
      size_t n = 0;
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
      return n;
    };
    // This first ping comes before the baseline so that a socket kept for reuse is already
    // counted; otherwise it would look like a leak in the rounds below.
    pingarModo(modo, {kAlvo1}, kLimite);
    abertosAntes = abertos();
    for (int i = 0; i < 3; ++i) {
      pingUmModo(modo, kAlvo1, kLimite);
      // The silent address sits between two that answer, so a reply credited to the wrong entry,
      // or left over from the ping just before, would show as something other than -1 in the
      // middle.
      seguidos.push_back(pingarModo(modo, {kGateway, "10.200.3.250", kAlvo1}, kLimite));
    }
    abertosDepois = abertos();
    return 0;
  });
  for (const std::vector<int>& v : seguidos) {
    ASSERT_EQ(v.size(), 3u);
    EXPECT_GE(v[0], 0);
    EXPECT_EQ(v[1], -1);
    EXPECT_GE(v[2], 0);
  }
  EXPECT_EQ(abertosDepois, abertosAntes);

  Faz(Falha::EnlaceRoteadorInternet);
  r = pingar({kGateway, kAlvo1, kAlvo2});
  EXPECT_GE(r[0], 0);
  EXPECT_EQ(r[1], -1);
  EXPECT_EQ(r[2], -1);
  Desfaz(Falha::EnlaceRoteadorInternet);

  Faz(Falha::RoteadorIgnoraPing);
  r = pingar({kGateway, kAlvo1});
  // The fault silences echo replies from the router itself, so the expected answer depends on the
  // mode; traffic forwarded to the internet is not affected in any of them.
  if (modo == ModoIcmp::Tcp) {
    EXPECT_GE(r[0], 0) << "o roteador ainda responde ao TCP";
  } else {
    EXPECT_EQ(r[0], -1);
  }
  EXPECT_GE(r[1], 0) << "o que passa pelo roteador ainda chega";
  Desfaz(Falha::RoteadorIgnoraPing);

  Faz(Falha::EnlaceCasaRoteador);
  EXPECT_EQ(pingar({kGateway, kAlvo1}), (std::vector<int>{-1, -1}));
  Desfaz(Falha::EnlaceCasaRoteador);
  // The carrier is back at once; the neighbour is learnt again with the first pings, which a
  // loaded machine may not answer within one limit.
  EXPECT_TRUE(teste::Ate(
      [&] {
        r = pingar({kGateway, kAlvo1});
        return r[0] >= 0 && r[1] >= 0;
      },
      5s))
      << r[0] << " " << r[1];

  // A tunnel that carries nothing: tied to the home's link, the ping goes round it.
  Faz(Falha::VpnTun);
  // An empty interface name leaves the choice to the routes, which here lead into the dead tunnel.
  // Naming c0 avoids it, and naming tvpn fails like the routed ping. A malformed or unknown name
  // has to read as -1 and not fall back to the routed path.
  auto pelo = [&](const std::string& interface) {
    return lab_->NaCasa([&] { return pingUmModo(modo, kAlvo1, kLimite, interface); });
  };
  EXPECT_EQ(pelo(""), -1);
  EXPECT_GE(pelo("c0"), 0);
  EXPECT_EQ(pelo("tvpn"), -1);
  EXPECT_EQ(pelo("c0/../x"), -1) << "um nome que não é de interface";
  EXPECT_EQ(pelo("nenhuma"), -1);
  Desfaz(Falha::VpnTun);
}

INSTANTIATE_TEST_SUITE_P(QuatroCaminhos, LabIcmp,
                         ::testing::Values(ModoIcmp::Datagrama, ModoIcmp::Bruto, ModoIcmp::Ajudante,
                                           ModoIcmp::Tcp),
                         [](const auto& info) { return NomeDoModo(info.param); });

// Each ICMP mode learns the path through the operator's two routers, and what is left of it when
// the operator breaks at its first router or further in.
class LabTrilha : public LabSondas, public ::testing::WithParamInterface<ModoIcmp> {};

TEST_P(LabTrilha, AprendeOCaminhoAteAOperadora) {
  const ModoIcmp modo = GetParam();
  if (modo == ModoIcmp::Datagrama) {
    ASSERT_EQ(lab_->Sysctl(lab_->Casa(), "net/ipv4/ping_group_range", "0 2147483647"),
              std::nullopt);
  }
  auto tracar = [&] { return lab_->NaCasa([&] { return tracaCaminhoModo(modo, kAlvo1); }); };
  std::vector<Salto> c = tracar();
  // Each hop holds its distance, its address and whether it is the destination.
  // primeiroDaOperadora then skips the home's gateway at hop 1 and picks hop 2.
  EXPECT_EQ(c, (std::vector<Salto>{{1, kGateway, false},
                                   {2, kOperadora1, false},
                                   {3, kOperadora2, false},
                                   {4, kAlvo1, true}}));
  EXPECT_EQ(primeiroDaOperadora(kGateway, c), kOperadora1);

  // Deeper in the operator: its first router still answers, and is still the one picked.
  Faz(Falha::DentroDaOperadora);
  c = tracar();
  // How the list continues past the break is left open; just the first two hops have to be there.
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[1].endereco, kOperadora1);
  EXPECT_EQ(primeiroDaOperadora(kGateway, c), kOperadora1);
  Desfaz(Falha::DentroDaOperadora);

  // The line down: nothing beyond the router answers.
  Faz(Falha::LinhaOperadora);
  c = tracar();
  // The router at hop 1 is the one entry relied on here. With no address known beyond it,
  // primeiroDaOperadora gives an empty string.
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c[0].endereco, kGateway);
  EXPECT_EQ(primeiroDaOperadora(kGateway, c), "");
  Desfaz(Falha::LinhaOperadora);
}

INSTANTIATE_TEST_SUITE_P(TresModos, LabTrilha,
                         ::testing::Values(ModoIcmp::Datagrama, ModoIcmp::Bruto,
                                           ModoIcmp::Ajudante),
                         [](const auto& info) { return NomeDoModo(info.param); });

TEST_F(LabSondas, SemIcmpNaoHaCaminho) {
  EXPECT_EQ(lab_->NaCasa([] { return tracaCaminhoModo(ModoIcmp::Tcp, kAlvo1); }),
            std::vector<Salto>{});
}

// Takes the permissions away one by one and checks the fallback order: datagram socket, raw
// socket, helper program, TCP handshake.
TEST_F(LabSondas, EscolhaAutomaticaSegueAsPermissoes) {
  const std::string casa = lab_->Casa();
  ASSERT_EQ(lab_->Sysctl(casa, "net/ipv4/ping_group_range", "0 2147483647"), std::nullopt);
  EXPECT_EQ(lab_->NaCasa(modoIcmpDisponivel), ModoIcmp::Datagrama);

  // A range whose start is above its end contains no group, so datagram ping sockets are refused
  // and the raw socket is next in line.
  ASSERT_EQ(lab_->Sysctl(casa, "net/ipv4/ping_group_range", "1 0"), std::nullopt);
  EXPECT_EQ(lab_->NaCasa(modoIcmpDisponivel), ModoIcmp::Bruto);
  EXPECT_EQ(lab_->NaCasa([] { return pingUmModo(ModoIcmp::Datagrama, kGateway, kLimite); }), -1)
      << "sem ping_group_range não há socket de ping";

  // The starting values are ones the checks below do not accept, so if the capability cannot be
  // dropped the test fails on them instead of passing by accident.
  struct Visto {
    ModoIcmp modo = ModoIcmp::Automatico;
    std::vector<int> pings;
    int um = -9;
  };
  // The capability is dropped inside the lambda because the change affects just the thread that
  // makes it, and the pings have to run on that same thread.
  auto semRedeBruta = [&] {
    return lab_->NaCasa([] {
      Visto v;
      if (!soltaRedeBruta()) return v;
      v.modo = modoIcmpDisponivel();
      v.pings = pingarModo(ModoIcmp::Automatico, {kGateway, kAlvo1, ""}, kLimite);
      v.um = pingUmModo(ModoIcmp::Automatico, kAlvo3, kLimite);
      return v;
    });
  };
  Visto v = semRedeBruta();
  EXPECT_EQ(v.modo, ModoIcmp::Ajudante);
  ASSERT_EQ(v.pings.size(), 3u);
  EXPECT_GE(v.pings[0], 0);
  EXPECT_GE(v.pings[1], 0);
  EXPECT_EQ(v.pings[2], -2);
  EXPECT_GE(v.um, 0);

  // No helper either: the TCP handshake stands in, and nothing reads as lost.
  defineAjudantePing("/nao/existe/tarvex-ping");
  v = semRedeBruta();
  EXPECT_EQ(v.modo, ModoIcmp::Tcp);
  ASSERT_EQ(v.pings.size(), 3u);
  EXPECT_GE(v.pings[0], 0);
  EXPECT_GE(v.pings[1], 0);
  EXPECT_EQ(v.pings[2], -2);
  EXPECT_GE(v.um, 0);
}

// The helper reads a limit in milliseconds and then one address per line, and prints one result
// per address in the same order. A bad address costs just its own line, a -1, while a bad limit or
// too long a list ends the run with status 3. The mapped form is refused here, although pingarModo
// accepts it in helper mode too.
TEST_F(LabSondas, AjudanteSoAceitaEnderecosIPv4) {
  struct Caso {
    std::string entrada;
    int status;
    std::string saida;  // '+' stands for a reply's time
  };
  // One valid limit followed by 17 valid addresses, so the length of the list is the one reason
  // left to refuse it.
  std::string dezessete = "300\n";
  for (int i = 0; i < 17; ++i)
    dezessete += "10.200.1.1\n";
  const std::vector<Caso> casos = {
      {"500\n10.200.1.1\nroteador\n::ffff:10.200.3.1\n10.200.3.250\n1.2.3.4; reboot\n", 0,
       "+\n-1\n-1\n-1\n-1\n"},
      {"0\n10.200.1.1\n", 3, ""},
      {"20000\n10.200.1.1\n", 3, ""},
      {"rapido\n10.200.1.1\n", 3, ""},
      {dezessete, 3, ""},
  };
  const std::string ajudante = AjudanteConstruido();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.entrada.substr(0, 40));
    Processo p = lab_->NaCasa([&] {
      OpcoesProcesso o;
      o.entrada = c.entrada;
      return executaComLimite({ajudante}, 5s, o);
    });
    ASSERT_TRUE(p.iniciou);
    EXPECT_EQ(p.status, c.status);
    if (c.status != 0) continue;
    std::string saida = p.saida;
    size_t fim = saida.find('\n');
    ASSERT_NE(fim, std::string::npos);
    EXPECT_GE(std::stoi(saida.substr(0, fim)), 0);
    // The reply time varies from run to run, so the first line is checked as a number and then
    // replaced: "0\n-1\n-1\n-1\n-1\n" is compared as "+\n-1\n-1\n-1\n-1\n".
    EXPECT_EQ("+" + saida.substr(fim), c.saida);
  }
}

TEST_F(LabSondas, DnsRespondeQuandoUmServidorResponde) {
  struct Caso {
    const char* nome;
    ModoDns modo;
    std::optional<Falha> falha;
    bool funciona;
  };
  // An answer that the name does not exist still proves a server is reachable, so it counts as
  // working; a refusal does not. One answered name is enough even when the other gets silence.
  const std::vector<Caso> casos = {
      {"os dois nomes existem", ModoDns::Normal, std::nullopt, true},
      {"nenhum nome existe: ainda assim um servidor respondeu", ModoDns::NadaExiste, std::nullopt,
       true},
      {"um responde, o outro nunca", ModoDns::SoNipIo, std::nullopt, true},
      {"o servidor recusa", ModoDns::Recusa, std::nullopt, false},
      {"o servidor parado", ModoDns::Normal, Falha::DnsParado, false},
      {"as consultas se perdem", ModoDns::Normal, Falha::DnsBloqueado, false},
      {"a internet caiu", ModoDns::Normal, Falha::EnlaceRoteadorInternet, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The server's mode carries over from one case to the next, so each case sets its own before
    // adding a fault.
    ASSERT_EQ(lab_->Dns(c.modo), std::nullopt);
    if (c.falha) Faz(*c.falha);
    EXPECT_EQ(lab_->NaCasa(dnsResponde), c.funciona);
    if (c.falha) Desfaz(*c.falha);
  }
  ASSERT_EQ(lab_->Dns(ModoDns::Normal), std::nullopt);
  EXPECT_TRUE(lab_->NaCasa(dnsResponde));
}

// Without Wi-Fi the probe gives an empty name and an empty signal.
TEST_F(LabSondas, NomeRedeSemWifiDaVazio) {
  auto r = lab_->NaCasa(nomeRede);
  EXPECT_EQ(r, (std::pair<std::string, std::string>{"", ""}));
}

}  // namespace
}  // namespace tarvex::lab
