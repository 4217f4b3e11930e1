// The real tarvex program, each run in a network namespace of its own (only a loopback) or in
// the lab's home, with a home folder of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apoio/casa.h"
#include "apoio/conexao_crua.h"
#include "apoio/espera.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"
#include "apoio/relogio_fixo.h"
#include "apoio/servidor_http.h"
#include "base/hex.h"
#include "base/versao.h"
#include "lab/lab.h"
#include "records/resumo.h"
#include "records/textos.h"
#include "records/trecho_operadora.h"
#include "room/cripto.h"
#include "room/relay_hostil.h"
#include "room/relay_roteirizado.h"
#include "room/sala.h"

namespace tarvex::teste {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Addresses that exist in no namespace of these tests, and a relay that is not there.
constexpr const char* kAlvosInexistentes = "10.255.0.1,10.255.0.2,10.255.0.3";

bool ligaLoopback() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

// Runs fn in a fresh network namespace with its loopback up.
void Isolado(const std::function<void()>& fn) {
  auto e = lab::EmRedeIsolada([&] {
    ASSERT_TRUE(ligaLoopback());
    fn();
  });
  ASSERT_EQ(e, std::nullopt);
}

// A user's home: HOME and the XDG folders, and the data folder the program picks in it.
struct Casa {
  PastaTemporaria raiz;
  // Made with the home, so its runtime folder is there before anything starts.
  const std::vector<std::string> daCasa = AmbienteDaCasa(raiz.caminho());
  std::string alvos = kAlvosInexistentes;
  std::string alvos6 = lab::kAlvos6Lab;  // private addresses in the lab's namespaces only
  std::string servidor = "ws://127.0.0.1:9";
  std::string atualizar = "http://127.0.0.1:9/";
  std::vector<std::string> relogio;  // a clock of the test's choosing (RelogioFixo), if any

  fs::path dados() const { return raiz / ".local/share/Tarvex"; }
  std::vector<std::string> ambiente() const {
    std::vector<std::string> amb = daCasa;
    amb.insert(amb.end(), {"TARVEX_ALVOS=" + alvos, "TARVEX_ALVOS6=" + alvos6,
                           "TARVEX_SERVIDOR=" + servidor, "TARVEX_ATUALIZAR=" + atualizar});
    amb.insert(amb.end(), relogio.begin(), relogio.end());
    return amb;
  }
  int porta() const {
    std::string p = LeArquivo(dados() / "porta.txt");
    return p.empty() ? 0 : std::stoi(p);
  }
  std::string chave() const { return LeArquivo(dados() / "chave.txt"); }
};

class Programa {
 public:
  Programa(const Casa& casa, std::vector<std::string> args, const std::string& nome = "saida",
           const std::string& programa = TARVEX_PROGRAMA)
      : saida_(casa.raiz / (nome + ".txt")) {
    std::vector<std::string> argv = {programa};
    argv.insert(argv.end(), args.begin(), args.end());
    filho_.emplace(Inicia(argv, casa.ambiente(), saida_.string()));
  }
  // The exit code, or nullopt if it is still running after limite.
  std::optional<int> Espera(std::chrono::milliseconds limite) { return filho_->Espera(limite); }
  void Sinal(int s) { ::kill(filho_->Pid(), s); }
  pid_t Pid() const { return filho_->Pid(); }
  std::string Saida() const { return LeArquivo(saida_); }
  bool vivo() const { return filho_->vivo(); }

 private:
  fs::path saida_;
  std::optional<Filho> filho_;
};

std::string ping(int porta) {
  httplib::Client c("127.0.0.1", porta);
  c.set_connection_timeout(1, 0);
  c.set_read_timeout(1, 0);
  auto r = c.Get("/ping");
  return r ? r->body : "";
}

nlohmann::json estado(const Casa& casa) {
  httplib::Client c("127.0.0.1", casa.porta());
  c.set_read_timeout(2, 0);
  auto r = c.Get("/api/estado", httplib::Headers{{"X-Token", casa.chave()}});
  if (!r || r->status != 200) return nullptr;
  return nlohmann::json::parse(r->body, nullptr, false);
}

// Waits until the program answers on the port it wrote.
bool pronto(const Casa& casa) {
  return Ate([&] { return casa.porta() != 0 && ping(casa.porta()) == "tarvex"; }, 15s);
}

// A listener on a loopback port, held for the object's life.
struct PortaOcupada {
  int fd = -1;
  explicit PortaOcupada(int porta) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int sim = 1;  // a port in TIME_WAIT from an earlier run is free to take
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(porta));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~PortaOcupada() {
    if (fd >= 0) ::close(fd);
  }
};

std::string ultimaLinha(const std::string& texto) {
  std::string t = texto;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
    t.pop_back();
  return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

TEST(Programa, IniciaRespondeETerminaLimpoNoSigterm) {
  Isolado([] {
    ::umask(022);
    Casa casa;
    Programa p(casa, {"--login"});
    ASSERT_TRUE(p.vivo());
    ASSERT_TRUE(pronto(casa)) << p.Saida();
    EXPECT_EQ(casa.porta(), 47321);
    struct stat st {};
    ASSERT_EQ(::stat((casa.dados() / "porta.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat((casa.dados() / "chave.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(casa.chave().size(), 32u);
    EXPECT_EQ(casa.chave().find_first_not_of("0123456789abcdef"), std::string::npos);

    // Settings written at start-up; the state answers with the key.
    auto cfg = nlohmann::json::parse(LeArquivo(casa.dados() / "config.json"));
    EXPECT_EQ(cfg.size(), 4u);
    EXPECT_EQ(cfg["id"].get<std::string>().size(), 32u);
    auto e = estado(casa);
    ASSERT_TRUE(e.is_object());
    EXPECT_EQ(e["pasta"], (casa.dados()).string());
    // The page labels the strip with the addresses really pinged ("TARVEX_ALVOS").
    EXPECT_EQ(e["alvos"], nlohmann::json({"10.255.0.1", "10.255.0.2"}));
    EXPECT_EQ(e["sistema"], "linux");

    p.Sinal(SIGTERM);
    EXPECT_EQ(p.Espera(5s), std::optional<int>(0)) << p.Saida();
    EXPECT_FALSE(fs::exists(casa.dados() / "porta.txt"));
    EXPECT_FALSE(fs::exists(casa.dados() / "chave.txt"));
    EXPECT_TRUE(ultimaLinha(LeArquivo(casa.dados() / "log.txt")).ends_with("  Monitor encerrado"))
        << LeArquivo(casa.dados() / "log.txt");
  });
}

// Resident memory of a process, from /proc.
std::optional<size_t> residente(pid_t pid) {
  std::string status = LeArquivo("/proc/" + std::to_string(pid) + "/status");
  size_t pos = status.find("VmRSS:");
  if (pos == std::string::npos) return std::nullopt;
  return std::stoull(status.substr(pos + 6)) * 1024;
}

// Balloons about room members, as the headless shell writes them: a line each.
size_t avisosDe(const std::string& saida, const std::string& nome) {
  size_t n = 0;
  std::istringstream linhas(saida);
  for (std::string l; std::getline(linhas, l);)
    n += l.find(nome) != std::string::npos;
  return n;
}

// A relay that lies, against a program that comes back by itself to its saved room; the folder
// and the settings left readable by others by an older copy are made private at the start.
class RelayHostil : public ::testing::TestWithParam<const char*> {};

TEST_P(RelayHostil, NaoLevaMaisQueASalaGuardaEOCodigoFica) {
  const std::string codigo = NormalizaCodigo(GetParam());
  Isolado([&] {
    ::umask(022);
    Casa casa;
    RelayRoteirizado relay;
    casa.servidor = relay.Origem();
    const Sala sala = NovaSala(codigo);
    fs::create_directories(casa.dados());
    ::chmod(casa.dados().c_str(), 0755);
    {
      std::FILE* f = std::fopen((casa.dados() / "config.json").c_str(), "w");
      ASSERT_TRUE(f);
      const nlohmann::json cfg = {
          {"id", "0123456789abcdef0123456789abcdef"}, {"nome", "Ana"}, {"sala", codigo}};
      std::fputs(cfg.dump().c_str(), f);
      std::fclose(f);
      ::chmod((casa.dados() / "config.json").c_str(), 0644);
    }
    Programa p(casa, {"--login"});
    ASSERT_TRUE(pronto(casa)) << p.Saida();
    struct stat st {};
    ASSERT_EQ(::stat(casa.dados().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((casa.dados() / "config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SondasPrograma sondas{
        .estado = [&] { return estado(casa); },
        .memoria = [&] { return residente(p.Pid()); },
        .avisosDaSala = [&]() -> std::optional<size_t> { return avisosDe(p.Saida(), "Membro"); },
        .codigoSalvo =
            [&] {
              auto cfg =
                  nlohmann::json::parse(LeArquivo(casa.dados() / "config.json"), nullptr, false);
              return cfg.is_object() ? cfg.value("sala", "") : "";
            },
    };
    RoteiroHostil(relay, sala, sondas);
    // Nothing of the settings' writing is left beside them.
    for (const auto& e : fs::directory_iterator(casa.dados())) {
      EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
    }
    p.Sinal(SIGTERM);
    EXPECT_EQ(p.Espera(10s), std::optional<int>(0));
  });
}
// Both protocols' rooms: what a relay can do to a member is bounded alike; v2 adds the replays.
INSTANTIATE_TEST_SUITE_P(Programa, RelayHostil,
                         ::testing::Values("K7QD-M2PX-9TZA", "K7QD-M2PX-9TZA-4HWR"));

TEST(Programa, ASegundaCopiaAcordaAPrimeiraESai) {
  Isolado([] {
    Casa casa;
    Programa primeira(casa, {"--login"}, "primeira");
    ASSERT_TRUE(pronto(casa)) << primeira.Saida();
    std::string chave = casa.chave();
    EXPECT_EQ(primeira.Saida().find("a interface está em"), std::string::npos);

    // Quiet: leaves at once, without a word to the first.
    Programa quieta(casa, {"-login"}, "quieta");
    EXPECT_EQ(quieta.Espera(3s), std::optional<int>(0));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(primeira.Saida().find("a interface está em"), std::string::npos);

    Programa segunda(casa, {}, "segunda");
    EXPECT_EQ(segunda.Espera(5s), std::optional<int>(0)) << segunda.Saida();
    EXPECT_TRUE(Ate(
        [&] {
          return primeira.Saida().find("a interface está em http://127.0.0.1:47321/") !=
                 std::string::npos;
        },
        3s))
        << primeira.Saida();
    EXPECT_EQ(primeira.Saida().find(chave), std::string::npos);  // the key is never printed
    // The line names the private page that holds it, for a browser to open.
    const fs::path pagina = casa.raiz / "run/tarvex-abrir.html";
    EXPECT_NE(primeira.Saida().find("(abra no navegador: " + pagina.string() + ")"),
              std::string::npos)
        << primeira.Saida();
    EXPECT_EQ(fs::status(pagina).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // It holds a one-time ticket, never the key: the address the browser keeps opens nothing.
    const std::string conteudo = LeArquivo(pagina);
    EXPECT_EQ(conteudo.find(chave), std::string::npos) << conteudo;
    const size_t t = conteudo.find("/#t=");
    ASSERT_NE(t, std::string::npos) << conteudo;
    const std::string ficha = conteudo.substr(t + 4, 32);
    httplib::Client c("127.0.0.1", casa.porta());
    const std::string corpo = nlohmann::json({{"ficha", ficha}}).dump();
    auto r = c.Post("/api/entrar", corpo, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(nlohmann::json::parse(r->body, nullptr, false).value("chave", ""), chave);
    auto de_novo = c.Post("/api/entrar", corpo, "application/json");
    ASSERT_TRUE(de_novo);
    EXPECT_EQ(de_novo->status, 403) << "a ticket opens once";
    EXPECT_EQ(casa.chave(), chave);
    EXPECT_EQ(casa.porta(), 47321);
    EXPECT_FALSE(primeira.Espera(0ms).has_value());
  });
}

// A connection to the loopback port that sends `inicio` and then nothing more.
int conexaoParada(int porta, const std::string& inicio) {
  int s = ConectaLoopback(porta);
  if (s < 0) return -1;
  if (!inicio.empty() && ::send(s, inicio.data(), inicio.size(), MSG_NOSIGNAL) < 0) {
    ::close(s);
    return -1;
  }
  return s;
}

TEST(Programa, ConexoesOciosasEMeioEnviadasNuncaTrancamAPagina) {
  Isolado([] {
    Casa casa;
    Programa p(casa, {"--login"});
    ASSERT_TRUE(pronto(casa)) << p.Saida();
    std::vector<int> paradas;
    for (int i = 0; i < 200; ++i) {
      int s = conexaoParada(casa.porta(), i % 2 ? "GET /ping HTTP/1.1\r\nHost: 127.0.0.1" : "");
      ASSERT_GE(s, 0);
      paradas.push_back(s);
    }
    // Right away, and again while every one of them would still be within its 10 s.
    for (int vez = 0; vez < 3; ++vez) {
      const auto inicio = std::chrono::steady_clock::now();
      EXPECT_EQ(ping(casa.porta()), "tarvex") << "round " << vez;
      EXPECT_LT(std::chrono::steady_clock::now() - inicio, 1s);
      EXPECT_TRUE(estado(casa).is_object());
      std::this_thread::sleep_for(2s);
    }
    for (int s : paradas)
      ::close(s);
    EXPECT_EQ(ping(casa.porta()), "tarvex");
  });
}

// Another page in the browser opens 64 idle keep-alive connections of its own: the page's own,
// which has shown the key, is not the one closed to make room.
TEST(Programa, ConexoesOciosasDeOutraPaginaDeixamAsDaPropria) {
  Isolado([] {
    Casa casa;
    Programa p(casa, {"--login"});
    ASSERT_TRUE(pronto(casa)) << p.Saida();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(casa.porta()) + "\r\n";
    const std::string doPagina =
        "GET /api/estado HTTP/1.1\r\n" + host + "X-Token: " + casa.chave() + "\r\n\r\n";
    int pagina = conexaoParada(casa.porta(), "");
    ASSERT_GE(pagina, 0);
    ASSERT_EQ(PedidoNa(pagina, doPagina), 200);
    std::vector<int> outras;
    for (int i = 0; i < 64; ++i) {
      int s = conexaoParada(casa.porta(), "");
      ASSERT_GE(s, 0);
      // Half of them ask something first, as a page's fetch without the key would.
      if (i % 2) {
        EXPECT_EQ(PedidoNa(s, "GET /ping HTTP/1.1\r\n" + host + "\r\n"), 200);
      }
      outras.push_back(s);
    }
    EXPECT_EQ(PedidoNa(pagina, doPagina), 200) << "the page's connection was closed";
    ::close(pagina);
    for (int s : outras)
      ::close(s);
  });
}

// One request on a connection of its own; the status of the reply, 0 when none came.
int pedidoCru(int porta, const std::string& pedido) {
  int s = conexaoParada(porta, pedido);
  if (s < 0) return 0;
  timeval limite{5, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
  std::string resposta;
  char bloco[4096];
  for (;;) {
    ssize_t n = ::recv(s, bloco, sizeof bloco, 0);
    if (n <= 0) break;
    resposta.append(bloco, static_cast<size_t>(n));
  }
  ::close(s);
  if (!resposta.starts_with("HTTP/1.1 ") || resposta.size() < 12) return 0;
  return std::atoi(resposta.substr(9, 3).c_str());
}

// The address sanitizer's quarantine keeps freed memory on purpose: no figure for memory then.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kComSanitizador = true;
#else
constexpr bool kComSanitizador = false;
#endif

long rssKb(pid_t pid) {
  std::string status = LeArquivo("/proc/" + std::to_string(pid) + "/status");
  auto p = status.find("VmRSS:");
  return p == std::string::npos ? -1 : std::atol(status.c_str() + p + 6);
}

TEST(Programa, DezMilPedidosAoAcasoSoTemAsRespostasDocumentadas) {
  Isolado([] {
    Casa casa;
    Programa p(casa, {"--login"});
    ASSERT_TRUE(pronto(casa)) << p.Saida();
    const int porta = casa.porta();
    const std::string chave = casa.chave();
    std::mt19937 sorte(20261220);
    auto umDe = [&](const std::vector<std::string>& v) { return v[sorte() % v.size()]; };
    auto bytes = [&](size_t max) {
      std::string r(sorte() % (max + 1), '\0');
      for (char& c : r)
        c = static_cast<char>(sorte());
      return r;
    };
    const std::string host = "127.0.0.1:" + std::to_string(porta);
    // Actions that end the program, replace it or open windows are left out: the rest may run.
    const std::vector<std::string> acoes = {"som",        "janela",  "mudo", "fecharAviso", "nome",
                                            "apagarSala", "semAcao", "",     "\u0000"};
    std::map<int, int> vistos;
    long rssDepoisDeMil = 0;
    for (int i = 0; i < 10000; ++i) {
      const std::string metodo = umDe({"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "XYZ"});
      const std::string caminho =
          umDe({"/ping", "/", "/aviso", "/api/estado", "/api/acao", "/api/acao",
                "/api/ping?de=" + std::to_string(static_cast<int64_t>(sorte())) + "&ate=-1",
                "/api/detalhe?id=" + std::to_string(sorte()), "/%00%ff/..%2f", "/nada"});
      std::string pedido = metodo + " " + caminho + " HTTP/1.1\r\n";
      switch (sorte() % 4) {
        case 0:
          break;  // no Host at all
        case 1:
          pedido += "Host: " + bytes(20) + "\r\n";
          break;
        default:
          pedido += "Host: " + umDe({host, "localhost:" + std::to_string(porta), "evil.example"}) +
                    "\r\n";
      }
      if (sorte() % 3) pedido += "X-Token: " + (sorte() % 2 ? chave : bytes(40)) + "\r\n";
      std::string corpo = sorte() % 2
                              ? bytes(2000)
                              : nlohmann::json({{"acao", umDe(acoes)}, {"valor", bytes(8)}})
                                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (sorte() % 10 == 0) {
        pedido = bytes(300);  // not HTTP at all
      } else {
        pedido += "Content-Length: " + std::to_string(corpo.size()) +
                  "\r\nConnection: close\r\n\r\n" + corpo;
      }
      const int status = pedidoCru(porta, pedido);
      ++vistos[status];
      EXPECT_TRUE(status == 0 || status == 200 || status == 400 || status == 403 || status == 404 ||
                  status == 405)
          << status << " for " << pedido.substr(0, 80);
      if (i == 999) rssDepoisDeMil = rssKb(p.Pid());
    }
    EXPECT_EQ(ping(porta), "tarvex");
    EXPECT_FALSE(p.Espera(0ms).has_value()) << "the program ended";
    EXPECT_GT(vistos[403], 0);
    EXPECT_GT(vistos[200], 0);
    // Memory stays flat: what the first thousand requests took, the next nine thousand keep.
    if (!kComSanitizador) {
      EXPECT_LT(rssKb(p.Pid()) - rssDepoisDeMil, 4096) << rssDepoisDeMil << " kB after 1000";
    }
  });
}

TEST(Programa, VersaoEAjudaRespondemSemIniciar) {
  Isolado([] {
    Casa casa;
    Programa versao(casa, {"--login", "--version"}, "versao");
    EXPECT_EQ(versao.Espera(5s), std::optional<int>(0));
    EXPECT_EQ(versao.Saida(), std::string("tarvex ") + kVersao + "\n");
    Programa ajuda(casa, {"--help"}, "ajuda");
    EXPECT_EQ(ajuda.Espera(5s), std::optional<int>(0));
    EXPECT_TRUE(ajuda.Saida().starts_with("Uso: tarvex [--login] [--esperar PID]\n"))
        << ajuda.Saida();
    EXPECT_FALSE(fs::exists(casa.dados())) << "nothing starts: no data folder";
  });
}

TEST(Programa, UmArquivoDePortaVelhoNaoImpedeOInicio) {
  Isolado([] {
    Casa casa;
    fs::create_directories(casa.dados());
    EscreveArquivo(casa.dados() / "porta.txt", "47321");
    EscreveArquivo(casa.dados() / "chave.txt", "velha");
    // Something else holds the recorded port: it answers nothing the program knows.
    PortaOcupada outro(47321);
    ASSERT_GE(outro.fd, 0);
    Programa p(casa, {"--login"});
    ASSERT_TRUE(Ate([&] { return casa.porta() == 47322; }, 15s)) << p.Saida();
    EXPECT_TRUE(pronto(casa));
    EXPECT_EQ(casa.chave().size(), 32u);
  });
}

TEST(Programa, PortasOcupadas) {
  Isolado([] {
    std::vector<std::unique_ptr<PortaOcupada>> ocupadas;
    for (int porta = 47321; porta < 47340; ++porta) {
      ocupadas.push_back(std::make_unique<PortaOcupada>(porta));
      ASSERT_GE(ocupadas.back()->fd, 0);
    }
    {
      Casa casa;
      Programa p(casa, {"--login"});
      ASSERT_TRUE(pronto(casa)) << p.Saida();
      EXPECT_EQ(casa.porta(), 47340);
    }
    // The whole range held (by squatters, or reserved): a port the system picks, named in
    // porta.txt for the next copy.
    ocupadas.push_back(std::make_unique<PortaOcupada>(47340));
    ASSERT_GE(ocupadas.back()->fd, 0);
    Casa casa;
    Programa p(casa, {"--login"});
    ASSERT_TRUE(pronto(casa)) << p.Saida();
    EXPECT_TRUE(casa.porta() < 47321 || casa.porta() > 47340) << casa.porta();
    EXPECT_EQ(estado(casa).is_object(), true);
  });
}

// A stand-in on the recorded port that answers "/ping" as the program does, and notes every
// request that reaches it.
struct Impostor {
  ServidorHttp servidor;
  std::mutex mu;
  std::vector<std::string> pedidos;
  explicit Impostor(int porta) {
    servidor.rotas().Get("/ping", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content("tarvex", "text/plain");
    });
    servidor.rotas().set_logger([this](const httplib::Request& q, const httplib::Response&) {
      std::lock_guard l(mu);
      pedidos.push_back(q.method + " " + q.path + " " + q.get_header_value("X-Token"));
    });
    ok = servidor.rotas().bind_to_port("127.0.0.1", porta) &&
         (tarefa = std::thread([this] { servidor.rotas().listen_after_bind(); }), true);
  }
  ~Impostor() {
    servidor.rotas().stop();
    if (tarefa.joinable()) tarefa.join();
  }
  bool ok = false;
  std::thread tarefa;
};

// A stale porta.txt whose port now answers "tarvex" (a squatter, or another user's copy on the
// shared loopback): no copy of this session holds the mark, so it is not asked at all; with the
// mark held it is asked, fails the proof, and never gets the key.
TEST(Programa, UmaPortaVelhaQueRespondeTarvexEDistinguida) {
  Isolado([] {
    Casa casa;
    fs::create_directories(casa.dados());
    EscreveArquivo(casa.dados() / "porta.txt", "47321");
    EscreveArquivo(casa.dados() / "chave.txt", std::string(32, 'a'));
    Impostor impostor(47321);
    ASSERT_TRUE(impostor.ok);
    {
      Programa p(casa, {});
      ASSERT_TRUE(Ate([&] { return casa.porta() == 47322; }, 15s)) << p.Saida();
      EXPECT_TRUE(pronto(casa));
      EXPECT_NE(casa.chave(), std::string(32, 'a'));
      p.Sinal(SIGTERM);
      EXPECT_EQ(p.Espera(10s), std::optional<int>(0));
    }
    {
      std::lock_guard l(impostor.mu);
      EXPECT_TRUE(impostor.pedidos.empty()) << impostor.pedidos.front();
    }

    EscreveArquivo(casa.dados() / "porta.txt", "47321");
    EscreveArquivo(casa.dados() / "chave.txt", std::string(32, 'a'));
    int fd = ::open((casa.raiz / "run/Tarvex_unico").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    Programa p(casa, {});
    EXPECT_EQ(p.Espera(10s), std::optional<int>(0));
    EXPECT_NE(p.Saida().find("A versão antiga do Tarvex ainda está aberta."), std::string::npos)
        << p.Saida();
    std::lock_guard l(impostor.mu);
    ASSERT_EQ(impostor.pedidos.size(), 1u);
    EXPECT_EQ(impostor.pedidos[0].rfind("GET /ping ", 0), 0u) << impostor.pedidos[0];
    ::close(fd);
  });
}

TEST(Programa, AMarcaPresaPorUmaCopiaQueNaoRespondeEDaVersaoAntiga) {
  Isolado([] {
    Casa casa;
    int fd = ::open((casa.raiz / "run/Tarvex_unico").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    Programa p(casa, {"--login"});  // the quiet flag does not hide this one
    EXPECT_EQ(p.Espera(10s), std::optional<int>(0));
    EXPECT_NE(p.Saida().find("A versão antiga do Tarvex ainda está aberta."), std::string::npos)
        << p.Saida();
    EXPECT_FALSE(fs::exists(casa.dados() / "porta.txt"));
    ::close(fd);
  });
}

TEST(Programa, PastaDeDadosEmDocumentosQuandoOUsuarioTem) {
  Isolado([] {
    Casa casa;
    fs::create_directories(casa.raiz / ".config");
    EscreveArquivo(casa.raiz / ".config/user-dirs.dirs",
                   "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n");
    Programa p(casa, {"--login"});
    fs::path dados = casa.raiz / "Documentos/Tarvex";
    ASSERT_TRUE(Ate([&] { return fs::exists(dados / "porta.txt"); }, 15s)) << p.Saida();
    EXPECT_FALSE(fs::exists(casa.dados()));
    int porta = std::stoi(LeArquivo(dados / "porta.txt"));
    ASSERT_TRUE(Ate([&] { return ping(porta) == "tarvex"; }, 5s));
    httplib::Client c("127.0.0.1", porta);
    auto r = c.Get("/api/estado", httplib::Headers{{"X-Token", LeArquivo(dados / "chave.txt")}});
    ASSERT_TRUE(r);
    EXPECT_EQ(nlohmann::json::parse(r->body)["pasta"], "Documentos/Tarvex");
  });
}

TEST(Programa, PastaDeDadosAlternativaQuandoDocumentosNaoServe) {
  Isolado([] {
    Casa casa;
    fs::create_directories(casa.raiz / ".config");
    EscreveArquivo(casa.raiz / ".config/user-dirs.dirs",
                   "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n");
    fs::create_directories(casa.raiz / "Documentos");
    EscreveArquivo(casa.raiz / "Documentos/Tarvex", "um arquivo no lugar da pasta");
    Programa p(casa, {"--login"});
    ASSERT_TRUE(pronto(casa)) << p.Saida();
    EXPECT_EQ(estado(casa)["pasta"], casa.dados().string());
    EXPECT_FALSE(fs::exists(casa.dados() / ".teste-de-gravacao"));
  });
}

TEST(Programa, SemPastaParaOsRegistrosAvisaEEncerraOInicio) {
  Isolado([] {
    Casa casa;
    fs::create_directories(casa.raiz / ".local");
    EscreveArquivo(casa.raiz / ".local/share", "um arquivo no lugar da pasta");
    Programa p(casa, {"--login"});
    EXPECT_EQ(p.Espera(10s), std::optional<int>(0));
    EXPECT_NE(p.Saida().find("Não consegui criar a pasta de registros: "), std::string::npos)
        << p.Saida();
  });
}

TEST(Programa, EsperaOProcessoAnteriorEApagaOArquivoAntigo) {
  Isolado([] {
    Casa casa;
    // A copy of the program of its own, so its ".antigo" file is the test's.
    fs::create_directories(casa.raiz / "bin");
    fs::path programa = casa.raiz / "bin/tarvex";
    fs::copy_file(TARVEX_PROGRAMA, programa);
    EscreveArquivo(casa.raiz / "bin/tarvex.antigo", "velho");
    pid_t anterior = 0;
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("1.5"), nullptr};
    ASSERT_EQ(posix_spawnp(&anterior, "sleep", nullptr, nullptr, argv, environ), 0);
    auto inicio = std::chrono::steady_clock::now();
    std::thread colhe([&] { ::waitpid(anterior, nullptr, 0); });
    Programa p(casa, {"--esperar", "abc", "--esperar", std::to_string(anterior), "--login"},
               "saida", programa.string());
    ASSERT_TRUE(Ate([&] { return casa.porta() != 0; }, 15s)) << p.Saida();
    EXPECT_GE(std::chrono::steady_clock::now() - inicio, 1400ms);
    EXPECT_FALSE(fs::exists(casa.raiz / "bin/tarvex.antigo"));
    colhe.join();
  });
}

TEST(Programa, EntradaDeInicioAutomaticoEReescritaComOCaminhoAtual) {
  Isolado([] {
    Casa casa;
    fs::path entrada = casa.raiz / ".config/autostart/tarvex.desktop";
    fs::create_directories(entrada.parent_path());
    EscreveArquivo(entrada, "[Desktop Entry]\nExec=\"/caminho/velho\" --login\n");
    Programa p(casa, {"--login"});
    ASSERT_TRUE(pronto(casa)) << p.Saida();
    std::string texto = LeArquivo(entrada);
    EXPECT_NE(texto.find(std::string("Exec=\"") + TARVEX_PROGRAMA + "\" --login\n"),
              std::string::npos)
        << texto;
    EXPECT_EQ(estado(casa)["login"], true);
  });
}

// Starts the program in the lab's home (quiet, as at login) and waits until it is online there.
void iniciaOnline(const lab::Lab& lab, const Casa& casa, std::optional<Programa>& p,
                  const std::string& nome = "saida") {
  auto e = lab.Em(lab.Casa(), [&] {
    p.emplace(casa, std::vector<std::string>{"--login"}, nome);
    ASSERT_TRUE(pronto(casa)) << p->Saida();
    ASSERT_TRUE(Ate([&] { return estado(casa)["verificando"] == false; }, 10s));
    ASSERT_TRUE(Ate([&] { return estado(casa)["online"] == true; }, 10s)) << estado(casa).dump();
  });
  ASSERT_EQ(e, std::nullopt);
}

// The program quiet in the lab's home, online, for a test to make faults around it.
class ProgramaNoLab : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string erro;
    lab = lab::Lab::Cria(erro);
    ASSERT_TRUE(lab) << erro;
    casa.alvos = lab::kAlvosLab;
    ASSERT_NO_FATAL_FAILURE(preparaCasa());
    ASSERT_NO_FATAL_FAILURE(iniciaOnline(*lab, casa, p));
  }
  virtual void preparaCasa() {}
  // Cuts the router's uplink, waits until the program reports the outage and holds it 2 s.
  void abreQueda() {
    ASSERT_EQ(lab->Aplica(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
    ASSERT_EQ(lab->Em(lab->Casa(),
                      [&] {
                        EXPECT_TRUE(Ate([&] { return estado(casa)["online"] == false; }, 3s))
                            << estado(casa).dump();
                        std::this_thread::sleep_for(2s);
                      }),
              std::nullopt);
  }

  // Waits (5 s) until the log holds `quantas` lines more than `antes`, then 1.5 s more to see
  // that no further copy comes; what follows `antes`, which must stay as it was, goes to `novas`.
  void linhasQueChegam(const fs::path& csv, const std::string& antes, long quantas,
                       std::string& novas) {
    const long base = std::count(antes.begin(), antes.end(), '\n');
    ASSERT_TRUE(Ate(
        [&] {
          const std::string agora = LeArquivo(csv);
          return std::count(agora.begin(), agora.end(), '\n') == base + quantas;
        },
        5s))
        << LeArquivo(csv);
    std::this_thread::sleep_for(1500ms);
    const std::string depois = LeArquivo(csv);
    ASSERT_TRUE(depois.starts_with(antes));
    novas = depois.substr(antes.size());
    EXPECT_EQ(std::count(novas.begin(), novas.end(), '\n'), quantas) << novas;
  }

  std::unique_ptr<lab::Lab> lab;
  Casa casa;
  std::optional<Programa> p;
};

TEST_F(ProgramaNoLab, UmaFalhaNoLabEVistaEGravada) {
  ASSERT_NO_FATAL_FAILURE(abreQueda());
  ASSERT_EQ(lab->Desfaz(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
  Erro e = lab->Em(lab->Casa(), [&] {
    EXPECT_TRUE(Ate([&] { return estado(casa)["online"] == true; }, 10s)) << estado(casa).dump();
    EXPECT_TRUE(Ate([&] { return estado(casa)["total"] == 1; }, 5s)) << estado(casa).dump();
  });
  ASSERT_EQ(e, std::nullopt);
  std::string csv = LeArquivo(casa.dados() / "quedas.csv");
  EXPECT_NE(csv.find(";Operadora;"), std::string::npos) << csv;
  p->Sinal(SIGTERM);
  EXPECT_EQ(p->Espera(5s), std::optional<int>(0));
}

// The operator's first router is learned at start and pinged with the rest: an operator's outage
// says whether it broke on the line (that router silent too) or deeper in (it answered).
TEST_F(ProgramaNoLab, OPrimeiroRoteadorDaOperadoraSituaAQueda) {
  struct Caso {
    lab::Falha falha;
    TrechoOperadora trecho;
  } casos[] = {{lab::Falha::LinhaOperadora, TrechoOperadora::LinhaAcesso},
               {lab::Falha::DentroDaOperadora, TrechoOperadora::RedeOperadora}};
  // The path is learned off the first cycles and the hop answers a ping before it counts.
  std::this_thread::sleep_for(4s);
  long total = 0;
  for (const Caso& c : casos) {
    ASSERT_EQ(lab->Aplica(c.falha), std::nullopt);
    Erro e = lab->Em(lab->Casa(), [&] {
      EXPECT_TRUE(Ate([&] { return estado(casa)["online"] == false; }, 4s)) << estado(casa).dump();
      std::this_thread::sleep_for(3s);
    });
    ASSERT_EQ(e, std::nullopt);
    ASSERT_EQ(lab->Desfaz(c.falha), std::nullopt);
    ++total;
    e = lab->Em(lab->Casa(), [&] {
      EXPECT_TRUE(Ate([&] { return estado(casa)["total"] == total; }, 10s)) << estado(casa).dump();
    });
    ASSERT_EQ(e, std::nullopt);
    const std::string csv = LeArquivo(casa.dados() / "quedas.csv");
    EXPECT_NE(csv.find(textoTrecho(c.trecho, lab::kOperadora1)), std::string::npos) << csv;
  }
  p->Sinal(SIGTERM);
  EXPECT_EQ(p->Espera(5s), std::optional<int>(0));
}

TEST_F(ProgramaNoLab, MortoDuranteUmaQuedaGravaAQuedaNoProximoInicio) {
  ASSERT_NO_FATAL_FAILURE(abreQueda());
  // As a crash or a power cut: nothing gets to run.
  p->Sinal(SIGKILL);
  p->Espera(5s);
  EXPECT_TRUE(fs::exists(casa.dados() / "queda-em-andamento.txt"));
  EXPECT_EQ(LeArquivo(casa.dados() / "quedas.csv").find(";Operadora;"), std::string::npos);
  ASSERT_EQ(lab->Desfaz(lab::Falha::EnlaceRoteadorInternet), std::nullopt);

  ASSERT_NO_FATAL_FAILURE(iniciaOnline(*lab, casa, p, "de-novo"));
  ASSERT_EQ(lab->Em(lab->Casa(),
                    [&] { EXPECT_TRUE(Ate([&] { return estado(casa)["total"] == 1; }, 5s)); }),
            std::nullopt);
  const std::string csv = LeArquivo(casa.dados() / "quedas.csv");
  EXPECT_NE(csv.find(";Operadora;"), std::string::npos) << csv;
  EXPECT_NE(csv.find("programa fechado ou computador desligado durante a queda"), std::string::npos)
      << csv;
  EXPECT_FALSE(fs::exists(casa.dados() / "queda-em-andamento.txt"));
  p->Sinal(SIGTERM);
  EXPECT_EQ(p->Espera(5s), std::optional<int>(0));
}

TEST_F(ProgramaNoLab, RegistroDeQuedasQueNaoSePodeEscreverRecebeCadaLinhaUmaVezEmOrdemDepois) {
  const fs::path csv = casa.dados() / "quedas.csv", guardado = casa.raiz / "quedas.guardado";
  const std::string antes = LeArquivo(csv);
  // A folder where the log should be: nothing can be written to it (root ignores modes).
  fs::rename(csv, guardado);
  fs::create_directory(csv);
  for (int queda = 0; queda < 2; ++queda) {
    ASSERT_NO_FATAL_FAILURE(abreQueda());
    ASSERT_EQ(lab->Desfaz(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
    ASSERT_EQ(
        lab->Em(lab->Casa(),
                [&] { EXPECT_TRUE(Ate([&] { return estado(casa)["total"] == queda + 1; }, 10s)); }),
        std::nullopt);
  }
  std::this_thread::sleep_for(2s);
  fs::remove(csv);
  fs::rename(guardado, csv);
  // The next cycle after the log is back writes what waited, once and in order.
  std::string novas;
  ASSERT_NO_FATAL_FAILURE(linhasQueChegam(csv, antes, 2, novas));
  const size_t primeira = novas.find(";Operadora;"), segunda = novas.rfind(";Operadora;");
  ASSERT_NE(primeira, std::string::npos) << novas;
  EXPECT_NE(primeira, segunda) << novas;
  EXPECT_LT(novas.substr(0, novas.find('\n')), novas.substr(novas.find('\n') + 1))
      << "the older outage first";
  const std::string log = LeArquivo(casa.dados() / "log.txt");
  EXPECT_LT(log.find("CAIU"), log.rfind("CAIU"));
  EXPECT_LT(log.rfind("CAIU"), log.rfind("VOLTOU"));
  p->Sinal(SIGTERM);
  EXPECT_EQ(p->Espera(5s), std::optional<int>(0));
}

// The data folder on a small file system of its own, which the test fills up.
// Two earlier days in the ping history and an outage left open late yesterday by a run that
// was killed: the first run with summaries writes both days once, yesterday's with that outage.
// The program's clock is at noon, so no midnight falls between its runs.
class ProgramaNoLabComDiasAnteriores : public ProgramaNoLab {
 protected:
  void preparaCasa() override {
    casa.relogio = relogio.Ambiente();
    ontem = diaAnterior(diaDe(relogio.Agora()));
    anteontem = diaAnterior(ontem);
    fs::create_directories(casa.dados() / "historico-ping");
    std::string linhas = "\xEF\xBB\xBFHora;Roteador_ms;Internet_ms\r\n";
    for (int64_t t = inicioDoDia(ontem) + 22 * 3600; t < inicioDoDia(ontem) + 24 * 3600; ++t)
      linhas += Stamp(Instante::DeUnixSeg(t)) + ";2;14\r\n";
    EscreveArquivo(casa.dados() / "historico-ping" / (ontem.texto() + ".csv"), linhas);
    EscreveArquivo(casa.dados() / "historico-ping" / (anteontem.texto() + ".csv"),
                   anteontem.texto() + " 12:00:00;2;14\r\n");
    EscreveArquivo(casa.dados() / "queda-em-andamento.txt",
                   ontem.texto() + " 23:00:00|Operadora|Casa|80|" + ontem.texto() + " 23:30:00");
    EscreveArquivo(casa.dados() / "log.txt", "\xEF\xBB\xBF" + ontem.texto() +
                                                 " 22:10:00  IPv6 caiu\r\n" + ontem.texto() +
                                                 " 22:20:00  IPv6 voltou depois de 10min 00s\r\n");
  }
  const RelogioFixo relogio = RelogioFixo::HojeAs(12);
  diaLocal ontem, anteontem;
};

TEST_F(ProgramaNoLabComDiasAnteriores, ResumeCadaDiaAnteriorUmaVezComAQuedaDeixadaAberta) {
  const fs::path arq = casa.dados() / "resumo-diario.csv";
  auto linhas = [&] {
    const std::string t = LeArquivo(arq);
    return std::count(t.begin(), t.end(), '\n');
  };
  ASSERT_TRUE(Ate([&] { return linhas() == 3; }, 10s)) << LeArquivo(arq);
  const std::string csv = LeArquivo(arq);
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF" + std::string(kCabecalhoResumo) + "\r\n")) << csv;
  EXPECT_NE(csv.find("\r\n" + anteontem.texto() + ";1;0;0;0;0;0;0;0;0;2;2;14;14;0,0;0,0;"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\r\n" + ontem.texto() + ";7200;1800;1;0;0;0;0;0;1800;"), std::string::npos)
      << csv;
  // The seconds without IPv6 that the event log tells of, in the last column.
  const size_t linhaOntem = csv.find("\r\n" + ontem.texto() + ";");
  EXPECT_NE(csv.find(";600\r\n", linhaOntem), std::string::npos) << csv;

  ASSERT_EQ(
      lab->Em(
          lab->Casa(),
          [&] {
            httplib::Client c("127.0.0.1", casa.porta());
            c.set_read_timeout(2, 0);
            auto r = c.Get("/api/qualidade", httplib::Headers{{"X-Token", casa.chave()}});
            ASSERT_TRUE(r && r->status == 200);
            auto q = nlohmann::json::parse(r->body);
            ASSERT_GE(q["dias"].size(), 2u);
            EXPECT_EQ(q["dias"][1]["d"], ontem.texto());
            EXPECT_EQ(q["dias"][1]["fora"], 1800);
            EXPECT_LT(std::abs(estado(casa)["agora"].get<int64_t>() - ms(relogio.Agora())), 5000)
                << "the program is not on the test's clock";
          }),
      std::nullopt);

  // A restart summarises nothing again.
  p->Sinal(SIGTERM);
  ASSERT_EQ(p->Espera(5s), std::optional<int>(0));
  ASSERT_NO_FATAL_FAILURE(iniciaOnline(*lab, casa, p, "de-novo"));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(LeArquivo(arq), csv);
  p->Sinal(SIGTERM);
  EXPECT_EQ(p->Espera(5s), std::optional<int>(0));
}

// A dual-stack home: IPv6 failing alone is no outage of the internet, but the event log tells
// of its fall and return and the state says so while it lasts.
class ProgramaNoLabComIpv6 : public ProgramaNoLab {
 protected:
  void preparaCasa() override { ASSERT_EQ(lab->LigaIpv6(), std::nullopt); }
};

TEST_F(ProgramaNoLabComIpv6, Ipv6QueCaiSozinhoVaiAoLogEAPaginaSemSerQueda) {
  ASSERT_EQ(lab->Aplica(lab::Falha::Ipv6Bloqueado), std::nullopt);
  ASSERT_EQ(lab->Em(lab->Casa(),
                    [&] {
                      EXPECT_TRUE(Ate([&] { return estado(casa)["ipv6"]["estado"] == "caiu"; }, 8s))
                          << estado(casa).dump();
                      const auto e = estado(casa);
                      EXPECT_EQ(e["online"], true);
                      EXPECT_GT(e["ipv6"]["desde"].get<int64_t>(), 0);
                    }),
            std::nullopt);
  ASSERT_EQ(lab->Desfaz(lab::Falha::Ipv6Bloqueado), std::nullopt);
  ASSERT_EQ(
      lab->Em(lab->Casa(),
              [&] {
                EXPECT_TRUE(Ate([&] { return estado(casa)["ipv6"]["estado"] == "funciona"; }, 5s))
                    << estado(casa).dump();
                EXPECT_EQ(estado(casa)["total"], 0);
              }),
      std::nullopt);
  p->Sinal(SIGTERM);
  ASSERT_EQ(p->Espera(5s), std::optional<int>(0));
  const std::string log = LeArquivo(casa.dados() / "log.txt");
  EXPECT_NE(log.find("  IPv6 caiu\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  IPv6 voltou depois de "), std::string::npos) << log;
  EXPECT_EQ(log.find("CAIU"), std::string::npos) << log;
  EXPECT_EQ(LeArquivo(casa.dados() / "quedas.csv"),
            "\xEF\xBB\xBFInicio;Fim;Segundos;Duracao;Causa;Rede;Sinal;Obs\r\n");
}

// An IPv6-only home: the router from the IPv6 default route, pings and DNS over IPv6, and an
// outage found and named as on IPv4.
class ProgramaNoLabSoIpv6 : public ProgramaNoLab {
 protected:
  void preparaCasa() override {
    ASSERT_EQ(lab->LigaIpv6(), std::nullopt);
    ASSERT_EQ(lab->Aplica(lab::Falha::SemRotaPadrao), std::nullopt);
  }
};

TEST_F(ProgramaNoLabSoIpv6, AQuedaEAchadaENomeada) {
  ASSERT_EQ(lab->Em(lab->Casa(), [&] { EXPECT_EQ(estado(casa)["roteador"], lab::kGateway6); }),
            std::nullopt);
  ASSERT_EQ(lab->Aplica(lab::Falha::OperadoraParada), std::nullopt);
  ASSERT_EQ(lab->Em(lab->Casa(),
                    [&] {
                      EXPECT_TRUE(Ate([&] { return estado(casa)["online"] == false; }, 4s))
                          << estado(casa).dump();
                      EXPECT_EQ(estado(casa)["causa"], "Operadora");
                      std::this_thread::sleep_for(1s);
                    }),
            std::nullopt);
  ASSERT_EQ(lab->Desfaz(lab::Falha::OperadoraParada), std::nullopt);
  ASSERT_EQ(lab->Em(lab->Casa(),
                    [&] {
                      EXPECT_TRUE(Ate([&] { return estado(casa)["total"] == 1; }, 10s))
                          << estado(casa).dump();
                    }),
            std::nullopt);
  p->Sinal(SIGTERM);
  ASSERT_EQ(p->Espera(5s), std::optional<int>(0));
  const std::string csv = LeArquivo(casa.dados() / "quedas.csv");
  EXPECT_NE(csv.find(";Operadora;"), std::string::npos) << csv;
  const std::string log = LeArquivo(casa.dados() / "log.txt");
  EXPECT_NE(log.find("Monitor iniciado (roteador: fe80::1%c0,"), std::string::npos) << log;
}

class ProgramaNoLabDiscoPequeno : public ProgramaNoLab {
 protected:
  void preparaCasa() override {
    fs::create_directories(casa.dados());
    ASSERT_EQ(::mount("tarvex-teste", casa.dados().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                      "size=2m,mode=0700"),
              0)
        << std::strerror(errno);
    montado = true;
  }
  void TearDown() override {
    if (p) {
      p->Sinal(SIGKILL);
      p->Espera(5s);
    }
    if (montado) ::umount2(casa.dados().c_str(), MNT_DETACH);
  }
  // Writes a file until the file system refuses another byte.
  void enche(const fs::path& arquivo) {
    int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string bloco(4096, 'x');
    while (::write(fd, bloco.data(), bloco.size()) > 0) {
    }
    while (::write(fd, bloco.data(), 1) > 0) {
    }
    ::close(fd);
  }
  bool montado = false;
};

TEST_F(ProgramaNoLabDiscoPequeno, DiscoCheioDuranteUmaQuedaContinuaMonitorandoEALinhaChegaUmaVez) {
  const fs::path csv = casa.dados() / "quedas.csv", enchimento = casa.dados() / "enchimento";
  const std::string antes = LeArquivo(csv);
  ASSERT_NE(antes.find('\n'), std::string::npos) << "the header";
  ASSERT_NO_FATAL_FAILURE(enche(enchimento));
  ASSERT_NO_FATAL_FAILURE(abreQueda());
  ASSERT_EQ(lab->Desfaz(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
  // Still monitoring with nowhere to write: the outage ends, and a second one is seen too.
  ASSERT_EQ(lab->Em(lab->Casa(),
                    [&] {
                      EXPECT_TRUE(Ate([&] { return estado(casa)["online"] == true; }, 10s));
                      EXPECT_TRUE(Ate([&] { return estado(casa)["total"] == 1; }, 5s));
                    }),
            std::nullopt);
  ASSERT_NO_FATAL_FAILURE(abreQueda());
  ASSERT_EQ(lab->Desfaz(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
  ASSERT_EQ(lab->Em(lab->Casa(),
                    [&] { EXPECT_TRUE(Ate([&] { return estado(casa)["total"] == 2; }, 10s)); }),
            std::nullopt);
  // Whatever reached the file meanwhile is whole lines only.
  const std::string cheio = LeArquivo(csv);
  EXPECT_TRUE(cheio.empty() || cheio.back() == '\n') << cheio;

  fs::remove(enchimento);
  std::string novas;
  ASSERT_NO_FATAL_FAILURE(linhasQueChegam(csv, antes, 2, novas));
  for (size_t i = 0, fim; (fim = novas.find('\n', i)) != std::string::npos; i = fim + 1) {
    const std::string linha = novas.substr(i, fim - i);
    EXPECT_NE(linha.find(";Operadora;"), std::string::npos) << linha;
    EXPECT_EQ(std::count(linha.begin(), linha.end(), ';'),
              std::count(antes.begin(), antes.begin() + static_cast<long>(antes.find('\n')), ';'))
        << linha;
  }
  p->Sinal(SIGTERM);
  EXPECT_EQ(p->Espera(5s), std::optional<int>(0));
}

nlohmann::json pedeAcao(const Casa& casa, const std::string& acao) {
  httplib::Client c("127.0.0.1", casa.porta());
  c.set_read_timeout(20, 0);
  auto r = c.Post("/api/acao", httplib::Headers{{"X-Token", casa.chave()}},
                  nlohmann::json({{"acao", acao}, {"valor", ""}}).dump(), "application/json");
  if (!r || r->status != 200) return nullptr;
  return nlohmann::json::parse(r->body, nullptr, false);
}

// The processes running this program file, by their executable.
std::vector<pid_t> processosDe(const fs::path& programa) {
  std::vector<pid_t> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    pid_t pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::error_code ec2;
    if (fs::read_symlink(e.path() / "exe", ec2) == programa) r.push_back(pid);
  }
  return r;
}

std::vector<std::string> linhaDeComando(pid_t pid) {
  std::string bytes = LeArquivo("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> r;
  for (size_t i = 0; i < bytes.size();) {
    size_t fim = bytes.find('\0', i);
    if (fim == std::string::npos) fim = bytes.size();
    r.push_back(bytes.substr(i, fim - i));
    i = fim + 1;
  }
  return r;
}

// The whole update in the lab's home: the program, copied into a folder of its own, is offered
// a package by an update service on the home's loopback, replaces itself and starts the new copy.
TEST(Programa, SeAtualizaEANovaCopiaAssume) {
  std::string erro;
  auto lab = lab::Lab::Cria(erro);
  ASSERT_TRUE(lab) << erro;
  Casa casa;
  casa.alvos = lab::kAlvosLab;
  fs::create_directories(casa.raiz / "bin");
  const fs::path programa = casa.raiz / "bin/tarvex";
  // The build's variant that trusts the build's throwaway key, which signs the manifest.
  fs::copy_file(TARVEX_PROGRAMA_TESTE, programa);
  const Assinador editor(TARVEX_CHAVE_TESTE);
  // The new version: the same program with a mark after its end, which the loader ignores.
  const std::string pacote = LeArquivo(TARVEX_PROGRAMA_TESTE) + "\npacote de teste 1.10.2\n";
  const std::string digest = Hex(cripto::Bytes(cripto::Sha256(pacote)));

  auto e = lab->Em(lab->Casa(), [&] {
    ServidorHttp servico;
    OfereceAtualizacao(servico, editor, "linux", "baixar/tarvex-linux", digest, pacote);
    ASSERT_TRUE(servico.Inicia());
    casa.atualizar = servico.Base();
    casa.atualizar.pop_back();  // the program puts the last "/" back itself

    Programa antigo(casa, {"--login"}, "saida", programa.string());
    ASSERT_TRUE(pronto(casa)) << antigo.Saida();
    auto oferta = pedeAcao(casa, "procurarAtualizacao");
    ASSERT_EQ(oferta["atualizacao"]["disponivel"], "1.10.2") << oferta.dump();
    std::vector<pid_t> antes = processosDe(programa);
    ASSERT_EQ(antes.size(), 1u);
    EXPECT_EQ(pedeAcao(casa, "atualizar"), nlohmann::json({{"ok", true}}));

    EXPECT_EQ(antigo.Espera(30s), std::optional<int>(0)) << antigo.Saida();
    EXPECT_TRUE(Ate([&] { return !fs::exists(casa.raiz / "bin/tarvex.antigo"); }, 25s));
    EXPECT_FALSE(fs::exists(casa.raiz / "bin/tarvex.novo"));
    EXPECT_EQ(LeArquivo(programa), pacote);
    std::vector<pid_t> novos;
    EXPECT_TRUE(Ate(
        [&] {
          novos = processosDe(programa);
          return novos.size() == 1 && novos[0] != antes[0];
        },
        10s));
    ASSERT_EQ(novos.size(), 1u);
    EXPECT_EQ(linhaDeComando(novos[0]),
              (std::vector<std::string>{programa.string(), "--esperar", std::to_string(antes[0])}));
    ASSERT_TRUE(pronto(casa)) << antigo.Saida();
    EXPECT_GE(casa.porta(), 47321);
    EXPECT_LE(casa.porta(), 47340);

    EXPECT_EQ(pedeAcao(casa, "encerrar")["ok"], true);
    EXPECT_TRUE(Ate([&] { return processosDe(programa).empty(); }, 10s));
    for (pid_t pid : processosDe(programa))
      ::kill(pid, SIGKILL);
  });
  ASSERT_EQ(e, std::nullopt);
}

// Two homes, each a lab of its own (home, router, internet), and the relay on the first lab's
// internet host, which the second lab's internet host reaches through a link of their own.
class DuasCasas : public ::testing::Test {
 protected:
  static constexpr const char* kRelay = "10.250.0.1";

  void SetUp() override {
    std::string erro;
    labB_ = lab::Lab::Cria(erro);
    ASSERT_TRUE(labB_) << erro;
    labA_ = lab::Lab::Cria(erro);
    ASSERT_TRUE(labA_) << erro;
    ASSERT_EQ(lab::LigaInternets(*labA_, *labB_, kRelay), std::nullopt);
  }

  nlohmann::json estadoEm(lab::Lab& l, const Casa& c) {
    nlohmann::json e;
    auto erro = l.Em(l.Casa(), [&] { e = estado(c); });
    return erro ? nlohmann::json() : e;
  }
  template <class F>
  bool ateEm(lab::Lab& l, const Casa& c, F condicao, std::chrono::milliseconds limite) {
    return Ate([&] { return condicao(estadoEm(l, c)); }, limite);
  }
  static const nlohmann::json* pessoa(const nlohmann::json& e, const std::string& nome) {
    if (!e.is_object()) return nullptr;
    for (const auto& p : e["sala"]["pessoas"]) {
      if (p["Nome"] == nome) return &p;
    }
    return nullptr;
  }

  std::unique_ptr<lab::Lab> labB_, labA_;
};

TEST_F(DuasCasas, UmaQuedaNaCasaAEVistaAoVivoNaCasaB) {
  Casa sede;  // the relay's output
  Casa casaA, casaB;
  for (Casa* c : {&casaA, &casaB}) {
    c->alvos = lab::kAlvosLab;
    c->servidor = "ws://" + std::string(kRelay) + ":8765";
    fs::create_directories(c->dados());
  }
  EscreveArquivo(casaA.dados() / "config.json", R"({"nome":"Ana","sala":"K7QD-M2PX-9TZA"})");
  EscreveArquivo(casaB.dados() / "config.json", R"({"nome":"Bia","sala":"K7QD-M2PX-9TZA"})");

  std::optional<Programa> relay, a, b;
  ASSERT_EQ(labB_->Em(labB_->Internet(),
                      [&] {
                        relay.emplace(
                            sede,
                            std::vector<std::string>{"--escuta", std::string(kRelay) + ":8765",
                                                     "--intervalo", "1s", "--folga", "1s"},
                            "relay", TARVEX_RELAY);
                      }),
            std::nullopt);
  ASSERT_EQ(
      labB_->Em(labB_->Casa(), [&] { b.emplace(casaB, std::vector<std::string>{"--login"}, "b"); }),
      std::nullopt);
  ASSERT_EQ(
      labA_->Em(labA_->Casa(), [&] { a.emplace(casaA, std::vector<std::string>{"--login"}, "a"); }),
      std::nullopt);

  auto online = [](const nlohmann::json* p) { return p && (*p)["Estado"] == "online"; };
  ASSERT_TRUE(ateEm(
      *labB_, casaB, [&](const nlohmann::json& e) { return online(pessoa(e, "Ana")); }, 30s))
      << estadoEm(*labB_, casaB).dump() << "\n"
      << relay->Saida();
  ASSERT_TRUE(ateEm(
      *labA_, casaA, [&](const nlohmann::json& e) { return online(pessoa(e, "Bia")); }, 30s))
      << estadoEm(*labA_, casaA).dump();
  ASSERT_TRUE(ateEm(
      *labA_, casaA, [](const nlohmann::json& e) { return e["online"] == true; }, 10s));

  // Home A loses its internet: A records it, B sees A offline with an open alert.
  ASSERT_EQ(labA_->Aplica(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
  EXPECT_TRUE(ateEm(
      *labA_, casaA, [](const nlohmann::json& e) { return e["online"] == false; }, 5s));
  EXPECT_TRUE(ateEm(
      *labB_, casaB,
      [&](const nlohmann::json& e) {
        const auto* p = pessoa(e, "Ana");
        return p && (*p)["Estado"] == "offline" && e["alertas"].size() == 1 &&
               e["alertas"][0]["voltou"] == 0 && e["alertas"][0]["nome"] == "Ana";
      },
      15s))
      << estadoEm(*labB_, casaB).dump();

  // Repaired: A is back, B's alert closes and A's end-of-outage event reaches B.
  ASSERT_EQ(labA_->Desfaz(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
  EXPECT_TRUE(ateEm(
      *labB_, casaB,
      [&](const nlohmann::json& e) {
        const auto* p = pessoa(e, "Ana");
        return online(p) && !(*p)["UltimaQueda"].get<std::string>().empty() &&
               e["alertas"].size() == 1 && e["alertas"][0]["voltou"] != 0;
      },
      30s))
      << estadoEm(*labB_, casaB).dump();
  EXPECT_TRUE(ateEm(
      *labA_, casaA, [](const nlohmann::json& e) { return e["total"] == 1; }, 5s));
}

// Four computers in one room through the relay on the lab's internet host, each with a home
// folder of its own in the lab's home.
class SalaDeQuatro : public ::testing::Test {
 protected:
  static constexpr const char* kRelay = "10.200.3.1:8765";
  static constexpr const char* kNomes[] = {"Ana", "Bia", "Caio", "Duda"};

  void SetUp() override {
    std::string erro;
    lab = lab::Lab::Cria(erro);
    ASSERT_TRUE(lab) << erro;
    for (int i = 0; i < 4; ++i) {
      casas[i].alvos = lab::kAlvosLab;
      casas[i].servidor = std::string("ws://") + kRelay;
      fs::create_directories(casas[i].dados());
      EscreveArquivo(casas[i].dados() / "config.json",
                     nlohmann::json({{"nome", kNomes[i]}, {"sala", "K7QD-M2PX-9TZA"}}).dump());
    }
    ASSERT_NO_FATAL_FAILURE(iniciaRelay("relay"));
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(lab->Em(lab->Casa(),
                        [&] {
                          programas[i].emplace(casas[i], std::vector<std::string>{"--login"},
                                               kNomes[i]);
                        }),
                std::nullopt);
    }
  }
  void iniciaRelay(const std::string& nome) {
    ASSERT_EQ(lab->Em(lab->Internet(),
                      [&] {
                        relay.emplace(sede,
                                      std::vector<std::string>{"--escuta", kRelay, "--intervalo",
                                                               "1s", "--folga", "1s"},
                                      nome, TARVEX_RELAY);
                      }),
              std::nullopt);
  }
  nlohmann::json estadoDe(int i) {
    nlohmann::json e;
    auto erro = lab->Em(lab->Casa(), [&] { e = estado(casas[i]); });
    return erro || !e.is_object() ? nlohmann::json() : e;
  }
  // Whether every member satisfies `condicao(its state, another member's record)` for each of
  // the other three.
  template <class F>
  bool todosVeem(F condicao) {
    for (int i = 0; i < 4; ++i) {
      const nlohmann::json e = estadoDe(i);
      if (e.is_null()) return false;
      for (int j = 0; j < 4; ++j) {
        if (j == i) continue;
        const nlohmann::json* outro = nullptr;
        for (const auto& p : e["sala"]["pessoas"]) {
          if (p["Nome"] == kNomes[j]) outro = &p;
        }
        if (!outro || !condicao(e, *outro)) return false;
      }
    }
    return true;
  }
  // Whether every member's own state satisfies `condicao`.
  template <class F>
  bool todosTem(F condicao) {
    for (int i = 0; i < 4; ++i) {
      if (!condicao(estadoDe(i))) return false;
    }
    return true;
  }
  static bool conectadoEOnline(const nlohmann::json& e, const nlohmann::json& outro) {
    return e["sala"]["conectado"] == true && outro["Estado"] == "online";
  }
  std::string estados() {
    std::string r;
    for (int i = 0; i < 4; ++i)
      r += estadoDe(i)["sala"].dump() + "\n";
    return r;
  }

  std::unique_ptr<lab::Lab> lab;
  Casa sede, casas[4];
  std::optional<Programa> relay, programas[4];
};

TEST_F(SalaDeQuatro, RelayReiniciadoReveOsQuatroEmCincoSegundosESemPerderFimDeQueda) {
  ASSERT_TRUE(Ate([&] { return todosVeem(conectadoEOnline); }, 40s)) << estados();

  // A crash of the relay: the room lives in its memory only and is gone with it.
  relay->Sinal(SIGKILL);
  relay->Espera(5s);
  EXPECT_TRUE(Ate(
      [&] {
        return todosTem([](const nlohmann::json& e) { return e["sala"]["conectado"] == false; });
      },
      10s))
      << estados();
  ASSERT_NO_FATAL_FAILURE(iniciaRelay("relay-2"));
  const auto reiniciou = std::chrono::steady_clock::now();
  EXPECT_TRUE(Ate([&] { return todosVeem(conectadoEOnline); }, 5s)) << estados();
  std::printf("os quatro de volta %lld ms depois do relay morto\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - reiniciou)
                                         .count()));
  ASSERT_TRUE(Ate([&] { return todosVeem(conectadoEOnline); }, 30s)) << estados();

  // A restart: "going away" to everyone, then the new relay.
  relay->Sinal(SIGTERM);
  EXPECT_EQ(relay->Espera(5s), std::optional<int>(0));
  ASSERT_NO_FATAL_FAILURE(iniciaRelay("relay-reiniciado"));
  const auto reiniciado = std::chrono::steady_clock::now();
  EXPECT_TRUE(Ate([&] { return todosVeem(conectadoEOnline); }, 5s)) << estados();
  std::printf("os quatro de volta %lld ms depois do relay reiniciado\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - reiniciado)
                                         .count()));

  // The relay stopped for maintenance while the whole home loses its internet: every outage
  // ends with nobody to tell, and each end reaches the other three once the relay is back.
  relay->Sinal(SIGTERM);
  EXPECT_EQ(relay->Espera(5s), std::optional<int>(0));
  ASSERT_EQ(lab->Aplica(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
  EXPECT_TRUE(Ate(
      [&] { return todosTem([](const nlohmann::json& e) { return e["online"] == false; }); }, 5s));
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(lab->Desfaz(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
  EXPECT_TRUE(
      Ate([&] { return todosTem([](const nlohmann::json& e) { return e["total"] == 1; }); }, 10s));
  std::this_thread::sleep_for(2s);
  ASSERT_NO_FATAL_FAILURE(iniciaRelay("relay-3"));
  EXPECT_TRUE(Ate(
      [&] {
        return todosVeem([](const nlohmann::json& e, const nlohmann::json& outro) {
          return conectadoEOnline(e, outro) && !outro["UltimaQueda"].get<std::string>().empty();
        });
      },
      15s))
      << estados();
}

}  // namespace
}  // namespace tarvex::teste
