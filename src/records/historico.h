#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/arquivos.h"
#include "base/instante.h"

namespace tarvex {

// One second of ping history.
struct pontoPing {
  int64_t T = 0;  // Unix second
  int32_t Rot = -2;
  int32_t Net = -2;
};

// The worse of two ping values: a failure beats everything, a time beats "not tested".
int pior(int a, int b);
// "-" for -2, "falhou" for -1, else the milliseconds.
std::string msTxt(int valor);
// The reverse of msTxt; anything unreadable is "not tested".
int leMsTxt(std::string_view texto);

std::filesystem::path pastaHistPing();
// A daily file's first bytes: the byte-order mark and the header line.
std::string_view cabecalhoDia();
// Where the seconds of a day's file wait while it cannot be opened (a spreadsheet holding it):
// "AAAA-MM-DD.csv.pendente" beside it. They are appended to the day's file, in order, once it
// opens again, and read with it until then.
std::filesystem::path arqEsperaDoDia(const std::filesystem::path& arqDia);
// Appends each day's waiting seconds to its file where that file now opens.
void JuntaEsperas();

// The second-by-second ping history: about 48 hours in memory, every second in a daily file.
class historicoPing {
 public:
  historicoPing() = default;
  historicoPing(const historicoPing&) = delete;
  historicoPing& operator=(const historicoPing&) = delete;
  ~historicoPing();

  // One sample; samples of the same second merge into their worst values.
  void adiciona(const Instante& t, int rot, int net);
  // Loads the last 48 hours from the daily files and deletes files older than 30 days.
  void carrega(const Instante& agora = Instante::Agora());
  // Closes the second in progress and the open file.
  void encerra();
  // Buckets [start, worst router, worst internet, router failures, internet failures] for the
  // seconds in [de, ate), at most max(max, 10) of them.
  std::vector<std::array<int64_t, 5>> trecho(int64_t de, int64_t ate, int max);
  // The seconds in memory within [de, ate), and how many there are.
  std::vector<pontoPing> pontosEntre(int64_t de, int64_t ate);
  int64_t contaEntre(int64_t de, int64_t ate);
  // The oldest second in memory, or the current second when there is none.
  int64_t inicio(const Instante& agora = Instante::Agora());

  static constexpr int64_t kJanela = 172800;   // 48 hours
  static constexpr int64_t kLimpeza = 176400;  // 49 hours

 private:
  void fecha(int64_t T, int rot, int net);
  void grava(int64_t T, int rot, int net);

  std::mutex mu;
  std::vector<pontoPing> pontos;
  std::optional<pontoPing> atual;
  std::optional<ArquivoEscrita> arquivo;
  std::string dia;
};

}  // namespace tarvex
