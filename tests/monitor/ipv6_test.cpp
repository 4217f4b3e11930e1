// IPv6 texts, the IPv6 addresses' setting, the split of a ping list and the IPv6 state.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "monitor/estado_ipv6.h"
#include "monitor/ip6.h"
#include "records/textos.h"

namespace tarvex {
namespace {

using std::chrono::milliseconds;

// Each text is read and, if accepted, written back, so one row checks both the parser and the
// canonical form.
TEST(Ip6, TextosLidosEEscritosNaFormaCanonica) {
  struct Caso {
    const char* texto;
    const char* canonico;  // null: does not read
  };
  const Caso casos[] = {
      {"2001:4860:4860::8888", "2001:4860:4860::8888"},
      {"2001:4860:4860:0:0:0:0:8888", "2001:4860:4860::8888"},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"::", "::"},
      {"::1", "::1"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"fe80::1%12", "fe80::1%12"},
      {"64:ff9b::10.200.3.1", "64:ff9b::ac8:301"},
      {"::ffff:1.1.1.1", nullptr},  // IPv4's
      {"::FFFF:0:0", nullptr},
      {"1.1.1.1", nullptr},
      {"2001:db8::1::2", nullptr},
      {"2001:db8:::2", nullptr},
      {":1::2", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"12345::1", nullptr},
      {"fe80::1%", nullptr},
      {"fe80::1%eth0;rm", nullptr},
      {"fe80::1%a/b", nullptr},
      {"g::1", nullptr},
      {"dns.google", nullptr},
      {"", nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    auto ip = ip6DoTexto(c.texto);
    // A mismatch must end the test here: past this line a value implies a non-null canonico, so
    // the comparison below never builds a string from null.
    ASSERT_EQ(ip.has_value(), c.canonico != nullptr);
    if (ip) {
      EXPECT_EQ(ip6Txt(*ip), c.canonico);
    }
  }
  EXPECT_TRUE(ip6LinkLocal(*ip6DoTexto("fe80::1")));
  // Link-local is fe80::/10, so the second group of bits matters: febf is the last first group
  // inside the range and fec0 the first one outside.
  EXPECT_TRUE(ip6LinkLocal(*ip6DoTexto("febf::1")));
  EXPECT_FALSE(ip6LinkLocal(*ip6DoTexto("fec0::1")));
  EXPECT_FALSE(enderecoIpv6("::ffff:1.1.1.1"));
  EXPECT_TRUE(enderecoIpv6("fd00:3::1"));
}

TEST(Ip6, AlvosDoAmbienteSoComDoisEnderecosIpv6) {
  const std::vector<std::string> padrao = {"2001:4860:4860::8888", "2606:4700:4700::1111"};
  EXPECT_EQ(alvos6DoTexto(nullptr), padrao);
  // Spaces around each item are dropped and the addresses come back canonical: in FD00:3:0::2 the
  // lone zero joins the run beside it.
  EXPECT_EQ(alvos6DoTexto(" fd00:3::1 , FD00:3:0::2"),
            (std::vector<std::string>{"fd00:3::1", "fd00:3::2"}));
  // Nothing is salvaged from a bad list. One valid address, a third one, an IPv4 or zoned one, or
  // an empty item at either end brings back the whole default pair.
  for (const char* ruim : {"", "fd00:3::1", "fd00:3::1,fd00:3::2,fd00:3::3", "fd00:3::1,10.0.0.1",
                           "fe80::1%eth0,fd00:3::2", "fd00:3::1,", ",fd00:3::2"}) {
    EXPECT_EQ(alvos6DoTexto(ruim), padrao) << ruim;
  }
}

// One list with both families: each side gets its own in order, both at once, and the results
// come back in their places.
TEST(Ip6, ListaDividaPorFamiliaEmParalelo) {
  std::atomic<int> dentro{0}, juntos{0};
  // The second side to enter finds dentro at 2 and sets juntos, which releases the first. The wait
  // is bounded to 200 short sleeps, so sides run one after the other fail the check instead of
  // hanging: each would see dentro at 1.
  auto espera = [&] {
    if (++dentro == 2) juntos = 1;
    for (int i = 0; i < 200 && !juntos; ++i)
      std::this_thread::sleep_for(milliseconds(1));
    --dentro;
  };
  std::vector<std::string> visto4, visto6;
  auto p4 = [&](const std::vector<std::string>& e, milliseconds) {
    espera();
    // Each fake writes only its own list, as both run at once without a lock; the test reads them
    // after pingarPorFamilia has returned.
    visto4 = e;
    std::vector<int> r;
    for (const auto& a : e)
      r.push_back(a.empty() || a == "sem-gateway" ? -2 : 4);
    return r;
  };
  auto p6 = [&](const std::vector<std::string>& e, milliseconds) {
    espera();
    visto6 = e;
    return std::vector<int>(e.size(), 6);
  };
  // The two sides get different shapes. IPv6's list is compact, here positions 0 and 4, while
  // IPv4's keeps all six places with an empty text where an IPv6 address stood. The mapped address
  // and the plain name x stay with IPv4.
  auto r = pingarPorFamilia({"fe80::1%eth0", "", "10.0.0.1", "::ffff:1.1.1.1", "fd00::1", "x"},
                            milliseconds(5), p4, p6);
  EXPECT_EQ(r, (std::vector<int>{6, -2, 4, 4, 6, 4}));
  EXPECT_EQ(visto6, (std::vector<std::string>{"fe80::1%eth0", "fd00::1"}));
  EXPECT_EQ(visto4, (std::vector<std::string>{"", "", "10.0.0.1", "::ffff:1.1.1.1", "", "x"}));
  EXPECT_EQ(juntos, 1) << "the two families were not pinged at once";

  // IPv4 alone goes to its side untouched, and IPv6 alone asks IPv4's nothing.
  visto4.clear();
  visto6.clear();
  EXPECT_EQ(pingarPorFamilia({"10.0.0.1", "sem-gateway"}, milliseconds(5), p4, p6),
            (std::vector<int>{4, -2}));
  EXPECT_TRUE(visto6.empty());
  visto4.clear();
  // With juntos already set, a side called alone passes espera without waiting for a partner.
  juntos = 1;
  // The -2 for the empty text must come from pingarPorFamilia itself, since IPv4's fake is not
  // called.
  EXPECT_EQ(pingarPorFamilia({"", "fd00::1"}, milliseconds(5), p4, p6), (std::vector<int>{-2, 6}));
  EXPECT_TRUE(visto4.empty());
}

std::optional<Ip6> gw6De(const std::string& tabela) {
  return escolheGateway6(padroesDeIpv6Route(tabela));
}

TEST(Ip6, GatewayDaTabelaDoLinux) {
  // Recorded from /proc/net/ipv6_route: a ULA prefix, a rejecting default of lo, a default
  // through a link-local router, and another one of smaller metric.
  const std::string prefixo =
      "fd000001000000000000000000000000 40 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000100 00000001 00000000 00000001     c0\n";
  const std::string rejeita =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "00000000000000000000000000000000 00000000 00000001 00000000 00200200       lo\n";
  const std::string linkLocal =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fe800000000000000000000000000001 00000400 00000001 00000000 00000003     c0\n";
  const std::string menorMetrica =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
      "fd000001000000000000000000000009 00000200 00000001 00000000 00000003     c1\n";
  // The metric is hexadecimal: 200 is 512 and beats 400, which is 1024, although its line comes
  // last.
  auto gw = gw6De(prefixo + rejeita + linkLocal + menorMetrica);
  ASSERT_TRUE(gw);
  EXPECT_EQ(ip6Txt(*gw), "fd00:1::9");
  gw = gw6De(prefixo + rejeita + linkLocal);
  ASSERT_TRUE(gw);
  // A link-local router is reachable only through its interface, so the device name is added as
  // the zone; the fd00:1::9 gateway above carries none.
  EXPECT_EQ(ip6Txt(*gw), "fe80::1%c0");
  EXPECT_FALSE(gw6De(prefixo + rejeita));
  EXPECT_FALSE(gw6De("lixo\n\n00 00 00"));

  // A gateway found is returned as text; without one, the flag alone chooses between the
  // sem-gateway mark and an empty text.
  EXPECT_EQ(decideGateway6(ip6DoTexto("fe80::1%c0"), true), "fe80::1%c0");
  EXPECT_EQ(decideGateway6(std::nullopt, true), "sem-gateway");
  EXPECT_EQ(decideGateway6(std::nullopt, false), "");
}

// The IPv6 state, cycle by cycle: what each cycle saw, the state after it and what it tells.
TEST(EstadoIpv6, TabelaDeEstados) {
  struct Passo {
    const char* nome;
    VistoIpv6 visto;  // route, IPv4 answers, IPv6 answers
    SituacaoIpv6 depois;
    const char* evento;  // "", "caiu" or "voltou <seconds> <reason>"
  };
  constexpr VistoIpv6 bom{true, true, true}, mudo{true, true, false}, tudoMudo{true, false, false},
      semRota{false, true, false}, so6{true, false, true};
  using S = SituacaoIpv6;
  // The rows share one EstadoIpv6 and are a second apart, so order matters and a row's index is
  // its time. The cycle at 4 with everything silent breaks the first run; the next covers 5, 6 and
  // 7, and the fall is dated 5. The reply at 10 then gives 5 seconds down.
  const Passo passos[] = {
      {"no IPv6 yet", semRota, S::SemIpv6, ""},
      {"IPv6 answers", bom, S::Funciona, ""},
      {"one silent cycle", mudo, S::Funciona, ""},
      {"two", mudo, S::Funciona, ""},
      {"the whole internet down: says nothing of IPv6 alone", tudoMudo, S::Funciona, ""},
      {"the run starts again: one", mudo, S::Funciona, ""},
      {"two", mudo, S::Funciona, ""},
      {"three: it falls at the run's first cycle", mudo, S::Caiu, "caiu 5"},
      {"still silent", mudo, S::Caiu, ""},
      {"the whole internet down meanwhile", tudoMudo, S::Caiu, ""},
      {"an IPv6 reply ends it", so6, S::Funciona, "voltou 5 "},
      {"silent again", mudo, S::Funciona, ""},
      {"silent", mudo, S::Funciona, ""},
      {"falls", mudo, S::Caiu, "caiu 11"},
      {"the IPv6 route goes", semRota, S::SemIpv6, "voltou 3 sem rota IPv6"},
      {"and no fall without it", semRota, S::SemIpv6, ""},
  };
  EstadoIpv6 e;
  const Instante zero = *LeStamp("2024-03-05 10:00:00");
  int segundo = 0;
  for (const Passo& p : passos) {
    SCOPED_TRACE(p.nome);
    const Instante agora = zero.Mais(std::chrono::seconds(segundo++));
    auto ev = e.Ciclo(agora, p.visto);
    EXPECT_EQ(e.Situacao(), p.depois);
    std::string texto;
    // A fall is dated back to the first silent cycle of its run, and Desde must agree; a return is
    // dated at the current cycle.
    if (ev && ev->caiu) {
      texto = "caiu " + std::to_string(ev->quando.Menos(zero) / std::chrono::seconds(1));
      EXPECT_TRUE(e.Desde().Igual(ev->quando));
    } else if (ev) {
      EXPECT_TRUE(ev->quando.Igual(agora));
      texto = "voltou " + std::to_string(ev->segundos) + " " + ev->motivo;
    }
    // A cycle without an event leaves texto empty, so a row with "" also proves that nothing was
    // told.
    EXPECT_EQ(texto, p.evento);
  }
}

TEST(EstadoIpv6, EncerrarSoDizAlgoDuranteAQueda) {
  EstadoIpv6 e;
  const Instante t = *LeStamp("2024-03-05 10:00:00");
  EXPECT_FALSE(e.Encerra(t, "programa fechado durante a queda"));
  // A fresh state falls too: the silent run counts even though no IPv6 reply came before it.
  for (int i = 0; i < EstadoIpv6::kCiclosParaCair; ++i)
    e.Ciclo(t.Mais(std::chrono::seconds(i)), {true, true, false});
  ASSERT_EQ(e.Situacao(), SituacaoIpv6::Caiu);
  auto ev = e.Encerra(t.Mais(std::chrono::seconds(10)), "computador entrou em suspensão");
  ASSERT_TRUE(ev);
  EXPECT_FALSE(ev->caiu);
  // The length runs from the first silent cycle, at t, and not from the later cycle that confirmed
  // the fall.
  EXPECT_EQ(ev->segundos, 10);
  EXPECT_EQ(ev->motivo, "computador entrou em suspensão");
  EXPECT_EQ(e.Situacao(), SituacaoIpv6::SemIpv6);
}

}  // namespace
}  // namespace tarvex
