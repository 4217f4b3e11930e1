#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace tarvex {

// A shared library opened at run time and closed with the object, for what only some runs or
// a rare task need (the desktop, the update check's HTTP client): their libraries cost memory
// only there.
class Biblioteca {
 public:
  // Tries the names in order; `Aberta()` tells whether one opened.
  explicit Biblioteca(std::initializer_list<const char*> nomes);
  // A library the program carries in itself, opened from memory (never written to disk);
  // `nome` is what the system shows for it.
  static std::unique_ptr<Biblioteca> DeBytes(std::string_view bytes, const char* nome);
  ~Biblioteca();
  Biblioteca(const Biblioteca&) = delete;
  Biblioteca& operator=(const Biblioteca&) = delete;

  bool Aberta() const { return alca_ != nullptr; }
  // The last failure to open or to find a symbol, for the error message.
  const std::string& Erro() const { return erro_; }

  // The address of `nome`, or nullptr (and `Erro()` set).
  void* Simbolo(const char* nome);

  template <typename F>
  bool Pega(F*& destino, const char* nome) {
    destino = reinterpret_cast<F*>(Simbolo(nome));
    return destino != nullptr;
  }

 private:
  Biblioteca() = default;
  void* alca_ = nullptr;
  std::string erro_;
};

}  // namespace tarvex
