// The shell of a build with the desktop module: the module (GTK on the main thread) when a
// display is there and answers, the headless shell otherwise. The module travels inside the
// program, so one file is still the whole program for the updater; a package installs it as a
// file beside the others.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "base/biblioteca.h"
#include "shell/desktop.h"
#include "shell/fila_ui.h"
#include "shell/sem_tela.h"
#include "shell/shell.h"

#ifndef TARVEX_MODULO_DESKTOP
namespace tarvex::embutido {
extern const std::string_view moduloDesktop;
}  // namespace tarvex::embutido
#endif

namespace tarvex {
namespace {

ligacoesShell ligadas;
std::atomic<bool> comTela{false};  // set once, on the main thread, before the loop
std::thread::id threadUI;

bool variavel(const char* nome) {
  const char* v = std::getenv(nome);
  return v && *v;
}

// The module, opened once on the main thread; nullptr without a display that answers. Without
// DISPLAY or WAYLAND_DISPLAY the desktop libraries are never loaded at all.
const operacoesDesktop* desktop() {
  static const operacoesDesktop* const ops = []() -> const operacoesDesktop* {
    if (!variavel("DISPLAY") && !variavel("WAYLAND_DISPLAY")) return nullptr;
      // Never closed: GTK cannot be unloaded from a running process.
#ifdef TARVEX_MODULO_DESKTOP
    static Biblioteca* const modulo = new Biblioteca({TARVEX_MODULO_DESKTOP});
#else
    static Biblioteca* const modulo =
        Biblioteca::DeBytes(embutido::moduloDesktop, "tarvex-desktop").release();
#endif
    using Entrada = const operacoesDesktop*(const servicosDesktop*);
    Entrada* entrada = nullptr;
    if (!modulo->Pega(entrada, TARVEX_ENTRADA_DESKTOP)) {
      semTela::Mensagem("Tarvex",
                        "Não consegui abrir a parte gráfica do programa: " + modulo->Erro());
      return nullptr;
    }
    servicosDesktop servicos{
        .adiciona = filaUI::Adiciona,
        .defineDespertar = filaUI::DefineDespertar,
        .executa = filaUI::Executa,
        .ligacoes = ligadas,
        .novaFicha = fichasDefinidas(),
    };
    const operacoesDesktop* o = entrada(&servicos);
    return o && o->temTela() ? o : nullptr;
  }();
  return ops;
}

}  // namespace

void ligaShell(ligacoesShell ligacoes) {
  ligadas = std::move(ligacoes);
}

void balaoBandeja(const std::string& titulo, const std::string& texto, bool urgente) {
  if (comTela) {
    desktop()->balao(titulo, texto, urgente);
  } else {
    semTela::Balao(titulo, texto, urgente);
  }
}

void tocarAlarme() {
  if (comTela) desktop()->tocarAlarme();
}

void caixaMensagem(const std::string& titulo, const std::string& texto) {
  if (const operacoesDesktop* d = desktop()) {
    d->caixaMensagem(titulo, texto);
  } else {
    semTela::Mensagem(titulo, texto);
  }
}

void rodarInterface(const std::string& endereco, bool mostrar) {
  threadUI = std::this_thread::get_id();
  const operacoesDesktop* d = desktop();
  if (!d) {
    semTela::Rodar(endereco, mostrar);
    return;
  }
  comTela = true;
  d->rodar(endereco, mostrar);
}

void pararInterface() {
  naUI([] {
    if (comTela) {
      desktop()->parar();
    } else {
      semTela::Parar();
    }
  });
}

void mostrarJanela() {
  if (comTela) {
    desktop()->mostrarJanela();
  } else {
    semTela::MostrarJanela();
  }
}

void esconderAviso() {
  if (comTela) desktop()->esconderAviso();
}

void mostrarAvisoAgora() {
  if (comTela) desktop()->mostrarAvisoAgora();
}

void estadoBandeja(bool online, const std::string& dica) {
  if (comTela) desktop()->estadoBandeja(online, dica);
}

void antesDeSair() {
  if (!comTela) return;
  if (std::this_thread::get_id() == threadUI) {
    desktop()->removeIcone();
    return;
  }
  auto feito = std::make_shared<std::promise<void>>();
  naUI([feito] {
    desktop()->removeIcone();
    feito->set_value();
  });
  // A UI thread that does not answer must not keep the process alive.
  feito->get_future().wait_for(kEsperaUI);
}

}  // namespace tarvex
