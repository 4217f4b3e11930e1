// Writes a sample outage report into the folder given as the first argument and prints its path,
// so the page can be looked at (or captured) in a browser. The folder's outage log is replaced.

#include <cstdio>

#include "exemplos_paginas.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  tarvex::Resultado<std::filesystem::path> r =
      tarvex::teste::EscreveRelatorioDeExemplo(argv[1], true);
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.erro().c_str());
    return 1;
  }
  std::printf("%s\n", r->string().c_str());
  return 0;
}
