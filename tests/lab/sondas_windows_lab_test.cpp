// The Windows probes (sondas_cli.exe of the windows build, under Wine) inside the lab's home,
// against the faults the Linux probes meet in sondas_lab_test.cpp. TARVEX_SONDAS_CLI names the
// program; without it the tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "lab/lab.h"

namespace tarvex::lab {
namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// The program started through the project's Wine session (a prefix and wineserver of its own),
// in its own process group; a request a line, an answer a line.
class CliWindows {
 public:
  CliWindows(const Lab& lab, const std::string& exe) {
    const std::filesystem::path scripts =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scripts";
    const std::string sessao = (scripts / "wine-sessao").string();
    const std::string executa = (scripts / "wine-executa").string();
    int entrada[2], saida[2];
    if (::pipe2(entrada, O_CLOEXEC) != 0) return;
    if (::pipe2(saida, O_CLOEXEC) != 0) {
      ::close(entrada[0]);
      ::close(entrada[1]);
      return;
    }
    lab.Em(lab.Casa(), [&] {
      const char* argv[] = {sessao.c_str(), executa.c_str(), exe.c_str(), nullptr};
      posix_spawn_file_actions_t acoes;
      posix_spawn_file_actions_init(&acoes);
      posix_spawn_file_actions_adddup2(&acoes, entrada[0], 0);
      posix_spawn_file_actions_adddup2(&acoes, saida[1], 1);
      posix_spawnattr_t atributos;
      posix_spawnattr_init(&atributos);
      posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&atributos, 0);
      if (::posix_spawn(&pid_, argv[0], &acoes, &atributos, const_cast<char**>(argv), environ) != 0)
        pid_ = -1;
      posix_spawnattr_destroy(&atributos);
      posix_spawn_file_actions_destroy(&acoes);
    });
    ::close(entrada[0]);
    ::close(saida[1]);
    pedidos_ = entrada[1];
    respostas_ = saida[0];
  }
  ~CliWindows() {
    if (pedidos_ >= 0) ::close(pedidos_);  // the program ends, the session cleans up
    for (int i = 0; pid_ > 0 && i < 300; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (respostas_ >= 0) ::close(respostas_);
  }
  CliWindows(const CliWindows&) = delete;
  CliWindows& operator=(const CliWindows&) = delete;

  bool Iniciou() const { return pid_ > 0; }

  // The answer's line, none when the program gives none in time.
  std::optional<std::string> Pede(const std::string& pedido, std::chrono::milliseconds limite) {
    std::string linha = pedido + "\n";
    if (::write(pedidos_, linha.data(), linha.size()) != static_cast<ssize_t>(linha.size()))
      return std::nullopt;
    const auto prazo = Relogio::now() + limite;
    for (;;) {
      size_t fim = lido_.find('\n');
      if (fim != std::string::npos) {
        std::string resposta = lido_.substr(0, fim);
        lido_.erase(0, fim + 1);
        if (!resposta.empty() && resposta.back() == '\r') resposta.pop_back();
        return resposta;
      }
      auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - Relogio::now());
      if (resta <= 0ms) return std::nullopt;
      pollfd p{respostas_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) continue;
      char bloco[512];
      ssize_t n = ::read(respostas_, bloco, sizeof bloco);
      if (n <= 0) return std::nullopt;
      lido_.append(bloco, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int pedidos_ = -1;
  int respostas_ = -1;
  std::string lido_;
};

constexpr auto kResposta = 20s;  // a probe's answer, Wine's start-up aside

class LabSondasWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* exe = std::getenv("TARVEX_SONDAS_CLI");
    if (!exe || !*exe)
      GTEST_SKIP() << "TARVEX_SONDAS_CLI não definido (sondas_cli.exe do build windows)";
    ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
    std::string erro;
    lab_ = Lab::Cria(erro);
    ASSERT_TRUE(lab_) << erro;
    cli_ = std::make_unique<CliWindows>(*lab_, exe);
    ASSERT_TRUE(cli_->Iniciou());
    // The first answer waits for Wine's prefix to be made.
    ASSERT_TRUE(cli_->Pede("rede", 180s)) << "o programa não respondeu";
  }
  void TearDown() override {
    cli_.reset();  // before the lab, whose removal would kill it anyway
    lab_.reset();
  }
  void Faz(Falha f) { ASSERT_EQ(lab_->Aplica(f), std::nullopt); }
  void Desfaz(Falha f) { ASSERT_EQ(lab_->Desfaz(f), std::nullopt); }
  std::string Pede(const std::string& pedido) {
    std::optional<std::string> r = cli_->Pede(pedido, kResposta);
    EXPECT_TRUE(r) << pedido << ": sem resposta";
    return r.value_or("sem resposta");
  }
  // A probe's number; -9 when the answer is none.
  int Numero(const std::string& pedido) {
    std::string r = Pede(pedido);
    try {
      return std::stoi(r);
    } catch (const std::exception&) {
      return -9;
    }
  }
  int Ping(const std::string& endereco) {
    return Numero("ping " + (endereco.empty() ? "-" : endereco) + " 700");
  }

  std::unique_ptr<Lab> lab_;
  std::unique_ptr<CliWindows> cli_;
};

TEST_F(LabSondasWindows, GatewayEVpnSegundoAsRotas) {
  struct Caso {
    const char* nome;
    std::vector<Falha> falhas;
    std::string resposta;  // gateway ("-" for none) and the VPN flag
  };
  const std::string normal = std::string(kGateway) + " 0";
  const std::vector<Caso> casos = {
      {"normal", {}, normal},
      {"sem rota padrão", {Falha::SemRotaPadrao}, "- 0"},
      {"interface da casa caída", {Falha::InterfaceCasa}, "- 0"},
      {"roteador sem sinal no enlace", {Falha::EnlaceCasaRoteador}, normal},
      {"duas rotas padrão: vence a métrica menor", {Falha::SegundaRotaPadrao}, "10.200.1.3 0"},
      {"tun com 0/1 e 128/1", {Falha::VpnTun}, std::string(kGateway) + " 1"},
      {"tun com próximo salto", {Falha::VpnTunComGateway}, std::string(kGateway) + " 1"},
      {"VPN só para os endereços da internet", {Falha::VpnDividida}, std::string(kGateway) + " 1"},
      {"tun sem rota padrão física", {Falha::VpnTun, Falha::SemRotaPadrao}, "sem-gateway 1"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    for (Falha f : c.falhas)
      Faz(f);
    EXPECT_EQ(Pede("gateway"), c.resposta);
    for (auto f = c.falhas.rbegin(); f != c.falhas.rend(); ++f)
      Desfaz(*f);
    EXPECT_EQ(Pede("gateway"), normal);
  }
}

TEST_F(LabSondasWindows, PingaOsHostsDoLaboratorio) {
  for (const char* a : {kGateway, kAlvo1, kAlvo2, kAlvo3, "::ffff:10.200.3.1"})
    EXPECT_GE(Ping(a), 0) << a;
  EXPECT_EQ(Ping("10.200.3.250"), -1) << "um endereço onde não há ninguém";
  EXPECT_EQ(Ping("2001:db8::1"), -1) << "IPv6 não é pingado";
  EXPECT_EQ(Ping("roteador.casa"), -1) << "um nome não é pingado";
  EXPECT_EQ(Ping(""), -1);

  Faz(Falha::EnlaceRoteadorInternet);
  EXPECT_GE(Ping(kGateway), 0);
  EXPECT_EQ(Ping(kAlvo1), -1);
  EXPECT_EQ(Ping(kAlvo2), -1);
  Desfaz(Falha::EnlaceRoteadorInternet);

  Faz(Falha::RoteadorIgnoraPing);
  EXPECT_EQ(Ping(kGateway), -1);
  EXPECT_GE(Ping(kAlvo1), 0) << "o que passa pelo roteador ainda chega";
  Desfaz(Falha::RoteadorIgnoraPing);

  Faz(Falha::EnlaceCasaRoteador);
  EXPECT_EQ(Ping(kGateway), -1);
  EXPECT_EQ(Ping(kAlvo1), -1);
  Desfaz(Falha::EnlaceCasaRoteador);
  EXPECT_GE(Ping(kGateway), 0);
  EXPECT_GE(Ping(kAlvo1), 0);

  Faz(Falha::SemRotaPadrao);
  EXPECT_EQ(Ping(kAlvo1), -1);
  EXPECT_EQ(Numero("fora 700"), -2) << "sem rota padrão física nada é enviado";
  Desfaz(Falha::SemRotaPadrao);
  EXPECT_GE(Numero("fora 700"), 0);

  // Windows sends the ping outside a VPN through its source address's interface; Wine's ICMP
  // never binds the source, so under Wine the tunnel takes it like any other: only that the
  // tunnel carries nothing is seen here.
  Faz(Falha::VpnTun);
  EXPECT_EQ(Ping(kAlvo1), -1) << "o túnel não leva nada";
  Desfaz(Falha::VpnTun);
}

// The ICMP API's TTL option (IcmpSendEcho2): Wine reads the time-exceeded replies on its raw
// socket, which root in the lab may open.
TEST_F(LabSondasWindows, AprendeOCaminhoAteAOperadora) {
  const std::string inteiro =
      std::string(kGateway) + " " + kOperadora1 + " " + kOperadora2 + " " + kAlvo1 + "*";
  EXPECT_EQ(Pede(std::string("trilha ") + kAlvo1), inteiro);
  Faz(Falha::DentroDaOperadora);
  const std::string r = Pede(std::string("trilha ") + kAlvo1);
  EXPECT_TRUE(r.starts_with(std::string(kGateway) + " " + kOperadora1 + " ")) << r;
  Desfaz(Falha::DentroDaOperadora);
  Faz(Falha::LinhaOperadora);
  EXPECT_EQ(Pede(std::string("trilha ") + kAlvo1), std::string(kGateway) + " - - - - - - -");
  Desfaz(Falha::LinhaOperadora);
}

TEST_F(LabSondasWindows, DnsRespondeQuandoUmServidorResponde) {
  struct Caso {
    const char* nome;
    ModoDns modo;
    std::optional<Falha> falha;
    const char* resposta;
  };
  const std::vector<Caso> casos = {
      {"os dois nomes existem", ModoDns::Normal, std::nullopt, "1"},
      {"nenhum nome existe: ainda assim um servidor respondeu", ModoDns::NadaExiste, std::nullopt,
       "1"},
      {"um responde, o outro nunca", ModoDns::SoNipIo, std::nullopt, "1"},
      {"o servidor recusa", ModoDns::Recusa, std::nullopt, "0"},
      {"o servidor parado", ModoDns::Normal, Falha::DnsParado, "0"},
      {"as consultas se perdem", ModoDns::Normal, Falha::DnsBloqueado, "0"},
      {"a internet caiu", ModoDns::Normal, Falha::EnlaceRoteadorInternet, "0"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    ASSERT_EQ(lab_->Dns(c.modo), std::nullopt);
    if (c.falha) Faz(*c.falha);
    EXPECT_EQ(Pede("dns"), c.resposta);
    if (c.falha) Desfaz(*c.falha);
  }
  ASSERT_EQ(lab_->Dns(ModoDns::Normal), std::nullopt);
  EXPECT_EQ(Pede("dns"), "1");
}

TEST_F(LabSondasWindows, NomeRedeSemWifiDaVazio) {
  EXPECT_EQ(Pede("rede"), "|");
}

}  // namespace
}  // namespace tarvex::lab
