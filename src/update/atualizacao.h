#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/instante.h"
#include "base/resultado.h"

namespace tarvex {

// One package of the update manifest.
struct pacoteVersao {
  std::string Arquivo;  // relative to the service's base URL; must begin with "baixar/"
  std::string Sha256;   // 64 hexadecimal digits, either case
  int64_t Tamanho = 0;  // bytes; 0 or less: not given
};

// The updater's state as the pages see it.
struct estadoAtualizacao {
  std::string Disponivel;
  std::string Notas;
  bool Baixando = false;
  int Progresso = 0;
  std::string Erro;
  Instante Conferido;
  pacoteVersao pacote;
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
// The largest package offered: the program is a few MiB, so this is room to grow, not a size
// any honest manifest comes near.
inline constexpr int64_t kMaximoPacote = int64_t{256} << 20;
// How a refusal of the service's offer begins: shown to the user as it is, not as a failed check.
inline constexpr std::string_view kRecusada = "Atualização recusada: ";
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

// Whether an address may carry updates: https, or plain http to this computer's loopback (a
// test, a local service).
bool EnderecoPermitido(std::string_view url);

// What a (signed) manifest means for this build.
struct avaliacaoFicha {
  bool oferta = false;
  std::string recusa;  // why an offer is refused, beginning with kRecusada; empty otherwise
};
// An offer: a newer version than `atual` and than `maiorJaRodada` (the highest this computer
// ran; empty when unknown), with a package path, a digest of 64 characters and a size from 1 to
// kMaximoPacote. Nothing newer than `atual` is no offer and no refusal.
avaliacaoFicha AvaliaFicha(const fichaVersao& ficha, std::string_view atual,
                           std::string_view maiorJaRodada);

// Fetches base + "versao.json" (15 s in all, at most kMaximoFicha bytes read) and its detached
// signature base + "versao.json.sig", and decodes the manifest only when the signature holds for
// one of `chaves` (points of ChavesP256). A missing or bad signature is an error of the kind
// TipoErro::Recusada, its text beginning with kRecusada.
Resultado<fichaVersao> BuscaFicha(const std::string& base, const std::vector<std::string>& chaves);

// Downloads base + arquivo into destino, checking its size (required, at most kMaximoPacote) and
// SHA-256 digest as it arrives; aoProgresso gets the percent done. destino is only made once the
// service answered 200, as a new file (an old one is removed first; a link put in its place is
// never followed), and removed again on any later error.
Erro BaixaPacote(const std::string& base, const std::string& arquivo, const std::string& sha256,
                 int64_t tamanho, const std::string& destino,
                 const std::function<void(int)>& aoProgresso);

// The highest version this computer has run, kept in arq: gives the newer of the file's and
// `atual`, and writes `atual` there when it is the newer one (or the file holds no version).
std::string RegistraVersaoRodada(const std::filesystem::path& arq, std::string_view atual);

// Swaps programa + ".novo" in for programa, keeping the old file as programa + ".antigo", then
// calls iniciaNovo. Every failure puts the files back as they were (programa + ".novo" is
// deleted when the old program cannot be moved aside).
Erro TrocaPrograma(const std::string& programa, const std::function<Erro()>& iniciaNovo);

}  // namespace tarvex
