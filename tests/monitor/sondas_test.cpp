// The probes' portable pieces, with fakes: nothing here touches a network.
#include "monitor/sondas.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "apoio/pasta_temporaria.h"
#ifdef __linux__
#include <ares.h>

#include "monitor/processo_linux.h"
#include "monitor/sondas_linux.h"
#endif

namespace tarvex {
namespace {

using namespace std::chrono_literals;

// Builds the path from this source's own location, up out of its folder and into fixtures beside
// it, so the source tree must still be reachable at its compile-time path when the tests run.
std::string fixture(const std::string& nome, const std::string& pasta = "wifi") {
  return teste::LeArquivo(std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" /
                          pasta / nome);
}

TEST(Sondas, AlvosDoTexto) {
  const Alvos padrao{{"8.8.8.8", "1.1.1.1"}, "208.67.222.222"};
  struct Caso {
    const char* valor;
    // The text is all or nothing: exactly three IPv4 addresses replace the defaults, the first two
    // as internet and the third as confirmacao. One bad, missing or extra entry brings back the
    // whole default set, never a mix. Spaces and tabs around an entry are dropped, and a mapped
    // ::ffff: address is stored in dotted form.
    Alvos esperado;
  };
  const std::vector<Caso> casos = {
      {nullptr, padrao},
      {"", padrao},
      {"10.200.3.1,10.200.3.2,10.200.3.3", {{"10.200.3.1", "10.200.3.2"}, "10.200.3.3"}},
      {" 10.0.0.1 , 10.0.0.2,\t10.0.0.3 ", {{"10.0.0.1", "10.0.0.2"}, "10.0.0.3"}},
      {"::ffff:10.0.0.1,10.0.0.2,10.0.0.3", {{"10.0.0.1", "10.0.0.2"}, "10.0.0.3"}},
      {"10.0.0.1,10.0.0.2", padrao},
      {"10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4", padrao},
      {"10.0.0.1,,10.0.0.3", padrao},
      {"10.0.0.1,10.0.0.2,10.0.0.3,", padrao},
      {"10.0.0.1,dns.google,10.0.0.3", padrao},
      {"10.0.0.1,2001:db8::1,10.0.0.3", padrao},
  };
  for (const Caso& c : casos) {
    // A null value is itself one of the cases, so the trace gets a label in its place.
    SCOPED_TRACE(c.valor ? c.valor : "(sem valor)");
    Alvos a = alvosDoTexto(c.valor);
    EXPECT_EQ(a.internet, c.esperado.internet);
    EXPECT_EQ(a.confirmacao, c.esperado.confirmacao);
  }
}

TEST(Sondas, IpParaUint32EIpTxt) {
  struct Caso {
    const char* texto;
    std::optional<std::string> dotted;  // ipTxt of the result
  };
  const std::vector<Caso> casos = {
      {"192.168.0.1", "192.168.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"::ffff:1.1.1.1", "1.1.1.1"},
      {"::FFFF:10.0.0.1", "10.0.0.1"},
      {"2001:db8::1", std::nullopt},
      {"::1", std::nullopt},
      {"::ffff:", std::nullopt},
      {"roteador.casa", std::nullopt},
      {"", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"1..3.4", std::nullopt},
      {"1.2.3.-4", std::nullopt},
      {"1234.2.3.4", std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    auto ip = ipParaUint32(c.texto);
    // Ends the test on a mismatch, because the comparison below dereferences both optionals.
    ASSERT_EQ(ip.has_value(), c.dotted.has_value());
    if (ip) {
      EXPECT_EQ(ipTxt(*ip), *c.dotted);
    }
  }
  // The bytes in written order, as the system's calls take them.
  uint32_t v = *ipParaUint32("192.168.0.1");
  // Reading through a byte pointer checks the order in memory, not the number: on a little-endian
  // machine this same value is 0x0100A8C0.
  const auto* b = reinterpret_cast<const uint8_t*>(&v);
  EXPECT_EQ(b[0], 0xC0);
  EXPECT_EQ(b[1], 0xA8);
  EXPECT_EQ(b[2], 0x00);
  EXPECT_EQ(b[3], 0x01);
}

TEST(Sondas, SinalNum) {
  // Text that is not one whole number gives -1, so 87% is refused rather than read as 87, and
  // 99999999999 is refused because it does not fit a 32-bit int. Outer whitespace and a sign are
  // accepted. No percentage range is applied here: -3 comes back as -3.
  const std::vector<std::pair<const char*, int>> casos = {
      {" 35 ", 35}, {"87", 87},  {"\t100\n", 100}, {"+5", 5},   {"-3", -3}, {"0", 0},
      {"", -1},     {"n/a", -1}, {"87%", -1},      {"8 7", -1}, {"+", -1},  {"99999999999", -1},
  };
  for (const auto& [texto, valor] : casos)
    EXPECT_EQ(sinalNum(texto), valor) << "'" << texto << "'";
}

TEST(Sondas, PingarEmParaleloPulaOsNaoTestadosEGuardaAOrdem) {
  std::mutex mu;
  std::vector<std::string> pingados;
  auto falso = [&](const std::string& a, std::chrono::milliseconds limite) {
    std::lock_guard trava(mu);
    pingados.push_back(a);
    EXPECT_EQ(limite, 900ms);
    return a == "10.0.0.9" ? -1 : static_cast<int>(a.back() - '0');
  };
  // A result of -2 means not tested, kept apart from the -1 of a failed ping. Both the empty
  // address and sem-gateway get it without the fake being called.
  EXPECT_EQ(pingarEmParalelo({"", "sem-gateway", "8.8.8.8"}, 900ms, falso),
            (std::vector<int>{-2, -2, 8}));
  EXPECT_EQ(pingados, std::vector<std::string>{"8.8.8.8"}) << "exatamente um ping";

  pingados.clear();
  EXPECT_EQ(pingarEmParalelo({"10.0.0.1", "sem-gateway", "10.0.0.9", "10.0.0.3", ""}, 900ms, falso),
            (std::vector<int>{1, -2, -1, 3, -2}));
  // Only the count is checked: the pings run together, so the order in which they were recorded is
  // not fixed, while the results must follow the list.
  EXPECT_EQ(pingados.size(), 3u);
  EXPECT_TRUE(pingarEmParalelo({}, 900ms, falso).empty());
}

TEST(Sondas, PingarEmParaleloComecaTodosDeUmaVez) {
  // Each fake ping waits for all the others to start: one after the other, none would finish.
  std::mutex mu;
  std::condition_variable cv;
  int comecados = 0;
  const int total = 6;
  auto falso = [&](const std::string&, std::chrono::milliseconds) {
    std::unique_lock trava(mu);
    ++comecados;
    cv.notify_all();
    // Waiting releases the mutex, which lets the other calls in to raise the count. The 10 s cap
    // turns a sequential run into a failure instead of a hang: its first five calls would time out
    // and return -1.
    return cv.wait_for(trava, 10s, [&] { return comecados == total; }) ? 1 : -1;
  };
  std::vector<std::string> lista(total, "10.0.0.1");
  EXPECT_EQ(pingarEmParalelo(lista, 1s, falso), std::vector<int>(total, 1));
}

TEST(Sondas, RotaPadraoEDecisaoDoGateway) {
  const uint32_t roteador = *ipParaUint32("192.168.0.1");
  const uint32_t outro = *ipParaUint32("192.168.1.1");
  auto padrao = [](uint32_t proximo, uint32_t interface, uint32_t metrica) {
    return Rota{0, 0, proximo, interface, metrica};
  };
  // The documented cases of the preferred default route.
  EXPECT_FALSE(escolheRotaPadrao({}));
  EXPECT_FALSE(escolheRotaPadrao({padrao(0, 7, 1)})) << "sem próximo salto não conta";
  // The largest metric marks a route that is never taken, even when it is the only one in the
  // table.
  EXPECT_FALSE(escolheRotaPadrao({padrao(roteador, 3, UINT32_MAX)}));
  EXPECT_FALSE(escolheRotaPadrao({Rota{*ipParaUint32("10.0.0.0"), 8, roteador, 3, 0}}));
  EXPECT_FALSE(escolheRotaPadrao({Rota{0, 1, roteador, 3, 0}})) << "0.0.0.0/1 não é padrão";
  auto r = escolheRotaPadrao({padrao(roteador, 3, 50), padrao(outro, 4, 25)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->proximo, outro);
  r = escolheRotaPadrao({padrao(roteador, 3, 25), padrao(outro, 4, 25)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->proximo, roteador) << "no empate fica a primeira";

  struct Caso {
    const char* nome;
    std::optional<Rota> melhor, preferida;
    std::string gateway;
    bool vpn;
    bool enlace = false;  // interface 9 is a dial-up or mobile-broadband link
  };
  const std::vector<Caso> casos = {
      {"sem rota", std::nullopt, padrao(roteador, 3, 0), "", false},
      {"comum", Rota{0, 32, roteador, 3, 0}, padrao(roteador, 3, 0), "192.168.0.1", false},
      {"VPN on-link com padrão física", Rota{0, 32, 0, 9, 0}, padrao(roteador, 3, 0), "192.168.0.1",
       true},
      {"VPN on-link sem padrão com salto", Rota{0, 32, 0, 9, 0}, std::nullopt, "sem-gateway", true},
      {"melhor rota por outra interface", Rota{0, 32, outro, 4, 0}, padrao(roteador, 3, 25),
       "192.168.0.1", true},
      {"sem padrão, rota com salto", Rota{0, 32, outro, 4, 0}, std::nullopt, "192.168.1.1", false},
      {"PPPoE ou modem celular sem outra padrão", Rota{0, 32, 0, 9, 0}, std::nullopt, "sem-gateway",
       false, true},
      {"VPN discada com a padrão física ao lado", Rota{0, 32, 0, 9, 0}, padrao(roteador, 3, 0),
       "192.168.0.1", true, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Gateway g =
        decideGateway(c.melhor, c.preferida, [&](uint32_t i) { return c.enlace && i == 9; });
    EXPECT_EQ(g.endereco, c.gateway);
    EXPECT_EQ(g.vpn, c.vpn);
  }
}

// Windows weighs a route's own metric plus its interface's: recorded tables where the route's
// metric alone would pick another default route.
TEST(Sondas, MetricaEfetivaNaEscolhaDaRotaPadrao) {
  auto ip = [](const char* t) { return *ipParaUint32(t); };
  auto padrao = [&](const char* proximo, uint32_t interface, uint32_t metrica) {
    return Rota{0, 0, ip(proximo), interface, metrica};
  };
  // An on-link route has no next hop, written as 0, and its /24 prefix keeps it from being chosen
  // as a default route.
  const Rota lan{ip("192.168.0.0"), 24, 0, 3, 0};
  struct Caso {
    const char* nome;
    std::vector<Rota> tabela;
    std::map<uint32_t, uint32_t> metricaDaInterface;
    std::optional<uint32_t> interface;  // of the default route taken
  };
  // The sums behind the cases: 10+50=60 loses to 40+5=45, and 20+25=45 loses to 30 plus nothing.
  // UINT32_MAX-5 plus 10 would wrap round to 4 and beat 105, so the sum stops at UINT32_MAX. That
  // is also the value of a route never taken, which is why the same route alone yields no default.
  const std::vector<Caso> casos = {
      {"mesma métrica de rota: vence a interface de métrica menor (cabo sobre Wi-Fi)",
       {padrao("192.168.1.1", 4, 0), padrao("192.168.0.1", 3, 0)},
       {{3, 25}, {4, 55}},
       3u},
      {"a soma decide, não a métrica da rota",
       {padrao("192.168.1.1", 4, 10), padrao("192.168.0.1", 3, 40)},
       {{3, 5}, {4, 50}},
       3u},
      {"interface de métrica desconhecida não soma nada",
       {padrao("192.168.0.1", 3, 20), padrao("192.168.1.1", 4, 30)},
       {{3, 25}},
       4u},
      {"a soma para no maior valor em vez de dar a volta",
       {padrao("192.168.1.1", 4, UINT32_MAX - 5), padrao("192.168.0.1", 3, 100)},
       {{3, 5}, {4, 10}},
       3u},
      {"a rota nunca tomada segue sem ser tomada",
       {padrao("192.168.1.1", 4, UINT32_MAX - 5)},
       {{4, 10}},
       std::nullopt},
      {"sem métricas de interface, só a da rota", {padrao("192.168.1.1", 4, 10), lan}, {}, 4u},
      {"só a rede local", {lan}, {{3, 25}}, std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The sums have to be in the table before the choice, since escolheRotaPadrao compares just
    // the metric each route carries.
    std::optional<Rota> r = escolheRotaPadrao(comMetricaEfetiva(c.tabela, c.metricaDaInterface));
    ASSERT_EQ(r.has_value(), c.interface.has_value());
    if (r) {
      EXPECT_EQ(r->interface, *c.interface);
    }
  }
  // The route to the internet weighs the same sum: through the cable, not the Wi-Fi.
  const std::vector<Rota> casa = comMetricaEfetiva(
      {padrao("192.168.1.1", 4, 0), padrao("192.168.0.1", 3, 0), lan}, {{3, 25}, {4, 55}});
  Gateway g = decideGateway(melhorRotaNaTabela(casa, ip("8.8.8.8")), escolheRotaPadrao(casa));
  EXPECT_EQ(g.endereco, "192.168.0.1");
  EXPECT_FALSE(g.vpn);
}

// A kept reading of the routes is trusted only once every source of notices has answered its
// registration, and then only until a notice: Wine registers and never calls back, so there
// the table is read every time.
TEST(Sondas, AvisosDeRotasSoValemDepoisDeConfirmados) {
  struct Caso {
    const char* nome;
    int fontes;
    std::string passos;  // 0/1: that source confirmed; a: a notice; l: a reading, answered below
    // For 01llalll the answers are 10100: the first reading after both confirmations is made, the
    // second is kept, the notice forces the third, and the last two are kept. In ll10ll the
    // reading right after the late confirmation is made again, as what was read before it may
    // already be stale.
    std::string releu;   // for each l: 1 read again, 0 kept
  };
  const std::vector<Caso> casos = {
      {"nenhuma confirmação (Wine): relê sempre", 2, "lll", "111"},
      {"só uma fonte confirmou: relê sempre", 2, "0ll", "11"},
      {"a mesma fonte duas vezes não vale pela outra", 2, "00ll", "11"},
      {"confirmadas: a primeira leitura, depois só com aviso", 2, "01llalll", "10100"},
      {"avisos juntos contam uma vez", 2, "01laall", "110"},
      {"confirmação atrasada, depois de leituras", 2, "ll10ll", "1110"},
      {"sem fontes nunca se confia", 0, "ll", "11"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    AvisosDeRotas avisos(c.fontes);
    std::string releu;
    for (char p : c.passos) {
      if (p == '0' || p == '1') avisos.Confirmou(p - '0');
      if (p == 'a') avisos.Avisou();
      if (p == 'l') {
        // TomaAviso also consumes the notice, so it runs before the condition. Inside it,
        // short-circuit evaluation would skip the call while the sources are unconfirmed, and an
        // old notice would linger to force a later reading.
        const bool aviso = avisos.TomaAviso();
        releu += !avisos.Confiavel() || aviso ? '1' : '0';
      }
    }
    EXPECT_EQ(releu, c.releu);
  }

  // Whatever the notices say, a reading is made again kRelerRotas after the last.
  const auto t0 = std::chrono::steady_clock::now();
  // Holds the decision, the destination it was made for and the time of the reading. A change in
  // any of the three inputs to Vencido can expire it.
  GatewayGuardado g{Gateway{"192.168.0.1", false}, "8.8.8.8", t0};
  // The limit is inclusive: 1 ms before kRelerRotas the reading still holds, and at exactly
  // kRelerRotas it has expired.
  EXPECT_FALSE(g.Vencido(false, "8.8.8.8", t0 + kRelerRotas - 1ms));
  EXPECT_TRUE(g.Vencido(false, "8.8.8.8", t0 + kRelerRotas));
  EXPECT_TRUE(g.Vencido(true, "8.8.8.8", t0));
  EXPECT_TRUE(g.Vencido(false, "1.1.1.1", t0)) << "outro destino";
  EXPECT_TRUE(GatewayGuardado{}.Vencido(false, "", t0)) << "nada lido ainda";
}

TEST(Sondas, CamposTerseDoNmcli) {
  EXPECT_EQ(camposTerse("yes:87:Casa 2"), (std::vector<std::string>{"yes", "87", "Casa 2"}));
  // After C++ escaping the input is yes:87:a\:b\\c. A backslash makes the next character literal,
  // so the escaped colon does not split the name and the doubled backslash becomes one.
  EXPECT_EQ(camposTerse("yes:87:a\\:b\\\\c"), (std::vector<std::string>{"yes", "87", "a:b\\c"}));
  // Empty fields are kept, so callers can rely on positions; even an empty line yields one empty
  // field. A backslash with nothing after it stays as text.
  EXPECT_EQ(camposTerse("no::"), (std::vector<std::string>{"no", "", ""}));
  EXPECT_EQ(camposTerse(""), (std::vector<std::string>{""}));
  EXPECT_EQ(camposTerse("fim\\"), (std::vector<std::string>{"fim\\"}));
}

TEST(Sondas, LeNmcliGravado) {
  using Par = std::pair<std::string, std::string>;
  const std::vector<std::pair<const char*, Par>> casos = {
      {"nmcli_wifi_conectado.txt", {"Casa 2", "87"}},
      {"nmcli_wifi_dois_pontos.txt", {"Rede:Caf\xc3\xa9\\Casa", "55"}},
      {"nmcli_wifi_desconectado.txt", {"", ""}},
      {"nmcli_wifi_duas_placas.txt", {"Escritorio", "72"}},
  };
  for (const auto& [arquivo, esperado] : casos) {
    std::string saida = fixture(arquivo);
    // An unreadable fixture must not pass as a result: empty text parses to an empty name and
    // signal, exactly what the disconnected case expects.
    ASSERT_FALSE(saida.empty()) << arquivo;
    EXPECT_EQ(leNmcliWifi(saida), esperado) << arquivo;
  }
  // Text for storage: the separators of the record files do not pass.
  EXPECT_EQ(leNmcliWifi("yes:40: Casa;Praia \r\n"), (Par{"Casa,Praia", "40"}));
  // A signal that is not a number is dropped, but the name beside it is kept.
  EXPECT_EQ(leNmcliWifi("yes:--:Casa\n"), (Par{"Casa", ""}));
  EXPECT_EQ(leNmcliWifi(""), (Par{"", ""}));
}

TEST(Sondas, LeIwEProcNetWireless) {
  using Par = std::pair<std::string, std::string>;
  EXPECT_EQ(leIwLink(fixture("iw_link_conectado.txt")), (Par{"Caf\xc3\xa9 da Esquina", "75"}));
  EXPECT_EQ(leIwLink(fixture("iw_link_desconectado.txt")), (Par{"", ""}));

  auto interfaces = leProcWireless(fixture("proc_net_wireless.txt"));
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].nome, "wlp2s0");
  EXPECT_EQ(interfaces[0].sinal, "74");
  // With nothing but the two heading lines there is no interface to report.
  EXPECT_TRUE(leProcWireless("Inter-| sta-|\n face | tus |\n").empty());

  // The scale is linear from -100 dBm at 0 to -40 dBm at 100, and clamped outside it. For -55 that
  // is 45 of 60 steps, or 75.
  const std::vector<std::pair<int, int>> dbm = {{-30, 100}, {-40, 100}, {-55, 75},
                                                {-70, 50},  {-100, 0},  {-120, 0}};
  for (auto [valor, percentual] : dbm)
    EXPECT_EQ(percentualDeDbm(valor), percentual) << valor;
}

// What the WLAN service and the network list gave, as a Windows 11 24H2 machine gives them
// with and without precise location for the program.
TEST(Sondas, DecideWifi) {
  // Names are looked up by interface identifier. {B} is left out so that a refused query can also
  // end with no name at all.
  const std::map<std::string, std::string> lista = {{"{A}", "Casa 2"}, {"{C}", "Cabo;Escritorio"}};
  const InterfaceWlan conectada{"{A}", true, false, "Casa", 87};
  const InterfaceWlan semSsid{"{A}", true, false, "", 87};  // SSID withheld, signal given
  const InterfaceWlan recusada{"{A}", true, true, "", -1};  // the query refused
  const InterfaceWlan recusadaForaDaLista{"{B}", true, true, "", -1};
  const InterfaceWlan desligada{"{B}", false, false, "", -1};
  const InterfaceWlan estranha{"{A}", true, false, "Casa", 250};  // a quality out of range
  const struct {
    const char* nome;
    std::vector<InterfaceWlan> interfaces;
    // The first connected interface decides, and disconnected ones are skipped. Negado means
    // connected but with the SSID withheld or the query refused; the name then comes from the
    // list, and a signal that was given is kept. A quality of 250 empties the signal without
    // touching the name or the state.
    LeituraWifi esperada;
  } casos[] = {
      {"com permissão", {conectada}, {"Casa", "87", EstadoWifi::Conectado}},
      {"SSID retido: o nome da lista", {semSsid}, {"Casa 2", "87", EstadoWifi::Negado}},
      {"consulta recusada", {recusada}, {"Casa 2", "", EstadoWifi::Negado}},
      {"recusada e fora da lista", {recusadaForaDaLista}, {"", "", EstadoWifi::Negado}},
      {"placa desconectada", {desligada}, {"", "", EstadoWifi::SemWifi}},
      {"sem placa", {}, {"", "", EstadoWifi::SemWifi}},
      {"a primeira conectada vale",
       {desligada, conectada, semSsid},
       {"Casa", "87", EstadoWifi::Conectado}},
      {"qualidade fora da faixa", {estranha}, {"Casa", "", EstadoWifi::Conectado}},
  };
  for (const auto& c : casos)
    EXPECT_EQ(decideWifi(c.interfaces, lista), c.esperada) << c.nome;
  // The name from the list is cleaned for storage as an SSID is.
  EXPECT_EQ(decideWifi({{"{C}", true, true, "", -1}}, lista).nome, "Cabo,Escritorio");
}

// An SSID is 32 bytes at most from whoever broadcasts it.
TEST(Sondas, TextoSsid) {
  EXPECT_EQ(textoSsid("Caf\xc3\xa9 S\xc3\xa3o Jo\xc3\xa3o"), "Caf\xc3\xa9 S\xc3\xa3o Jo\xc3\xa3o");
  // A lone 0xE9 is not valid UTF-8, so the bytes are read as Windows-1252 and the result becomes
  // the two-byte form.
  EXPECT_EQ(textoSsid("Caf\xe9"), "Caf\xc3\xa9") << "Windows-1252";
  EXPECT_EQ(textoSsid(" Casa;Praia\r\n"), "Casa,Praia");
  // The explicit length is needed: built from the literal alone, the string would end at the NUL
  // and the control bytes would never be tested.
  EXPECT_EQ(textoSsid(std::string("a\0b\x7f", 4)), "ab") << "bytes de controle";
  EXPECT_EQ(textoSsid(std::string(40, 'x')), std::string(32, 'x'));
  EXPECT_EQ(textoSsid(""), "");
}

TEST(Sondas, MelhorRotaNaTabela) {
  const uint32_t alvo = *ipParaUint32("8.8.8.8");
  auto ip = [](const char* t) { return *ipParaUint32(t); };
  // In decimal the metrics are 80 here and 37 for padrao2, so padrao2 wins wherever the two
  // compete.
  const Rota padrao1{0, 0, ip("192.168.0.1"), 3, 0x50};  // metrics as Wine reads them back
  const Rota padrao2{0, 0, ip("192.168.1.1"), 4, 0x25};
  const Rota metade1{0, 1, 0, 9, 0};  // a VPN's 0/1 and 128/1, on-link
  const Rota metade2{ip("128.0.0.0"), 1, 0, 9, 0};
  const Rota lan{ip("192.168.0.0"), 24, 0, 3, 0};
  struct Caso {
    const char* nome;
    std::vector<Rota> tabela;
    uint32_t destino;
    std::optional<uint32_t> interface;  // of the route taken
  };
  const std::vector<Caso> casos = {
      {"tabela vazia", {}, alvo, std::nullopt},
      {"só a rede local", {lan}, alvo, std::nullopt},
      {"a rede local para o que é dela", {padrao1, lan}, ip("192.168.0.7"), 3u},
      {"métrica menor entre as padrão, a última", {padrao1, padrao2, lan}, alvo, 4u},
      {"métrica menor entre as padrão, a primeira", {padrao2, lan, padrao1}, alvo, 4u},
      {"no empate fica a primeira", {padrao2, Rota{0, 0, ip("192.168.0.1"), 3, 0x25}}, alvo, 4u},
      {"0/1 vence as padrão", {padrao1, padrao2, metade1, metade2}, alvo, 9u},
      {"128/1 para a outra metade", {padrao1, metade1, metade2}, ip("200.1.1.1"), 9u},
      {"prefixo inválido não conta", {Rota{0, 40, 0, 7, 0}, padrao1}, alvo, 3u},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::optional<Rota> r = melhorRotaNaTabela(c.tabela, c.destino);
    ASSERT_EQ(r.has_value(), c.interface.has_value());
    if (r) {
      EXPECT_EQ(r->interface, *c.interface);
    }
  }
  // With the VPN's halves, the decision finds the physical router behind it.
  std::vector<Rota> vpn = {padrao1, padrao2, lan, metade1, metade2};
  // The best route goes through interface 9 while the preferred default is padrao2 on 4. The
  // halves have prefix 1, so they never count as defaults and cannot hide the router.
  Gateway g = decideGateway(melhorRotaNaTabela(vpn, alvo), escolheRotaPadrao(vpn));
  EXPECT_EQ(g.endereco, "192.168.1.1");
  EXPECT_TRUE(g.vpn);
  std::vector<Rota> semVpn = {padrao1, padrao2, lan};
  // Without the halves both choices land on padrao2, so the gateway is the same and the VPN flag
  // drops.
  g = decideGateway(melhorRotaNaTabela(semVpn, alvo), escolheRotaPadrao(semVpn));
  EXPECT_EQ(g.endereco, "192.168.1.1");
  EXPECT_FALSE(g.vpn);
}

// c-ares' statuses and the process runner are the Linux probes' own.
#ifdef __linux__
TEST(Sondas, DnsRespondeuSoQuandoUmServidorResponde) {
  // ENOTFOUND and ENODATA count as success because a server did answer, if only to say that the
  // name or record does not exist.
  for (int s : {ARES_SUCCESS, ARES_ENOTFOUND, ARES_ENODATA})
    EXPECT_TRUE(dnsRespondeu(s)) << s;
  // SERVFAIL and REFUSED stay on this side even though a server may have sent them: they show no
  // working name resolution.
  for (int s : {ARES_ETIMEOUT, ARES_ESERVFAIL, ARES_EREFUSED, ARES_ECONNREFUSED, ARES_ECANCELLED,
                ARES_EDESTRUCTION, ARES_EBADRESP, ARES_ENOMEM, ARES_EFORMERR})
    EXPECT_FALSE(dnsRespondeu(s)) << s;
}

TEST(Processo, CapturaEntradaSaidaEStatus) {
  OpcoesProcesso o;
  o.entrada = "mundo";
  // cat returns only at end of input, so the runner has to close the child's standard input after
  // writing entrada. Without that the run would last until the limit.
  Processo p = executaComLimite({"sh", "-c", "printf ola; cat; exit 7"}, 10s, o);
  EXPECT_TRUE(p.iniciou);
  EXPECT_FALSE(p.estourou);
  EXPECT_EQ(p.status, 7);
  EXPECT_EQ(p.saida, "olamundo");

  // Starts from fresh options so that entrada from the first run does not carry over.
  o = {};
  o.ambiente = {"LC_ALL=C.UTF-8"};
  o.juntaErro = true;
  o.limiteSaida = 4;
  // The first line goes to standard error and reaches saida only through juntaErro. Capture stops
  // after 4 bytes, leaving C.UT from C.UTF-8, yet the status is still 0: cutting the output does
  // not make the run fail.
  p = executaComLimite({"sh", "-c", "echo $LC_ALL >&2; echo mais"}, 10s, o);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.saida, "C.UT");

  // A program that cannot be executed is reported through iniciou, which keeps it apart from one
  // that ran and failed.
  EXPECT_FALSE(executaComLimite({"/nao/existe"}, 1s).iniciou);
}

TEST(Processo, OLimiteMataOProcessoEOQueEleDeixou) {
  teste::PastaTemporaria pasta;
  const std::string marca = (pasta / "marca").string();
  // The grandchild would touch the mark after 1 s, unless its group was killed with it.
  Processo p = executaComLimite(
      {"sh", "-c", "(sleep 1; touch " + marca + ") & echo pronto; sleep 30"}, 300ms);
  EXPECT_TRUE(p.iniciou);
  EXPECT_TRUE(p.estourou);
  // A process killed at the limit has no exit code of its own, so status is -1; what it printed
  // before the limit is still returned.
  EXPECT_EQ(p.status, -1);
  EXPECT_EQ(p.saida, "pronto\n");
  // Waits past the moment the mark would appear: 300 ms of run plus 1500 ms is well beyond the
  // grandchild's 1 s. A shorter sleep could find no mark simply because it was too early.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(std::filesystem::exists(marca));
}
#endif

}  // namespace
}  // namespace tarvex
