/*
 * Checks how the first hop that belongs to the operator is found, remembered and used to place an
 * outage. Replies from a raw socket, from the ICMP API or from the helper's text become Salto
 * entries, and primeiroDaOperadora picks from such a path the hop past the home. Trilha keeps that
 * hop between cycles: Antes hands it out or marks a learning as pending, Aprende runs the trace,
 * and Depois reports whether the hop answered. The last part counts the hop's answers during an
 * outage and reads the verdict back from the note that fechamento writes.
 */
#include "monitor/trilha.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "monitor/causas.h"
#include "monitor/resposta_icmp.h"
#include "monitor/sondas.h"
#include "records/textos.h"

namespace tarvex {
namespace {

using std::chrono::seconds;

// Builds a path whose TTLs follow the order of the list; an empty text is a hop that stayed
// silent, and no entry is marked as the destination.
std::vector<Salto> caminho(std::initializer_list<const char*> enderecos) {
  std::vector<Salto> c;
  for (const char* e : enderecos)
    c.push_back(Salto{static_cast<int>(c.size()) + 1, e, false});
  // The TTL is the size before the push plus one, so the first address gets 1 and the third gets
  // 3.
  return c;
}

// The result is dereferenced unchecked, so pass only text that is a valid IPv4 address.
uint32_t ip(const char* t) {
  return *ipParaUint32(t);
}

TEST(Trilha, DonoDoEndereco) {
  struct Caso {
    const char* ip;
    bool casa;
  } casos[] = {
      {"10.0.0.1", true},         {"172.15.255.255", false}, {"172.16.0.1", true},
      {"172.31.255.255", true},   {"172.32.0.1", false},     {"192.168.100.1", true},
      {"192.169.0.1", false},     {"169.254.3.4", true},     {"100.63.255.255", false},
      {"100.64.0.1", false},  // CGNAT: the operator's shared space, not the home's
      {"100.127.255.254", false}, {"200.160.2.3", false},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(enderecoDaCasa(ip(c.ip)), c.casa) << c.ip;
  // These can never be a router on the path: "this network", loopback, multicast, reserved and
  // broadcast. A shared-space address, by contrast, is a valid hop.
  for (const char* fora : {"0.1.2.3", "127.0.0.1", "224.0.0.1", "240.0.0.1", "255.255.255.255"})
    EXPECT_FALSE(enderecoDeSalto(ip(fora))) << fora;
  EXPECT_TRUE(enderecoDeSalto(ip("100.64.0.1")));
}

TEST(Trilha, PrimeiroSaltoDaOperadora) {
  struct Caso {
    const char* nome;
    std::vector<Salto> caminho;
    const char* esperado;
  };
  std::vector<Salto> ateODestino = caminho({"192.168.0.1", "8.8.8.8"});
  ateODestino.back().destino = true;
  const Caso casos[] = {
      {"public hop after the router", caminho({"192.168.0.1", "200.160.2.3", "8.8.4.4"}),
       "200.160.2.3"},
      {"CGNAT hop is the operator's", caminho({"192.168.0.1", "100.64.0.1", "200.160.2.3"}),
       "100.64.0.1"},
      {"double NAT: the second home router is passed",
       caminho({"192.168.0.1", "192.168.1.1", "100.72.0.1"}), "100.72.0.1"},
      {"a silent hop is passed over", caminho({"192.168.0.1", "", "200.160.2.3"}), "200.160.2.3"},
      {"the router not at TTL 1", caminho({"", "192.168.0.1", "201.1.1.1"}), "201.1.1.1"},
      {"destination before any operator hop", ateODestino, ""},
      {"only the home", caminho({"192.168.0.1", "10.0.0.1", ""}), ""},
      {"a hop that no router has stops the reading",
       caminho({"192.168.0.1", "127.0.0.1", "201.1.1.1"}), ""},
      {"nothing answered", caminho({"", "", ""}), ""},
      {"no path", {}, ""},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(primeiroDaOperadora("192.168.0.1", c.caminho), c.esperado) << c.nome;
}

// A raw socket's packet: an IPv4 header from `origem`, then the ICMP bytes.
std::vector<uint8_t> pacote(const char* origem, std::vector<uint8_t> icmp, uint8_t protocolo = 1) {
  // 0x45 is IPv4 with a header of 5 words, 20 bytes: these 12, then 4 of source and 4 of
  // destination. The total length and checksum stay zero, so a parser that checked either would
  // refuse every packet built here.
  std::vector<uint8_t> p = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, protocolo, 0, 0};
  const uint32_t o = ip(origem);
  // The low byte goes out first, the order in which a little-endian uint32_t lies in memory.
  for (int i = 0; i < 4; ++i)
    p.push_back(static_cast<uint8_t>(o >> (8 * i)));
  p.insert(p.end(), {10, 0, 0, 2});
  p.insert(p.end(), icmp.begin(), icmp.end());
  return p;
}
// An error of that type quoting our echo request (id 0x1234, seq 0x0102).
std::vector<uint8_t> erroComPedido(uint8_t tipo, uint8_t tipoCitado = 8) {
  // The quote is the smallest useful one: 20 bytes of IP header and the 8 of the echo header,
  // where bytes 4-5 hold the id and 6-7 the sequence, high byte first.
  std::vector<uint8_t> citado = pacote("10.0.0.2", {tipoCitado, 0, 0, 0, 0x12, 0x34, 0x01, 0x02});
  std::vector<uint8_t> icmp = {tipo, 0, 0, 0, 0, 0, 0, 0};
  icmp.insert(icmp.end(), citado.begin(), citado.end());
  return icmp;
}

TEST(Trilha, RespostasDoSocketBruto) {
  auto eco = pacote("8.8.8.8", {0, 0, 0, 0, 0x12, 0x34, 0x01, 0x02, 't'});
  auto r = leRespostaIcmp(eco.data(), eco.size());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tipo, kIcmpEco);
  EXPECT_EQ(r->origem, ip("8.8.8.8"));
  EXPECT_EQ(r->id, 0x1234);
  EXPECT_EQ(r->seq, 0x0102);

  for (uint8_t tipo : {kIcmpTempoEsgotado, kIcmpInalcancavel}) {
    auto p = pacote("100.64.0.1", erroComPedido(tipo));
    r = leRespostaIcmp(p.data(), p.size());
    ASSERT_TRUE(r) << int(tipo);
    EXPECT_EQ(r->tipo, tipo);
    EXPECT_EQ(r->origem, ip("100.64.0.1"));
    EXPECT_EQ(r->id, 0x1234);
    EXPECT_EQ(r->seq, 0x0102);
  }

  // The whole packet has 20 + 8 + 28 = 56 bytes, so a header that claims 60 would put the ICMP
  // part past the end of the buffer.
  std::vector<uint8_t> ihlGrande = pacote("1.2.3.4", erroComPedido(11));
  ihlGrande[0] = 0x4F;  // 60 bytes of header, longer than what is left after it
  // The first entry has no bytes at all, so the size has to be checked before even the first byte
  // is read.
  const std::vector<std::vector<uint8_t>> recusados = {
      {},
      pacote("1.2.3.4", {0, 0, 0}),                                 // short ICMP header
      pacote("1.2.3.4", erroComPedido(11), 17),                     // not ICMP
      pacote("1.2.3.4", erroComPedido(11, 0)),                      // quotes a reply, not a request
      pacote("1.2.3.4", erroComPedido(5)),                          // a redirect
      pacote("1.2.3.4", {11, 0, 0, 0, 0, 0, 0, 0, 0x45, 0, 0, 0}),  // quote cut short
      ihlGrande,
  };
  for (size_t i = 0; i < recusados.size(); ++i)
    EXPECT_FALSE(leRespostaIcmp(recusados[i].data(), recusados[i].size())) << i;
}

// What the ICMP API answered to probes of the TTL option, as recorded replies.
TEST(Trilha, RespostasDaApiIcmp) {
  const uint32_t destino = ip("8.8.8.8");
  struct Caso {
    uint32_t estado;
    const char* de;
    bool salto, fim;
  } casos[] = {
      {kEstadoTtlExpirado, "100.64.0.1", true, false},
      {kEstadoSucesso, "8.8.8.8", true, true},
      {kEstadoHostInalcancavel, "8.8.8.8", true, true},      // from the host itself
      {kEstadoHostInalcancavel, "100.64.0.1", true, false},  // a router with no way further
      {kEstadoRedeInalcancavel, "100.64.0.1", true, false},
      {kEstadoTtlExpirado, "0.0.0.0", false, false},
      {11010, "0.0.0.0", false, false},  // IP_REQ_TIMED_OUT
  };
  for (const Caso& c : casos) {
    auto s = saltoDaResposta(3, c.estado, ip(c.de), destino);
    ASSERT_EQ(s.has_value(), c.salto) << c.estado << " " << c.de;
    if (!s) continue;
    EXPECT_EQ(*s, (Salto{3, c.de, c.fim}));
  }
}

// The helper prints one line per TTL: an address, "-" for silence, and " fim" after the
// destination. Reading stops at the destination, so the first text has five lines but gives four
// hops.
TEST(Trilha, SaidaDoAjudante) {
  EXPECT_EQ(leSaidaTrilha("10.200.1.1\n-\n100.64.1.2\n10.200.3.1 fim\n-\n"),
            (std::vector<Salto>{{1, "10.200.1.1", false},
                                {2, "", false},
                                {3, "100.64.1.2", false},
                                {4, "10.200.3.1", true}}));
  // What does not read ends the reading; never more than the bound.
  EXPECT_EQ(leSaidaTrilha("10.0.0.1\nnome.exemplo\n1.2.3.4\n"),
            (std::vector<Salto>{{1, "10.0.0.1", false}}));
  EXPECT_EQ(leSaidaTrilha("::ffff:1.2.3.4\n"), std::vector<Salto>{});
  std::string muitos;
  for (int i = 0; i < 20; ++i)
    muitos += "-\n";
  EXPECT_EQ(leSaidaTrilha(muitos).size(), static_cast<size_t>(kMaxSaltos));
  EXPECT_EQ(leSaidaTrilha(""), std::vector<Salto>{});
}

// The majority decides and a tie goes to the access line: 7 answers to 2 silences is the
// operator's network, 3 to 3 is LinhaAcesso. With no counts at all nothing is concluded.
TEST(Trilha, TrechoDaQuedaPeloSalto) {
  struct Caso {
    int respondeu, calou;
    TrechoOperadora trecho;
  } casos[] = {
      {0, 0, TrechoOperadora::Desconhecido}, {12, 0, TrechoOperadora::RedeOperadora},
      {0, 9, TrechoOperadora::LinhaAcesso},  {7, 2, TrechoOperadora::RedeOperadora},
      {2, 7, TrechoOperadora::LinhaAcesso},  {3, 3, TrechoOperadora::LinhaAcesso},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(trechoDoSalto(c.respondeu, c.calou), c.trecho) << c.respondeu << "/" << c.calou;
}

// The verdict read back from the stored outage, through the notes it was written into.
TEST(Trilha, VereditoNaObservacaoDaQueda) {
  aberta base;
  base.inicio = Instante::DeUnixSeg(1'700'000'000);
  base.causas = {kOperadora};
  base.rede = "Casa";
  struct Caso {
    const char* nome;
    std::string salto;
    // In these results -1 is a test without an answer, -2 a hop that was not tested, and other
    // values are answers.
    std::vector<std::pair<int, int>> testes;  // (internet, hop) per test
    TrechoOperadora trecho;
  } casos[] = {
      {"hop answering throughout",
       "100.64.0.1",
       {{-1, 4}, {-1, 5}, {12, -1}},
       TrechoOperadora::RedeOperadora},
      {"hop silent with the internet",
       "100.64.0.1",
       {{-1, -1}, {-1, -1}, {-1, 3}},
       TrechoOperadora::LinhaAcesso},
      {"hop not tested", "100.64.0.1", {{-1, -2}}, TrechoOperadora::Desconhecido},
      {"no hop known", "", {{-1, 4}}, TrechoOperadora::Desconhecido},
  };
  for (const Caso& c : casos) {
    aberta o = base;
    o.salto = c.salto;
    for (auto [net, salto] : c.testes)
      contaSalto(o, c.salto, net, salto);
    // In the "hop not tested" row this answer, if counted, would give 1 to 0 and turn Desconhecido
    // into RedeOperadora.
    contaSalto(o, "100.64.9.9", -1, 4);  // another hop's result counts for nothing
    Queda q = fechamento(o, o.inicio.Mais(seconds(125)), MotivoFecho::Volta, "Casa", false);
    EXPECT_EQ(trechoDaQueda(q), c.trecho) << c.nome << ": " << q.Obs;
    const std::string clausula = textoTrecho(c.trecho, c.salto);
    if (clausula.empty()) {
      // Without a verdict the note must end right after the cause, with no colon left hanging.
      EXPECT_TRUE(q.Obs.ends_with("Problema da operadora.")) << c.nome << ": " << q.Obs;
    } else {
      EXPECT_TRUE(q.Obs.ends_with("Problema da operadora: " + clausula + "."))
          << c.nome << ": " << q.Obs;
    }
  }
  // Under another cause the hop says nothing.
  aberta o = base;
  o.causas = {kWifiRoteador};
  o.salto = "100.64.0.1";
  contaSalto(o, o.salto, -1, -1);
  EXPECT_EQ(fechamento(o, o.inicio.Mais(seconds(5)), MotivoFecho::Volta, "Casa", false)
                .Obs.find("operadora"),
            std::string::npos);
}

// Drives one Trilha with a fake trace and a hand-moved clock. The trace returns `resposta` as it
// stands when Aprende runs, so a test changes the network by assigning it, and `destinos` records
// each trace made.
class Aprendizado : public ::testing::Test {
 protected:
  Instante agora = Instante::Com(1'700'000'000'000'000'000, 5'000'000'000);
  std::vector<Salto> resposta = caminho({"192.168.0.1", "100.64.0.1", "8.8.8.8"});
  std::vector<std::string> destinos;
  Trilha t{[this](const std::string& d) {
    destinos.push_back(d);
    return resposta;
  }};

  std::string ciclo(const std::string& gw = "192.168.0.1", const std::string& rede = "Casa",
                    bool vpn = false) {
    // The clock moves after the call, so the first cycle sees the starting instant and each later
    // one sees exactly one second more.
    std::string s = t.Antes(gw, rede, vpn, "8.8.8.8", agora);
    agora = agora.Mais(seconds(1));
    return s;
  }
};

// Antes never traces by itself: the first cycle returns an empty hop and only marks the learning
// as pending, and the hop appears in the cycle after Aprende. It counts as confirmed only once
// Depois reports an answer.
TEST_F(Aprendizado, AprendeUmaVezPorRedeEEsqueceAoMudar) {
  EXPECT_EQ(ciclo(), "");
  EXPECT_TRUE(t.Pendente());
  t.Aprende();
  EXPECT_EQ(destinos, std::vector<std::string>{"8.8.8.8"});
  EXPECT_EQ(ciclo(), "100.64.0.1");
  EXPECT_FALSE(t.Confirmado());
  t.Depois(4, true);
  EXPECT_TRUE(t.Confirmado());
  for (int i = 0; i < 100; ++i)
    ciclo();
  EXPECT_FALSE(t.Pendente());  // a known hop is not learned again

  // Another network: the old hop is dropped at once and the new one learned.
  resposta = caminho({"10.0.0.1", "200.160.2.3"});
  EXPECT_EQ(ciclo("10.0.0.1", "Trabalho"), "");
  EXPECT_FALSE(t.Confirmado());
  t.Aprende();
  EXPECT_EQ(ciclo("10.0.0.1", "Trabalho"), "200.160.2.3");
}

TEST_F(Aprendizado, NadaPelaVpnNemSemGateway) {
  for (auto [gw, vpn] : {std::pair{"192.168.0.1", true}, {"", false}, {"sem-gateway", true}}) {
    EXPECT_EQ(ciclo(gw, "Casa", vpn), "");
    EXPECT_FALSE(t.Pendente()) << gw;
  }
}

// The minute runs from the instant given to Antes, as Aprende receives no time. With the first try
// at second 0, the loop covers seconds 1 to 59 and the call after it is second 60.
TEST_F(Aprendizado, SemSaltoTentaDeNovoDepoisDeUmMinuto) {
  resposta = caminho({"192.168.0.1", "", ""});
  ciclo();
  t.Aprende();
  for (int i = 1; i < 60; ++i) {
    ciclo();
    ASSERT_FALSE(t.Pendente()) << i;
  }
  ciclo();  // 60 s after the first try
  EXPECT_TRUE(t.Pendente());
}

// Each counting loop stops one silence short of kSilenciosParaEsquecer, so the hop survives the
// second loop only if the answer between them cleared the count; the next silence then drops it.
TEST_F(Aprendizado, SaltoCaladoComAInternetRespondendoEEsquecido) {
  ciclo();
  t.Aprende();
  ciclo();
  // Silent while the internet is down says nothing of the path.
  for (int i = 0; i < 10; ++i)
    t.Depois(-1, false);
  EXPECT_EQ(ciclo(), "100.64.0.1");
  for (int i = 1; i < Trilha::kSilenciosParaEsquecer; ++i)
    t.Depois(-1, true);
  t.Depois(3, true);  // one answer starts the count again
  for (int i = 1; i < Trilha::kSilenciosParaEsquecer; ++i)
    t.Depois(-1, true);
  EXPECT_EQ(ciclo(), "100.64.0.1");
  t.Depois(-1, true);
  EXPECT_EQ(ciclo(), "");
}

TEST_F(Aprendizado, ResultadoAtrasadoDeOutraRedeEDescartado) {
  ciclo();
  // The network changes while the learning is under way.
  Trilha* trilha = &t;
  std::vector<Salto> antigo = resposta;
  // The callback changes the network from inside Aprende, on the same thread, so Aprende cannot
  // hold a non-recursive lock that Antes also takes while the trace runs. The pointer is needed
  // because the lambda is written before `lenta` exists.
  Trilha lenta{[&](const std::string&) {
    trilha->Antes("10.0.0.1", "Trabalho", false, "8.8.8.8", agora);
    return antigo;
  }};
  trilha = &lenta;
  lenta.Antes("192.168.0.1", "Casa", false, "8.8.8.8", agora);
  lenta.Aprende();
  EXPECT_EQ(lenta.Atual(), "");
  EXPECT_TRUE(lenta.Pendente());  // and the new network's learning is asked for
}

}  // namespace
}  // namespace tarvex
