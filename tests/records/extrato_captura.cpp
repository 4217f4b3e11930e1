// Writes a sample monthly statement (November 2026) into the folder given as the first argument
// and prints its path, so the page can be looked at (or captured) in a browser. The folder's
// outage log and detail files are replaced.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "records/dados.h"
#include "records/detalhe.h"
#include "records/extrato.h"

namespace {

struct Exemplo {
  const char* inicio;
  int segundos;
  const char* causa;
  const char* sinal;
  const char* obs;
  bool detalhe;  // a close-up was kept
};

const Exemplo kExemplos[] = {
    {"2026-10-31 23:52:10", 1510, "Operadora", "77", "", true},  // October's, ends in November
    {"2026-11-02 07:41:12", 184, "Operadora", "78", "", true},
    {"2026-11-02 13:20:01", 47, "Wi-Fi/roteador", "64", "", false},
    {"2026-11-04 22:10:40", 1260, "Operadora", "77", "", true},
    {"2026-11-06 08:02:18", 612, "Operadora", "76", "", false},
    {"2026-11-09 23:48:10", 720, "Operadora", "75", "Atravessou a meia-noite", true},
    {"2026-11-11 10:22:37", 4021, "Operadora", "74",
     "A operadora confirmou manutenção no bairro (protocolo 2026-88412)", true},
    {"2026-11-11 16:48:05", 28, "Wi-Fi desconectado", "", "Placa Wi-Fi desassociada", false},
    {"2026-11-14 08:00:27", 1799, "Operadora", "79", "", true},
    {"2026-11-17 08:03:03", 140, "Operadora", "80", "", false},
    {"2026-11-18 20:44:02", 890, "Operadora", "77", "Fechada pela suspensão", false},
    {"2026-11-21 08:05:13", 95, "Modem principal", "72", "Modem 192.168.1.1 parou", false},
    {"2026-11-24 17:55:29", 1805, "Operadora", "76", "", true},
    {"2026-11-27 08:01:50", 330, "Operadora", "75", "", true},
    {"2026-11-29 21:14:40", 205, "Operadora", "", "", false},
};

constexpr const char* kRede = "Ana & Léo <5G>";

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvex;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(argv[1]) / "quedas.csv", ec);
  std::filesystem::remove_all(std::filesystem::path(argv[1]) / "detalhes", ec);
  if (Erro e = PrepararPasta(argv[1])) {
    std::fprintf(stderr, "%s\n", e->c_str());
    return 1;
  }
  for (const Exemplo& a : kExemplos) {
    Instante inicio = *LeLocal(a.inicio);
    Queda q{inicio, inicio.Mais(std::chrono::seconds(a.segundos)), a.causa, kRede, a.sinal, a.obs};
    GravaQueda(q);
    if (!a.detalhe) continue;
    // 30 s of lead-in, then the outage: the router answering (now and then late), the internet
    // silent.
    gravacao g{q.Inicio, q.Fim, q.Causa, {}};
    for (int s = -30; s < std::min(a.segundos, 3900); ++s) {
      int rot = s >= 0 && s % 47 == 13 ? -1 : 2 + (s * 7) % 5;
      g.adiciona(Amostra{inicio.Mais(std::chrono::seconds(s)), rot, s < 0 ? 19 : -1});
    }
    g.salva();
  }
  // The month's summaries, the computer asleep at night on weekdays and off on the 20th.
  std::vector<resumoDia> resumos;
  for (int dia = 1; dia <= 30; ++dia) {
    resumoDia r;
    r.dia = diaLocal{2026, 11, dia};
    r.duracao = 86400;
    r.monitorados = dia == 20 ? 0 : (dia % 7 == 0 || dia % 7 == 6 ? 86400 : 64800);
    if (r.monitorados == 0) continue;
    resumos.push_back(r);
  }
  const int64_t semInternet[][2] = {{1, 1510 - 470}, {2, 231},   {4, 1260},  {6, 612},  {9, 731},
                                    {10, 709},       {11, 4049}, {14, 1799}, {17, 140}, {18, 890},
                                    {21, 95},        {24, 1805}, {27, 330},  {29, 205}};
  for (const auto& [dia, seg] : semInternet) {
    for (resumoDia& r : resumos) {
      if (r.dia.dia == dia) r.semInternet = seg;
    }
  }
  Resultado<std::filesystem::path> r =
      GerarExtrato(2026, 11, "", resumos, *LeLocal("2026-12-02 10:15:00"));
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.erro().c_str());
    return 1;
  }
  std::printf("%s\n", r->c_str());
  return 0;
}
