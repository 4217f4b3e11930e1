/*
 * Checks how an outage gets its cause and its Portuguese text, in three stages. First testa turns
 * ping results into a cause, with scripted replies in place of the network; then fechamento closes
 * an open outage, refining that cause and adding notes; last, detalheQueda writes the sentence for
 * a cause. Most cases sit in tables whose name is printed on failure, and the expected texts are
 * compared whole, so a change of wording or punctuation in the monitor must be made here too.
 */
#include "monitor/causas.h"

#include <gtest/gtest.h>

#include <map>

#include "apoio/hora_local.h"
#include "monitor/monitor.h"
#include "records/textos.h"

namespace tarvex {
namespace {

using std::chrono::milliseconds;
using teste::Em;

// A bare monitor: every probe is unset, so nothing here can reach a real one.
struct MonitorDeTeste {
  Monitor m;
  std::map<std::string, int> respostas;  // address -> result; missing ones do not reply
  // One entry for each call to Pingar, at the same index in limites, so a test can check what was
  // asked and with which limit.
  std::vector<Monitor::Enderecos> listas;
  std::vector<milliseconds> limites;

  MonitorDeTeste() {
    // Two usual internet addresses, then one that testa adds to the list only when its fourth
    // argument is true.
    m.alvos = Alvos{{"8.8.8.8", "1.1.1.1"}, "208.67.222.222"};
    // The clock stands still, so a result's time can be compared for equality with a later call to
    // Agora.
    m.Agora = [] { return Instante::Com(1'700'000'000'000'000'000, 5'000'000'000); };
    m.Pingar = [this](const Monitor::Enderecos& lista, milliseconds limite) {
      listas.push_back(lista);
      limites.push_back(limite);
      // Results go back in the order of the list, one for each address, because testa can only
      // tell the router from a device or an internet host by position.
      Monitor::Pings r;
      for (const std::string& a : lista) {
        auto it = respostas.find(a);
        r.push_back(a.empty() || a == "sem-gateway" ? -2 : it != respostas.end() ? it->second : -1);
      }
      return r;
    };
  }
};

// The table fixes the order of blame. A silent repeater comes first, even when the modem is silent
// too; then a silent modem or router; the operator is blamed only when no local device that was
// pinged is silent. With just the modem's address known, a silent router beside a modem that
// replies means the repeater, since the modem is then ruled out.
TEST(Testa, TabelaDeCausas) {
  const std::string gw = "192.168.0.1", modem = "192.168.0.10", rep = "192.168.0.20";
  struct Caso {
    const char* nome;
    // An empty papel means no role was given, and an empty address means that device is unknown
    // and cannot be blamed by its own silence.
    std::string papel, ipModem, ipRep;
    // When false the router is left out of the pings, so its lack of reply is no evidence against
    // it and the cause falls to the operator.
    bool pingavel;
    std::map<std::string, int> respostas;  // without the internet, which is down
    std::string causa;
  } casos[] = {
      {"sem papel, roteador responde", "", "", "", true, {{gw, 3}}, "Operadora"},
      {"sem papel, roteador mudo", "", "", "", true, {}, "Wi-Fi/roteador"},
      {"roteador que não é pingado", "", "", "", false, {}, "Operadora"},
      {"principal, roteador mudo", "principal", "", "", true, {}, "Modem principal"},
      {"principal, roteador responde", "principal", "", "", true, {{gw, 3}}, "Operadora"},
      {"repetidor mudo vence modem mudo", "repetidor", modem, rep, true, {{gw, 3}}, "Repetidor"},
      {"repetidor responde, modem mudo",
       "repetidor",
       modem,
       rep,
       true,
       {{gw, 3}, {rep, 4}},
       "Modem principal"},
      {"repetidor responde, roteador mudo",
       "repetidor",
       modem,
       rep,
       true,
       {{rep, 4}, {modem, 5}},
       "Modem principal"},
      {"repetidor e modem respondem",
       "repetidor",
       modem,
       rep,
       true,
       {{gw, 3}, {rep, 4}, {modem, 5}},
       "Operadora"},
      {"só o modem conhecido, roteador mudo",
       "repetidor",
       modem,
       "",
       true,
       {{modem, 5}},
       "Repetidor"},
      {"só o modem conhecido, modem mudo",
       "repetidor",
       modem,
       "",
       true,
       {{gw, 3}},
       "Modem principal"},
      {"só o modem conhecido, ambos respondem",
       "repetidor",
       modem,
       "",
       true,
       {{gw, 3}, {modem, 5}},
       "Operadora"},
      {"repetidor sem aparelhos, roteador mudo",
       "repetidor",
       "",
       "",
       true,
       {},
       "Modem ou repetidor"},
      {"repetidor sem aparelhos, roteador responde",
       "repetidor",
       "",
       "",
       true,
       {{gw, 3}},
       "Operadora"},
      // Device entries at the gateway's address are left out, so they never count as silent.
      {"aparelhos no endereço do gateway", "repetidor", gw, gw, true, {{gw, 3}}, "Operadora"},
      {"repetidor no endereço do gateway, roteador mudo",
       "repetidor",
       "",
       gw,
       true,
       {},
       "Modem ou repetidor"},
      {"outro papel conta como nenhum", "outro", "", "", true, {}, "Wi-Fi/roteador"},
  };
  for (const Caso& c : casos) {
    // A new monitor for each case, so no replies or recorded lists carry over.
    MonitorDeTeste t;
    t.respostas = c.respostas;
    Teste r = t.m.testa(gw, c.pingavel, milliseconds(800), false, {c.papel, c.ipModem, c.ipRep});
    EXPECT_EQ(r.causa, c.causa) << c.nome;
    // No case scripts a reply for an internet address, so each of them is -1 and so is the best
    // time.
    EXPECT_EQ(r.net, -1) << c.nome;
    // Not pinged gives -2, a scripted router gives its 3 ms, and a silent one gives -1.
    EXPECT_EQ(r.rot, !c.pingavel ? -2 : c.respostas.count(gw) ? 3 : -1) << c.nome;
  }
}

TEST(Testa, ListaDeEnderecosEMelhorTempoDaInternet) {
  MonitorDeTeste t;
  t.respostas = {{"192.168.0.1", 2}, {"8.8.8.8", 30}, {"1.1.1.1", 12}, {"208.67.222.222", 5}};
  // The repeater's address is the gateway's own, so its place in the list must come out empty
  // rather than ping the router twice.
  aparelhos ap{"repetidor", "192.168.0.10", "192.168.0.1"};

  Teste r = t.m.testa("192.168.0.1", true, milliseconds(800), false, ap);
  EXPECT_EQ(r.causa, "");
  EXPECT_EQ(r.rot, 2);
  // The best of 30 and 12 ms. The 5 ms of the third address does not count, as it was not asked
  // for in this call.
  EXPECT_EQ(r.net, 12);
  EXPECT_TRUE(r.t.Igual(t.m.Agora()));

  // Now the router is not pinged and the extra address is, so the best time becomes 5 ms.
  r = t.m.testa("192.168.0.1", false, milliseconds(600), true, ap);
  EXPECT_EQ(r.rot, -2);
  EXPECT_EQ(r.net, 5);

  // Each call to testa makes a single round of pings, with every address in one list.
  ASSERT_EQ(t.listas.size(), 2u);
  EXPECT_EQ(t.listas[0],
            (Monitor::Enderecos{"192.168.0.1", "192.168.0.10", "", "8.8.8.8", "1.1.1.1"}));
  // The router's place is kept empty instead of removed, so the devices and the internet addresses
  // stay at the same positions as in the first list.
  EXPECT_EQ(t.listas[1],
            (Monitor::Enderecos{"", "192.168.0.10", "", "8.8.8.8", "1.1.1.1", "208.67.222.222"}));
  EXPECT_EQ(t.limites, (std::vector<milliseconds>{milliseconds(800), milliseconds(600)}));

  // A reply under a millisecond is a reply.
  t.respostas = {{"1.1.1.1", 0}};
  // The other addresses are silent (-1), so this also checks that 0 is neither taken for a failure
  // nor beaten by -1.
  EXPECT_EQ(t.m.testa("192.168.0.1", true, milliseconds(800), false, {}).net, 0);
}

TEST(Testa, SemGatewayOuSemRota) {
  MonitorDeTeste t;
  // An empty gateway means no network at all: the cause is decided without a ping, and both
  // results are filled in with their "nothing" values.
  Teste r = t.m.testa("", true, milliseconds(800), false, {});
  EXPECT_EQ(r.causa, "Wi-Fi desconectado");
  EXPECT_EQ(r.rot, -2);
  EXPECT_EQ(r.net, -1);
  EXPECT_TRUE(t.listas.empty());  // nothing is pinged

  // Behind a VPN without a usable default route the router entry yields -2 and counts as down.
  r = t.m.testa("sem-gateway", true, milliseconds(800), false, {});
  // Unlike the router left out on purpose, which also yields -2 but is not blamed, this one was
  // meant to be pinged, so -2 is held against it.
  EXPECT_EQ(r.causa, "Wi-Fi/roteador");
  EXPECT_EQ(r.rot, -2);
}

// Builds an open outage. The first of causas is the main cause and the rest end up in the notes;
// the default signal of 80% is strong enough not to change the cause.
aberta queda(std::vector<std::string> causas, std::string rede = "Casa", std::string sinal = "80",
             std::string papel = "") {
  aberta o;
  o.inicio = Em("2024-03-05 10:00:00");
  o.causas = std::move(causas);
  o.rede = std::move(rede);
  o.sinal = std::move(sinal);
  o.ap.Papel = std::move(papel);
  return o;
}

// An outage during which the internet answered outside the VPN.
aberta daVpn(std::vector<std::string> causas) {
  aberta o = queda(std::move(causas));
  // Both flags are needed by these cases: with them the cause becomes the VPN whatever the length,
  // as in the 11 s and 90 s rows, where a plain outage of 3.5 s already keeps its own.
  o.vpn = o.foraDaVpn = true;
  return o;
}

// Rows vary one condition at a time around the limits. A signal of 35% is weak and 40% is not.
// Notes follow the sentence in a fixed order, joined by "; ": other causes, the reason for
// closing, the internet outside the VPN, and the cause it replaced.
TEST(Fechamento, RefinamentosENotas) {
  using enum MotivoFecho;
  // Must be the same moment that queda uses as its start, or the lengths written in the table
  // would be wrong.
  const Instante ini = Em("2024-03-05 10:00:00");
  // Lengths are in milliseconds because the text rounds to the nearest second: 3400 ms reads as 3s
  // and is still a VPN reconnection, while 3500 ms reads as 4s and is not.
  auto depois = [&](int64_t ms) { return ini.Mais(milliseconds(ms)); };
  struct Caso {
    const char* nome;
    aberta o;
    Instante fim;
    MotivoFecho motivo;
    std::string redeAtual;
    bool vpn;
    std::string causa, obs;
  } casos[] = {
      {"VPN: queda curta vira VPN", queda({"Operadora"}), depois(2000), Volta, "Casa", true, "VPN",
       "Queda de 2s enquanto a VPN se reconectava.; parecia: Operadora"},
      {"VPN: 3,4 s ainda é VPN", queda({"Operadora", "Wi-Fi/roteador"}), depois(3400), Volta,
       "Casa", true, "VPN",
       "Queda de 3s enquanto a VPN se reconectava.; também: Wi-Fi/roteador; parecia: Operadora"},
      {"VPN: 3,5 s já não é", queda({"Operadora"}), depois(3500), Volta, "Casa", true, "Operadora",
       "O roteador respondia em Casa (sinal 80%), mas a internet não chegava por 4s. Problema da "
       "operadora."},
      {"VPN falhando, a internet fora dela funcionando: VPN por longa que seja",
       daVpn({"Operadora"}), depois(11000), Volta, "Casa", true, "VPN",
       "Queda de 11s enquanto a VPN se reconectava.; fora da VPN a internet funcionava; "
       "parecia: Operadora"},
      {"VPN falhando: as notas e o motivo ficam, a causa é da VPN",
       daVpn({"Wi-Fi/roteador", "Operadora"}), depois(90000), Fechado, "", true, "VPN",
       "Queda de 1min 30s enquanto a VPN se reconectava.; também: Operadora; programa fechado "
       "durante a queda; fora da VPN a internet funcionava; parecia: Wi-Fi/roteador"},
      {"VPN: fechada pela suspensão mantém a causa", queda({"Operadora"}), depois(2000), Suspensao,
       "", true, "Operadora",
       "O roteador respondia em Casa (sinal 80%), mas a internet não chegava por 2s. Problema da "
       "operadora.; computador entrou em suspensão"},
      {"troca de rede", queda({"Wi-Fi desconectado"}), depois(12000), Volta, "Vizinho", false,
       "Troca de rede Wi-Fi", "Saiu de Casa e voltou em Vizinho depois de 12s."},
      {"voltou na mesma rede", queda({"Wi-Fi desconectado"}), depois(12000), Volta, "Casa", false,
       "Wi-Fi desconectado",
       "O computador ficou sem rede Wi-Fi por 12s (estava em Casa (sinal 80%))."},
      {"voltou sem nome de rede", queda({"Wi-Fi desconectado"}, "Casa", ""), depois(12000), Volta,
       "", false, "Wi-Fi desconectado",
       "O computador ficou sem rede Wi-Fi por 12s (estava em Casa)."},
      {"sinal fraco", queda({"Wi-Fi/roteador"}, "Casa", "35"), depois(12000), Volta, "Casa", false,
       "Sinal Wi-Fi fraco",
       "O sinal do Wi-Fi em Casa estava fraco (35%) e o roteador parou de responder por 12s. "
       "Aproxime o computador ou o repetidor."},
      {"sinal de 40% não é fraco", queda({"Wi-Fi/roteador"}, "Casa", "40"), depois(12000), Volta,
       "Casa", false, "Wi-Fi/roteador",
       "Wi-Fi conectado em Casa (sinal 40%), mas o roteador parou de responder por 12s."},
      {"sem leitura de sinal", queda({"Wi-Fi/roteador"}, "Casa", ""), depois(12000), Volta, "Casa",
       false, "Wi-Fi/roteador",
       "Wi-Fi conectado em Casa, mas o roteador parou de responder por 12s."},
      {"modem principal no repetidor nunca é sinal fraco",
       queda({"Modem principal"}, "Casa 2", "20", "repetidor"), depois(12000), Volta, "Casa 2",
       false, "Modem principal",
       "Conectado ao repetidor Casa 2, que respondia; o modem principal parou de responder por 12s "
       "(travou ou reiniciou)."},
      {"modem principal fora do repetidor pode ser sinal fraco",
       queda({"Modem principal"}, "Casa", "20", "principal"), depois(12000), Volta, "Casa", false,
       "Sinal Wi-Fi fraco",
       "O sinal do Wi-Fi em Casa estava fraco (20%) e o roteador parou de responder por 12s. "
       "Aproxime o computador ou o repetidor."},
      {"repetidor com sinal fraco", queda({"Repetidor"}, "Casa 2", "10", "repetidor"),
       depois(12000), Volta, "Casa 2", false, "Sinal Wi-Fi fraco",
       "O sinal do Wi-Fi em Casa 2 estava fraco (10%) e o roteador parou de responder por 12s. "
       "Aproxime o computador ou o repetidor."},
      {"operadora não é falha local", queda({"Operadora"}, "Casa", "20"), depois(12000), Volta,
       "Casa", false, "Operadora",
       "O roteador respondia em Casa (sinal 20%), mas a internet não chegava por 12s. Problema da "
       "operadora."},
      {"outras causas vão para as notas", queda({"Operadora", "Wi-Fi/roteador"}), depois(12000),
       Volta, "Casa", false, "Operadora",
       "O roteador respondia em Casa (sinal 80%), mas a internet não chegava por 12s. Problema da "
       "operadora.; também: Wi-Fi/roteador"},
      {"rede sem nome", queda({"Wi-Fi/roteador"}, "", ""), depois(12000), Volta, "", false,
       "Wi-Fi/roteador",
       "Wi-Fi conectado em rede sem nome, mas o roteador parou de responder por 12s."},
      {"causa desconhecida só leva as notas", queda({"Antiga", "DNS"}), depois(12000), Fechado, "",
       false, "Antiga", "também: DNS; programa fechado durante a queda"},
  };
  for (const Caso& c : casos) {
    // The network at closing matters only against the one the outage began in: "Casa" then
    // "Vizinho" is a change of network, but an empty name proves nothing and keeps the cause.
    Queda q = fechamento(c.o, c.fim, c.motivo, c.redeAtual, c.vpn);
    EXPECT_EQ(q.Causa, c.causa) << c.nome;
    EXPECT_EQ(q.Obs, c.obs) << c.nome;
    // The record keeps the network and signal from the start of the outage, even when the computer
    // came back on another network.
    EXPECT_EQ(q.Rede, c.o.rede) << c.nome;
    EXPECT_EQ(q.Sinal, c.o.sinal) << c.nome;
    EXPECT_TRUE(q.Inicio.Igual(c.o.inicio)) << c.nome;
    EXPECT_TRUE(q.Fim.Igual(c.fim)) << c.nome;
  }
}

// A clock set back during an outage can put its end before its start; the length must not turn
// negative.
TEST(Fechamento, FimAntesDoInicioDaZeroSegundos) {
  aberta o = queda({"Operadora"});
  Queda q =
      fechamento(o, o.inicio.Mais(-std::chrono::seconds(5)), MotivoFecho::Volta, "Casa", false);
  // The end, 5 s too early, is moved up to the start, so the length and the sentence both say 0s.
  EXPECT_TRUE(q.Fim.Igual(o.inicio));
  EXPECT_EQ(q.Segundos(), 0);
  EXPECT_EQ(q.Obs,
            "O roteador respondia em Casa (sinal 80%), mas a internet não chegava por 0s. Problema "
            "da operadora.");
}

TEST(DetalheQueda, FraseDeCadaCausa) {
  // The cause "x" is a filler: detalheQueda takes the cause as an argument, and no expected
  // sentence shows this one.
  aberta o = queda({"x"}, "Casa", "55");
  // With the repeater role, a modem address and no signal reading, "Operadora" and "Modem
  // principal" get different sentences from those of the plain outage, and the signal in brackets
  // disappears.
  aberta repetidor = queda({"x"}, "Casa 2", "", "repetidor");
  repetidor.ap.IPModem = "192.168.0.1";
  struct Caso {
    std::string causa;
    // Points to one of the two outages above, which outlive the table.
    const aberta* o;
    std::string frase;
  } casos[] = {
      {"DNS", &o,
       "A internet respondia, mas os nomes dos sites não eram encontrados (DNS) por 1min 05s: as "
       "páginas não abriam."},
      {"VPN", &o, "Queda de 1min 05s enquanto a VPN se reconectava."},
      {"Operadora", &o,
       "O roteador respondia em Casa (sinal 55%), mas a internet não chegava por 1min 05s. "
       "Problema da operadora."},
      {"Operadora", &repetidor,
       "O repetidor e o modem principal respondiam, mas a internet não chegava por 1min 05s. "
       "Problema da operadora."},
      {"Repetidor", &repetidor,
       "Conectado ao repetidor Casa 2, que parou de responder por 1min 05s. O problema é no "
       "repetidor ou no sinal entre ele e o modem."},
      {"Wi-Fi/roteador", &o,
       "Wi-Fi conectado em Casa (sinal 55%), mas o roteador parou de responder por 1min 05s."},
      {"Modem principal", &o,
       "Wi-Fi conectado em Casa (sinal 55%), mas o modem principal parou de responder por 1min "
       "05s (travou ou reiniciou)."},
      {"Modem principal", &repetidor,
       "Conectado ao repetidor Casa 2, que respondia; o modem principal parou de responder por "
       "1min 05s (travou ou reiniciou)."},
      {"Sinal Wi-Fi fraco", &o,
       "O sinal do Wi-Fi em Casa estava fraco (55%) e o roteador parou de responder por 1min 05s. "
       "Aproxime o computador ou o repetidor."},
      {"Modem ou repetidor", &o,
       "Conectado ao repetidor Casa (sinal 55%); o modem não respondia por 1min 05s. Pode ser o "
       "repetidor ou o modem (informe o IP do repetidor em \"Seus aparelhos\" para separar)."},
      {"Wi-Fi desconectado", &o,
       "O computador ficou sem rede Wi-Fi por 1min 05s (estava em Casa (sinal 55%))."},
      {"Troca de rede Wi-Fi", &o, "Saiu de Casa e voltou em Vizinho depois de 1min 05s."},
      {"Outra", &o, ""},
      {"", &o, ""},
  };
  for (const Caso& c : casos) {
    // 65 seconds become "1min 05s", with the seconds padded to two digits. "Vizinho" is passed
    // every time but shows only in the sentence about a change of network. A cause with no
    // sentence of its own gives an empty text.
    EXPECT_EQ(detalheQueda(c.causa, *c.o, "Vizinho", 65), c.frase) << c.causa;
  }
}

TEST(DetalheQueda, TextosDoSistemaNaoSaoModelos) {
  // A network name with "%s" or "%%" in it is printed as it is.
  aberta o = queda({"x"}, "Rede %s 100%%", "");
  // If the name were used as a format, "%s" would consume an argument and "%%" would shrink to
  // "%"; both must survive. Under a minute the seconds are not padded, so 5 is "5s".
  EXPECT_EQ(detalheQueda("Wi-Fi/roteador", o, "", 5),
            "Wi-Fi conectado em Rede %s 100%%, mas o roteador parou de responder por 5s.");
}

}  // namespace
}  // namespace tarvex
