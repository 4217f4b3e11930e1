// The desktop module's entry: GTK on the main thread, and the program's UI queue lent to it.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <sys/stat.h>

#include <string_view>

#include "base/arquivos.h"
#include "shell/desktop.h"
#include "shell/fila_ui.h"
#include "shell/gtk_interno.h"

namespace tarvex::embutido {
extern const std::string_view iconeOnline;
extern const std::string_view iconeOffline;
extern const std::string_view iconeApp16;
extern const std::string_view iconeApp24;
extern const std::string_view iconeApp32;
extern const std::string_view iconeApp48;
extern const std::string_view iconeApp64;
extern const std::string_view iconeApp128;
extern const std::string_view iconeApp256;
}  // namespace tarvex::embutido

namespace tarvex {
namespace {

servicosDesktop servicos;

// Opens GTK once, on the main thread; false when no display answers.
bool temTela() {
  static const bool tem = [] {
    g_set_prgname("tarvex");
    g_set_application_name("Tarvex");
    // The alert window places itself at the screen's corner and above the others, which only
    // X11 allows a client (XWayland on a Wayland desktop).
    gdk_set_allowed_backends("x11,*");
    return gtk_init_check(nullptr, nullptr) == TRUE;
  }();
  return tem;
}

GdkPixbuf* imagem(std::string_view png) {
  GdkPixbufLoader* leitor = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!leitor) return nullptr;
  GdkPixbuf* r = nullptr;
  if (gdk_pixbuf_loader_write(leitor, reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(leitor, nullptr)) {
    r = gdk_pixbuf_loader_get_pixbuf(leitor);
    if (r) g_object_ref(r);
  } else {
    gdk_pixbuf_loader_close(leitor, nullptr);
  }
  g_object_unref(leitor);
  return r;
}

// The windows' icon at every size, from the program itself, installed or not.
void iconesDasJanelas() {
  GList* lista = nullptr;
  for (std::string_view png :
       {embutido::iconeApp16, embutido::iconeApp24, embutido::iconeApp32, embutido::iconeApp48,
        embutido::iconeApp64, embutido::iconeApp128, embutido::iconeApp256}) {
    if (GdkPixbuf* p = imagem(png)) lista = g_list_append(lista, p);
  }
  gtk_window_set_default_icon_list(lista);
  g_list_free_full(lista, g_object_unref);
}

// The tray asks for icons by file: the program's own, written where only this user looks.
std::string escrevePastaIcones() {
  std::string pasta = std::string(g_get_user_runtime_dir()) + "/tarvex-icones";
  if (CriaPastas(pasta)) return pasta;
  ::chmod(pasta.c_str(), 0700);
  const std::pair<const char*, std::string_view> arquivos[] = {
      {"tarvex-online.png", embutido::iconeOnline},
      {"tarvex-offline.png", embutido::iconeOffline},
      {"tarvex.png", embutido::iconeApp128},
  };
  for (const auto& [nome, bytes] : arquivos) {
    if (auto f = ArquivoEscrita::Abre(pasta + "/" + nome, ArquivoEscrita::Modo::Substituir, 0600)) {
      f->Escreve(bytes);
      f->Fecha();
    }
  }
  return pasta;
}

void caixaMensagemGtk(const std::string& titulo, const std::string& texto) {
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                        "%s", texto.c_str());
  gtk_window_set_title(GTK_WINDOW(d), titulo.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
}

void rodar(const std::string& endereco, bool mostrar) {
  // Notifications and the tray come up even when no window is shown (started at login).
  notify_init("Tarvex");
  iconesDasJanelas();
  gtk::criaBandeja(endereco);
  gtk::criaJanelas(endereco, mostrar);
  filaUI::DefineDespertar([] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer) -> gboolean {
          filaUI::Executa();
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  });
  gtk_main();
}

const operacoesDesktop operacoes = {
    .temTela = temTela,
    .caixaMensagem = caixaMensagemGtk,
    .rodar = rodar,
    .parar = gtk_main_quit,
    .balao = gtk::balaoBandeja,
    .mostrarJanela = gtk::mostrarJanela,
    .esconderAviso = gtk::esconderAviso,
    .mostrarAvisoAgora = gtk::mostrarAvisoAgora,
    .estadoBandeja = gtk::estadoBandeja,
    .removeIcone = gtk::removeIcone,
    .tocarAlarme = tocarAlarme,
};

}  // namespace

namespace gtk {

const ligacoesShell& ligacoes() {
  return servicos.ligacoes;
}

const std::string& pastaIcones() {
  static const std::string pasta = escrevePastaIcones();
  return pasta;
}

}  // namespace gtk

// Inside the module, the shell's few shared names lead to the program's queue and to GTK.
namespace filaUI {

void Adiciona(std::function<void()> fn) {
  servicos.adiciona(std::move(fn));
}

void DefineDespertar(std::function<void()> despertar) {
  servicos.defineDespertar(std::move(despertar));
}

void Executa() {
  servicos.executa();
}

}  // namespace filaUI

void naUI(std::function<void()> fn) {
  filaUI::Adiciona(std::move(fn));
}

void mostrarJanela() {
  gtk::mostrarJanela();
}

void pararInterface() {
  naUI(gtk_main_quit);
}

}  // namespace tarvex

extern "C" __attribute__((visibility("default"))) const tarvex::operacoesDesktop* tarvex_desktop(
    const tarvex::servicosDesktop* servicos) {
  tarvex::servicos = *servicos;
  tarvex::defineFichas(servicos->novaFicha);
  return &tarvex::operacoes;
}
