/*
 * Picks the manifest's Linux package, returned as a reference into ficha, and renames files,
 * replacing an existing target in one step.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "update/atualizacao.h"

namespace tarvex {

const pacoteVersao& PacoteDaPlataforma(const fichaVersao& ficha) {
  return ficha.Linux;
}

Erro RenomeiaArquivo(const std::string& de, const std::string& para) {
  if (std::rename(de.c_str(), para.c_str()) == 0) return std::nullopt;
  return "rename " + de + " " + para + ": " + std::strerror(errno);
}

}  // namespace tarvex
