#pragma once

#include <string>

namespace tarvex::semTela {

// The shell without a display: the UI queue runs on the calling thread, messages and balloons
// are lines on standard error, the interface opens in the browser when a desktop is there.

// Runs the UI queue on the calling thread until pararInterface.
void Rodar(const std::string& endereco, bool mostrar);
// Ends Rodar after the functions already queued.
void Parar();
void MostrarJanela();
void Balao(const std::string& titulo, const std::string& texto, bool urgente);
void Mensagem(const std::string& titulo, const std::string& texto);

}  // namespace tarvex::semTela
