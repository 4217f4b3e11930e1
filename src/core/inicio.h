#pragma once

#include <string>
#include <utility>

namespace tarvex {

// The program: start-up, the UI loop on the calling thread, and the shutdown path. Returns the
// exit code of the paths that end before the program runs.
int Principal(int argc, char** argv);

// The port recorded in "porta.txt" and whether a copy of this program answers on it.
std::pair<int, bool> instanciaAtiva();
// Asks the copy on porta to show its window; the reply is not looked at.
void mostrarOutraInstancia(int porta, const std::string& chave);

}  // namespace tarvex
