#pragma once

// The owners of the system's handles. One template, and per kind of handle a rule that says
// which values hold nothing and how one is closed; a kind that belongs to one subsystem (an
// HTTP session, an ICMP handle) has its rule beside the code that uses it.
#include <windows.h>
#include <winsock2.h>
// After windows.h, which it builds on.
#include <bcrypt.h>

#include <utility>

namespace tarvex {

template <class Regra>
class Alca {
 public:
  using Tipo = typename Regra::Tipo;

  Alca() = default;
  explicit Alca(Tipo h) noexcept : h_(h) {}
  Alca(Alca&& outra) noexcept : h_(std::exchange(outra.h_, Regra::Nula())) {}
  Alca& operator=(Alca&& outra) noexcept {
    if (this != &outra) {
      Fecha();
      h_ = std::exchange(outra.h_, Regra::Nula());
    }
    return *this;
  }
  Alca(const Alca&) = delete;
  Alca& operator=(const Alca&) = delete;
  ~Alca() { Fecha(); }

  Tipo h() const { return h_; }
  bool valida() const { return Regra::Valida(h_); }
  // Gives the handle up to an owner of another kind.
  Tipo Solta() { return std::exchange(h_, Regra::Nula()); }
  void Fecha() {
    if (Regra::Valida(h_)) Regra::Fecha(std::exchange(h_, Regra::Nula()));
  }
  // Where a call that opens one writes it; whatever was held is closed first.
  Tipo* Preenche() {
    Fecha();
    return &h_;
  }

 private:
  Tipo h_ = Regra::Nula();
};

// Kernel objects: files, pipes, processes, threads, jobs, tokens, mutexes.
struct RegraHandle {
  using Tipo = HANDLE;
  static Tipo Nula() { return nullptr; }
  static bool Valida(Tipo h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Fecha(Tipo h) { CloseHandle(h); }
};
using AlcaHandle = Alca<RegraHandle>;

struct RegraSocket {
  using Tipo = SOCKET;
  static Tipo Nula() { return INVALID_SOCKET; }
  static bool Valida(Tipo s) { return s != INVALID_SOCKET; }
  static void Fecha(Tipo s) { ::closesocket(s); }
};
using AlcaSocket = Alca<RegraSocket>;

struct RegraChave {
  using Tipo = HKEY;
  static Tipo Nula() { return nullptr; }
  static bool Valida(Tipo h) { return h != nullptr; }
  static void Fecha(Tipo h) { RegCloseKey(h); }
};
using AlcaChave = Alca<RegraChave>;  // a registry key

// The cryptography's: an algorithm provider, a digest under way, a key.
struct RegraAlgoritmo {
  using Tipo = BCRYPT_ALG_HANDLE;
  static Tipo Nula() { return nullptr; }
  static bool Valida(Tipo h) { return h != nullptr; }
  static void Fecha(Tipo h) { BCryptCloseAlgorithmProvider(h, 0); }
};
using AlcaAlgoritmo = Alca<RegraAlgoritmo>;

struct RegraResumo {
  using Tipo = BCRYPT_HASH_HANDLE;
  static Tipo Nula() { return nullptr; }
  static bool Valida(Tipo h) { return h != nullptr; }
  static void Fecha(Tipo h) { BCryptDestroyHash(h); }
};
using AlcaResumo = Alca<RegraResumo>;

struct RegraChaveCripto {
  using Tipo = BCRYPT_KEY_HANDLE;
  static Tipo Nula() { return nullptr; }
  static bool Valida(Tipo h) { return h != nullptr; }
  static void Fecha(Tipo h) { BCryptDestroyKey(h); }
};
using AlcaChaveCripto = Alca<RegraChaveCripto>;

}  // namespace tarvex
