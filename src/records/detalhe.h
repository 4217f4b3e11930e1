#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/instante.h"
#include "base/resultado.h"
#include "records/amostra.h"

namespace tarvex {

// The samples of one outage, filled by the monitor and saved as its detail file.
struct gravacao {
  Instante inicio;
  Instante fim;  // the zero time until the outage is closed
  std::string causa;
  std::vector<Amostra> amostras;
  std::string salto{};  // the operator's first hop pinged in its samples, empty when unknown

  static constexpr size_t kMaxAmostras = 4000;
  static constexpr size_t kManterInicio = 2000;

  // Appends a sample; when full, the sample at position kManterInicio goes first, so the
  // lead-in and the start of the outage stay with the newest samples.
  void adiciona(const Amostra& a);
  // Writes the detail file; failures lose the recording silently.
  void salva() const;
};

// A detail file read back; times in Unix milliseconds.
struct Detalhe {
  int64_t Inicio = 0;
  int64_t Fim = 0;
  std::string Causa;
  std::vector<std::array<int64_t, 3>> Amostras;
  // The operator's first hop, when the file names one, and its ping in each sample (same length
  // as Amostras; -2 where not pinged).
  std::string Salto;
  std::vector<int64_t> PingSalto;
};

// The lines that carry the first hop, which readers of the three-value samples pass over: the
// hop's address after the header, its ping after the sample it belongs to.
inline constexpr char kLinhaSalto[] = "#salto";
inline constexpr char kLinhaPingSalto[] = "s";

std::filesystem::path pastaDetalhes();
std::filesystem::path arqDetalhe(const Instante& inicio);
// The outage id is its start in Unix seconds.
Resultado<Detalhe> LeDetalhe(int64_t id);
// Deletes detail files of outages that began more than 180 days before agora.
void LimpaDetalhes(const Instante& agora = Instante::Agora());

}  // namespace tarvex
