/*
 * Keeps a chosen time of day as an offset in whole seconds from the real clock. Agora and the
 * variables from Ambiente use the same offset.
 */
#include "apoio/relogio_fixo.h"

namespace tarvex::teste {

RelogioFixo RelogioFixo::HojeAs(int hora, int minuto) {
  const Instante agora = Instante::Agora();
  const CamposLocais c = agora.Local();
  const int64_t alvo = *SegundosLocais(c.ano, c.mes, c.dia, hora, minuto, 0);
  // At 14:30:10, HojeAs(9) gives -19810, the seconds back to 09:00:00.
  return RelogioFixo(alvo - agora.UnixSeg());
}

Instante RelogioFixo::Agora() const {
  const Instante real = Instante::Agora();
  return Instante::Com(real.UnixNs() + deslocamentoSeg_ * 1'000'000'000, RelogioMonotonicoNs());
}

// to_string writes a minus but no plus, so the plus is added for offsets of zero and above.
std::vector<std::string> RelogioFixo::Ambiente() const {
  return {
      std::string("LD_PRELOAD=") + TARVEX_LIBFAKETIME,
      "FAKETIME=" + std::string(deslocamentoSeg_ < 0 ? "" : "+") + std::to_string(deslocamentoSeg_),
      "FAKETIME_DONT_FAKE_MONOTONIC=1",
      // A program built with the address sanitizer otherwise refuses a library loaded before
      // its runtime.
      "ASAN_OPTIONS=verify_asan_link_order=0"};
}

}  // namespace tarvex::teste
