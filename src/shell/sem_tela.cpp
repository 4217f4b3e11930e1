#include "shell/sem_tela.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "shell/fila_ui.h"
#include "shell/shell.h"

namespace tarvex::semTela {
namespace {

struct Laco {
  std::mutex mu;
  std::condition_variable cv;
  bool acordado = false;
  bool parar = false;  // UI thread only
  std::string endereco;
};

Laco& laco() {
  static Laco* l = new Laco;  // never destroyed: other tasks may queue until exit
  return *l;
}

// One line on standard error, with line breaks flattened so that a message stays one line.
void linhaErro(const std::string& texto) {
  std::string linha = "Tarvex: ";
  for (char c : texto)
    linha += (c == '\n' || c == '\r') ? ' ' : c;
  linha += '\n';
  std::fwrite(linha.data(), 1, linha.size(), stderr);
  std::fflush(stderr);
}

bool temDesktop() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

// The address without its key, for messages.
std::string semChave(const std::string& endereco) {
  return endereco.substr(0, endereco.find('#'));
}

}  // namespace

void Rodar(const std::string& endereco, bool mostrar) {
  auto& l = laco();
  {
    std::lock_guard trava(l.mu);
    l.endereco = endereco;
  }
  filaUI::DefineDespertar([&l] {
    {
      std::lock_guard trava(l.mu);
      l.acordado = true;
    }
    l.cv.notify_one();
  });
  if (mostrar) MostrarJanela();
  while (!l.parar) {
    {
      std::unique_lock trava(l.mu);
      l.cv.wait(trava, [&] { return l.acordado; });
      l.acordado = false;
    }
    filaUI::Executa();
  }
}

void Parar() {
  // Queued, so that what was queued before it still runs.
  filaUI::Adiciona([] { laco().parar = true; });
}

void MostrarJanela() {
  std::string endereco;
  {
    std::lock_guard trava(laco().mu);
    endereco = laco().endereco;
  }
  if (endereco.empty()) return;
  // The page's key stays out of the terminal: a private file holds it.
  const std::string arq = escreveRedirecionamento(endereco);
  linhaErro("a interface está em " + semChave(endereco) +
            (arq.empty() ? "" : " (abra no navegador: " + arq + ")"));
  if (temDesktop()) abrir(arq);
}

void Balao(const std::string& titulo, const std::string& texto, bool urgente) {
  linhaErro((urgente ? "[!] " : "") + titulo + ": " + texto);
}

void Mensagem(const std::string&, const std::string& texto) {
  linhaErro(texto);
}

}  // namespace tarvex::semTela
