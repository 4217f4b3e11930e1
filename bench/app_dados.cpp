// Writes a data folder for the program benchmarks: an outage log of n outages ending before now
// and h hours of second-by-second ping history ending now, in the program's own file formats.
//   bench_app_dados <folder> [outages=100000] [hours=72]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "records/dados.h"
#include "records/textos.h"

namespace {

using tarvex::Instante;

// Both writers cycle through six entries with i % 6, so a change to this list must change that
// divisor too.
const char* kCausas[] = {"Operadora", "Wi-Fi/roteador", "Repetidor", "DNS",
                         "VPN",       "Modem principal"};

// Ranges from 2 to 301 s. The shortest step between two starts is 600 s, so one outage has ended
// before the next begins.
int dura(int i) {
  return 2 + i % 300;
}
int intervalo(int i) {
  return 600 + i % 1000;
}

bool escreveQuedas(const std::filesystem::path& pasta, int n, int64_t agora) {
  // Oldest first, as the program appends them; the newest ends an hour before now.
  int64_t t = agora - 3600;
  // Walks back by the same steps the writing loop adds again, so both loops must use intervalo
  // with the same indexes. With n = 2 it goes back 600 + 601 s.
  for (int i = 0; i < n; ++i)
    t -= intervalo(i);
  // Binary mode keeps the \r\n endings as written, and trunc replaces a log left by an earlier
  // run.
  std::ofstream f(pasta / "quedas.csv", std::ios::binary | std::ios::trunc);
  f << "\xEF\xBB\xBFInicio;Fim;Segundos;Duracao;Causa;Rede;Sinal;Obs\r\n";
  for (int i = 0; i < n; ++i) {
    int dur = dura(i);
    f << tarvex::Stamp(Instante::DeUnixSeg(t)) << ';' << tarvex::Stamp(Instante::DeUnixSeg(t + dur))
      << ';' << dur << ';' << tarvex::FmtDur(dur) << ';' << kCausas[i % 6] << ";Casa 5G;"
      << (40 + i % 60) << ";roteador respondeu em 3 de 4 testes\r\n";
    t += intervalo(i);
  }
  // A failed open or write leaves the stream in a failed state, so this one test covers the whole
  // function.
  return static_cast<bool>(f.flush());
}

bool escreveHistorico(const std::filesystem::path& pasta, int horas, int64_t agora) {
  auto dir = pasta / "historico-ping";
  // The error is not examined here: if the folder is missing, the fopen below returns null and the
  // function returns false.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string dia;
  std::FILE* f = nullptr;
  // Starts one second late because the end is included: 72 hours give exactly 259,200 lines. The
  // widening to int64_t comes before the multiplication, so a large hour count can't overflow an
  // int.
  for (int64_t s = agora - int64_t{horas} * 3600 + 1; s <= agora; ++s) {
    std::string stamp = tarvex::Stamp(Instante::DeUnixSeg(s));
    // dia starts empty and so differs from the first stamp, which opens the first file; later a
    // change in the first ten characters starts the next one.
    if (stamp.compare(0, 10, dia) != 0) {
      if (f) std::fclose(f);
      dia = stamp.substr(0, 10);
      f = std::fopen((dir / (dia + ".csv")).c_str(), "wb");
      if (!f) return false;
      std::fputs("\xEF\xBB\xBFHora;Roteador_ms;Internet_ms\r\n", f);
    }
    std::fprintf(f, "%s;%d;%s\r\n", stamp.c_str(), static_cast<int>(s % 40),
                 s % 97 == 0 ? "falhou" : "23");
  }
  // Buffered lines may reach the disk only at fclose, so its result counts. With zero hours no
  // file was opened, which is a success.
  return !f || std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: %s <pasta> [quedas=100000] [horas=72]\n", argv[0]);
    return 2;
  }
  std::filesystem::path pasta = argv[1];
  int n = argc > 2 ? std::atoi(argv[2]) : 100'000;
  int horas = argc > 3 ? std::atoi(argv[3]) : 72;
  // A true result is the failure case.
  if (tarvex::PrepararPasta(pasta)) {
    std::fprintf(stderr, "não consegui criar %s\n", pasta.c_str());
    return 1;
  }
  // Read once and handed to both writers, so the log and the history are laid out around the same
  // instant.
  int64_t agora = Instante::Agora().UnixSeg();
  if (!escreveQuedas(pasta, n, agora) || !escreveHistorico(pasta, horas, agora)) {
    std::fprintf(stderr, "não consegui escrever em %s\n", pasta.c_str());
    return 1;
  }
  return 0;
}
