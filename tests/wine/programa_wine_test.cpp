// The Windows tarvex.exe under Wine in the lab's home, beside the Linux build: its files, its
// answers, a fault becoming an outage, a second copy, its end; and a room shared with the Linux
// program through the real relay.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apoio/casa.h"
#include "apoio/conexao_crua.h"
#include "apoio/espera.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"
#include "apoio/servidor_http.h"
#include "base/hex.h"
#include "base/versao.h"
#include "lab/lab.h"
#include "records/trecho_operadora.h"
#include "room/cripto.h"
#include "room/relay_hostil.h"
#include "wine/prefixo_wine.h"

namespace tarvex::teste {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The Windows build's program, when that build was made; CI makes it before these tests run and
// says so (TARVEX_EXIGE_WINDOWS), so that a missing build fails there instead of skipping.
bool temPrograma() {
  return fs::exists(TARVEX_PROGRAMA_WINDOWS);
}
#define PRECISA_DO_PROGRAMA()                                                     \
  do {                                                                            \
    if (!temPrograma()) {                                                         \
      if (std::getenv("TARVEX_EXIGE_WINDOWS")) FAIL() << TARVEX_PROGRAMA_WINDOWS; \
      GTEST_SKIP() << "sem " << TARVEX_PROGRAMA_WINDOWS;                          \
    }                                                                             \
  } while (0)

PrefixoWine* prefixo = nullptr;

class Ambiente : public ::testing::Environment {
 public:
  void SetUp() override {
    if (temPrograma()) {
      prefixo = new PrefixoWine;
      prefixo->instalaXdgOpen();
    }
  }
  void TearDown() override {
    delete prefixo;
    prefixo = nullptr;
  }
};
const auto* registrado = ::testing::AddGlobalTestEnvironment(new Ambiente);

// A home of the Windows program: its Documents folder and what it runs with.
struct CasaWindows {
  PastaTemporaria raiz;
  std::string alvos = lab::kAlvosLab;
  std::string alvos6 = lab::kAlvos6Lab;
  std::string servidor = "ws://127.0.0.1:9";
  std::string atualizar = "http://127.0.0.1:9/";
  std::string tela;  // an X display, for the cases that need windows
  // Libraries Wine takes from a file before its own (WINEDLLOVERRIDES "name,...=n,b").
  std::string nativas;

  fs::path dados() const { return raiz / "Documents/Tarvex"; }
  // Its local application data's Tarvex folder: this computer's own state.
  fs::path maquina() const { return raiz / "Local"; }
  std::vector<std::string> ambiente() const {
    std::vector<std::string> a = prefixo->ambiente();
    for (std::string& v : a) {
      if (!nativas.empty() && v.starts_with("WINEDLLOVERRIDES=")) v += ";" + nativas + "=n,b";
    }
    a.push_back("TARVEX_ALVOS=" + alvos);
    a.push_back("TARVEX_ALVOS6=" + alvos6);
    a.push_back("TARVEX_SERVIDOR=" + servidor);
    a.push_back("TARVEX_ATUALIZAR=" + atualizar);
    if (!tela.empty()) a.push_back("DISPLAY=" + tela);
    return a;
  }
  int porta() const {
    const std::string p = LeArquivo(maquina() / "porta.txt");
    return p.empty() ? 0 : std::atoi(p.c_str());
  }
  std::string chave() const { return LeArquivo(maquina() / "chave.txt"); }
};

// tarvex.exe started by Wine's loader, whose process becomes the Windows program's.
class ProgramaWine {
 public:
  ProgramaWine(const CasaWindows& casa, std::vector<std::string> args, const std::string& nome,
               const std::string& programa = TARVEX_PROGRAMA_WINDOWS)
      : saida_(casa.raiz / (nome + ".txt")) {
    prefixo->documentosEm(casa.raiz / "Documents");
    prefixo->locaisEm(casa.maquina());
    std::vector<std::string> argv = {"wine", programa};
    argv.insert(argv.end(), args.begin(), args.end());
    filho_.emplace(Inicia(argv, casa.ambiente(), saida_.string()));
  }
  std::optional<int> Espera(std::chrono::milliseconds limite) { return filho_->Espera(limite); }
  pid_t Pid() const { return filho_->Pid(); }
  std::string Saida() const { return LeArquivo(saida_); }

 private:
  fs::path saida_;
  std::optional<Filho> filho_;
};

httplib::Result pede(int porta, const std::string& metodo, const std::string& caminho,
                     const std::string& chave = "", const std::string& corpo = "") {
  httplib::Client c("127.0.0.1", porta);
  c.set_connection_timeout(1, 0);
  c.set_read_timeout(3, 0);
  httplib::Headers h;
  if (!chave.empty()) h.emplace("X-Token", chave);
  if (metodo == "POST") return c.Post(caminho, h, corpo, "application/json");
  return c.Get(caminho, h);
}

nlohmann::json estado(const CasaWindows& casa) {
  auto r = pede(casa.porta(), "GET", "/api/estado", casa.chave());
  if (!r || r->status != 200) return nullptr;
  return nlohmann::json::parse(r->body, nullptr, false);
}

bool responde(const CasaWindows& casa) {
  return Ate(
      [&] {
        if (casa.porta() == 0) return false;
        auto r = pede(casa.porta(), "GET", "/ping");
        return r && r->body == "tarvex";
      },
      60s, 200ms);
}

std::string ultimaLinha(std::string t) {
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
    t.pop_back();
  const size_t n = t.rfind('\n');
  return n == std::string::npos ? t : t.substr(n + 1);
}

class ProgramaWindowsNoLab : public ::testing::Test {
 protected:
  void SetUp() override {
    PRECISA_DO_PROGRAMA();
    ASSERT_TRUE(prefixo && prefixo->pronto());
    std::string erro;
    lab_ = lab::Lab::Cria(erro);
    ASSERT_TRUE(lab_) << erro;
    prefixo->para();
  }
  void TearDown() override {
    if (prefixo) prefixo->para();
  }
  template <class F>
  void naCasa(F fn) {
    ASSERT_EQ(lab_->Em(lab_->Casa(), fn), std::nullopt);
  }

  std::unique_ptr<lab::Lab> lab_;
};

// A tray program has no console of its own: --version and --help still reach the output its
// parent gave it (here a file), and nothing starts.
TEST_F(ProgramaWindowsNoLab, VersaoEAjudaChegamASaidaQueOPaiDeu) {
  CasaWindows casa;
  ProgramaWine versao(casa, {"--version"}, "versao");
  EXPECT_EQ(versao.Espera(60s), std::optional<int>(0));
  // The C library's text mode ends the line with CR LF.
  EXPECT_NE(versao.Saida().find(std::string("tarvex ") + kVersao + "\r\n"), std::string::npos)
      << versao.Saida();
  ProgramaWine ajuda(casa, {"--help"}, "ajuda");
  EXPECT_EQ(ajuda.Espera(60s), std::optional<int>(0));
  EXPECT_NE(ajuda.Saida().find("Uso: tarvex [--login]"), std::string::npos) << ajuda.Saida();
  EXPECT_FALSE(fs::exists(casa.dados())) << "nothing starts: no data folder";
}

// Local "YYYY-MM-DD" of a day before today.
std::string diaAntes(int dias) {
  const std::time_t t = std::time(nullptr) - dias * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char s[16];
  std::strftime(s, sizeof s, "%Y-%m-%d", &tm);
  return s;
}

// A copy run from Downloads with a DLL of each delay-loaded system library's name beside it
// (Wine told to prefer such files to its own, as Windows' search order would): the program
// monitors, serves and ends, and none of them was loaded. The control, which imports iphlpapi
// directly, takes the one beside it.
TEST_F(ProgramaWindowsNoLab, DllsPlantadasAoLadoDoProgramaNuncaSaoCarregadas) {
  const std::vector<std::string> adiadas = {"bcrypt",  "crypt32", "dnsapi",  "iphlpapi",
                                            "mswsock", "secur32", "winhttp", "winmm"};
  CasaWindows casa;
  const fs::path baixados = casa.raiz / "Downloads";
  fs::create_directories(baixados);
  fs::copy_file(TARVEX_PROGRAMA_WINDOWS, baixados / "tarvex.exe");
  fs::copy_file(TARVEX_PLANTA_CONTROLE_WINDOWS, baixados / "controle.exe");
  std::string nativas;
  for (const std::string& dll : adiadas) {
    fs::copy_file(TARVEX_PLANTA_WINDOWS, baixados / (dll + ".dll"));
    nativas += (nativas.empty() ? "" : ",") + dll;
  }
  casa.nativas = nativas;
  // The marks, by the names the loader gave the files (a static import's is its own spelling).
  auto carregadas = [&] {
    std::vector<fs::path> marcas;
    for (const auto& e : fs::directory_iterator(baixados)) {
      if (e.path().extension() == ".carregada") marcas.push_back(e.path());
    }
    std::string lista;
    for (const fs::path& m : marcas) {
      std::string nome = m.filename().string();
      for (char& c : nome)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      lista += nome + " ";
      fs::remove(m);
    }
    return lista;
  };

  ProgramaWine controle(casa, {}, "controle", (baixados / "controle.exe").string());
  EXPECT_EQ(controle.Espera(60s), std::optional<int>(0)) << controle.Saida();
  ASSERT_EQ(carregadas(), "iphlpapi.dll.carregada ")
      << "the control did not take the planted iphlpapi: the test would see nothing";
  prefixo->para();

  std::optional<ProgramaWine> p;
  naCasa([&] {
    p.emplace(casa, std::vector<std::string>{"--login"}, "baixado",
              (baixados / "tarvex.exe").string());
    ASSERT_TRUE(responde(casa)) << p->Saida();
    // Online: the gateway, the pings and the DNS watchdog have all run.
    EXPECT_TRUE(Ate([&] { return estado(casa)["online"] == true; }, 20s)) << estado(casa).dump();
    auto r = pede(casa.porta(), "POST", "/api/acao", casa.chave(), R"({"acao":"encerrar"})");
    EXPECT_TRUE(r && r->status == 200);
  });
  EXPECT_EQ(p->Espera(15s), std::optional<int>(0)) << p->Saida();
  EXPECT_EQ(carregadas(), "");
}

// An older release's folder in Documents: its member id is kept, its ping history moves to the
// local application data with every other file of this computer's own, and what the user reads
// stays in Documents.
TEST_F(ProgramaWindowsNoLab, IniciaGravaUmaFalhaDoEnlaceComoDaOperadoraETermina) {
  CasaWindows casa;
  constexpr const char* kId = "0123456789abcdef0123456789abcdef";
  const std::string ontem = diaAntes(1) + ".csv";
  const std::string linhaOntem = diaAntes(1) + " 10:00:00;3;12\r\n";
  fs::create_directories(casa.dados() / "historico-ping");
  EscreveArquivo(casa.dados() / "config.json", std::string(R"({"id":")") + kId + R"("})");
  EscreveArquivo(casa.dados() / "historico-ping" / ontem,
                 "\xEF\xBB\xBFHora;Roteador_ms;Internet_ms\r\n" + linhaOntem);
  std::optional<ProgramaWine> p;
  naCasa([&] {
    p.emplace(casa, std::vector<std::string>{"--login"}, "saida");
    ASSERT_TRUE(responde(casa)) << p->Saida();
    EXPECT_EQ(casa.porta(), 47321);
    EXPECT_EQ(casa.chave().size(), 32u);
    ASSERT_TRUE(Ate([&] { return estado(casa)["online"] == true; }, 20s))
        << estado(casa).dump() << p->Saida();
    // The page words the start with Windows after it.
    EXPECT_EQ(estado(casa)["sistema"], "windows");
  });
  const nlohmann::json cfg = nlohmann::json::parse(LeArquivo(casa.dados() / "config.json"));
  EXPECT_EQ(cfg["id"], kId);
  const nlohmann::json registro =
      nlohmann::json::parse(LeArquivo(casa.maquina() / "maquina.json"), nullptr, false);
  EXPECT_EQ(registro["id"], kId);
  EXPECT_EQ(cfg["maquina"], registro["marca"]);
  EXPECT_NE(LeArquivo(casa.maquina() / "historico-ping" / ontem).find(linhaOntem),
            std::string::npos);
  EXPECT_FALSE(fs::exists(casa.dados() / "historico-ping"));

  ASSERT_EQ(lab_->Aplica(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
  naCasa([&] {
    // Within the loop's floor: a cycle's probes (1 s each at most) and its pause.
    EXPECT_TRUE(Ate([&] { return estado(casa)["online"] == false; }, 4s)) << estado(casa).dump();
    std::this_thread::sleep_for(2s);
  });
  ASSERT_EQ(lab_->Desfaz(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
  naCasa([&] {
    EXPECT_TRUE(Ate([&] { return estado(casa)["total"] == 1; }, 15s)) << estado(casa).dump();
    auto r = pede(casa.porta(), "POST", "/api/acao", casa.chave(), R"({"acao":"encerrar"})");
    EXPECT_TRUE(r && r->status == 200);
  });
  const std::string csv = LeArquivo(casa.dados() / "quedas.csv");
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBF")) << csv;
  EXPECT_NE(csv.find(";Operadora;"), std::string::npos) << csv;
  EXPECT_EQ(p->Espera(15s), std::optional<int>(0)) << p->Saida();
  const std::string log = LeArquivo(casa.dados() / "log.txt");
  EXPECT_NE(log.find("  Monitor iniciado"), std::string::npos) << log;
  EXPECT_TRUE(ultimaLinha(log).ends_with("  Monitor encerrado")) << log;
  EXPECT_FALSE(fs::exists(casa.maquina() / "porta.txt"));
  EXPECT_FALSE(fs::exists(casa.maquina() / "chave.txt"));
  EXPECT_TRUE(fs::exists(casa.maquina() / "historico-ping" / (diaAntes(0) + ".csv")));
  EXPECT_FALSE(fs::exists(casa.dados() / "porta.txt"));
  EXPECT_FALSE(fs::exists(casa.dados() / "historico-ping"));
}

// IPv6 beside IPv4: failing alone it is logged and shown, and is no outage. Wine has no ICMPv6
// handle and lists no IPv6 routes: the program's IPv6 pings are TCP handshakes there and its
// IPv6 router is unknown ("sem-gateway").
TEST_F(ProgramaWindowsNoLab, Ipv6QueCaiSozinhoVaiAoLogEAPaginaSemSerQueda) {
  ASSERT_EQ(lab_->LigaIpv6(), std::nullopt);
  CasaWindows casa;
  std::optional<ProgramaWine> p;
  naCasa([&] {
    p.emplace(casa, std::vector<std::string>{"--login"}, "saida");
    ASSERT_TRUE(responde(casa)) << p->Saida();
    ASSERT_TRUE(Ate([&] { return estado(casa)["ipv6"]["estado"] == "funciona"; }, 20s))
        << estado(casa).dump() << p->Saida();
  });
  ASSERT_EQ(lab_->Aplica(lab::Falha::Ipv6Bloqueado), std::nullopt);
  naCasa([&] {
    EXPECT_TRUE(Ate([&] { return estado(casa)["ipv6"]["estado"] == "caiu"; }, 10s))
        << estado(casa).dump();
    EXPECT_EQ(estado(casa)["online"], true);
  });
  ASSERT_EQ(lab_->Desfaz(lab::Falha::Ipv6Bloqueado), std::nullopt);
  naCasa([&] {
    EXPECT_TRUE(Ate([&] { return estado(casa)["ipv6"]["estado"] == "funciona"; }, 10s))
        << estado(casa).dump();
    EXPECT_EQ(estado(casa)["total"], 0);
    auto r = pede(casa.porta(), "POST", "/api/acao", casa.chave(), R"({"acao":"encerrar"})");
    EXPECT_TRUE(r && r->status == 200);
  });
  EXPECT_EQ(p->Espera(15s), std::optional<int>(0)) << p->Saida();
  const std::string log = LeArquivo(casa.dados() / "log.txt");
  EXPECT_NE(log.find("  IPv6 caiu\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  IPv6 voltou depois de "), std::string::npos) << log;
  EXPECT_EQ(log.find("CAIU"), std::string::npos) << log;
}

// An IPv6-only home: an outage is found and named by the IPv6 addresses.
TEST_F(ProgramaWindowsNoLab, CasaSoIpv6AchaENomeiaAQueda) {
  ASSERT_EQ(lab_->LigaIpv6(), std::nullopt);
  ASSERT_EQ(lab_->Aplica(lab::Falha::SemRotaPadrao), std::nullopt);
  CasaWindows casa;
  std::optional<ProgramaWine> p;
  naCasa([&] {
    p.emplace(casa, std::vector<std::string>{"--login"}, "saida");
    ASSERT_TRUE(responde(casa)) << p->Saida();
    ASSERT_TRUE(Ate([&] { return estado(casa)["online"] == true; }, 20s))
        << estado(casa).dump() << p->Saida();
  });
  ASSERT_EQ(lab_->Aplica(lab::Falha::OperadoraParada), std::nullopt);
  naCasa([&] {
    EXPECT_TRUE(Ate([&] { return estado(casa)["online"] == false; }, 5s)) << estado(casa).dump();
    EXPECT_EQ(estado(casa)["causa"], "Operadora");
    std::this_thread::sleep_for(1s);
  });
  ASSERT_EQ(lab_->Desfaz(lab::Falha::OperadoraParada), std::nullopt);
  naCasa([&] {
    EXPECT_TRUE(Ate([&] { return estado(casa)["total"] == 1; }, 15s)) << estado(casa).dump();
    auto r = pede(casa.porta(), "POST", "/api/acao", casa.chave(), R"({"acao":"encerrar"})");
    EXPECT_TRUE(r && r->status == 200);
  });
  EXPECT_EQ(p->Espera(15s), std::optional<int>(0)) << p->Saida();
  const std::string csv = LeArquivo(casa.dados() / "quedas.csv");
  EXPECT_NE(csv.find(";Operadora;"), std::string::npos) << csv;
}

// The operator's first router, learned through the ICMP API's TTL option at start and pinged
// with the rest, places each operator's outage: on the line, or deeper in the operator.
TEST_F(ProgramaWindowsNoLab, OPrimeiroRoteadorDaOperadoraSituaAQueda) {
  CasaWindows casa;
  std::optional<ProgramaWine> p;
  naCasa([&] {
    p.emplace(casa, std::vector<std::string>{"--login"}, "saida");
    ASSERT_TRUE(responde(casa)) << p->Saida();
    ASSERT_TRUE(Ate([&] { return estado(casa)["online"] == true; }, 20s))
        << estado(casa).dump() << p->Saida();
    // The path is learned off the first cycles and the hop answers a ping before it counts.
    std::this_thread::sleep_for(5s);
  });
  struct Caso {
    lab::Falha falha;
    TrechoOperadora trecho;
  } casos[] = {{lab::Falha::LinhaOperadora, TrechoOperadora::LinhaAcesso},
               {lab::Falha::DentroDaOperadora, TrechoOperadora::RedeOperadora}};
  long total = 0;
  for (const Caso& c : casos) {
    ASSERT_EQ(lab_->Aplica(c.falha), std::nullopt);
    naCasa([&] {
      EXPECT_TRUE(Ate([&] { return estado(casa)["online"] == false; }, 4s)) << estado(casa).dump();
      std::this_thread::sleep_for(3s);
    });
    ASSERT_EQ(lab_->Desfaz(c.falha), std::nullopt);
    ++total;
    naCasa([&] {
      EXPECT_TRUE(Ate([&] { return estado(casa)["total"] == total; }, 15s)) << estado(casa).dump();
    });
    const std::string csv = LeArquivo(casa.dados() / "quedas.csv");
    EXPECT_NE(csv.find(textoTrecho(c.trecho, lab::kOperadora1)), std::string::npos) << csv;
  }
  naCasa([&] {
    auto r = pede(casa.porta(), "POST", "/api/acao", casa.chave(), R"({"acao":"encerrar"})");
    EXPECT_TRUE(r && r->status == 200);
  });
  EXPECT_EQ(p->Espera(15s), std::optional<int>(0)) << p->Saida();
}

// A relay that lies, against the Windows program coming back by itself to its saved room. Its
// balloons go to the tray, out of this test's sight: members, memory, alerts and the code are
// checked.
TEST_F(ProgramaWindowsNoLab, UmRelayHostilNaoLevaMaisQueASalaGuardaEOCodigoFica) {
  CasaWindows casa;
  fs::create_directories(casa.dados());
  {
    std::FILE* f = std::fopen((casa.dados() / "config.json").c_str(), "w");
    ASSERT_TRUE(f);
    // A v2 room: the bounds of both protocols, and the sealed checks of the second.
    std::fputs(
        R"({"id":"0123456789abcdef0123456789abcdef","nome":"Ana","sala":"K7QDM2PX9TZA4HWR"})", f);
    std::fclose(f);
  }
  std::optional<ProgramaWine> p;
  naCasa([&] {
    RelayRoteirizado relay;
    casa.servidor = relay.Origem();
    p.emplace(casa, std::vector<std::string>{"--login"}, "saida");
    ASSERT_TRUE(responde(casa)) << p->Saida();
    SondasPrograma sondas{
        .estado = [&] { return estado(casa); },
        .memoria = [&]() -> std::optional<size_t> {
          const std::string s = LeArquivo("/proc/" + std::to_string(p->Pid()) + "/status");
          const size_t pos = s.find("VmRSS:");
          if (pos == std::string::npos) return std::nullopt;
          return std::stoull(s.substr(pos + 6)) * 1024;
        },
        .avisosDaSala = [] { return std::optional<size_t>(); },
        .codigoSalvo =
            [&] {
              auto cfg =
                  nlohmann::json::parse(LeArquivo(casa.dados() / "config.json"), nullptr, false);
              return cfg.is_object() ? cfg.value("sala", "") : "";
            },
    };
    RoteiroHostil(relay, NovaSala("K7QD-M2PX-9TZA-4HWR"), sondas);
    auto r = pede(casa.porta(), "POST", "/api/acao", casa.chave(), R"({"acao":"encerrar"})");
    EXPECT_TRUE(r && r->status == 200);
  });
  EXPECT_EQ(p->Espera(15s), std::optional<int>(0)) << p->Saida();
}

TEST_F(ProgramaWindowsNoLab, ASegundaCopiaAcordaAPrimeiraQueAbreONavegadorSemAChave) {
  CasaWindows casa;
  std::error_code ec;
  fs::remove(prefixo->registroAbrir(), ec);
  std::optional<ProgramaWine> primeira, segunda;
  naCasa([&] {
    primeira.emplace(casa, std::vector<std::string>{"--login"}, "primeira");
    ASSERT_TRUE(responde(casa)) << primeira->Saida();
    segunda.emplace(casa, std::vector<std::string>{}, "segunda");
    EXPECT_EQ(segunda->Espera(30s), std::optional<int>(0)) << segunda->Saida();
  });
  // The browser gets the private page holding the address, never the key itself.
  ASSERT_TRUE(Ate([&] { return !LeArquivo(prefixo->registroAbrir()).empty(); }, 10s));
  const std::string aberto = LeArquivo(prefixo->registroAbrir());
  EXPECT_EQ(aberto.find(casa.chave()), std::string::npos) << aberto;
  EXPECT_FALSE(primeira->Espera(0ms).has_value());
  naCasa([&] { pede(casa.porta(), "POST", "/api/acao", casa.chave(), R"({"acao":"encerrar"})"); });
  EXPECT_EQ(primeira->Espera(15s), std::optional<int>(0)) << primeira->Saida();
}

// A stale porta.txt whose port answers "tarvex" (a stand-in for another account's copy on the
// shared loopback): this session holds no mutex, so it is not asked and the program starts on
// the next port. Then another page's 64 idle connections leave the page's own open.
TEST_F(ProgramaWindowsNoLab, UmaPortaVelhaQueRespondeTarvexEConexoesOciosasDeOutraPagina) {
  CasaWindows casa;
  fs::create_directories(casa.maquina());
  EscreveArquivo(casa.maquina() / "porta.txt", "47321");
  EscreveArquivo(casa.maquina() / "chave.txt", std::string(32, 'a'));
  std::optional<ProgramaWine> p;
  naCasa([&] {
    httplib::Server outro;
    std::atomic<int> pedidos{0};
    outro.Get("/ping", [&](const httplib::Request&, httplib::Response& r) {
      ++pedidos;
      r.set_content("tarvex", "text/plain");
    });
    ASSERT_TRUE(outro.bind_to_port("127.0.0.1", 47321));
    std::thread serve([&] { outro.listen_after_bind(); });
    p.emplace(casa, std::vector<std::string>{}, "tarvex");
    const bool subiu = Ate([&] { return casa.porta() == 47322; }, 60s, 200ms) && responde(casa);
    outro.stop();
    serve.join();
    ASSERT_TRUE(subiu) << p->Saida();
    EXPECT_EQ(pedidos, 0);
    EXPECT_NE(casa.chave(), std::string(32, 'a'));

    const std::string host = "Host: 127.0.0.1:" + std::to_string(casa.porta()) + "\r\n";
    const std::string daPagina =
        "GET /api/estado HTTP/1.1\r\n" + host + "X-Token: " + casa.chave() + "\r\n\r\n";
    const int pagina = ConectaLoopback(casa.porta());
    ASSERT_GE(pagina, 0);
    ASSERT_EQ(PedidoNa(pagina, daPagina), 200);
    std::vector<int> outras;
    for (int i = 0; i < 64; ++i) {
      const int s = ConectaLoopback(casa.porta());
      ASSERT_GE(s, 0);
      if (i % 2) {
        EXPECT_EQ(PedidoNa(s, "GET /ping HTTP/1.1\r\n" + host + "\r\n"), 200);
      }
      outras.push_back(s);
    }
    EXPECT_EQ(PedidoNa(pagina, daPagina), 200) << "the page's connection was closed";
    ::close(pagina);
    for (int s : outras)
      ::close(s);
    pede(casa.porta(), "POST", "/api/acao", casa.chave(), R"({"acao":"encerrar"})");
  });
  EXPECT_EQ(p->Espera(15s), std::optional<int>(0)) << p->Saida();
}

// The per-user installer, silent: the program where Windows keeps a user's programs, the
// Start-menu entry and the start with Windows; it runs from there; the uninstaller takes all of
// that away and leaves the records.
TEST_F(ProgramaWindowsNoLab, OInstaladorOPoeNoLugarEODesinstaladorDeixaOsRegistros) {
  ASSERT_TRUE(fs::exists(TARVEX_INSTALADOR_WINDOWS)) << TARVEX_INSTALADOR_WINDOWS;
  const fs::path pasta = prefixo->usuario() / "AppData/Local/Programs/Tarvex";
  const fs::path atalho =
      prefixo->usuario() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tarvex.lnk";
  CasaWindows casa;
  prefixo->documentosEm(casa.raiz / "Documents");
  ASSERT_EQ(lab::EmRedeIsolada([&] {
              roda({"wine", TARVEX_INSTALADOR_WINDOWS, "/S"}, casa.ambiente(), 60s);
            }),
            std::nullopt);
  // Wine makes sockets in its server: the program's must be the lab's, not this namespace's.
  prefixo->para();
  EXPECT_TRUE(fs::exists(pasta / "tarvex.exe"));
  EXPECT_TRUE(fs::exists(pasta / "desinstalar.exe"));
  EXPECT_TRUE(fs::exists(atalho));

  std::optional<ProgramaWine> p;
  naCasa([&] {
    p.emplace(casa, std::vector<std::string>{"--login"}, "instalado",
              "C:\\users\\" + prefixo->usuario().filename().string() +
                  "\\AppData\\Local\\Programs\\Tarvex\\tarvex.exe");
    ASSERT_TRUE(responde(casa)) << p->Saida();
    pede(casa.porta(), "POST", "/api/acao", casa.chave(), R"({"acao":"encerrar"})");
  });
  EXPECT_EQ(p->Espera(15s), std::optional<int>(0)) << p->Saida();
  EXPECT_TRUE(fs::exists(casa.dados() / "quedas.csv"));

  ASSERT_EQ(lab::EmRedeIsolada([&] {
              roda({"wine", (pasta / "desinstalar.exe").string(), "/S"}, casa.ambiente(), 60s);
            }),
            std::nullopt);
  // The uninstaller goes on from a copy of itself in the temporary folder.
  EXPECT_TRUE(Ate([&] { return !fs::exists(pasta / "tarvex.exe"); }, 20s));
  EXPECT_TRUE(Ate([&] { return !fs::exists(pasta); }, 10s));
  EXPECT_TRUE(Ate([&] { return !fs::exists(atalho); }, 10s));
  EXPECT_TRUE(fs::exists(casa.dados() / "quedas.csv"));
  EXPECT_TRUE(fs::exists(casa.dados() / "config.json"));
}

// A display of the test's own: Wine makes windows only on one (Windows always has its desktop),
// and what closes the program from outside finds it by its windows. Reached through its socket
// file, from any network namespace.
class TelaVirtual {
 public:
  TelaVirtual() {
    for (int n = 150; n < 250 && !xvfb_; ++n) {
      const std::string numero = std::to_string(n), soquete = "/tmp/.X11-unix/X" + numero;
      if (fs::exists("/tmp/.X" + numero + "-lock") || fs::exists(soquete)) continue;
      xvfb_.emplace(
          Inicia({"Xvfb", ":" + numero, "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                 {"PATH=/usr/bin:/bin"}, "/dev/null"));
      if (Ate([&] { return fs::exists(soquete); }, 10s)) nome_ = ":" + numero;
    }
  }
  const std::string& Nome() const { return nome_; }

 private:
  std::optional<Filho> xvfb_;
  std::string nome_;
};

// A value of the user's registry, as Windows keeps it.
std::string valorDoRegistro(const CasaWindows& casa, const std::string& chave,
                            const std::string& nome) {
  const fs::path saida = casa.raiz / "reg.txt";
  Filho reg(Inicia({"wine", "reg", "query", chave, "/v", nome}, casa.ambiente(), saida.string()));
  reg.Espera(60s);
  const std::string t = LeArquivo(saida);
  const size_t tipo = t.find("REG_SZ");
  if (tipo == std::string::npos) return "";
  std::string v = t.substr(t.find_first_not_of(' ', tipo + 6));
  return v.substr(0, v.find_first_of("\r\n"));
}

// What the start with Windows runs: the Run value's program and its arguments.
std::vector<std::string> comandoDoInicio(const CasaWindows& casa) {
  const std::string v =
      valorDoRegistro(casa, "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Tarvex");
  const size_t fim = v.starts_with('"') ? v.find('"', 1) : std::string::npos;
  if (fim == std::string::npos || fim + 2 > v.size()) return {};
  return {v.substr(1, fim - 1), v.substr(fim + 2)};
}

// The installed program running as the start with Windows starts it, as an older version (the
// same exe with a mark after its end, which the loader ignores) than the installer's. A display
// of the test's own: the installer finds the program by its windows.
class InstaladorComOProgramaRodando : public ProgramaWindowsNoLab {
 protected:
  void SetUp() override {
    ProgramaWindowsNoLab::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(fs::exists(TARVEX_INSTALADOR_WINDOWS)) << TARVEX_INSTALADOR_WINDOWS;
    pasta_ = prefixo->usuario() / "AppData/Local/Programs/Tarvex";
    tela_.emplace();
    ASSERT_FALSE(tela_->Nome().empty());
    casa_.tela = tela_->Nome();
    prefixo->documentosEm(casa_.raiz / "Documents");
    ASSERT_EQ(lab::EmRedeIsolada([&] {
                roda({"wine", TARVEX_INSTALADOR_WINDOWS, "/S"}, casa_.ambiente(), 60s);
              }),
              std::nullopt);
    prefixo->para();
    novo_ = LeArquivo(pasta_ / "tarvex.exe");
    ASSERT_FALSE(novo_.empty());
    velho_ = novo_ + "\nversao antiga de teste\n";
    EscreveArquivo(pasta_ / "tarvex.exe", velho_);
    naCasa([&] {
      const std::vector<std::string> inicio = comandoDoInicio(casa_);
      ASSERT_EQ(inicio.size(), 2u);
      EXPECT_EQ(inicio[1], "--login");
      antigo_.emplace(casa_, std::vector<std::string>{inicio[1]}, "antigo", inicio[0]);
      ASSERT_TRUE(responde(casa_)) << antigo_->Saida();
      // Its first cycle done: the tray exists by then.
      ASSERT_TRUE(Ate([&] { return estado(casa_)["online"] == true; }, 20s))
          << estado(casa_).dump();
    });
  }

  fs::path pasta_;
  std::optional<TelaVirtual> tela_;
  CasaWindows casa_;
  std::string novo_, velho_;
  std::optional<ProgramaWine> antigo_;
};

// Autostart keeps Tarvex running, so the installer meets it: the copy the start with Windows
// started, in an outage, ends through its normal shutdown (the outage closed and recorded, its
// files gone), the new program takes its place and runs again; the uninstaller meets that one
// the same way and leaves no folder behind.
TEST_F(InstaladorComOProgramaRodando, InstalarPorCimaEDesinstalar) {
  ASSERT_EQ(lab_->Aplica(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
  const fs::path emAndamento = casa_.maquina() / "queda-em-andamento.txt";
  naCasa([&] {
    ASSERT_TRUE(Ate([&] { return fs::exists(emAndamento); }, 10s)) << estado(casa_).dump();
    roda({"wine", TARVEX_INSTALADOR_WINDOWS, "/S"}, casa_.ambiente(), 90s);
    EXPECT_EQ(antigo_->Espera(10s), std::optional<int>(0)) << antigo_->Saida();
    EXPECT_EQ(LeArquivo(pasta_ / "tarvex.exe"), novo_);
    EXPECT_FALSE(fs::exists(pasta_ / "tarvex.exe.antigo"));
    // Its normal shutdown ran: the outage closed as the program's own end, the log's last word.
    EXPECT_FALSE(fs::exists(emAndamento));
    EXPECT_NE(LeArquivo(casa_.dados() / "quedas.csv").find("programa fechado durante a queda"),
              std::string::npos)
        << LeArquivo(casa_.dados() / "quedas.csv");
    EXPECT_TRUE(ultimaLinha(LeArquivo(casa_.dados() / "log.txt")).ends_with("  Monitor encerrado"))
        << LeArquivo(casa_.dados() / "log.txt");
    // The new version took its place, started as at logon.
    ASSERT_TRUE(responde(casa_));
  });
  ASSERT_EQ(lab_->Desfaz(lab::Falha::EnlaceRoteadorInternet), std::nullopt);

  naCasa([&] {
    const int porta = casa_.porta();
    roda({"wine", (pasta_ / "desinstalar.exe").string(), "/S"}, casa_.ambiente(), 90s);
    // The uninstaller goes on from a copy of itself in the temporary folder.
    EXPECT_TRUE(Ate([&] { return !fs::exists(pasta_); }, 40s));
    EXPECT_FALSE(pede(porta, "GET", "/ping"));
  });
  EXPECT_FALSE(fs::exists(casa_.maquina() / "porta.txt"));
  EXPECT_TRUE(ultimaLinha(LeArquivo(casa_.dados() / "log.txt")).ends_with("  Monitor encerrado"))
      << LeArquivo(casa_.dados() / "log.txt");
  EXPECT_TRUE(fs::exists(casa_.dados() / "quedas.csv"));
}

// A copy that does not answer (stopped here) still holds its file when the wait ends: the
// installer puts that file aside and the new one in place, and leaves the next logon the command
// that deletes the aside file. Let go, the copy ends normally when asked.
TEST_F(InstaladorComOProgramaRodando, UmaCopiaQueNaoTerminaTemOArquivoPostoDeLado) {
  naCasa([&] {
    ASSERT_EQ(::kill(antigo_->Pid(), SIGSTOP), 0);
    roda({"wine", TARVEX_INSTALADOR_WINDOWS, "/S"}, casa_.ambiente(), 90s);
    EXPECT_EQ(LeArquivo(pasta_ / "tarvex.exe"), novo_);
    EXPECT_EQ(LeArquivo(pasta_ / "tarvex.exe.antigo"), velho_);
    const std::string limpeza = valorDoRegistro(
        casa_, "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "TarvexLimpeza");
    EXPECT_NE(limpeza.find("\\AppData\\Local\\Programs\\Tarvex\\tarvex.exe.antigo\""),
              std::string::npos)
        << limpeza;

    ASSERT_EQ(::kill(antigo_->Pid(), SIGCONT), 0);
    roda({"wine", "taskkill", "/im", "tarvex.exe"}, casa_.ambiente(), 30s);
    EXPECT_EQ(antigo_->Espera(20s), std::optional<int>(0)) << antigo_->Saida();
    EXPECT_TRUE(ultimaLinha(LeArquivo(casa_.dados() / "log.txt")).ends_with("  Monitor encerrado"))
        << LeArquivo(casa_.dados() / "log.txt");
    // The logon's command, as Windows runs it, once the file is free.
    const fs::path bat = casa_.raiz / "logon.bat";
    EscreveArquivo(bat, limpeza + "\r\n");
    std::string doWindows = "Z:" + bat.string();
    std::replace(doWindows.begin(), doWindows.end(), '/', '\\');
    roda({"wine", "cmd", "/c", doWindows}, casa_.ambiente(), 30s);
    EXPECT_TRUE(Ate([&] { return !fs::exists(pasta_ / "tarvex.exe.antigo"); }, 10s));
    EXPECT_EQ(LeArquivo(pasta_ / "tarvex.exe"), novo_);
  });
}

// Closing from outside as Windows' own tools do (taskkill without /f posts WM_CLOSE to the
// program's windows): the same normal end, not windows destroyed in a process that goes on.
TEST_F(ProgramaWindowsNoLab, FecharDeForaEncerraPeloCaminhoNormal) {
  TelaVirtual tela;
  ASSERT_FALSE(tela.Nome().empty());
  CasaWindows casa;
  casa.tela = tela.Nome();
  std::optional<ProgramaWine> p;
  naCasa([&] {
    p.emplace(casa, std::vector<std::string>{"--login"}, "saida");
    ASSERT_TRUE(responde(casa)) << p->Saida();
    roda({"wine", "taskkill", "/im", "tarvex.exe"}, casa.ambiente(), 30s);
    EXPECT_EQ(p->Espera(20s), std::optional<int>(0)) << p->Saida();
  });
  EXPECT_FALSE(fs::exists(casa.maquina() / "porta.txt"));
  EXPECT_TRUE(ultimaLinha(LeArquivo(casa.dados() / "log.txt")).ends_with("  Monitor encerrado"))
      << LeArquivo(casa.dados() / "log.txt");
}

nlohmann::json pedeAcao(const CasaWindows& casa, const std::string& acao) {
  auto r = pede(casa.porta(), "POST", "/api/acao", casa.chave(),
                nlohmann::json({{"acao", acao}, {"valor", ""}}).dump());
  if (!r || r->status != 200) return nullptr;
  return nlohmann::json::parse(r->body, nullptr, false);
}

// An installed copy updates itself from the service: the manifest's "windows" package is the exe
// itself, put in the running program's place; the new copy waits for the old one to end and
// takes over.
TEST_F(ProgramaWindowsNoLab, UmaCopiaInstaladaSeAtualizaEANovaAssume) {
  ASSERT_TRUE(fs::exists(TARVEX_INSTALADOR_WINDOWS)) << TARVEX_INSTALADOR_WINDOWS;
  const fs::path pasta = prefixo->usuario() / "AppData/Local/Programs/Tarvex";
  CasaWindows casa;
  prefixo->documentosEm(casa.raiz / "Documents");
  ASSERT_EQ(lab::EmRedeIsolada([&] {
              roda({"wine", TARVEX_INSTALADOR_WINDOWS, "/S"}, casa.ambiente(), 60s);
            }),
            std::nullopt);
  prefixo->para();
  ASSERT_TRUE(fs::exists(pasta / "tarvex.exe"));
  // The installed copy becomes the build's variant that trusts its throwaway key, which signs
  // the manifest (the shipped program trusts only the publisher's keys).
  ASSERT_TRUE(fs::exists(TARVEX_PROGRAMA_WINDOWS_TESTE)) << TARVEX_PROGRAMA_WINDOWS_TESTE;
  fs::copy_file(TARVEX_PROGRAMA_WINDOWS_TESTE, pasta / "tarvex.exe",
                fs::copy_options::overwrite_existing);
  const Assinador editor(TARVEX_CHAVE_WINDOWS_TESTE);
  // The new version: the same program with a mark after its end, which the loader ignores.
  const std::string pacote = LeArquivo(pasta / "tarvex.exe") + "\npacote de teste 1.10.2\n";
  const std::string digest = Hex(cripto::Bytes(cripto::Sha256(pacote)));

  std::optional<ProgramaWine> antigo;
  naCasa([&] {
    ServidorHttp servico;
    OfereceAtualizacao(servico, editor, "windows", "baixar/tarvex.exe", digest, pacote);
    ASSERT_TRUE(servico.Inicia());
    casa.atualizar = servico.Base();
    antigo.emplace(casa, std::vector<std::string>{"--login"}, "antigo",
                   "C:\\users\\" + prefixo->usuario().filename().string() +
                       "\\AppData\\Local\\Programs\\Tarvex\\tarvex.exe");
    ASSERT_TRUE(responde(casa)) << antigo->Saida();
    const nlohmann::json oferta = pedeAcao(casa, "procurarAtualizacao");
    ASSERT_EQ(oferta["atualizacao"]["disponivel"], "1.10.2") << oferta.dump();
    EXPECT_EQ(pedeAcao(casa, "atualizar"), nlohmann::json({{"ok", true}}));

    EXPECT_EQ(antigo->Espera(30s), std::optional<int>(0)) << antigo->Saida();
    EXPECT_TRUE(Ate([&] { return LeArquivo(pasta / "tarvex.exe") == pacote; }, 10s));
    EXPECT_TRUE(Ate([&] { return !fs::exists(pasta / "tarvex.exe.antigo"); }, 30s));
    EXPECT_FALSE(fs::exists(pasta / "tarvex.exe.novo"));
    // The new copy serves the page again.
    ASSERT_TRUE(responde(casa));
    EXPECT_EQ(pedeAcao(casa, "encerrar")["ok"], true);
    EXPECT_TRUE(Ate(
        [&] {
          auto r = pede(casa.porta(), "GET", "/ping");
          return !r;
        },
        15s));
  });
}

// A Linux home: HOME and the XDG folders, its data folder, the Linux program started in it.
struct CasaLinux {
  PastaTemporaria raiz;
  fs::path dados() const { return raiz / ".local/share/Tarvex"; }
  std::vector<std::string> ambiente(const std::string& servidor) const {
    std::vector<std::string> amb = AmbienteDaCasa(raiz.caminho());
    amb.insert(amb.end(), {std::string("TARVEX_ALVOS=") + lab::kAlvosLab,
                           std::string("TARVEX_ALVOS6=") + lab::kAlvos6Lab,
                           "TARVEX_SERVIDOR=" + servidor, "TARVEX_ATUALIZAR=http://127.0.0.1:9/"});
    return amb;
  }
};

const nlohmann::json* pessoa(const nlohmann::json& e, const std::string& nome) {
  if (!e.is_object()) return nullptr;
  for (const auto& p : e["sala"]["pessoas"]) {
    if (p["Nome"] == nome) return &p;
  }
  return nullptr;
}

// Home A runs the Windows build, home B the Linux one, in one room through the real relay: each
// sees the other go offline live and receives the end of the outage.
class DuasPlataformas : public ::testing::Test {
 protected:
  static constexpr const char* kRelay = "10.250.0.1";
  // A room of the second protocol: both builds derive it and check each other's envelopes.
  static constexpr const char* kSala = "K7QD-M2PX-9TZA-4HWR";

  void SetUp() override {
    PRECISA_DO_PROGRAMA();
    ASSERT_TRUE(prefixo && prefixo->pronto());
    std::string erro;
    labB_ = lab::Lab::Cria(erro);
    ASSERT_TRUE(labB_) << erro;
    labA_ = lab::Lab::Cria(erro);
    ASSERT_TRUE(labA_) << erro;
    ASSERT_EQ(lab::LigaInternets(*labA_, *labB_, kRelay), std::nullopt);
    prefixo->para();
  }
  void TearDown() override {
    if (prefixo) prefixo->para();
  }
  nlohmann::json estadoEm(lab::Lab& l, int porta, const std::string& chave) {
    nlohmann::json e;
    auto erro = l.Em(l.Casa(), [&] {
      auto r = pede(porta, "GET", "/api/estado", chave);
      if (r && r->status == 200) e = nlohmann::json::parse(r->body, nullptr, false);
    });
    return erro ? nlohmann::json() : e;
  }

  std::unique_ptr<lab::Lab> labB_, labA_;
};

TEST_F(DuasPlataformas, UmaFalhaEmQualquerCasaEVistaAoVivoNaOutraESeuFimChega) {
  const std::string servidor = "ws://" + std::string(kRelay) + ":8765";
  CasaWindows casaA;
  casaA.servidor = servidor;
  CasaLinux casaB, sede;
  fs::create_directories(casaA.dados());
  fs::create_directories(casaB.dados());
  EscreveArquivo(casaA.dados() / "config.json",
                 std::string(R"({"nome":"Ana","sala":")") + kSala + R"("})");
  EscreveArquivo(casaB.dados() / "config.json",
                 std::string(R"({"nome":"Bia","sala":")") + kSala + R"("})");

  std::optional<Filho> relay, b;
  ASSERT_EQ(labB_->Em(labB_->Internet(),
                      [&] {
                        relay.emplace(
                            Inicia({TARVEX_RELAY, "--escuta", std::string(kRelay) + ":8765",
                                    "--intervalo", "1s", "--folga", "1s"},
                                   sede.ambiente(servidor), (sede.raiz / "relay.txt").string()));
                      }),
            std::nullopt);
  ASSERT_EQ(labB_->Em(labB_->Casa(),
                      [&] {
                        b.emplace(Inicia({TARVEX_PROGRAMA, "--login"}, casaB.ambiente(servidor),
                                         (casaB.raiz / "b.txt").string()));
                      }),
            std::nullopt);
  std::optional<ProgramaWine> a;
  ASSERT_EQ(labA_->Em(labA_->Casa(),
                      [&] {
                        a.emplace(casaA, std::vector<std::string>{"--login"}, "a");
                        ASSERT_TRUE(responde(casaA)) << a->Saida();
                      }),
            std::nullopt);
  auto portaB = [&] { return std::atoi(LeArquivo(casaB.dados() / "porta.txt").c_str()); };
  ASSERT_TRUE(Ate([&] { return portaB() != 0; }, 20s));
  const std::string chaveB = LeArquivo(casaB.dados() / "chave.txt");
  auto emA = [&] { return estadoEm(*labA_, casaA.porta(), casaA.chave()); };
  auto emB = [&] { return estadoEm(*labB_, portaB(), chaveB); };
  auto estadoDe = [](const nlohmann::json& e, const std::string& nome) {
    const nlohmann::json* p = pessoa(e, nome);
    return p ? (*p)["Estado"].get<std::string>() : std::string();
  };
  auto ultimaQuedaDe = [](const nlohmann::json& e, const std::string& nome) {
    const nlohmann::json* p = pessoa(e, nome);
    return p ? (*p)["UltimaQueda"].get<std::string>() : std::string();
  };

  ASSERT_TRUE(Ate([&] { return estadoDe(emB(), "Ana") == "online"; }, 60s, 250ms))
      << emB().dump() << LeArquivo(sede.raiz / "relay.txt") << a->Saida();
  ASSERT_TRUE(Ate([&] { return estadoDe(emA(), "Bia") == "online"; }, 30s, 250ms)) << emA().dump();
  ASSERT_TRUE(Ate([&] { return emA()["online"] == true && emB()["online"] == true; }, 20s));

  // A home loses its internet: the other sees its member offline live, then the outage's end.
  auto vistaDoOutroLado = [&](lab::Lab& caiu, const std::function<nlohmann::json()>& outro,
                              const std::string& nome) {
    ASSERT_EQ(caiu.Aplica(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
    EXPECT_TRUE(Ate([&] { return estadoDe(outro(), nome) == "offline"; }, 20s, 250ms))
        << outro().dump();
    ASSERT_EQ(caiu.Desfaz(lab::Falha::EnlaceRoteadorInternet), std::nullopt);
    EXPECT_TRUE(Ate(
        [&] {
          const nlohmann::json e = outro();
          return estadoDe(e, nome) == "online" && !ultimaQuedaDe(e, nome).empty();
        },
        40s, 250ms))
        << outro().dump();
  };
  vistaDoOutroLado(*labA_, emB, "Ana");  // the Windows home, seen from the Linux one
  vistaDoOutroLado(*labB_, emA, "Bia");  // and the other way round
}

}  // namespace
}  // namespace tarvex::teste
