#include "core/maquina.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "monitor/em_andamento.h"
#include "records/dados.h"
#include "records/historico.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using teste::EscreveArquivo;
using teste::LeArquivo;
using teste::PastaTemporaria;

constexpr const char* kIdA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kIdB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

Config comId(const std::string& id, const std::string& maquina) {
  Config c;
  c.Id = id;
  c.Maquina = maquina;
  return c;
}

TEST(DecideVinculo, TabelaDeEstados) {
  const RegistroMaquina meu{kIdA, "mA"};
  struct Caso {
    const char* nome;
    std::optional<RegistroMaquina> local;
    Config cfg;
    std::string id, marca;
    bool gravar, migrar;
  };
  // The draws come in order: the mark first, then an id when one is needed.
  const Caso casos[] = {
      {"first start, an older copy's settings: the id and its files are ours", std::nullopt,
       comId(kIdA, ""), kIdA, "s1", true, true},
      {"a second computer arrives with the first's marked settings", std::nullopt,
       comId(kIdA, "mA"), "s2", "s1", true, false},
      {"the other computer saved its own id over ours", meu, comId(kIdB, "mB"), kIdA, "mA", false,
       false},
      {"an older copy rewrote our id without the mark", meu, comId(kIdA, ""), kIdA, "mA", false,
       false},
      {"our id under our mark", meu, comId(kIdA, "mA"), kIdA, "mA", false, false},
      {"our id under another computer's mark: both took it, this one steps aside", meu,
       comId(kIdA, "mB"), "s1", "mA", true, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    int sorteios = 0;
    const Vinculo v =
        DecideVinculo(c.local, c.cfg, [&] { return "s" + std::to_string(++sorteios); });
    EXPECT_EQ(v.Registro.Id, c.id);
    EXPECT_EQ(v.Registro.Marca, c.marca);
    EXPECT_EQ(v.Gravar, c.gravar);
    EXPECT_EQ(v.Migrar, c.migrar);
  }
}

TEST(RegistroMaquina, LeSoRegistrosInteiros) {
  const RegistroMaquina r{kIdA, "marca"};
  const auto lido = LeRegistroMaquina(EscreveRegistroMaquina(r));
  ASSERT_TRUE(lido);
  EXPECT_EQ(lido->Id, r.Id);
  EXPECT_EQ(lido->Marca, r.Marca);
  for (const char* texto :
       {"", "{", "[]", R"({"id":"aaaaaaaaaaaaaaa","marca":"m"})",
        R"({"id":"aaaaaaaaaaaaaaaaaaaa"})", R"({"id":"aaaaaaaaaaaaaaaaaaaa","marca":""})",
        R"({"id":5,"marca":"m"})"}) {
    EXPECT_FALSE(LeRegistroMaquina(texto)) << texto;
  }
}

// A data folder as an older release left it, and the machine folder of this computer.
class Pastas : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(PrepararPasta(raiz_ / "Documentos").has_value());
    ASSERT_FALSE(PrepararPastaMaquina(raiz_ / "Local").has_value());
  }
  fs::path dados() const { return raiz_ / "Documentos"; }
  fs::path local() const { return raiz_ / "Local"; }
  fs::path velhoDia(const std::string& nome) const { return dados() / "historico-ping" / nome; }
  fs::path novoDia(const std::string& nome) const { return local() / "historico-ping" / nome; }
  std::vector<std::string> nomes(const fs::path& pasta) const {
    std::vector<std::string> r;
    std::error_code ec;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
      r.push_back(it->path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }

  PastaTemporaria raiz_;
};

const std::string kDia = std::string(cabecalhoDia()) + "2026-12-20 10:00:00;3;12\r\n";
const std::string kAberta = "2026-12-20 10:00:00|Operadora|Casa|80|2026-12-20 10:00:09";

TEST_F(Pastas, CadaArquivoTemSeuLugar) {
  EXPECT_EQ(arqCsv().parent_path(), dados());
  EXPECT_EQ(arqLog().parent_path(), dados());
  for (const fs::path& p : {arqPorta(), arqChave(), arqMaquina(), arqAberta(), pastaHistPing()})
    EXPECT_EQ(p.parent_path(), local()) << p;
  // A new data folder forgets the machine folder: the state is beside the records again.
  ASSERT_FALSE(PrepararPasta(dados()).has_value());
  EXPECT_EQ(arqPorta().parent_path(), dados());
}

TEST_F(Pastas, OsArquivosAntigosMudamEOsDoUsuarioFicam) {
  EscreveArquivo(dados() / "quedas.csv", "q");
  EscreveArquivo(dados() / "config.json", "{}");
  EscreveArquivo(dados() / "queda-em-andamento.txt", kAberta);
  fs::create_directories(dados() / "historico-ping");
  EscreveArquivo(velhoDia("2026-12-20.csv"), kDia);
  EscreveArquivo(velhoDia("2026-12-21.csv.pendente"), "2026-12-21 00:00:01;-;falhou\r\n");

  EXPECT_TRUE(MigraMaquina());
  EXPECT_EQ(LeArquivo(arqAberta()), kAberta);
  EXPECT_EQ(LeArquivo(novoDia("2026-12-20.csv")), kDia);
  EXPECT_EQ(LeArquivo(novoDia("2026-12-21.csv.pendente")), "2026-12-21 00:00:01;-;falhou\r\n");
  EXPECT_EQ(nomes(dados()), (std::vector<std::string>{"config.json", "quedas.csv"}));
  EXPECT_EQ(nomes(local()), (std::vector<std::string>{"historico-ping", "queda-em-andamento.txt"}));
  EXPECT_TRUE(MigraMaquina()) << "nothing left is nothing to do";
}

// A start cut short after a copy, before the original went; or a history the machine folder
// already holds a day of (a run that kept everything there while Documents could not be written).
TEST_F(Pastas, ArquivosDosDoisLadosNaoSePerdemNemDobram) {
  fs::create_directories(dados() / "historico-ping");
  fs::create_directories(local() / "historico-ping");
  EscreveArquivo(velhoDia("2026-12-19.csv"), kDia);
  EscreveArquivo(novoDia("2026-12-19.csv"), kDia);
  const std::string depois = std::string(cabecalhoDia()) + "2026-12-20 11:00:00;4;15\r\n";
  EscreveArquivo(velhoDia("2026-12-20.csv"), kDia);
  EscreveArquivo(novoDia("2026-12-20.csv"), depois);
  EscreveArquivo(dados() / "queda-em-andamento.txt", kAberta);
  EscreveArquivo(arqAberta(), "2026-12-21 08:00:00|DNS|Casa|80|2026-12-21 08:00:05");

  EXPECT_TRUE(MigraMaquina());
  EXPECT_EQ(LeArquivo(novoDia("2026-12-19.csv")), kDia);
  const std::string juntos = depois + "2026-12-20 10:00:00;3;12\r\n";
  EXPECT_EQ(LeArquivo(novoDia("2026-12-20.csv")), juntos);
  // The same lines again, as if the start that added them died before it deleted them.
  EscreveArquivo(velhoDia("2026-12-20.csv"), kDia);
  EXPECT_TRUE(MigraMaquina());
  EXPECT_EQ(LeArquivo(novoDia("2026-12-20.csv")), juntos);
  EXPECT_FALSE(fs::exists(dados() / "historico-ping"));
  // Two open outages cannot be one file: the older one stays where it was.
  EXPECT_EQ(LeArquivo(dados() / "queda-em-andamento.txt"), kAberta);

  // The history reads the joined day in order.
  historicoPing h;
  const int64_t dez = *SegundosLocais(2026, 12, 20, 10, 0, 0);
  h.carrega(Instante::DeUnixSeg(*SegundosLocais(2026, 12, 21, 9, 0, 0)));
  const std::vector<pontoPing> pontos = h.pontosEntre(dez, dez + 7200);
  ASSERT_EQ(pontos.size(), 2u);
  EXPECT_EQ(pontos[0].T, dez);
  EXPECT_EQ(pontos[1].T, dez + 3600);
}

TEST_F(Pastas, OPrimeiroComputadorGuardaSeuIdEOSegundoFazOSeu) {
  fs::create_directories(dados() / "historico-ping");
  EscreveArquivo(velhoDia("2026-12-20.csv"), kDia);

  Config a = comId(kIdA, "");
  AssumeMaquina(a);
  EXPECT_EQ(a.Id, kIdA);
  ASSERT_FALSE(a.Maquina.empty());
  EXPECT_EQ(LeArquivo(novoDia("2026-12-20.csv")), kDia);
  const auto registro = LeRegistroMaquina(LeArquivo(arqMaquina()));
  ASSERT_TRUE(registro);
  EXPECT_EQ(registro->Id, kIdA);
  EXPECT_EQ(registro->Marca, a.Maquina);

  // Its next start, whatever the synced settings now say.
  Config outra = comId(kIdB, "mB");
  AssumeMaquina(outra);
  EXPECT_EQ(outra.Id, kIdA);
  EXPECT_EQ(outra.Maquina, a.Maquina);

  // The second computer: the same synced data folder, a machine folder of its own, and a day
  // the first computer's older copy wrote there meanwhile, which stays the first's.
  fs::create_directories(dados() / "historico-ping");
  EscreveArquivo(velhoDia("2026-12-21.csv"), kDia);
  ASSERT_FALSE(PrepararPastaMaquina(raiz_ / "Local2").has_value());
  Config b = a;
  AssumeMaquina(b);
  EXPECT_EQ(b.Id.size(), 32u);
  EXPECT_NE(b.Id, kIdA);
  EXPECT_FALSE(b.Maquina.empty());
  EXPECT_NE(b.Maquina, a.Maquina);
  EXPECT_TRUE(fs::exists(velhoDia("2026-12-21.csv")));
  EXPECT_FALSE(fs::exists(raiz_ / "Local2" / "historico-ping"));
}

}  // namespace
}  // namespace tarvex
