// Scale-out lab: three relays behind the shipped nginx configuration, all on loopback. nginx
// runs with its own prefix and configuration, never as the system's service.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "apoio/pasta_temporaria.h"
#include "apoio_relay.h"
#include "cru.h"
#include "room/tcp.h"

namespace tarvex::relay::teste {
namespace {

namespace fs = std::filesystem;

const fs::path kConfNginx =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "packaging/relay/nginx.conf";

uint16_t portaLivre() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  uint16_t p = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    p = ntohs(a.sin_port);
  }
  close(s);
  return p;
}

// The shipped server block made to listen on a loopback port without TLS, with the given
// relays; nullopt when the file no longer has the shape this expects.
std::optional<std::string> adapta(const std::string& original, uint16_t escuta,
                                  const std::vector<uint16_t>& relays) {
  std::istringstream in(original);
  std::string linha, saida;
  size_t servidores = 0, escutas = 0;
  while (std::getline(in, linha)) {
    std::string t = linha.substr(std::min(linha.find_first_not_of(' '), linha.size()));
    if (t.starts_with("ssl_") || t.starts_with("listen [::]") || t.starts_with("error_log")) {
      continue;
    }
    if (t == "listen 443 ssl;") {
      linha = "    listen 127.0.0.1:" + std::to_string(escuta) + ";";
      ++escutas;
    } else if (t.starts_with("server 127.0.0.1:880")) {
      if (servidores >= relays.size()) return std::nullopt;
      size_t resto = t.find(' ', 7);  // after "server ADDRESS"
      linha = "    server 127.0.0.1:" + std::to_string(relays[servidores++]) +
              (resto == std::string::npos ? ";" : t.substr(resto));
    }
    saida += linha + "\n";
  }
  if (servidores != relays.size() || escutas != 1) return std::nullopt;
  return saida;
}

class Escala : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !fs::exists("/usr/sbin/nginx")) {
      GTEST_SKIP() << "needs root and nginx (scripts/setup installs nginx-light)";
    }
    std::vector<uint16_t> portas;
    for (int i = 0; i < 3; ++i) {
      // As the shipped configuration says to start them: believing nginx on the source.
      ConfigRelay cfg = ConfigTeste();
      cfg.Proxies = *LeRedes("127.0.0.1");
      cfg.ConexoesPorFonte = 2;
      relays_.push_back(std::make_unique<RelayTeste>(cfg));
      ASSERT_TRUE(relays_.back()->relay);
      portas.push_back(relays_.back()->porta);
    }
    porta_ = portaLivre();
    auto bloco = adapta(tarvex::teste::LeArquivo(kConfNginx), porta_, portas);
    ASSERT_TRUE(bloco) << "packaging/relay/nginx.conf changed shape";
    const fs::path& d = pasta_.caminho();
    std::string temp;
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      temp += "  " + std::string(t) + "_temp_path " + (d / t).string() + ";\n";
    }
    tarvex::teste::EscreveArquivo(d / "nginx.conf",
                                  "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                                  "pid " +
                                      (d / "nginx.pid").string() +
                                      ";\n"
                                      "error_log " +
                                      (d / "erros.log").string() +
                                      " warn;\n"
                                      "events { worker_connections 1024; }\n"
                                      "http {\n" +
                                      temp + *bloco + "}\n");
    nginx_ = std::make_unique<Processo>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", d.string(), "-c",
                                 (d / "nginx.conf").string(), "-e", (d / "erros.log").string()});
    bool pronto = false;
    for (int i = 0; i < 100 && !pronto; ++i) {
      std::this_thread::sleep_for(50ms);
      pronto = rede::Tcp::Conecta("127.0.0.1", porta_, 1s).ok();
    }
    ASSERT_TRUE(pronto) << tarvex::teste::LeArquivo(d / "erros.log");
  }

  // nginx lets one address upgrade ten times a second: what it turns away comes back.
  std::unique_ptr<Cliente> abre(const std::string& endereco) {
    std::unique_ptr<Cliente> c;
    Ate([&] { return (c = Cliente::Abre(endereco)) != nullptr; }, 10s, 50ms);
    return c;
  }
  std::string endereco(const std::string& sala, int membro) const {
    return "ws://127.0.0.1:" + std::to_string(porta_) + "/v1/sala/" + sala +
           "?membro=" + MembroTeste(membro) + "&perfil=AAAA";
  }
  // Which relay knows the room (-1: none, -2: more than one).
  int onde(const std::string& sala) {
    int achado = -1;
    for (size_t i = 0; i < relays_.size(); ++i) {
      if (relays_[i] && relays_[i]->relay->Conhece(sala)) {
        achado = achado == -1 ? static_cast<int>(i) : -2;
      }
    }
    return achado;
  }

  tarvex::teste::PastaTemporaria pasta_;
  std::vector<std::unique_ptr<RelayTeste>> relays_;
  std::unique_ptr<Processo> nginx_;
  uint16_t porta_ = 0;
};

TEST_F(Escala, SalasSeEncontramEmUmRelayEQuemParaLevaSoAsSuas) {
  constexpr int kSalas = 60;
  std::map<std::string, int> relayDe;
  std::vector<int> porRelay(3, 0);
  for (int i = 0; i < kSalas; ++i) {
    std::string sala = SalaTeste(5000 + i * 7919);
    auto a = abre(endereco(sala, 1));
    ASSERT_TRUE(a && a->Espera("sala")) << i;
    auto b = abre(endereco(sala, 2));
    ASSERT_TRUE(b);
    auto boas = b->Espera("sala");
    ASSERT_TRUE(boas);
    // They met: the second is welcomed with the first, and the first hears of the second.
    ASSERT_EQ((*boas)["membros"].size(), 1u) << i;
    ASSERT_TRUE(a->Espera("membro"));
    int r = onde(sala);
    ASSERT_GE(r, 0) << "room " << i << " on " << r;
    relayDe[sala] = r;
    ++porRelay[r];
    a->Fecha();
    b->Fecha();
  }
  for (int r = 0; r < 3; ++r)
    EXPECT_GT(porRelay[r], 0) << "relay " << r << " got no room";

  // The second relay stops. Each room's first member comes back.
  relays_[1]->relay->Para();
  relays_[1].reset();
  for (const auto& [sala, antes] : relayDe) {
    auto a = abre(endereco(sala, 1));
    ASSERT_TRUE(a) << tarvex::teste::LeArquivo(pasta_ / "erros.log");
    auto boas = a->Espera("sala");
    ASSERT_TRUE(boas);
    int agora = onde(sala);
    if (antes != 1) {
      // Not moved: the same relay, which still remembers the other member.
      EXPECT_EQ(agora, antes);
      EXPECT_EQ((*boas)["membros"].size(), 1u);
    } else {
      // Moved to one of the others, where the room starts afresh.
      EXPECT_TRUE(agora == 0 || agora == 2) << agora;
      EXPECT_EQ((*boas)["membros"].size(), 0u);
    }
    a->Fecha();
  }
}

// What one address may do through nginx: the relay counts the member's own address (named by
// nginx, not nginx's), and nginx turns away a burst of upgrades before any relay sees it.
TEST_F(Escala, LimitesPorFonteAtrasDoNginx) {
  const std::string sala = SalaTeste(77);
  std::vector<std::unique_ptr<Cru>> abertas;
  auto upgrade = [&](const char* de, int membro) {
    abertas.push_back(std::make_unique<Cru>(de, porta_));
    return abertas.back()->Upgrade(sala, membro);
  };
  EXPECT_EQ(upgrade("127.0.0.7", 1), k101);
  EXPECT_EQ(upgrade("127.0.0.7", 2), k101);
  EXPECT_EQ(upgrade("127.0.0.7", 3), k429);
  EXPECT_EQ(upgrade("127.0.0.8", 3), k101);
  abertas.clear();
  int recusados = 0;
  for (int i = 0; i < 30; ++i) {
    Cru c("127.0.0.9", porta_);
    if (c.Upgrade(SalaTeste(1000 + i), 1) == k429) ++recusados;
  }
  EXPECT_GE(recusados, 5);
}

}  // namespace
}  // namespace tarvex::relay::teste
