#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tarvex {

// An operation's error text; empty (nullopt) when it succeeded.
using Erro = std::optional<std::string>;

// The kind of a failure, for callers that act on it; the text is for people and never compared.
enum class TipoErro {
  Outro,            // nothing a caller tells apart
  TempoEsgotado,    // a deadline passed
  FimDaConexao,     // the other side ended the stream
  ConexaoFechada,   // this side closed it
  ServidorRecusou,  // the server answered that it will not give it (HTTP 4xx)
  Recusada,         // checked here and refused (an update that may not be installed)
};

// A value or the error that prevented it: its text and its kind.
template <class T>
class Resultado {
 public:
  Resultado(T valor) : valor_(std::move(valor)) {}  // NOLINT: implicit on purpose
  static Resultado Falha(std::string erro, TipoErro tipo = TipoErro::Outro) {
    Resultado r;
    r.erro_ = std::move(erro);
    r.tipo_ = tipo;
    return r;
  }

  bool ok() const { return valor_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& valor() const { return *valor_; }
  T& valor() { return *valor_; }
  const T* operator->() const { return &*valor_; }
  const std::string& erro() const { return erro_; }
  TipoErro tipo() const { return tipo_; }

 private:
  Resultado() = default;
  std::optional<T> valor_;
  std::string erro_;
  TipoErro tipo_ = TipoErro::Outro;
};

}  // namespace tarvex
