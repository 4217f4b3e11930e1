#pragma once

// A data folder of the fuzzer's own, made once and removed at exit, and the writing of an input
// as a file in it.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "records/dados.h"

namespace tarvex::fuzz {

inline void removePastaDeFuzz();

// Never destroyed, so that the removal at exit can still use it.
inline const std::filesystem::path& PastaDeFuzz() {
  static const std::filesystem::path* pasta = [] {
    std::string modelo = (std::filesystem::temp_directory_path() / "tarvex-fuzz-XXXXXX").string();
    if (!mkdtemp(modelo.data())) std::abort();
    auto* p = new std::filesystem::path(modelo);
    if (PrepararPasta(*p)) std::abort();
    std::atexit(removePastaDeFuzz);
    return p;
  }();
  return *pasta;
}

inline void removePastaDeFuzz() {
  std::error_code ec;
  std::filesystem::remove_all(PastaDeFuzz(), ec);
}

// Writes the input as the file, its folder made when missing.
inline void EscreveEntrada(const std::filesystem::path& arq, const uint8_t* dados, size_t n) {
  std::filesystem::create_directories(arq.parent_path());
  std::FILE* f = std::fopen(arq.c_str(), "wb");
  if (!f) std::abort();
  if (n > 0 && std::fwrite(dados, 1, n, f) != n) std::abort();
  std::fclose(f);
}

}  // namespace tarvex::fuzz
