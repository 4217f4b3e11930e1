/*
 * Puts known state into the app fixture and checks the JSON that GET /api/estado answers. State
 * enters by muda, which edits the live data, by the callbacks aoAtualizar, aoVoltar and
 * aoSalaCheia, and by the fixture's wifi, relogio and sala. Most tests read the parsed reply
 * through estado(); those that care about headers or field order take the raw one from pede. A
 * read can change state: it hands out the pending message and settles the alerts, so the number
 * and order of reads matter there.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/app_fixture.h"
#include "room/servidor.h"

namespace tarvex::teste {
namespace {

using Estado = AppTeste;

// Fills Queda by position, so the argument order must follow its fields. The last two stay empty,
// which is why the row checked below has an empty Obs.
Queda queda(Instante ini, Instante fim, std::string causa, std::string rede = "") {
  return Queda{ini, fim, std::move(causa), std::move(rede), "", ""};
}

TEST_F(Estado, AntesDoPrimeiroEstado) {
  Resposta r = pede("GET", "/api/estado");
  EXPECT_EQ(r.cabecalho("Content-Type"), "application/json");
  EXPECT_EQ(r.cabecalho("Cache-Control"), "no-store");
  ASSERT_EQ(r.corpo.back(), '\n');
  auto e = nlohmann::json::parse(r.corpo);
  // Pins the number of top-level keys before any status has arrived. A new key has to change this
  // count and the one in ContagensTabelaEUltimaQueda.
  EXPECT_EQ(e.size(), 32u);
  EXPECT_EQ(e["alvos"], nlohmann::json(alvosInternet().internet));
  EXPECT_EQ(e["ipv6"], nlohmann::json({{"desde", 0}, {"estado", "sem"}}));
  EXPECT_EQ(e["verificando"], true);
  EXPECT_EQ(e["online"], true);
  EXPECT_EQ(e["desde"], 0);
  EXPECT_EQ(e["agora"], ms(relogio));
  // With no outage the last one is null, not an object with empty fields.
  EXPECT_EQ(e["ultima"], nullptr);
  EXPECT_EQ(e["quedas"], nlohmann::json::array());
  EXPECT_EQ(e["hojeDur"], "0s");
  EXPECT_EQ(e["versao"], "1.10.1");
  EXPECT_EQ(e["nome"], "Ana");
  EXPECT_EQ(e["sala"]["maximo"], 4);
  // Compared as a whole object, so an extra or missing key fails too; the order written here does
  // not matter.
  EXPECT_EQ(e["atualizacao"], nlohmann::json({{"baixando", false},
                                              {"conferido", 0},
                                              {"desligada", atualizacaoDesligada()},
                                              {"disponivel", ""},
                                              {"erro", ""},
                                              {"notas", ""},
                                              {"progresso", 0}}));
}

// Windows withholding the Wi-Fi is not the same as no Wi-Fi: only then the page says how to
// allow it.
TEST_F(Estado, WifiRetidoPeloWindowsDizComoPermitir) {
  for (EstadoWifi w : {EstadoWifi::Conectado, EstadoWifi::SemWifi, EstadoWifi::Negado}) {
    wifi = w;
    // The conversion to std::string throws on null, so the key has to be there as text even when
    // there is nothing to warn about.
    const std::string aviso = nlohmann::json::parse(pede("GET", "/api/estado").corpo)["avisoWifi"];
    if (w == EstadoWifi::Negado) {
      EXPECT_NE(aviso.find("Privacidade e segurança > Localização"), std::string::npos) << aviso;
    } else {
      EXPECT_EQ(aviso, "");
    }
  }
}

// IPv6 failing beside a working IPv4: its state and the start of its fall, which only a fall
// has.
TEST_F(Estado, Ipv6AoLadoDoIpv4) {
  Status s;
  s.Ipv6 = SituacaoIpv6::Caiu;
  s.Ipv6Desde = Em("2024-03-05 13:58:00");
  app.aoAtualizar(s);
  EXPECT_EQ(estado()["ipv6"], nlohmann::json({{"desde", ms(s.Ipv6Desde)}, {"estado", "caiu"}}));
  // Ipv6Desde keeps its old value on purpose: the 0 expected next must come from the state, not
  // from an empty time.
  s.Ipv6 = SituacaoIpv6::Funciona;
  app.aoAtualizar(s);
  EXPECT_EQ(estado()["ipv6"], nlohmann::json({{"desde", 0}, {"estado", "funciona"}}));
}

TEST_F(Estado, DuranteUmaQueda) {
  Status s;
  s.Online = false;
  s.Causa = "Operadora";
  s.Desde = Em("2024-03-05 13:59:50");
  s.Roteador = "sem-gateway";
  s.Rede = "Casa";
  // The sample holds the time, the router's 4 and the internet's -1. The reply gives it twice: as
  // a row of hist in that order, and as the current rot and net.
  s.Ping = Amostra{Em("2024-03-05 13:59:59"), 4, -1};
  app.aoAtualizar(s);
  auto e = estado();
  EXPECT_EQ(e["verificando"], false);
  EXPECT_EQ(e["online"], false);
  EXPECT_EQ(e["desde"], ms(s.Desde));
  EXPECT_EQ(e["causa"], "Operadora");
  EXPECT_EQ(e["explica"], "Operadora: o roteador responde, mas a internet não chega.");
  EXPECT_EQ(e["roteador"], "—");
  EXPECT_EQ(e["rede"], "Casa");
  EXPECT_EQ(e["ping"],
            nlohmann::json({{"hist", {{ms(s.Ping.T), 4, -1}}}, {"net", -1}, {"rot", 4}}));
  s.Causa = "VPN";
  app.aoAtualizar(s);
  EXPECT_EQ(estado()["explica"], "VPN: a internet responde fora da VPN, mas não passa por ela.");
  // A cause with no explanation gives an empty text, not the one left from the cause before.
  s.Causa = "Troca de rede Wi-Fi";
  app.aoAtualizar(s);
  EXPECT_EQ(estado()["explica"], "");
}

TEST_F(Estado, ContagensTabelaEUltimaQueda) {
  std::vector<Queda> qs;
  // Newest first, as the list is kept.
  qs.push_back(queda(Em("2024-03-05 13:00:00"), Em("2024-03-05 13:00:30"), "VPN"));
  qs.push_back(queda(Em("2024-03-05 10:00:00"), Em("2024-03-05 10:01:05"), "Operadora", "Casa"));
  qs.push_back(queda(Em("2024-03-04 23:59:00"), Em("2024-03-05 00:00:10"), "DNS"));
  qs.push_back(queda(Em("2024-03-04 09:00:00"), Em("2024-03-04 09:00:10"), "DNS"));
  muda([&](vivoApp& v) { v.quedas = qs; });
  auto e = estado();
  // The table keeps all four rows, VPN included, while total leaves the VPN one out and gives 3.
  // The last outage skips it as well, so it is the 10:00:00 one although VPN is newer.
  EXPECT_EQ(e["quedas"].size(), 4u);
  EXPECT_EQ(e["quedas"][0]["Causa"], "VPN");
  EXPECT_EQ(e["hojeN"], 1);  // the VPN one and the one begun yesterday do not count
  EXPECT_EQ(e["hojeDur"], "1min 05s");
  EXPECT_EQ(e["total"], 3);
  EXPECT_EQ(e["ultima"], nlohmann::json({{"causa", "Operadora"},
                                         {"dia", "05/03 às 10:01"},
                                         {"dur", "1min 05s"},
                                         {"fim", ms(qs[1].Fim)},
                                         {"hoje", true},
                                         {"hora", "10:01:05"}}));
  // A row keeps its field order inside a reply whose own keys are in byte order.
  const std::string corpo = pede("GET", "/api/estado").corpo;
  // Searched in the raw text because parsing into nlohmann::json would sort the fields. Id is the
  // start in Unix seconds, and Seg is 10:01:05 less 10:00:00, or 65. The braces at both ends show
  // that the row has neighbours on each side.
  EXPECT_NE(
      corpo.find("},{\"Data\":\"05/03/2024\",\"Caiu\":\"10:00:00\",\"Voltou\":\"10:01:05\","
                 "\"Dur\":\"1min 05s\",\"Causa\":\"Operadora\",\"Rede\":\"Casa\",\"Obs\":\"\","
                 "\"Id\":" +
                 std::to_string(qs[1].Inicio.UnixSeg()) + ",\"Seg\":65},{"),
      std::string::npos)
      << corpo;
  std::vector<std::string> chaves;
  // ordered_json keeps the keys as they came; plain json would sort them itself and the check
  // below could not fail.
  auto lida = nlohmann::ordered_json::parse(corpo);
  for (const auto& [k, v] : lida.items())
    chaves.push_back(k);
  EXPECT_EQ(chaves.size(), 32u);
  EXPECT_TRUE(std::is_sorted(chaves.begin(), chaves.end()));
  // An outage begun yesterday and ended today is the last one and is "today" by its end.
  muda([&](vivoApp& v) { v.quedas = {qs[2], qs[3]}; });
  e = estado();
  // The count goes by the start, 23:59:00 on the 4th, while "hoje" goes by the end, 00:00:10 on
  // the 5th.
  EXPECT_EQ(e["hojeN"], 0);
  EXPECT_EQ(e["ultima"]["hoje"], true);
}

// Today's counters and the last outage's "hoje" follow the clock across midnight with the same
// list of outages.
TEST_F(Estado, ContagensDeHojeViramNaMeiaNoite) {
  // One second plus ten make the 11s expected below. The second outage starts exactly at 00:00:00,
  // so the first instant of a day belongs to that day.
  muda([&](vivoApp& v) {
    v.quedas = {queda(Em("2024-03-05 23:59:58"), Em("2024-03-05 23:59:59"), "DNS"),
                queda(Em("2024-03-05 00:00:00"), Em("2024-03-05 00:00:10"), "Operadora")};
  });
  struct Caso {
    const char* agora;
    int hojeN;
    const char* hojeDur;
    bool ultimaHoje;
  };
  // The third case turns the clock back to the first one's time, so the figures must be worked out
  // again for the day in force, not just zeroed when a day ends.
  for (const Caso& c :
       {Caso{"2024-03-05 23:59:59", 2, "11s", true}, Caso{"2024-03-06 00:00:00", 0, "0s", false},
        Caso{"2024-03-05 23:59:59", 2, "11s", true}}) {
    SCOPED_TRACE(c.agora);
    relogio = Em(c.agora);
    auto e = estado();
    EXPECT_EQ(e["hojeN"], c.hojeN);
    EXPECT_EQ(e["hojeDur"], c.hojeDur);
    EXPECT_EQ(e["ultima"]["hoje"], c.ultimaHoje);
  }
}

TEST_F(Estado, UmaQuedaNovaChegaATabelaEAsRedes) {
  muda([&](vivoApp& v) {
    v.quedas = {queda(Em("2024-03-05 10:00:00"), Em("2024-03-05 10:00:05"), "DNS", "Casa")};
  });
  // This read comes before the new outage so that a table or network list kept from it would show
  // up as stale in the next one.
  EXPECT_EQ(estado()["quedas"].size(), 1u);
  app.aoVoltar(queda(Em("2024-03-05 11:00:00"), Em("2024-03-05 11:00:09"), "Operadora", "Bar"));
  auto e = estado();
  ASSERT_EQ(e["quedas"].size(), 2u);
  // aoVoltar puts the outage at the front, which keeps the list newest first.
  EXPECT_EQ(e["quedas"][0]["Causa"], "Operadora");
  EXPECT_EQ(e["aparelhos"].size(), 2u);
  EXPECT_EQ(e["aparelhos"][0]["rede"], "Bar");
  // Being listed because of an outage does not give a network a role.
  EXPECT_EQ(app.aparelhosDa("Bar", "").Papel, "");
}

TEST_F(Estado, TabelaGuardaAs2000MaisNovasEContaTodas) {
  for (int i = 0; i < 2500; ++i) {
    // Starts go back one minute per step, so push_back leaves the list newest first: i = 0 is 2500
    // minutes after midnight and i = 2499 is one minute after it.
    Instante ini = Em("2024-03-01 00:00:00").Mais(std::chrono::seconds(60 * (2500 - i)));
    muda([&](vivoApp& v) {
      v.quedas.push_back(queda(ini, ini.Mais(std::chrono::seconds(5)), "DNS"));
    });
  }
  auto e = estado();
  EXPECT_EQ(e["quedas"].size(), 2000u);
  // The first row is still the newest outage, so the 500 left out come from the old end.
  EXPECT_EQ(e["quedas"][0]["Id"], vivo().quedas[0].Inicio.UnixSeg());
  EXPECT_EQ(e["total"], 2500);
}

TEST_F(Estado, RedesComSeusPapeis) {
  muda([&](vivoApp& v) {
    // Casa has a gateway and no role, so its role is worked out and "auto" is true; Vivo has its
    // role set, so "auto" is false.
    v.cfg.Redes = {{"Casa", RedeCfg{"192.168.0.1", "", ""}},
                   {"Vivo", RedeCfg{"", "repetidor", "192.168.0.9"}}};
  });
  muda([&](vivoApp& v) {
    // "Casa 2" is known only from this outage, not from the configuration, so its row has no
    // gateway or ipRep at all.
    v.quedas.push_back(
        queda(Em("2024-03-01 10:00:00"), Em("2024-03-01 10:00:05"), "DNS", "Casa 2"));
  });
  auto e = estado();
  EXPECT_EQ(e["aparelhos"], nlohmann::json::parse(R"([
              {"auto":true,"gateway":"192.168.0.1","ipRep":"","papel":"principal","rede":"Casa"},
              {"auto":true,"papel":"repetidor","rede":"Casa 2"},
              {"auto":false,"gateway":"","ipRep":"192.168.0.9","papel":"repetidor","rede":"Vivo"}
            ])"));
}

TEST_F(Estado, SalaEMembros) {
  sala->codigo = "K7QDM2PX9TZA";
  sala->conectado = true;
  sala->membros = {
      membroSala{"m1", "Bia", "online", "", "1.10.1", true, Em("2024-03-05 12:00:00")}};
  // Mudos is keyed by the member's Id, not the name; it is what makes Mudo true in Bia's row.
  muda([&](vivoApp& v) { v.cfg.Mudos = {{"m1", true}}; });
  // "sala" in byte order, each member in field order.
  const std::string corpo = pede("GET", "/api/estado").corpo;
  // The invitation and the server fields are computed here because they can depend on the
  // environment the test runs in. The text runs on to "sistema", which also pins the key that
  // follows the room.
  EXPECT_NE(
      corpo.find(
          "\"sala\":{\"bonito\":\"K7QD-M2PX-9TZA\",\"cheia\":false,\"codigo\":\"K7QDM2PX9TZA\","
          "\"conectado\":true,\"convite\":\"" +
          TextoConvite("K7QDM2PX9TZA", OrigemServidor()) +
          "\",\"entrando\":false,\"maximo\":4,\"pessoas\":[{\"Id\":"
          "\"m1\",\"Nome\":\"Bia\",\"Estado\":\"online\",\"UltimaQueda\":\"\",\"Versao\":"
          "\"1.10.1\",\"AoVivo\":true,\"Mudo\":true,\"Desde\":" +
          std::to_string(ms(Em("2024-03-05 12:00:00"))) +
          "}],\"servidor\":\"\","
          "\"servidorAmbiente\":" +
          (ServidorDoAmbiente() ? "true" : "false") + ",\"servidorPadrao\":\"" + ServidorPadrao() +
          "\"},\"sistema\":"),
      std::string::npos)
      << corpo;
}

TEST_F(Estado, MensagemDeSalaCheiaEEntregueUmaVez) {
  muda([&](vivoApp& v) { v.cfg.Sala = "K7QDM2PX9TZA"; });
  app.aoSalaCheia();
  // The first read takes the message and clears it, so a second field of the same reply could not
  // be checked with another call to estado().
  EXPECT_EQ(estado()["mensagem"],
            "Essa sala já tem 4 computadores, que é o máximo. Se algum deles é um computador "
            "antigo que não vai voltar, alguém da sala pode tirá-lo da lista. Depois tente de "
            "novo.");
  EXPECT_EQ(estado()["mensagem"], "");
}

TEST_F(Estado, ConciliacaoDosAlertas) {
  Instante caiu = Em("2024-03-05 13:00:00");
  Instante antes = Em("2024-03-05 13:30:00");
  // An empty voltou marks an alert still open, and the reply shows it as 0.
  auto alertaDe = [&](const char* id, Instante voltou) {
    // The "velho" prefix tells a name kept from the alert from one refreshed from the member list.
    return alerta{id, std::string("velho ") + id, caiu, voltou};
  };
  muda([&](vivoApp& v) {
    v.alertas = {
        alertaDe("fora", Instante()),    // still offline: stays open, name refreshed
        alertaDe("saiu", Instante()),    // left the room: closed now
        alertaDe("voltou", Instante()),  // online again: closed now
        alertaDe("denovo", antes),       // closed, then offline again: reopened
        alertaDe("fechado", antes),      // closed and gone: stays as it was
    };
  });
  Instante desdeDeNovo = Em("2024-03-05 13:50:00");
  // "saiu" and "fechado" are missing here, which is how a member who left looks. Dora's 13:50 is
  // later than the 13:30 close, so her alert reopens with 13:50 as its new start.
  sala->membros = {membroSala{"fora", "Bia", "offline", "", "", true, caiu},
                   membroSala{"voltou", "Caio", "online", "", "", true, antes},
                   membroSala{"denovo", "Dora", "offline", "", "", true, desdeDeNovo}};
  // This read does the reconciling; the alerts keep their order, so the indexes below match the
  // list above.
  auto a = estado()["alertas"];
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0], nlohmann::json(
                      {{"caiu", ms(caiu)}, {"hora", "13:00:00"}, {"nome", "Bia"}, {"voltou", 0}}));
  EXPECT_EQ(a[1]["voltou"], ms(relogio));
  EXPECT_EQ(a[1]["nome"], "velho saiu");
  // The close takes the clock's time, 14:00, and not the 13:30 since which Caio has been online.
  EXPECT_EQ(a[2]["voltou"], ms(relogio));
  EXPECT_EQ(a[2]["nome"], "Caio");
  EXPECT_EQ(a[3]["voltou"], 0);
  EXPECT_EQ(a[3]["caiu"], ms(desdeDeNovo));
  EXPECT_EQ(a[4]["voltou"], ms(antes));
  // The close happened at the first read that noticed it, not at every read.
  relogio = relogio.Mais(std::chrono::minutes(5));
  EXPECT_EQ(estado()["alertas"][1]["voltou"], ms(Em("2024-03-05 14:00:00")));
}

}  // namespace
}  // namespace tarvex::teste
