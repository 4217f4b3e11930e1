/*
 * Words where an operator's outage broke and reads it back from the notes by searching for the
 * same constants, so rewording one makes outages noted with the old words read as Desconhecido.
 */
#include "records/trecho_operadora.h"

#include "records/causa.h"

namespace tarvex {

std::string textoTrecho(TrechoOperadora trecho, std::string_view endereco) {
  switch (trecho) {
    case TrechoOperadora::RedeOperadora:
      return std::string(kRespondiaAte).append(endereco);
    case TrechoOperadora::LinhaAcesso:
      return std::string(kNemPrimeiroRoteador).append(endereco).append(kNemPrimeiroRoteadorFim);
    case TrechoOperadora::Desconhecido:
      break;
  }
  return {};
}

TrechoOperadora trechoDaQueda(const Queda& q) {
  if (q.Causa != kOperadora) return TrechoOperadora::Desconhecido;
  // Tested first, so notes holding both clauses give LinhaAcesso; the address is not checked.
  if (q.Obs.find(kNemPrimeiroRoteador) != std::string::npos) return TrechoOperadora::LinhaAcesso;
  if (q.Obs.find(kRespondiaAte) != std::string::npos) return TrechoOperadora::RedeOperadora;
  return TrechoOperadora::Desconhecido;
}

}  // namespace tarvex
