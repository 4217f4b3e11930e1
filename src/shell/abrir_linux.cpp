// The desktop's "open", and the interface opened in the browser without its key on a command
// line.
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/arquivos.h"
#include "base/html.h"
#include "shell/shell.h"

namespace tarvex {

// Other local users could read a command line: the address goes into a private page that sends
// the browser on, and the page is what gets opened.
std::string escreveRedirecionamento(const std::string& endereco) {
  std::filesystem::path pasta;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    pasta = r;
  } else {
    pasta = std::filesystem::path(g_get_user_cache_dir()) / "tarvex";
    if (CriaPastas(pasta)) return "";
    ::chmod(pasta.c_str(), 0700);
  }
  const std::filesystem::path arq = pasta / "tarvex-abrir.html";
  // A ticket that dies at first use or in a minute, never the key: the page stays in the
  // browser's history.
  const std::string e = EscapaHtml(EnderecoDeEntrada(endereco));
  // A fresh file renamed into place gets 0600 whoever made the old one.
  if (SubstituiArquivo(arq,
                       {"<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
                        "content=\"0;url=",
                        e, "\"><title>Tarvex</title><a href=\"", e, "\">Tarvex</a>\n"},
                       0600)) {
    return "";
  }
  return arq.string();
}

void abrirEndereco(const std::string& endereco) {
  abrir(escreveRedirecionamento(endereco));
}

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

}  // namespace tarvex
