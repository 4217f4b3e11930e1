#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "records/queda.h"

namespace tarvex {

// The rest of an operator figure: outages whose first hop beyond the home's router was not known
// (every one recorded before the path was learnt).
inline constexpr std::string_view kRotuloSemDado = "sem dado";

struct Parcela {
  int64_t quedas = 0, segundos = 0;
  bool operator==(const Parcela&) const = default;
};

// An operator figure split by where the path broke; the three parts add up to the whole.
struct PartesOperadora {
  Parcela linhaAcesso, redeOperadora, semDado;

  // Counts q when it is an operator outage, in the part its notes name.
  void soma(const Queda& q, int64_t segundos);
  // The split is worth showing only when at least one outage told where it broke.
  bool conhecida() const { return linhaAcesso.quedas + redeOperadora.quedas > 0; }

  struct Rotulada {
    std::string_view rotulo;
    Parcela parcela;
  };
  // The parts to show, in order: the line or access and the operator's network always, the rest
  // only when there is one.
  std::vector<Rotulada> visiveis() const;
};

}  // namespace tarvex
