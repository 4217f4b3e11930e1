#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/instante.h"
#include "records/partes_operadora.h"

namespace tarvex {

// Pieces shared by the generated pages (the report and the monthly statement).

struct Marcador {
  std::string_view nome;  // between "{{" and "}}"
  const std::string* valor;
};

// Fills every placeholder in one pass: inserted values are never scanned again, and a
// placeholder without a value stays as it is.
std::string preencheModelo(std::string_view modelo, std::initializer_list<Marcador> marcadores);

// Week-day abbreviations, Sunday first.
inline constexpr std::string_view kDiasSemana[] = {"dom", "seg", "ter", "qua", "qui", "sex", "sáb"};

void anexaNumero(std::string& s, int64_t v);
void anexaDoisDigitos(std::string& s, int v);
// DD/MM/YYYY, HH:MM and HH:MM:SS.
void anexaData(std::string& s, const CamposLocais& c);
void anexaHoraMinuto(std::string& s, const CamposLocais& c);
void anexaHora(std::string& s, const CamposLocais& c);
// The Wi-Fi signal escaped with its "%", or nothing when it was not measured.
void anexaSinal(std::string& s, const std::string& sinal);

// The glossary's sentences on the parts of an operator figure, for a page that shows them; empty
// when the split is not shown.
std::string glossarioDasPartes(const PartesOperadora& partes);

inline CamposLocais local(const Instante& t) {
  return DecompoeLocal(t.UnixSeg());
}

}  // namespace tarvex
