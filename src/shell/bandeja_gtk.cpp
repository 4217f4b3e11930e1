// The tray on AppIndicator (StatusNotifierItem) and the notifications on libnotify.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <string_view>
#include <thread>

#include "shell/alarme.h"
#include "shell/gtk_interno.h"

namespace tarvex::embutido {
extern const std::string_view iconeOnline;
extern const std::string_view iconeOffline;
}  // namespace tarvex::embutido

namespace tarvex::gtk {
namespace {

AppIndicator* indicador = nullptr;
NotifyNotification* notificacao = nullptr;
std::string enderecoNavegador;

void item(GtkWidget* menu, const char* rotulo, void (*acao)()) {
  GtkWidget* i = gtk_menu_item_new_with_label(rotulo);
  g_signal_connect(i, "activate",
                   G_CALLBACK(+[](GtkMenuItem*, gpointer a) { reinterpret_cast<void (*)()>(a)(); }),
                   reinterpret_cast<gpointer>(acao));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), i);
}

// D-Bus carries only valid UTF-8: a name from the room with broken bytes must not lose the
// whole notification.
std::string utf8Valido(const std::string& texto) {
  gchar* v = g_utf8_make_valid(texto.c_str(), static_cast<gssize>(texto.size()));
  std::string r = v ? v : "";
  g_free(v);
  return r;
}

// The icon the notifications carry: the installed one by name, else the program's own file.
std::string iconeNotificacao() {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), "tarvex")) return "tarvex";
  return pastaIcones() + "/tarvex.png";
}

}  // namespace

void criaBandeja(const std::string& endereco) {
  enderecoNavegador = endereco;
  GtkWidget* menu = gtk_menu_new();
  // Debian's indicators have no left click: opening is the menu's first item.
  item(menu, "Abrir o Monitor", [] { naUI([] { mostrarJanela(); }); });
  item(menu, "Abrir no navegador", [] { abrirEndereco(enderecoNavegador); });
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  item(menu, "Sair", [] {
    // The shutdown waits on the room and the monitor: never on the UI thread.
    std::thread([] {
      if (ligacoes().Sair) {
        ligacoes().Sair();
      } else {
        pararInterface();
      }
    }).detach();
  });
  gtk_widget_show_all(menu);

  indicador =
      app_indicator_new("tarvex", "tarvex-online", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(indicador, pastaIcones().c_str());
  // The icon always starts green; the first change of state corrects it.
  app_indicator_set_icon_full(indicador, "tarvex-online", "Tarvex");
  app_indicator_set_title(indicador, "Tarvex");
  app_indicator_set_menu(indicador, GTK_MENU(menu));
  GList* filhos = gtk_container_get_children(GTK_CONTAINER(menu));
  if (filhos) app_indicator_set_secondary_activate_target(indicador, GTK_WIDGET(filhos->data));
  g_list_free(filhos);
  app_indicator_set_status(indicador, APP_INDICATOR_STATUS_ACTIVE);
}

void estadoBandeja(bool online, const std::string& dica) {
  if (!indicador) return;
  // Indicator hosts show the title where a tray shows a tooltip.
  app_indicator_set_icon_full(indicador, online ? "tarvex-online" : "tarvex-offline", dica.c_str());
  app_indicator_set_title(indicador, dica.c_str());
}

void removeIcone() {
  if (!indicador) return;
  app_indicator_set_status(indicador, APP_INDICATOR_STATUS_PASSIVE);
  // The process ends right after: the change must have left.
  if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
}

void balaoBandeja(const std::string& titulo, const std::string& texto, bool urgente) {
  if (!notify_is_initted()) return;
  const std::string t = utf8Valido(CortaUtf16(titulo, 63));
  // Notification servers read the body as markup: a member named "<b>" is shown, not applied.
  gchar* escapado = g_markup_escape_text(utf8Valido(CortaUtf16(texto, 255)).c_str(), -1);
  const std::string x = escapado;
  g_free(escapado);
  const std::string icone = iconeNotificacao();
  if (!notificacao) {
    notificacao = notify_notification_new(t.c_str(), x.c_str(), icone.c_str());
    notify_notification_set_app_name(notificacao, "Tarvex");
    notify_notification_set_hint(notificacao, "desktop-entry", g_variant_new_string("tarvex"));
    // The alarm is the program's own: the server plays nothing.
    notify_notification_set_hint(notificacao, "suppress-sound", g_variant_new_boolean(TRUE));
    notify_notification_add_action(
        notificacao, "default", "Abrir o Monitor",
        +[](NotifyNotification*, char*, gpointer) { naUI([] { mostrarJanela(); }); }, nullptr,
        nullptr);
  } else {
    notify_notification_update(notificacao, t.c_str(), x.c_str(), icone.c_str());
  }
  notify_notification_set_urgency(notificacao,
                                  urgente ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL);
  GError* erro = nullptr;
  if (!notify_notification_show(notificacao, &erro) && erro) g_error_free(erro);
}

}  // namespace tarvex::gtk
