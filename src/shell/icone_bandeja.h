#pragma once

#include <chrono>
#include <string>

namespace tarvex {

// The tray icon's decisions apart from the system's calls: what the icon must show, whether
// the shell holds it, and when to try again. The Windows tray carries them out.
class IconeBandeja {
 public:
  // A failed add is tried again on a timer: soon at first (at logon the shell is often a few
  // seconds behind the program), then less often, never further apart than the longest wait so
  // the icon comes within seconds once the shell takes it.
  static constexpr std::chrono::milliseconds kPrimeiraEspera{1000};
  static constexpr std::chrono::milliseconds kMaiorEspera{8000};

  enum class Chamada {
    nenhuma,
    // NIM_ADD with the whole state and, when the shell says no, NIM_MODIFY: an add the shell
    // reported as failed (its reply timed out) may still have made the icon, and the shell
    // announces "TaskbarCreated" also when the display's scale changed, the icon still there.
    mostrar,
    modificar,  // NIM_MODIFY of the picture and the tooltip
  };

  // What the icon must show, kept even while the shell does not hold it.
  bool Online() const { return online_; }
  const std::string& Dica() const { return dica_; }
  bool Presente() const { return presente_; }

  Chamada AoCriar() { return removido_ ? Chamada::nenhuma : Chamada::mostrar; }
  // The shell started again (and lost every icon) or the scale changed: the icon comes back in
  // the current state, its picture loaded again for the current scale.
  Chamada AoBarraCriada() { return AoCriar(); }
  Chamada AoRelogio() { return presente_ ? Chamada::nenhuma : AoCriar(); }
  Chamada AoEstado(bool online, std::string dica);
  // The program ends: the icon was deleted and nothing brings it back.
  void AoRemover() { removido_ = true; }

  // The result of the call just made; gives the wait before the next try, zero for none (the
  // timer stops).
  std::chrono::milliseconds AoResultado(bool ok);

 private:
  bool online_ = true;  // the icon starts green; the first change of state corrects it
  std::string dica_ = "Tarvex";
  bool presente_ = false;
  bool removido_ = false;
  std::chrono::milliseconds espera_{0};
};

}  // namespace tarvex
