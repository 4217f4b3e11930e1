// The packages as apt-get installed them in a clean Debian 12 root (instalacao_limpa.sh makes
// it), run from there by an ordinary user in the lab: the relay of tarvex-relay on the lab's
// internet host, tarvex headless in the lab's home, started as at login. Nothing of this build
// tree runs; only what the packages put in the root.
//
//   instalacao_lab RAIZ USUARIO SAIDA     (gtest's flags may come first)
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apoio/espera.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"
#include "lab/lab.h"
#include "monitor/processo_linux.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvex::Erro;
using tarvex::teste::LeArquivo;

fs::path raiz, saida;
std::string usuario;

constexpr const char* kRelay = "10.200.3.1:8765";
constexpr const char* kCaminhoHost = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

using tarvex::teste::Ate;

// /proc, /sys, /dev and the namespace's resolv.conf inside the root, mounted in the calling
// thread's mount namespace (Lab::Em gives each call one of its own): they leave with the last
// process started there, however the test ends, and the root's /sys shows the lab's interfaces.
Erro montaRaiz() {
  struct Montagem {
    const char* origem;
    const char* tipo;
    const char* alvo;
    unsigned long opcoes;
  };
  const Montagem montagens[] = {{"proc", "proc", "proc", 0},
                                {"sysfs", "sysfs", "sys", 0},
                                {"/dev", nullptr, "dev", MS_BIND | MS_REC},
                                {"/etc/resolv.conf", nullptr, "etc/resolv.conf", MS_BIND}};
  for (const Montagem& m : montagens) {
    if (::mount(m.origem, (raiz / m.alvo).c_str(), m.tipo, m.opcoes, nullptr) != 0)
      return std::string("mount ") + m.alvo + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

// chroot into the root, then runuser as that user with exactly this environment.
std::vector<std::string> comoUsuario(const std::string& quem, const std::vector<std::string>& amb,
                                     const std::vector<std::string>& comando) {
  std::vector<std::string> argv = {"chroot", raiz.string(), "runuser", "-u",
                                   quem,     "--",          "env",     "-i"};
  argv.insert(argv.end(), amb.begin(), amb.end());
  argv.insert(argv.end(), comando.begin(), comando.end());
  return argv;
}

// A process started in the root; killed when the test ends before it does (the lab then ends
// whatever it left in the namespaces).
struct Filho {
  pid_t pid = -1;
  std::optional<int> status;

  std::optional<int> Espera(std::chrono::milliseconds limite) {
    Ate(
        [&] {
          int st = 0;
          if (status || pid <= 0 || ::waitpid(pid, &st, WNOHANG) != pid) return status.has_value();
          status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          return true;
        },
        limite);
    return status;
  }
  ~Filho() {
    if (pid > 0 && !status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

Erro iniciaNaRaiz(const tarvex::lab::Lab& lab, const std::string& ns, Filho& filho,
                  const std::vector<std::string>& argv, const std::string& arquivo) {
  Erro montagem;
  Erro e = lab.Em(ns, [&] {
    montagem = montaRaiz();
    if (!montagem) filho.pid = tarvex::teste::Inicia(argv, {kCaminhoHost}, arquivo);
  });
  if (e) return e;
  if (montagem) return montagem;
  if (filho.pid <= 0) return "não iniciou: " + argv.back();
  return std::nullopt;
}

bool mesmoArquivo(const fs::path& a, const fs::path& b) {
  struct stat x {
  }, y{};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

// The process of the root's program under runuser's pid (runuser forks for its PAM session).
pid_t processoDoPrograma(pid_t runuser, const fs::path& programa) {
  if (mesmoArquivo("/proc/" + std::to_string(runuser) + "/exe", programa)) return runuser;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(e.path() / "stat");
    std::string linha;
    if (!std::getline(stat, linha) || linha.rfind(')') == std::string::npos) continue;
    std::istringstream resto(linha.substr(linha.rfind(')') + 2));
    char estado;
    pid_t pai = -1;
    resto >> estado >> pai;
    if (pai == runuser && mesmoArquivo(e.path() / "exe", programa))
      return static_cast<pid_t>(std::stol(e.path().filename()));
  }
  return -1;
}

// A line of /proc/PID/status, its value without the name ("Uid", "CapEff").
std::string linhaDoStatus(pid_t pid, const std::string& nome) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(status, l);) {
    if (l.rfind(nome + ":", 0) == 0) return l.substr(l.find_first_not_of(" \t", nome.size() + 1));
  }
  return "";
}

class PacotesInstalados : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string erro;
    lab = tarvex::lab::Lab::Cria(erro);
    ASSERT_TRUE(lab) << erro;
    struct stat h {};
    ASSERT_EQ(::stat((raiz / "home" / usuario).c_str(), &h), 0) << "sem a pasta do usuário";
    uid = h.st_uid;
    ASSERT_NE(uid, 0u);
    dados = raiz / "home" / usuario / ".local/share/Tarvex";
  }

  std::string porta() const { return LeArquivo(dados / "porta.txt"); }
  std::string chave() const { return LeArquivo(dados / "chave.txt"); }
  httplib::Client cliente() const {
    httplib::Client c("127.0.0.1", std::atoi(porta().c_str()));
    c.set_connection_timeout(1, 0);
    c.set_read_timeout(3, 0);
    return c;
  }
  // Asked from the lab's home, where the program's loopback is.
  nlohmann::json estado() const {
    nlohmann::json r;
    lab->Em(lab->Casa(), [&] {
      auto resposta = cliente().Get("/api/estado", httplib::Headers{{"X-Token", chave()}});
      if (resposta && resposta->status == 200)
        r = nlohmann::json::parse(resposta->body, nullptr, false);
    });
    return r;
  }
  template <class F>
  bool estadoAte(F condicao, std::chrono::milliseconds limite) const {
    return Ate(
        [&] {
          nlohmann::json e = estado();
          return e.is_object() && condicao(e);
        },
        limite);
  }
  std::string saidaDoPrograma() const { return LeArquivo(saida / "tarvex.txt"); }

  std::unique_ptr<tarvex::lab::Lab> lab;
  uid_t uid = 0;
  fs::path dados;
};

TEST_F(PacotesInstalados, UmUsuarioComumMonitoraOLabComOAjudanteIcmp) {
  // No ping sockets in the home (as where the system allows none): the user has the helper.
  ASSERT_EQ(lab->Sysctl(lab->Casa(), "net/ipv4/ping_group_range", "1 0"), std::nullopt);

  // The helper as the user runs it, straight: the gateway and an internet host answer.
  tarvex::Processo eco;
  Erro montagem;
  ASSERT_EQ(lab->Em(lab->Casa(),
                    [&] {
                      montagem = montaRaiz();
                      if (montagem) return;
                      tarvex::OpcoesProcesso o;
                      o.entrada = std::string("2000\n") + tarvex::lab::kGateway + "\n" +
                                  tarvex::lab::kAlvo1 + "\n";
                      o.ambiente = {kCaminhoHost};
                      o.juntaErro = true;
                      eco = tarvex::executaComLimite(
                          comoUsuario(usuario, {}, {"/usr/bin/tarvex-ping"}), 10s, o);
                    }),
            std::nullopt);
  ASSERT_EQ(montagem, std::nullopt);
  EXPECT_EQ(eco.status, 0) << eco.saida;
  // One time in milliseconds a line, in order; -1 would be a lost echo.
  EXPECT_TRUE(std::regex_match(eco.saida, std::regex("[0-9]+\n[0-9]+\n"))) << eco.saida;

  Filho relay, programa;
  ASSERT_EQ(iniciaNaRaiz(*lab, lab->Internet(), relay,
                         comoUsuario("nobody", {"PATH=/usr/bin:/bin"},
                                     {"tarvex-relay", "--escuta", kRelay, "--intervalo", "1s",
                                      "--folga", "1s"}),
                         (saida / "relay.txt").string()),
            std::nullopt);
  const std::string casa = "/home/" + usuario;
  ASSERT_EQ(iniciaNaRaiz(*lab, lab->Casa(), programa,
                         comoUsuario(usuario,
                                     {"HOME=" + casa, "USER=" + usuario, "LOGNAME=" + usuario,
                                      "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                      std::string("TARVEX_ALVOS=") + tarvex::lab::kAlvosLab,
                                      std::string("TARVEX_SERVIDOR=ws://") + kRelay,
                                      "TARVEX_ATUALIZAR=http://10.200.3.1:9/"},
                                     {"tarvex", "--login"}),
                         (saida / "tarvex.txt").string()),
            std::nullopt);

  // The data folder in the user's home, theirs; "/ping" on the port it wrote.
  ASSERT_TRUE(Ate([&] { return !porta().empty() && !chave().empty(); }, 20s)) << saidaDoPrograma();
  struct stat d {};
  ASSERT_EQ(::stat(dados.c_str(), &d), 0);
  EXPECT_EQ(d.st_uid, uid);
  std::string ping;
  EXPECT_EQ(lab->Em(lab->Casa(),
                    [&] {
                      Ate(
                          [&] {
                            auto r = cliente().Get("/ping");
                            ping = r ? r->body : "";
                            return ping == "tarvex";
                          },
                          10s);
                    }),
            std::nullopt);
  EXPECT_EQ(ping, "tarvex") << saidaDoPrograma();

  // The program runs as the user, without any capability of its own.
  const fs::path instalado = raiz / "usr/bin/tarvex";
  pid_t pid = -1;
  ASSERT_TRUE(Ate([&] { return (pid = processoDoPrograma(programa.pid, instalado)) > 0; }, 5s));
  EXPECT_EQ(linhaDoStatus(pid, "Uid").substr(0, linhaDoStatus(pid, "Uid").find('\t')),
            std::to_string(uid));
  EXPECT_EQ(linhaDoStatus(pid, "CapEff"), "0000000000000000");

  // Online through the helper: the gateway and the internet answer, with no fall-back to TCP.
  ASSERT_TRUE(estadoAte([](const nlohmann::json& e) { return e["online"] == true; }, 20s))
      << estado().dump() << "\n"
      << saidaDoPrograma();
  EXPECT_EQ(saidaDoPrograma().find("sem permissão para ICMP"), std::string::npos)
      << saidaDoPrograma();

  // A room through the packaged relay.
  EXPECT_EQ(lab->Em(lab->Casa(),
                    [&] {
                      cliente().Post("/api/acao", httplib::Headers{{"X-Token", chave()}},
                                     R"({"acao":"criar","valor":""})", "application/json");
                    }),
            std::nullopt);
  EXPECT_TRUE(
      estadoAte([](const nlohmann::json& e) { return e["sala"]["conectado"] == true; }, 20s))
      << estado().dump() << "\n"
      << LeArquivo(saida / "relay.txt");

  // The default build has no update key built in: no request is made (libcurl, opened only for
  // one, stays unloaded) and the page says updates are off.
  nlohmann::json atualizacao;
  EXPECT_EQ(lab->Em(lab->Casa(),
                    [&] {
                      httplib::Client c = cliente();
                      c.set_read_timeout(30, 0);
                      auto r = c.Post("/api/acao", httplib::Headers{{"X-Token", chave()}},
                                      R"({"acao":"procurarAtualizacao","valor":""})",
                                      "application/json");
                      if (r) atualizacao = nlohmann::json::parse(r->body, nullptr, false);
                    }),
            std::nullopt);
  ASSERT_TRUE(atualizacao.is_object() && atualizacao["atualizacao"].is_object())
      << atualizacao.dump();
  EXPECT_EQ(atualizacao["atualizacao"].value("desligada", ""), "Atualização automática desligada")
      << atualizacao.dump();
  EXPECT_EQ(atualizacao["atualizacao"].value("erro", "x"), "") << atualizacao.dump();

  // The router's uplink cut for a few seconds: one outage, blamed on the operator, in the log.
  ASSERT_EQ(lab->Aplica(tarvex::lab::Falha::EnlaceRoteadorInternet), std::nullopt);
  EXPECT_TRUE(estadoAte([](const nlohmann::json& e) { return e["online"] == false; }, 10s))
      << estado().dump();
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(lab->Desfaz(tarvex::lab::Falha::EnlaceRoteadorInternet), std::nullopt);
  EXPECT_TRUE(estadoAte(
      [](const nlohmann::json& e) { return e["online"] == true && e["total"] == 1; }, 20s))
      << estado().dump();
  const std::string csv = LeArquivo(dados / "quedas.csv");
  EXPECT_NE(csv.find(";Operadora;"), std::string::npos) << csv;

  // SIGTERM to the program: it ends cleanly, and runuser with it.
  ::kill(pid, SIGTERM);
  EXPECT_EQ(programa.Espera(10s), std::optional<int>(0)) << saidaDoPrograma();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "uso: %s RAIZ USUARIO SAIDA\n", argv[0]);
    return 2;
  }
  raiz = argv[1];
  usuario = argv[2];
  saida = argv[3];
  return RUN_ALL_TESTS();
}
