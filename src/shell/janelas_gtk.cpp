// The main window and the alert window: GTK windows around a WebKitGTK view of the interface.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk_interno.h"

namespace tarvex::gtk {
namespace {

struct Janela {
  GtkWidget* janela = nullptr;
  WebKitWebView* web = nullptr;
  bool carregou = false;  // the page came at least once
};

struct Janelas {
  // Kept with its "#k=" key, since the browser fallbacks hand it whole to abrirEndereco.
  std::string endereco;
  std::string origem;  // "http://127.0.0.1:PORT/": what the views may show themselves
  WebKitWebContext* contexto = nullptr;
  Janela principal, aviso;
  bool avisouFechar = false;
  bool webFalhou = false;  // the web engine could not start: the browser stands in
};

// One state for both windows and their signal handlers; it has no lock, so it must stay on the UI
// thread.
Janelas& js() {
  static Janelas j;
  return j;
}

bool preferirNavegador() {
  return ligacoes().PreferirNavegador && ligacoes().PreferirNavegador();
}

// Made with the first view and then shared, so both windows use the same data folder. With
// PastaWeb "/x" the cache goes to "/x/cache"; when empty, WebKit picks its own folders.
WebKitWebContext* contexto() {
  auto& j = js();
  if (j.contexto) return j.contexto;
  const std::string& base = ligacoes().PastaWeb;
  WebKitWebsiteDataManager* dados =
      base.empty() ? webkit_website_data_manager_new(nullptr)
                   : webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                     "base-cache-directory",
                                                     (base + "/cache").c_str(), nullptr);
  j.contexto = webkit_web_context_new_with_website_data_manager(dados);
  // The context keeps its own reference to the manager, so only ours is dropped.
  g_object_unref(dados);
  webkit_web_context_set_cache_model(j.contexto, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return j.contexto;
}

gboolean aoFechar(GtkWidget* janela, GdkEvent*, gpointer) {
  // Closing only hides: the program goes on in the tray.
  gtk_widget_hide(janela);
  auto& j = js();
  // The balloon comes once per run, and only for the main window; the alert window hides silently.
  if (janela == j.principal.janela && !j.avisouFechar) {
    j.avisouFechar = true;
    naUI([] {
      balaoBandeja("O monitor continua rodando",
                   "Ele fica aqui perto do relógio. Para fechar de vez: botão direito no ícone > "
                   "Sair.",
                   false);
    });
  }
  // TRUE stops GTK's default handler, which would destroy the window and leave the stored pointers
  // dangling for the next showing.
  return TRUE;
}

// Other addresses than the interface's own open in the browser, never in the program's window.
gboolean aoDecidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                   gpointer) {
  // A response decision is not a navigation decision, so it must leave before the cast below;
  // FALSE hands it to WebKit's default handling.
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* acao = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
  const std::string alvo = uri ? uri : "";
  // The origin ends in a slash, so port 8080 does not also match 80801. Requests for a new window
  // fail the type test and leave the program even when they point at the interface.
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && alvo.rfind(js().origem, 0) == 0) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decisao);
  // Other schemes are dropped: neither loaded here nor handed to the desktop.
  if (alvo.rfind("http://", 0) == 0 || alvo.rfind("https://", 0) == 0) abrir(alvo);
  return TRUE;
}

void aoCarregar(WebKitWebView* web, WebKitLoadEvent evento, gpointer) {
  if (evento != WEBKIT_LOAD_FINISHED) return;
  auto& j = js();
  if (web == j.principal.web) j.principal.carregou = true;
  if (web == j.aviso.web) j.aviso.carregou = true;
}

void aoTerminarWeb(WebKitWebView* web, WebKitWebProcessTerminationReason, gpointer) {
  auto& j = js();
  Janela& janela = web == j.principal.web ? j.principal : j.aviso;
  if (janela.carregou) {
    webkit_web_view_reload(web);  // it worked before: a crash, not a missing engine
    return;
  }
  // It never showed the page: the interface goes to the browser from now on.
  const bool visivel = j.principal.janela && gtk_widget_get_visible(j.principal.janela);
  // From here on mostrarJanela uses the browser and mostrarAvisoAgora does nothing. Visibility was
  // read before the hiding below, so if the other view fails later it finds the main window hidden
  // and opens no second browser page.
  j.webFalhou = true;
  if (j.principal.janela) gtk_widget_hide(j.principal.janela);
  if (j.aviso.janela) gtk_widget_hide(j.aviso.janela);
  if (visivel) abrirEndereco(j.endereco);
}

// One window with a web view, not yet shown.
Janela novaJanela(const char* titulo, int largura, int altura, bool centrada) {
  Janela r;
  r.janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(r.janela);
  gtk_window_set_title(w, titulo);
  gtk_window_set_default_size(w, largura, altura);
  if (centrada) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  r.web = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(contexto()));
  WebKitSettings* ajustes = webkit_web_view_get_settings(r.web);
  webkit_settings_set_enable_developer_extras(ajustes, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(ajustes, FALSE);
  // Returning TRUE from this handler suppresses WebKit's context menu.
  g_signal_connect(r.web, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  g_signal_connect(r.web, "decide-policy", G_CALLBACK(aoDecidir), nullptr);
  g_signal_connect(r.web, "load-changed", G_CALLBACK(aoCarregar), nullptr);
  g_signal_connect(r.web, "web-process-terminated", G_CALLBACK(aoTerminarWeb), nullptr);
  gtk_container_add(GTK_CONTAINER(r.janela), GTK_WIDGET(r.web));
  // The view is shown inside a window that stays hidden, so showing the top-level window later is
  // enough.
  gtk_widget_show(GTK_WIDGET(r.web));
  g_signal_connect(r.janela, "delete-event", G_CALLBACK(aoFechar), nullptr);
  return r;
}

}  // namespace

void criaJanelas(const std::string& endereco, bool mostrar) {
  auto& j = js();
  j.endereco = endereco;
  j.origem = endereco.substr(0, endereco.find('/', std::string("http://").size()) + 1);

  j.principal = novaJanela("Tarvex", 1000, 780, true);
  GdkGeometry minimo{};
  minimo.min_width = 720;
  minimo.min_height = 560;
  gtk_window_set_geometry_hints(GTK_WINDOW(j.principal.janela), nullptr, &minimo,
                                GDK_HINT_MIN_SIZE);
  // The suffix survives the ticket swap, which replaces only up to the next "&": "/#k=abc&app=1"
  // becomes "/#t=", the ticket, then "&app=1". Each window asks for its own ticket, as one works
  // only once.
  webkit_web_view_load_uri(j.principal.web, EnderecoDeEntrada(endereco + "&app=1").c_str());

  j.aviso = novaJanela("Alerta · Tarvex", 480, 280, false);
  GtkWindow* a = GTK_WINDOW(j.aviso.janela);
  gtk_window_set_decorated(a, FALSE);
  gtk_window_set_keep_above(a, TRUE);
  gtk_window_set_skip_taskbar_hint(a, TRUE);
  gtk_window_set_skip_pager_hint(a, TRUE);
  // It appears while the user works elsewhere: it must not take the keyboard.
  gtk_window_set_accept_focus(a, FALSE);
  gtk_window_set_focus_on_map(a, FALSE);
  std::string aviso = endereco;
  // Turns "/#k=abc" into "/aviso#k=abc". This must come before EnderecoDeEntrada, which replaces
  // the "#k=" searched for here.
  if (auto p = aviso.find("/#k="); p != std::string::npos) aviso.replace(p, 4, "/aviso#k=");
  webkit_web_view_load_uri(j.aviso.web, EnderecoDeEntrada(aviso).c_str());

  // Both pages are already loading in hidden windows, so a later showing needs no new load.
  if (!mostrar) return;
  if (preferirNavegador()) {
    abrirEndereco(endereco);
  } else {
    gtk_window_present(GTK_WINDOW(j.principal.janela));
  }
}

void mostrarJanela() {
  auto& j = js();
  // The preference is asked at each call, so a change takes effect without a restart.
  if (!j.principal.janela || j.webFalhou || preferirNavegador()) {
    abrirEndereco(j.endereco);
    return;
  }
  GtkWindow* w = GTK_WINDOW(j.principal.janela);
  gtk_window_deiconify(w);
  gtk_window_present(w);
}

void esconderAviso() {
  if (js().aviso.janela) gtk_widget_hide(js().aviso.janela);
}

void mostrarAvisoAgora() {
  auto& j = js();
  if (!j.aviso.janela || j.webFalhou) return;
  GdkDisplay* tela = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(tela);
  // GDK may report no primary monitor, so the first one stands in; with none at all, the 1024x768
  // area below is used.
  if (!monitor) monitor = gdk_display_get_monitor(tela, 0);
  GdkRectangle area{0, 0, 1024, 768};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  constexpr int largura = 480, altura = 280, margem = 16;
  GtkWindow* a = GTK_WINDOW(j.aviso.janela);
  gtk_window_resize(a, largura, altura);
  // Top right corner of the work area, which leaves out the desktop's panels: for 1920 wide at x
  // 0, the left edge is 1920 - 480 - 16 = 1424.
  gtk_window_move(a, area.x + area.width - largura - margem, area.y + margem);
  gtk_widget_show(j.aviso.janela);
  gtk_window_set_keep_above(a, TRUE);
}

}  // namespace tarvex::gtk
