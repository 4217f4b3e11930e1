#pragma once

#include <string>
#include <utility>

namespace tarvex {

// The program: start-up, the UI loop on the calling thread, and the shutdown path. Returns the
// exit code of the paths that end before the program runs.
int Principal(int argc, char** argv);

// The port recorded in "porta.txt" and whether the copy answering there proved it holds the key
// of "chave.txt" (its "/ping" answer to a fresh nonce).
std::pair<int, bool> instanciaAtiva();
// Asks the copy on porta to show its window; the reply is not looked at.
void mostrarOutraInstancia(int porta, const std::string& chave);

}  // namespace tarvex
