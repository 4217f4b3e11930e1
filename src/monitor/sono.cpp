/*
 * Sorts a cycle without network into sleep, waking or outage by how recently the display changed
 * or a sleep gap ended.
 */
#include "monitor/sono.h"

namespace tarvex {

namespace {

bool ate(const Instante& desde, const Instante& agora, Duracao limite) {
  return !desde.EZero() && agora.Menos(desde) <= limite;
}

}  // namespace

SemRede decideSemRede(const EstadoTela& tela, const Instante& agora, bool dormindo,
                      const Instante& acordou) {
  // Once a sleep is under way, a dark display keeps this answer past kSonoDepoisDaTela.
  if (tela.apagada && (dormindo || ate(tela.desde, agora, kSonoDepoisDaTela))) {
    return SemRede::Dormindo;
  }
  if (!tela.apagada && ate(tela.desde, agora, kReconexao)) return SemRede::Acordando;
  if (ate(acordou, agora, kReconexao)) return SemRede::Acordando;
  return SemRede::Queda;
}

}  // namespace tarvex
