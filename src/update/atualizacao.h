#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/resultado.h"

namespace tarvex {

// One package of the update manifest.
struct pacoteVersao {
  std::string Arquivo;  // relative to the service's base URL; must begin with "baixar/"
  std::string Sha256;   // 64 hexadecimal digits, either case
  int64_t Tamanho = 0;  // bytes; 0 or less: not given
};

// The manifest "versao.json".
struct fichaVersao {
  std::string Versao;
  std::string Notas;
  pacoteVersao Windows;
  pacoteVersao Mac;  // decoded and never used
  pacoteVersao Linux;
};

inline constexpr size_t kMaximoFicha = 65536;
inline constexpr std::chrono::seconds kLimiteFicha{15};
inline constexpr std::chrono::minutes kLimiteDownload{10};

// Whether version a is newer than b: dotted decimal parts compared in turn, a missing or
// non-numeric part counting as 0.
bool versaoMaior(std::string_view a, std::string_view b);

// Decodes the first JSON value of texto (what follows it is not read). Absent and null keys
// leave their fields empty; other keys are ignored; a value of the wrong type is an error.
Resultado<fichaVersao> LeFichaVersao(std::string_view texto);

// This build's package in a manifest (the platform's pacote_*.cpp).
const pacoteVersao& PacoteDaPlataforma(const fichaVersao& ficha);
// Renames a file over any file of the new name, the running program's own included; the error
// reads "rename FROM TO: reason". Paths are UTF-8 (the platform's pacote_*.cpp).
Erro RenomeiaArquivo(const std::string& de, const std::string& para);

// Whether a manifest offers this build something to install: a newer version than `atual`
// with a package path and a digest of 64 characters.
bool TemOferta(const fichaVersao& ficha, std::string_view atual);

// Fetches and decodes base + "versao.json" (15 s in all, at most kMaximoFicha bytes read).
Resultado<fichaVersao> BuscaFicha(const std::string& base);

// Downloads base + arquivo into destino, checking its size and SHA-256 digest as it arrives;
// aoProgresso gets the percent done when the size is known. destino is only made once the
// service answered 200, and removed again on any later error.
Erro BaixaPacote(const std::string& base, const std::string& arquivo, const std::string& sha256,
                 int64_t tamanho, const std::string& destino,
                 const std::function<void(int)>& aoProgresso);

// Swaps programa + ".novo" in for programa, keeping the old file as programa + ".antigo", then
// calls iniciaNovo. Every failure puts the files back as they were (programa + ".novo" is
// deleted when the old program cannot be moved aside).
Erro TrocaPrograma(const std::string& programa, const std::function<Erro()>& iniciaNovo);

}  // namespace tarvex
