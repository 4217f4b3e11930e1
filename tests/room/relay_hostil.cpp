#include "room/relay_hostil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "apoio/espera.h"
#include "room/envelope.h"

namespace tarvex::teste {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

std::string idFalso(const char* prefixo, int i) {
  char id[40];
  std::snprintf(id, sizeof id, "%s%028d", prefixo, i);
  return id;
}

int64_t agoraMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sealed as member `de` says it; in a v2 room behind its envelope.
std::string sela(const Sala& s, const std::string& de, uint64_t n, int64_t em,
                 const std::vector<std::string>& pares) {
  std::string corpo = MontaMsg(pares);
  if (s.Versao == 2) corpo = CabecalhoV2(de, n, em) + "\n" + corpo;
  return b64u(s.Fecha(corpo));
}

std::string perfil(const Sala& s, const std::string& de, const std::string& nome) {
  return sela(s, de, 1, agoraMs(), {"tipo", "perfil", "nome", nome, "versao", "1.10.1"});
}

std::string volta(const Sala& s, const std::string& id, const std::string& de, uint64_t n,
                  int64_t em, const std::string& causa) {
  return json{{"t", "evento"},
              {"id", id},
              {"d", sela(s, de, n, em, {"tipo", "voltou", "seg", "5", "causa", causa})}}
      .dump();
}

std::string ultimaQueda(const json& e, const std::string& id) {
  for (const auto& p : e["sala"]["pessoas"]) {
    if (p["Id"] == id) return p["UltimaQueda"];
  }
  return "?";
}

std::string membro(const std::string& id, const char* estado, bool novo = false) {
  return json{{"t", "membro"}, {"id", id}, {"estado", estado}, {"novo", novo}}.dump();
}

}  // namespace

void RoteiroHostil(RelayRoteirizado& relay, const Sala& sala, const SondasPrograma& sondas) {
  ASSERT_TRUE(relay.EsperaLigacoes(1, 60s)) << "the quiet rejoin never came";
  // Ten members in the welcome, three of them well formed and first.
  json membros = json::array();
  for (int i = 1; i <= 10; ++i) {
    membros.push_back({{"id", idFalso("mmmm", i)},
                       {"estado", "online"},
                       {"perfil", perfil(sala, idFalso("mmmm", i), "Membro" + std::to_string(i))}});
  }
  relay.Envia(0, json{{"t", "sala"}, {"intervalo", 20000}, {"membros", membros}}.dump());
  ASSERT_TRUE(Ate([&] { return sondas.estado()["sala"]["conectado"] == true; }, 30s))
      << sondas.estado().dump();
  std::this_thread::sleep_for(2s);  // what the welcome made settles
  const auto antes = sondas.memoria();
  ASSERT_TRUE(antes);

  // Fresh ids joining and falling, the held ones flapping, every field too big, events that no
  // key opens.
  const std::string enorme(60000, 'a');
  for (int i = 0; i < 1000; ++i) {
    const std::string id = idFalso("ffff", i);
    relay.Envia(0, membro(id, "online", true));
    relay.Envia(0, membro(id, "offline"));
    relay.Envia(0, membro(idFalso("mmmm", 1 + i % 3), i % 2 ? "online" : "offline"));
    if (i % 50 == 0) {
      relay.Envia(0, json{{"t", "membro"}, {"id", enorme}, {"estado", "online"}}.dump());
      relay.Envia(0, json{{"t", "membro"}, {"id", id}, {"estado", enorme}}.dump());
      relay.Envia(
          0, json{{"t", "membro"}, {"id", id}, {"estado", "online"}, {"perfil", enorme}}.dump());
      relay.Envia(0, json{{"t", "evento"}, {"id", idFalso("mmmm", 1)}, {"d", enorme}}.dump());
      relay.Envia(0, json{{"t", "desconhecido"}, {"id", id}, {"x", enorme}}.dump());
    }
  }
  // The relay's last word for the three: online, so nothing stays open.
  for (int i = 1; i <= 3; ++i)
    relay.Envia(0, membro(idFalso("mmmm", i), "online"));
  // The page's view settles once the connection has read it all.
  ASSERT_TRUE(Ate(
      [&] {
        json e = sondas.estado();
        return e.is_object() && e["sala"]["pessoas"].size() == 3 &&
               e["sala"]["pessoas"][0]["Estado"] == "online" &&
               e["sala"]["pessoas"][1]["Estado"] == "online" &&
               e["sala"]["pessoas"][2]["Estado"] == "online";
      },
      60s))
      << sondas.estado().dump();
  std::this_thread::sleep_for(1s);
  json e = sondas.estado();
  EXPECT_LT(e.dump().size(), 64u * 1024) << "the state the page reads every second grew";
  for (const auto& p : e["sala"]["pessoas"]) {
    EXPECT_TRUE(p["Nome"].get<std::string>().starts_with("Membro")) << p.dump();
  }
  EXPECT_LE(e["alertas"].size(), 6u);
  const auto depois = sondas.memoria();
  ASSERT_TRUE(depois);
  std::printf("memória: %zu KiB antes, %zu KiB depois\n", *antes / 1024, *depois / 1024);
#if !defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's quarantine keeps freed memory on purpose: no figure for memory then.
  EXPECT_LT(*depois, *antes + 8u * 1024 * 1024) << "resident memory grew with the flood";
#endif
  if (auto avisos = sondas.avisosDaSala()) {
    std::printf("avisos da sala: %zu\n", *avisos);
    // Three members' worth of a minute's bound: four each.
    EXPECT_LE(*avisos, 12u);
    EXPECT_GE(*avisos, 3u);  // the bound is not silence
  }

  if (sala.Versao == 2) {
    // What a member sealed, said again by the relay, under another member, or late: none of it
    // counts. A member's later word still does.
    const std::string um = idFalso("mmmm", 1), dois = idFalso("mmmm", 2);
    const int64_t t = agoraMs(), hora = 3600 * 1000;
    const std::string original = volta(sala, um, um, 100, t, "DNS");
    relay.Envia(0, original);
    ASSERT_TRUE(
        Ate([&] { return ultimaQueda(sondas.estado(), um).find("DNS") != std::string::npos; }, 20s))
        << sondas.estado().dump();
    relay.Envia(0, original);                                         // replayed
    relay.Envia(0, volta(sala, dois, um, 101, t, "Operadora"));       // replayed under another
    relay.Envia(0, volta(sala, um, dois, 102, t, "Operadora"));       // another's, under this one
    relay.Envia(0, volta(sala, um, um, 99, t, "Operadora"));          // an older counter
    relay.Envia(0, volta(sala, um, um, 103, t - hora, "Operadora"));  // an hour old
    relay.Envia(0, volta(sala, dois, dois, 50, t, "Repetidor"));      // and one that counts
    ASSERT_TRUE(Ate(
        [&] { return ultimaQueda(sondas.estado(), dois).find("Repetidor") != std::string::npos; },
        20s))
        << sondas.estado().dump();
    json e2 = sondas.estado();
    EXPECT_NE(ultimaQueda(e2, um).find("DNS"), std::string::npos) << e2.dump();
    EXPECT_EQ(ultimaQueda(e2, idFalso("mmmm", 3)), "") << e2.dump();
  }

  // Cut; the program rejoins by itself and hears that the room is full: the code stays.
  const std::string codigo = sondas.codigoSalvo();
  ASSERT_EQ(codigo, sala.Codigo);
  relay.Derruba(0);
  ASSERT_TRUE(relay.EsperaLigacoes(2, 30s));
  relay.Envia(1, R"({"t":"cheia"})");
  ASSERT_TRUE(Ate([&] { return sondas.estado()["sala"]["cheia"] == true; }, 20s))
      << sondas.estado().dump();
  EXPECT_EQ(sondas.estado()["sala"]["codigo"], sala.Codigo);
  EXPECT_EQ(sondas.codigoSalvo(), sala.Codigo);
  EXPECT_EQ(sondas.estado()["mensagem"], "");
}

}  // namespace tarvex::teste
