#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/instante.h"
#include "base/resultado.h"

namespace tarvex::rede {

// Deadlines are points on the steady clock, so a change of the wall clock moves none of them.
using Prazo = std::chrono::steady_clock::time_point;
inline constexpr Prazo kSemPrazo = Prazo::max();
inline Prazo DaquiA(Duracao d) {
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<Prazo::duration>(d);
}

// Error texts shared by every stream.
inline constexpr std::string_view kTempoEsgotado = "tempo esgotado";
inline constexpr std::string_view kFimDaConexao = "fim da conexão";
inline constexpr std::string_view kConexaoFechada = "conexão fechada";

// A stream's failure of one of those kinds, with its text.
template <class T>
Resultado<T> FalhaDe(TipoErro tipo) {
  std::string_view texto = tipo == TipoErro::TempoEsgotado  ? kTempoEsgotado
                           : tipo == TipoErro::FimDaConexao ? kFimDaConexao
                                                            : kConexaoFechada;
  return Resultado<T>::Falha(std::string(texto), tipo);
}

// A two-way byte stream with a deadline per direction. One task may read while another writes;
// Fecha may come from any task, any number of times, and makes a blocked Le or Escreve return
// an error at once.
class Fluxo {
 public:
  virtual ~Fluxo() = default;
  // Waits for at least one byte and gives up to n of them. The end of the stream is an error
  // (kFimDaConexao), and so is a passed deadline (kTempoEsgotado).
  virtual Resultado<size_t> Le(char* destino, size_t n) = 0;
  // Writes every byte, or returns why not.
  virtual Erro Escreve(std::string_view dados) = 0;
  virtual void PrazoLeitura(Prazo p) = 0;
  virtual void PrazoEscrita(Prazo p) = 0;
  virtual void Fecha() = 0;
};

// A connected TCP socket. Besides the blocking stream it offers attempts that never wait, and
// waits that honour the deadlines and Fecha, so that a layer on top (TLS) can drive it.
class Tcp : public Fluxo {
 public:
  // Resolves the host and connects to the first address that answers, all within `limite`.
  static Resultado<std::unique_ptr<Tcp>> Conecta(const std::string& host, uint16_t porta,
                                                 Duracao limite);

  // Bytes read now (0 only at the end of the stream); nullopt when nothing is there yet.
  virtual Resultado<std::optional<size_t>> LeAgora(char* destino, size_t n) = 0;
  // Bytes accepted now (at least 1); nullopt when the socket cannot take any yet.
  virtual Resultado<std::optional<size_t>> EscreveAgora(std::string_view dados) = 0;
  // Wait until reading (writing) may make progress, the direction's deadline passes or Fecha
  // is called.
  virtual Erro EsperaLeitura() = 0;
  virtual Erro EsperaEscrita() = 0;
};

}  // namespace tarvex::rede
