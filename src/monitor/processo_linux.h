#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// A child program run to its end or to a time limit.
struct Processo {
  bool iniciou = false;   // the program could be started
  bool estourou = false;  // killed at the time limit
  int status = -1;        // exit status when it ended by itself, else -1
  std::string saida;      // standard output (and standard error when asked), bounded
};

struct OpcoesProcesso {
  std::string entrada;                // written to its standard input, then closed
  std::vector<std::string> ambiente;  // "NAME=value" added to (or replacing in) ours
  bool juntaErro = false;             // standard error into saida; else discarded
  size_t limiteSaida = 1 << 20;       // bytes kept; the rest is read and dropped
};

// Runs argv (a name without "/" is searched in PATH), with no shell, in a process group of its
// own that is killed when the limit passes. Never waits much beyond the limit.
Processo executaComLimite(const std::vector<std::string>& argv, std::chrono::milliseconds limite,
                          const OpcoesProcesso& opcoes = {});

}  // namespace tarvex
