// The shell of a machine without a desktop: the UI queue runs on the main thread, messages and
// notifications go to standard error, "open" goes to the desktop's default handler when there
// is one.
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/arquivos.h"
#include "base/html.h"
#include "shell/shell.h"

namespace tarvex {
namespace {

struct FilaUI {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> fila;
  bool parar = false;
  std::string endereco;
};

FilaUI& ui() {
  static FilaUI* f = new FilaUI;  // never destroyed: other tasks may queue until exit
  return *f;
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

// Opens the interface without putting its key on a command line, where other local users could
// read it: the address goes into a private page that sends the browser on, and the page is
// what gets opened.
void abrirEndereco(const std::string& endereco) {
  std::filesystem::path pasta;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    pasta = r;
  } else {
    pasta = std::filesystem::path(g_get_user_cache_dir()) / "tarvex";
    if (CriaPastas(pasta)) return;
    ::chmod(pasta.c_str(), 0700);
  }
  std::filesystem::path arq = pasta / "tarvex-abrir.html";
  std::error_code ec;
  std::filesystem::remove(arq, ec);  // a fresh file gets 0600 whoever made the old one
  auto f = ArquivoEscrita::Abre(arq, ArquivoEscrita::Modo::Substituir, 0600);
  if (!f) return;
  std::string e = EscapaHtml(endereco);
  f->Escreve(
      "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + e +
      "\"><title>Tarvex</title><a href=\"" + e + "\">Tarvex</a>\n");
  if (!f->Fecha()) return;
  abrir(arq.string());
}

void naUI(std::function<void()> fn) {
  auto& f = ui();
  {
    std::lock_guard trava(f.mu);
    f.fila.push_back(std::move(fn));
  }
  f.cv.notify_one();
}

void notificar(const std::string& titulo, const std::string& texto, bool urgente) {
  linhaErro((urgente ? "[!] " : "") + titulo + ": " + texto);
  if (urgente) tocarAlarme();
}

void tocarAlarme() {}

void abrir(const std::string& alvo) {
  if (alvo.empty()) return;
  std::string uri;
  if (alvo.rfind("http://", 0) == 0 || alvo.rfind("https://", 0) == 0 ||
      alvo.rfind("file://", 0) == 0) {
    uri = alvo;
  } else {
    gchar* u = g_filename_to_uri(std::filesystem::absolute(alvo).c_str(), nullptr, nullptr);
    if (!u) return;
    uri = u;
    g_free(u);
  }
  GError* erro = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &erro) && erro) g_error_free(erro);
}

void caixaMensagem(const std::string& titulo, const std::string& texto) {
  (void)titulo;
  linhaErro(texto);
}

void rodarInterface(const std::string& endereco, bool mostrar) {
  auto& f = ui();
  {
    std::lock_guard trava(f.mu);
    f.endereco = endereco;
  }
  if (mostrar) mostrarJanela();
  std::unique_lock trava(f.mu);
  for (;;) {
    f.cv.wait(trava, [&] { return f.parar || !f.fila.empty(); });
    if (f.fila.empty()) return;
    auto fn = std::move(f.fila.front());
    f.fila.pop_front();
    trava.unlock();
    fn();
    trava.lock();
  }
}

void pararInterface() {
  auto& f = ui();
  {
    std::lock_guard trava(f.mu);
    f.parar = true;
  }
  f.cv.notify_all();
}

void mostrarJanela() {
  std::string endereco;
  {
    std::lock_guard trava(ui().mu);
    endereco = ui().endereco;
  }
  if (endereco.empty()) return;
  linhaErro("a interface está em " + semChave(endereco));
  if (temDesktop()) abrirEndereco(endereco);
}

void esconderAviso() {}

void estadoBandeja(bool, const std::string&) {}

void antesDeSair() {}

void mostrarAvisoAgora() {}

void chamarAtencao(bool mostrar) {
  if (mostrar) naUI([] { mostrarAvisoAgora(); });
}

}  // namespace tarvex
