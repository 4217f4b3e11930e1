#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tarvex {

// An operation's error text; empty (nullopt) when it succeeded.
using Erro = std::optional<std::string>;

// A value or the text of the error that prevented it.
template <class T>
class Resultado {
 public:
  Resultado(T valor) : valor_(std::move(valor)) {}  // NOLINT: implicit on purpose
  static Resultado Falha(std::string erro) {
    Resultado r;
    r.erro_ = std::move(erro);
    return r;
  }

  bool ok() const { return valor_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& valor() const { return *valor_; }
  T& valor() { return *valor_; }
  const T* operator->() const { return &*valor_; }
  const std::string& erro() const { return erro_; }

 private:
  Resultado() = default;
  std::optional<T> valor_;
  std::string erro_;
};

}  // namespace tarvex
