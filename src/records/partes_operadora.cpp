/*
 * Sorts operator outages into tallies by the stretch trechoDaQueda finds for each, and lists those
 * tallies with their labels for the pages to print.
 */
#include "records/partes_operadora.h"

#include "records/causa.h"
#include "records/trecho_operadora.h"

namespace tarvex {

void PartesOperadora::soma(const Queda& q, int64_t segundos) {
  if (q.Causa != kOperadora) return;
  // Starting at semDado means an unknown stretch is still counted rather than dropped.
  Parcela* p = &semDado;
  switch (trechoDaQueda(q)) {
    case TrechoOperadora::LinhaAcesso:
      p = &linhaAcesso;
      break;
    case TrechoOperadora::RedeOperadora:
      p = &redeOperadora;
      break;
    case TrechoOperadora::Desconhecido:
      break;
  }
  ++p->quedas;
  p->segundos += segundos;
}

std::vector<PartesOperadora::Rotulada> PartesOperadora::visiveis() const {
  std::vector<Rotulada> v = {{kRotuloLinhaAcesso, linhaAcesso},
                             {kRotuloRedeOperadora, redeOperadora}};
  if (semDado.quedas > 0) v.push_back({kRotuloSemDado, semDado});
  return v;
}

}  // namespace tarvex
