// The address that leaves the process: a one-time ticket in place of the key. Built into the
// program and into the desktop module alike, each with the maker the program gave it.
#include <algorithm>

#include "shell/shell.h"

namespace tarvex {
namespace {

std::function<std::string()>& fichas() {
  static std::function<std::string()> f;
  return f;
}

}  // namespace

void defineFichas(std::function<std::string()> nova) {
  fichas() = std::move(nova);
}

const std::function<std::string()>& fichasDefinidas() {
  return fichas();
}

std::string EnderecoDeEntrada(const std::string& endereco) {
  const size_t k = endereco.find("#k=");
  if (k == std::string::npos || !fichas()) return endereco;
  const size_t fim = std::min(endereco.find('&', k), endereco.size());
  return endereco.substr(0, k) + "#t=" + fichas()() + endereco.substr(fim);
}

}  // namespace tarvex
