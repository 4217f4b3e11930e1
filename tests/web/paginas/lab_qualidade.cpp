// The real tarvex in the lab's home with 14 months of data, and the quality section checked in
// Chromium by the node test run in that same home: outages with a weekday drop at 8 a.m. over
// the last 90 days and a few heavy days, the daily summaries written as the program writes them,
// days not monitored at all, and three days of ping files. The days the test looks at go to it
// in TARVEX_MARCAS (JSON).
//
//   lab_qualidade NODE_TEST ARTEFATOS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apoio/pasta_temporaria.h"
#include "apoio/processo.h"
#include "casa_navegador.h"
#include "lab/lab.h"
#include "records/dados.h"
#include "records/historico.h"
#include "records/resumo.h"
#include "records/textos.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvex::diaLocal;
using tarvex::Instante;

constexpr int kDias = 430;  // about 14 months back
const std::set<int> kAusentes = {50, 51, 52, 53, 54, 300};
constexpr int kSemLatencia = 12;

struct pesado {
  int atras, hora, segundos;
  const char* causa;
};
// n4, n3, n2, n1 and n4 again (before the 90 days of the pattern)
constexpr pesado kPesados[] = {{10, 14, 3 * 3600, "Operadora"},
                               {20, 19, 45 * 60, "Wi-Fi/roteador"},
                               {35, 11, 15 * 60, "Modem principal"},
                               {100, 16, 4 * 60, "DNS"},
                               {200, 10, 9000, "Operadora"}};

struct quedaDia {
  int64_t inicio;
  int segundos;
  const char* causa;
};

// The outages that began on the day k days back; day is its local date.
std::vector<quedaDia> quedasDoDia(int k, diaLocal dia) {
  std::vector<quedaDia> r;
  const int64_t meiaNoite = tarvex::inicioDoDia(dia);
  const int semana = Instante::DeUnixSeg(meiaNoite + 12 * 3600).Local().diaSemana;
  if (k < 90 && semana >= 1 && semana <= 5)
    r.push_back({meiaNoite + 8 * 3600 + (k % 10) * 60, 60, "Operadora"});
  if (k >= 90 && k % 7 == 3) r.push_back({meiaNoite + (13 + k % 5) * 3600, 90, "Operadora"});
  if (k % 17 == 3) r.push_back({meiaNoite + 21 * 3600, 30, "VPN"});
  for (const pesado& p : kPesados) {
    if (p.atras == k) r.push_back({meiaNoite + p.hora * 3600, p.segundos, p.causa});
  }
  return r;
}

tarvex::resumoDia resumoDoDia(int k, diaLocal dia, const std::vector<quedaDia>& qs) {
  tarvex::resumoDia r;
  r.dia = dia;
  r.duracao = tarvex::inicioDoDia(tarvex::diaSeguinte(dia)) - tarvex::inicioDoDia(dia);
  r.monitorados = r.duracao - (k % 5) * 1800;
  for (const quedaDia& q : qs) {
    const int g = tarvex::grupoDaCausa(q.causa);
    ++r.quedas[static_cast<size_t>(g)];
    if (g != tarvex::kGrupoVPN) r.semInternet += q.segundos;
    r.maiorQueda = std::max<int64_t>(r.maiorQueda, q.segundos);
  }
  r.rotMediana = 2 + k % 3;
  r.rotP95 = 6 + k % 4;
  if (k != kSemLatencia) {
    r.netMediana = 15 + (k * 7) % 10;
    r.netP95 = r.netMediana + 30 + (k % 5) * 10;
  }
  r.netPerda = k % 4;
  return r;
}

// The folder, and the marks for the test as JSON.
bool preparaPasta(const fs::path& dados, int64_t agora, std::string& marcas) {
  if (auto e = tarvex::PrepararPasta(dados)) {
    std::fprintf(stderr, "pasta: %s\n", e->c_str());
    return false;
  }
  const diaLocal hoje = tarvex::diaDe(Instante::DeUnixSeg(agora));
  std::vector<diaLocal> dias(kDias + 1);  // dias[k]: k days back
  dias[0] = hoje;
  for (int k = 1; k <= kDias; ++k)
    dias[static_cast<size_t>(k)] = tarvex::diaAnterior(dias[static_cast<size_t>(k - 1)]);

  std::map<std::string, std::string> classes;
  std::map<std::string, int> naTabela;  // outages of the day the table shows (VPN hidden)
  std::map<std::string, int64_t> fora;  // and its seconds without internet
  std::vector<quedaDia> paraOPing;      // the last two days' and today's, for the ping files
  int diaUtil = 0, fimDeSemana = 0;
  // The statement of last month: its operator outages, the long ones, and the summaries' time.
  const diaLocal mesPassado = tarvex::diaAnterior(diaLocal{hoje.ano, hoje.mes, 1});
  int opMes = 0, longasMes = 0;
  int64_t segOpMes = 0, monMes = 0, foraMes = 0;
  for (int k = kDias; k >= 0; --k) {
    const diaLocal d = dias[static_cast<size_t>(k)];
    if (kAusentes.count(k)) {
      classes[d.texto()] = "nm";
      continue;
    }
    std::vector<quedaDia> qs = quedasDoDia(k, d);
    std::sort(qs.begin(), qs.end(), [](auto& a, auto& b) { return a.inicio < b.inicio; });
    for (const quedaDia& q : qs) {
      if (q.inicio + q.segundos >= agora - 5) continue;  // today's still to come
      const Instante ini = Instante::DeUnixSeg(q.inicio);
      tarvex::GravaQueda(
          tarvex::Queda{ini, ini.Mais(std::chrono::seconds(q.segundos)), q.causa, "Casa", "", ""});
      if (k <= 2) paraOPing.push_back(q);
    }
    if (k == 0) continue;  // today is the program's own, from its ping file
    tarvex::GravaResumo(resumoDoDia(k, d, qs));
    if (d.ano == mesPassado.ano && d.mes == mesPassado.mes) {
      const tarvex::resumoDia r = resumoDoDia(k, d, qs);
      monMes += r.monitorados;
      foraMes += r.semInternet;
      for (const quedaDia& q : qs) {
        if (std::string(q.causa) != "Operadora") continue;
        ++opMes;
        segOpMes += q.segundos;
        longasMes += q.segundos >= 1800;
      }
    }
    const int semana = Instante::DeUnixSeg(tarvex::inicioDoDia(d) + 12 * 3600).Local().diaSemana;
    for (const pesado& p : kPesados) {
      if (p.atras != k) continue;
      classes[d.texto()] = p.segundos >= 7200   ? "n4"
                           : p.segundos >= 1800 ? "n3"
                           : p.segundos >= 300  ? "n2"
                                                : "n1";
      int n = 0;
      for (const quedaDia& q : qs)
        n += std::string(q.causa) != "VPN";
      naTabela[d.texto()] = n;
      fora[d.texto()] = resumoDoDia(k, d, qs).semInternet;
    }
    const bool pesadoHoje = std::any_of(std::begin(kPesados), std::end(kPesados),
                                        [k](const pesado& p) { return p.atras == k; });
    if (!diaUtil && k >= 3 && k < 90 && semana >= 1 && semana <= 5 && !pesadoHoje && k % 17 != 3) {
      diaUtil = k;
      classes[d.texto()] = "n1";  // the 8 a.m. minute alone
    }
    if (!fimDeSemana && k > 90 && k < 120 && (semana == 0 || semana == 6) && k % 7 != 3 &&
        !pesadoHoje) {
      fimDeSemana = k;
      classes[d.texto()] = "n0";
    }
  }

  // Ping files of the last two days and of today, every second, the internet silent while out.
  tarvex::historicoPing h;
  for (int64_t t = tarvex::inicioDoDia(dias[2]); t < agora - 5; ++t) {
    bool fora = std::any_of(paraOPing.begin(), paraOPing.end(), [t](const quedaDia& q) {
      return std::string(q.causa) != "VPN" && t >= q.inicio && t < q.inicio + q.segundos;
    });
    h.adiciona(Instante::DeUnixSeg(t), 2 + static_cast<int>(t % 3),
               fora ? -1 : 14 + static_cast<int>(t % 7));
  }
  h.encerra();

  marcas = "{\"classes\":{";
  bool primeiro = true;
  for (const auto& [d, c] : classes) {
    if (tarvex::inicioDoDia(*tarvex::leDia(d)) < tarvex::inicioDoDia(dias[364])) continue;
    marcas += std::string(primeiro ? "" : ",") + "\"" + d + "\":\"" + c + "\"";
    primeiro = false;
  }
  marcas += "},\"naTabela\":{";
  primeiro = true;
  for (const auto& [d, n] : naTabela) {
    marcas += std::string(primeiro ? "" : ",") + "\"" + d + "\":" + std::to_string(n);
    primeiro = false;
  }
  marcas += "},\"fora\":{";
  primeiro = true;
  for (const auto& [d, f] : fora) {
    marcas += std::string(primeiro ? "" : ",") + "\"" + d + "\":" + std::to_string(f);
    primeiro = false;
  }
  // Availability rounded down to a tenth of a percent, as the statement shows it.
  const int64_t milesimos = monMes > 0 ? (monMes - foraMes) * 1000 / monMes : 0;
  marcas += "},\"semLatencia\":\"" + dias[kSemLatencia].texto() + "\"";
  marcas += ",\"pasta\":\"" + dados.string() + "\"";
  marcas += ",\"extrato\":{\"mes\":\"" + mesPassado.texto().substr(0, 7) +
            "\",\"quedas\":" + std::to_string(opMes) + ",\"longas\":" + std::to_string(longasMes) +
            ",\"tempo\":\"" + tarvex::FmtDur(static_cast<double>(segOpMes)) +
            "\",\"disponibilidade\":\"" + std::to_string(milesimos / 10) + "," +
            std::to_string(milesimos % 10) + "%\"}}";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: %s NODE_TEST ARTEFATOS\n", argv[0]);
    return 2;
  }
  const std::string teste = argv[1], artefatos = argv[2];
  std::string erro;
  auto lab = tarvex::lab::Lab::Cria(erro);
  if (!lab) {
    std::fprintf(stderr, "lab: %s\n", erro.c_str());
    return 1;
  }
  // The program and the browser test at noon: no midnight falls between the data written and
  // the page reading it.
  const auto relogio = tarvex::teste::RelogioFixo::HojeAs(12);
  tarvex::teste::CasaDoTeste casa(relogio);
  const auto& raiz = casa.raiz;
  const fs::path& dados = casa.dados;
  std::string marcas;
  if (!preparaPasta(dados, relogio.Agora().UnixSeg(), marcas)) return 1;
  tarvex::teste::EscreveArquivo(dados / "config.json", R"({"nome":"Ana"})");

  std::vector<std::string> ambTarvex = casa.ambiente;
  ambTarvex.push_back(std::string("TARVEX_ALVOS=") + tarvex::lab::kAlvosLab);
  // no room and no update service: nothing to reach outside the home
  ambTarvex.push_back("TARVEX_SERVIDOR=ws://127.0.0.1:9");
  ambTarvex.push_back("TARVEX_ATUALIZAR=http://127.0.0.1:9/");
  pid_t pid = -1;
  lab->Em(lab->Casa(), [&] {
    pid = tarvex::teste::Inicia({TARVEX_PROGRAMA, "--login"}, ambTarvex, raiz / "tarvex.txt");
  });
  tarvex::teste::Filho programa(pid);
  if (!programa.vivo()) {
    std::fprintf(stderr, "tarvex não iniciou\n");
    return 1;
  }
  const auto endereco = tarvex::teste::EsperaEndereco(casa, raiz / "tarvex.txt");
  if (!endereco) return 1;

  std::vector<std::string> ambNode = tarvex::teste::AmbienteDoNavegador(casa, *endereco, artefatos);
  ambNode.push_back("TARVEX_MARCAS=" + marcas);
  pid_t pidNode = -1;
  lab->Em(lab->Casa(), [&] { pidNode = tarvex::teste::Inicia({"node", teste}, ambNode, {}); });
  tarvex::teste::Filho node(pidNode);
  const std::optional<int> codigo = node.Espera(280s);
  if (codigo != 0)
    std::fprintf(stderr, "saída do tarvex:\n%s\n",
                 tarvex::teste::LeArquivo(raiz / "tarvex.txt").c_str());
  return codigo.value_or(1);
}
