// The shell of a build without the desktop libraries: everything goes to the headless shell.
#include "shell/sem_tela.h"
#include "shell/shell.h"

namespace tarvex {

void balaoBandeja(const std::string& titulo, const std::string& texto, bool urgente) {
  semTela::Balao(titulo, texto, urgente);
}

void tocarAlarme() {}

void caixaMensagem(const std::string& titulo, const std::string& texto) {
  semTela::Mensagem(titulo, texto);
}

void ligaShell(ligacoesShell) {}

void rodarInterface(const std::string& endereco, bool mostrar) {
  semTela::Rodar(endereco, mostrar);
}

void pararInterface() {
  semTela::Parar();
}

void mostrarJanela() {
  semTela::MostrarJanela();
}

void esconderAviso() {}

void estadoBandeja(bool, const std::string&) {}

void antesDeSair() {}

void mostrarAvisoAgora() {}

}  // namespace tarvex
