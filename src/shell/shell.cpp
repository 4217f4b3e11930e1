// What every shell does alike: the queue, and notifications as a balloon plus the alarm.
#include "shell/shell.h"

#include "shell/fila_ui.h"

namespace tarvex {
void naUI(std::function<void()> fn) {
  filaUI::Adiciona(std::move(fn));
}

void notificar(const std::string& titulo, const std::string& texto, bool urgente) {
  naUI([=] { balaoBandeja(titulo, texto, urgente); });
  if (urgente) tocarAlarme();
}

void chamarAtencao(bool mostrar) {
  if (mostrar) naUI([] { mostrarAvisoAgora(); });
}

}  // namespace tarvex
