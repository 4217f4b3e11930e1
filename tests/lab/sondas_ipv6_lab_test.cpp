// The IPv6 probes inside the lab's home, in every mode, against the lab's IPv6 faults.
#include <gtest/gtest.h>

#include "apoio/espera.h"
#include "lab/lab.h"
#include "monitor/ip6.h"
#include "monitor/ping6_linux.h"
#include "monitor/processo_linux.h"
#include "monitor/sondas.h"
#include "monitor/sondas_linux.h"

namespace tarvex::lab {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimite = 700ms;

class LabIpv6Casa : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string erro;
    lab_ = Lab::Cria(erro);
    ASSERT_TRUE(lab_) << erro;
    ASSERT_EQ(lab_->LigaIpv6(), std::nullopt);
    defineAjudantePing(AjudanteConstruido());
  }
  std::vector<int> pingar(ModoIcmp modo, const std::vector<std::string>& lista) {
    return lab_->NaCasa([&] { return pingarModo6(modo, lista, kLimite); });
  }
  std::unique_ptr<Lab> lab_;
};

class LabIpv6 : public LabIpv6Casa, public ::testing::WithParamInterface<ModoIcmp> {};

TEST_P(LabIpv6, PingaRoteadorEInternetPorIpv6) {
  const ModoIcmp modo = GetParam();
  if (modo == ModoIcmp::Datagrama) {
    // The IPv4 setting governs the IPv6 ping sockets too.
    ASSERT_EQ(lab_->Sysctl(lab_->Casa(), "net/ipv4/ping_group_range", "0 2147483647"),
              std::nullopt);
  }
  std::vector<int> r;
  // The router's neighbour entry is learnt with the first pings.
  EXPECT_TRUE(teste::Ate(
      [&] {
        r = pingar(modo, {kGateway6, kAlvo6a, kAlvo6b, "", "sem-gateway", "fd00:3::99", "fe80::1",
                          "fe80::1%nenhuma", "10.200.3.1"});
        return r[0] >= 0 && r[1] >= 0 && r[2] >= 0;
      },
      5s))
      << r[0] << " " << r[1] << " " << r[2];
  EXPECT_EQ(r[3], -2);
  EXPECT_EQ(r[4], -2);
  EXPECT_EQ(r[5], -1) << "um endereço onde não há ninguém";
  EXPECT_EQ(r[6], -1) << "link-local sem interface";
  EXPECT_EQ(r[7], -1) << "interface que não existe";
  EXPECT_EQ(r[8], -1) << "IPv4 não vai por aqui";

  ASSERT_EQ(lab_->Aplica(Falha::Ipv6Bloqueado), std::nullopt);
  r = pingar(modo, {kGateway6, kAlvo6a, kAlvo6b});
  EXPECT_GE(r[0], 0) << "o roteador responde ao que não repassa";
  EXPECT_EQ(r[1], -1);
  EXPECT_EQ(r[2], -1);
  // IPv4 goes on through the same router.
  EXPECT_GE(lab_->NaCasa([&] { return pingUmModo(modo, kAlvo1, kLimite); }), 0);
  ASSERT_EQ(lab_->Desfaz(Falha::Ipv6Bloqueado), std::nullopt);
  EXPECT_GE(lab_->NaCasa([&] { return pingUmModo6(modo, kAlvo6b, kLimite); }), 0);
}

INSTANTIATE_TEST_SUITE_P(QuatroCaminhos, LabIpv6,
                         ::testing::Values(ModoIcmp::Datagrama, ModoIcmp::Bruto, ModoIcmp::Ajudante,
                                           ModoIcmp::Tcp),
                         [](const auto& info) { return NomeDoModo(info.param); });

// The gateway of the IPv6 default route, one list of both families pinged as one, and on an
// IPv6-only home DNS over IPv6.
TEST_F(LabIpv6Casa, GatewayListaMistaEDnsNumaCasaSoIpv6) {
  EXPECT_EQ(lab_->NaCasa([] { return gatewayPadrao6(); }), kGateway6);
  std::vector<int> r;
  EXPECT_TRUE(teste::Ate(
      [&] {
        r = lab_->NaCasa([] {
          return pingarPadrao({kGateway, kGateway6, kAlvo1, kAlvo6a, "", "2001:db8::1"}, kLimite);
        });
        return r[0] >= 0 && r[1] >= 0 && r[2] >= 0 && r[3] >= 0;
      },
      5s));
  EXPECT_EQ(r[4], -2);
  EXPECT_EQ(r[5], -1) << "no route to documentation addresses";

  // IPv6 alone: the IPv4 gateway goes, names still resolve through the IPv6 DNS server.
  ASSERT_EQ(lab_->Aplica(Falha::SemRotaPadrao), std::nullopt);
  EXPECT_EQ(lab_->NaCasa([] { return gatewayPadrao(); }), "");
  EXPECT_EQ(lab_->NaCasa([] { return gatewayPadrao6(); }), kGateway6);
  EXPECT_TRUE(lab_->NaCasa([] { return dnsResponde(); }));
  ASSERT_EQ(lab_->Aplica(Falha::OperadoraParada), std::nullopt);
  EXPECT_FALSE(lab_->NaCasa([] { return dnsResponde(); }));
  ASSERT_EQ(lab_->Desfaz(Falha::OperadoraParada), std::nullopt);

  // Without the IPv6 default route there is no IPv6 gateway and nothing to ping outside.
  ASSERT_EQ(lab_->Aplica(Falha::SemRotaPadraoIpv6), std::nullopt);
  EXPECT_EQ(lab_->NaCasa([] { return gatewayPadrao6(); }), "");
  EXPECT_EQ(lab_->NaCasa([] { return pingUm(kAlvo6a, kLimite); }), -1);
}

// The helper takes IPv6 lines beside IPv4 ones and answers each in its place.
TEST_F(LabIpv6Casa, AjudanteRespondeIpv6NoLugarDeCada) {
  const std::string ajudante = AjudanteConstruido();
  Processo p;
  std::vector<int> v;
  // The router's neighbour entry is learnt with the first pings.
  EXPECT_TRUE(teste::Ate(
      [&] {
        p = lab_->NaCasa([&] {
          OpcoesProcesso o;
          o.entrada =
              "500\n10.200.3.1\nfd00:3::1\nfe80::1%c0\n::ffff:10.200.3.1\nfd00:3::99\n"
              "fe80::1%nenhuma\nfd00:3::2; reboot\n";
          return executaComLimite({ajudante}, 5s, o);
        });
        v.clear();
        for (size_t i = 0, j; p.status == 0 && i < p.saida.size(); i = j + 1) {
          j = p.saida.find('\n', i);
          v.push_back(std::stoi(p.saida.substr(i, j - i)));
        }
        return v.size() == 7 && v[0] >= 0 && v[1] >= 0 && v[2] >= 0;
      },
      5s))
      << p.saida;
  ASSERT_EQ(v.size(), 7u) << p.saida;
  for (size_t i = 3; i < 7; ++i)
    EXPECT_EQ(v[i], -1) << "linha " << i;
}

}  // namespace
}  // namespace tarvex::lab
