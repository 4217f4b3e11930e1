// The Windows tarvex.exe under Wine in the lab's home, beside the Linux build: its files, its
// answers, a fault becoming an outage, a second copy, its end; and a room shared with the Linux
// program through the real relay.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apoio/espera.h"
#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"
#include "lab/lab.h"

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

// Runs a tool of Wine's with exactly that environment, waiting up to `limite`.
void roda(const std::vector<std::string>& argv, const std::vector<std::string>& amb,
          std::chrono::seconds limite) {
  const pid_t pid = Inicia(argv, amb, "/dev/null");
  if (pid <= 0) return;
  if (!Ate([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, limite, 100ms)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// One Wine prefix for the whole binary (making one takes seconds), under a temporary HOME; each
// test's "Documents" is pointed at a folder of its own before a program starts.
class PrefixoWine {
 public:
  PrefixoWine() {
    fs::create_directories(casa_.caminho() / "prefixo");
    // Both runs in a namespace of their own: nothing of Wine's set-up reaches the network.
    auto e = lab::EmRedeIsolada([&] {
      roda({"wineboot", "-i"}, ambiente(), 120s);
      // Pages go to the default browser; a prefix without Wine's own HTML engine has no such
      // association (and Wine reads classes from the machine's key only).
      roda({"wine", "reg", "add", "HKLM\\Software\\Classes\\.html", "/ve", "/d", "htmlfile",
            "/f"},
           ambiente(), 60s);
    });
    para();
    pronto_ = !e && fs::exists(usuario() / "Documents");
  }
  // Ends the prefix's wineserver and its services. Wine's routes and pings are done by a service
  // process of the prefix, in the network namespace it was started in: each test's programs must
  // start a new one in that test's lab.
  void para() const {
    lab::EmRedeIsolada([&] {
      roda({"wineserver", "-k"}, ambiente(), 10s);
      roda({"wineserver", "-w"}, ambiente(), 20s);
    });
  }
  ~PrefixoWine() { para(); }
  bool pronto() const { return pronto_; }
  std::vector<std::string> ambiente() const {
    const std::string h = casa_.caminho().string();
    return {"HOME=" + h,
            "WINEPREFIX=" + h + "/prefixo",
            "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=",
            "XDG_CONFIG_HOME=" + h + "/.config",
            "XDG_DATA_HOME=" + h + "/.local/share",
            "XDG_CACHE_HOME=" + h + "/.cache",
            "PATH=" + (casa_.caminho() / "bin").string() + ":/usr/sbin:/usr/bin:/sbin:/bin",
            "TZ=America/Sao_Paulo"};
  }
  fs::path usuario() const {
    const char* u = std::getenv("USER");
    return casa_.caminho() / "prefixo/drive_c/users" / (u && *u ? u : "root");
  }
  // Wine's Documents becomes `pasta` (the prefix links it to a folder outside).
  void documentosEm(const fs::path& pasta) const {
    fs::create_directories(pasta);
    std::error_code ec;
    fs::remove(usuario() / "Documents", ec);
    fs::create_directory_symlink(pasta, usuario() / "Documents");
  }
  // A fake xdg-open, which Wine's ShellExecute calls for an address: it records what it got.
  fs::path registroAbrir() const { return casa_.caminho() / "abertos.txt"; }
  void instalaXdgOpen() const {
    fs::create_directories(casa_.caminho() / "bin");
    const fs::path f = casa_.caminho() / "bin/xdg-open";
    EscreveArquivo(f, "#!/bin/sh\necho \"$@\" >> '" + registroAbrir().string() + "'\n");
    fs::permissions(f, fs::perms::owner_all);
  }

 private:
  PastaTemporaria casa_;
  bool pronto_ = false;
};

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
  std::string servidor = "ws://127.0.0.1:9";

  fs::path dados() const { return raiz / "Documents/Tarvex"; }
  std::vector<std::string> ambiente() const {
    std::vector<std::string> a = prefixo->ambiente();
    a.push_back("TARVEX_ALVOS=" + alvos);
    a.push_back("TARVEX_SERVIDOR=" + servidor);
    a.push_back("TARVEX_ATUALIZAR=http://127.0.0.1:9/");
    return a;
  }
  int porta() const {
    const std::string p = LeArquivo(dados() / "porta.txt");
    return p.empty() ? 0 : std::atoi(p.c_str());
  }
  std::string chave() const { return LeArquivo(dados() / "chave.txt"); }
};

// tarvex.exe started by Wine's loader, whose process becomes the Windows program's.
class ProgramaWine {
 public:
  ProgramaWine(const CasaWindows& casa, std::vector<std::string> args, const std::string& nome)
      : saida_(casa.raiz / (nome + ".txt")) {
    prefixo->documentosEm(casa.raiz / "Documents");
    std::vector<std::string> argv = {"wine", TARVEX_PROGRAMA_WINDOWS};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = Inicia(argv, casa.ambiente(), saida_.string());
  }
  ~ProgramaWine() {
    if (pid_ > 0 && !fim_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::optional<int> Espera(std::chrono::milliseconds limite) {
    if (fim_) return codigo_;
    Ate(
        [&] {
          int st = 0;
          if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
          fim_ = true;
          codigo_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          return true;
        },
        limite);
    return fim_ ? std::optional<int>(codigo_) : std::nullopt;
  }
  std::string Saida() const { return LeArquivo(saida_); }

 private:
  fs::path saida_;
  pid_t pid_ = -1;
  bool fim_ = false;
  int codigo_ = -1;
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

TEST_F(ProgramaWindowsNoLab, StartsRecordsAnUplinkFaultAsTheOperatorsAndEnds) {
  CasaWindows casa;
  std::optional<ProgramaWine> p;
  naCasa([&] {
    p.emplace(casa, std::vector<std::string>{"--login"}, "saida");
    ASSERT_TRUE(responde(casa)) << p->Saida();
    EXPECT_EQ(casa.porta(), 47321);
    EXPECT_EQ(casa.chave().size(), 32u);
    ASSERT_TRUE(Ate([&] { return estado(casa)["online"] == true; }, 20s))
        << estado(casa).dump() << p->Saida();
  });
  const nlohmann::json cfg = nlohmann::json::parse(LeArquivo(casa.dados() / "config.json"));
  EXPECT_EQ(cfg["id"].get<std::string>().size(), 32u);
  EXPECT_NE(LeArquivo(casa.dados() / "log.txt").find("  Monitor iniciado"), std::string::npos);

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
  EXPECT_TRUE(ultimaLinha(LeArquivo(casa.dados() / "log.txt")).ends_with("  Monitor encerrado"))
      << LeArquivo(casa.dados() / "log.txt");
  EXPECT_FALSE(fs::exists(casa.dados() / "porta.txt"));
}

TEST_F(ProgramaWindowsNoLab, ASecondCopyWakesTheFirstWhichOpensTheBrowserWithoutTheKey) {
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

}  // namespace
}  // namespace tarvex::teste
