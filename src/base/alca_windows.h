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

// The kinds where a null handle holds nothing, each with its own closing call.
template <class T, void (*fecha)(T)>
struct RegraNula {
  using Tipo = T;
  static Tipo Nula() { return nullptr; }
  static bool Valida(Tipo h) { return h != nullptr; }
  static void Fecha(Tipo h) { fecha(h); }
};

inline void fechaChave(HKEY h) {
  RegCloseKey(h);
}
using AlcaChave = Alca<RegraNula<HKEY, fechaChave>>;  // a registry key

// The cryptography's: an algorithm provider, a digest under way, a key.
inline void fechaAlgoritmo(BCRYPT_ALG_HANDLE h) {
  BCryptCloseAlgorithmProvider(h, 0);
}
inline void fechaResumo(BCRYPT_HASH_HANDLE h) {
  BCryptDestroyHash(h);
}
inline void fechaChaveCripto(BCRYPT_KEY_HANDLE h) {
  BCryptDestroyKey(h);
}
using AlcaAlgoritmo = Alca<RegraNula<BCRYPT_ALG_HANDLE, fechaAlgoritmo>>;
using AlcaResumo = Alca<RegraNula<BCRYPT_HASH_HANDLE, fechaResumo>>;
using AlcaChaveCripto = Alca<RegraNula<BCRYPT_KEY_HANDLE, fechaChaveCripto>>;

}  // namespace tarvex
