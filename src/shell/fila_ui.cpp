/*
 * Holds functions queued from other threads until the UI thread swaps the whole list out and runs
 * it with the mutex released, so a running function may itself queue more.
 */
#include "shell/fila_ui.h"

#include <mutex>
#include <vector>

namespace tarvex::filaUI {
namespace {

struct Fila {
  std::mutex mu;
  std::vector<std::function<void()>> funcoes;
  std::function<void()> despertar;
};

Fila& fila() {
  static Fila* f = new Fila;  // never destroyed: other tasks may queue until exit
  return *f;
}

}  // namespace

void Adiciona(std::function<void()> fn) {
  auto& f = fila();
  std::function<void()> despertar;
  {
    std::lock_guard trava(f.mu);
    f.funcoes.push_back(std::move(fn));
    despertar = f.despertar;
  }
  // Called on a copy, after the lock is released, so a waker that queues again cannot deadlock
  // here.
  if (despertar) despertar();
}

void DefineDespertar(std::function<void()> despertar) {
  auto& f = fila();
  {
    std::lock_guard trava(f.mu);
    f.despertar = despertar;
  }
  if (despertar) despertar();
}

void Executa() {
  std::vector<std::function<void()>> agora;
  {
    std::lock_guard trava(fila().mu);
    agora.swap(fila().funcoes);
  }
  for (auto& fn : agora)
    fn();
}

}  // namespace tarvex::filaUI
