/*
 * Hands finished log lines, one at a time, to a callback or stderr; ids become tags through
 * Apelido before they enter a line.
 */
#include "relay/registro.h"

#include <cstdio>

#include "base/hex.h"
#include "relay/journal.h"
#include "room/cripto.h"

namespace tarvex::relay {

Registro::Registro(std::function<void(std::string_view)> saida)
    : saida_(std::move(saida)), chave_(cripto::Aleatorio(32)) {}

void Registro::Linha(std::string_view texto) const {
  // Held during the callback too, so `saida` must not call Linha on this object: the mutex is not
  // recursive.
  std::lock_guard l(mu_);
  if (saida_) {
    saida_(texto);
    return;
  }
  // Under systemd the journal already names the program; "<6>" is its "info" level.
  static const bool journal = ErroNoJournal();
  std::fprintf(stderr, journal ? "<6>%.*s\n" : "tarvex-relay: %.*s\n",
               static_cast<int>(texto.size()), texto.data());
  std::fflush(stderr);
}

std::string Registro::Apelido(std::string_view id) const {
  auto mac = cripto::HmacSha256(chave_, id);
  // Four of the MAC's 32 bytes give 8 characters, so two ids can, rarely, share one.
  return Hex(std::string_view(reinterpret_cast<const char*>(mac.data()), 4));
}

}  // namespace tarvex::relay
