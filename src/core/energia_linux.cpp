// Sleep, shutdown and the session's end from logind over the system bus. A delay lock held
// while awake gives the room's goodbye time to leave before the computer sleeps.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/descritor_linux.h"
#include "core/energia.h"

namespace tarvex {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kCaminho = "/org/freedesktop/login1";
constexpr const char* kGerente = "org.freedesktop.login1.Manager";

// State shared by the set-up code and the signal handler. Both run on the watcher's own thread, so
// it needs no lock.
struct Vigia {
  EventosEnergia eventos;
  GDBusConnection* bus = nullptr;
  Descritor trava;     // logind delays sleep and shutdown while it is open
  std::string sessao;  // this process's session object, when it has one
};

// Does nothing while a lock is held. When logind refuses or does not answer within five seconds,
// trava stays invalid and the next wake-up tries again.
void tomaTrava(Vigia& v) {
  if (v.trava.valido()) return;
  GUnixFDList* fds = nullptr;
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      v.bus, kLogind, kCaminho, kGerente, "Inhibit",
      g_variant_new("(ssss)", "sleep:shutdown", "Tarvex",
                    "Avisar a sala antes de dormir ou desligar", "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, nullptr);
  if (r) {
    gint32 indice = -1;
    g_variant_get(r, "(h)", &indice);
    // The reply holds an index into the descriptor list, not the descriptor. The list hands out a
    // duplicate, which trava owns; the list's own copy closes when it is freed below, otherwise
    // the lock would outlast soltaTrava.
    if (fds) v.trava = Descritor(g_unix_fd_list_get(fds, indice, nullptr));
    g_variant_unref(r);
  }
  if (fds) g_object_unref(fds);
}

void soltaTrava(Vigia& v) {
  v.trava.Fecha();
}

// Returns an empty string when logind knows no session for this process; the SessionRemoved signal
// is then ignored.
std::string sessaoDoProcesso(Vigia& v) {
  GVariant* r = g_dbus_connection_call_sync(v.bus, kLogind, kCaminho, kGerente, "GetSessionByPID",
                                            g_variant_new("(u)", static_cast<guint32>(::getpid())),
                                            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                            nullptr, nullptr);
  if (!r) return "";
  const char* caminho = nullptr;
  g_variant_get(r, "(&o)", &caminho);
  // The path is borrowed from r, so it is copied before r is released.
  std::string s = caminho ? caminho : "";
  g_variant_unref(r);
  return s;
}

void aoSinal(GDBusConnection*, const char*, const char*, const char*, const char* sinal,
             GVariant* parametros, gpointer dados) {
  auto& v = *static_cast<Vigia*>(dados);
  const std::string nome = sinal;
  // The signature is checked first, as g_variant_get requires a value that matches its format.
  if (nome == "PrepareForSleep" && g_variant_is_of_type(parametros, G_VARIANT_TYPE("(b)"))) {
    gboolean antes = FALSE;
    g_variant_get(parametros, "(b)", &antes);
    if (antes) {
      // The callback finishes before the lock is dropped; the other way round, the computer could
      // sleep in the middle of it.
      if (v.eventos.AoSuspender) v.eventos.AoSuspender();
      soltaTrava(v);
    } else {
      // The lock was given up before sleeping, so each wake-up needs a new one. It is taken before
      // the callback so that another sleep soon after is delayed too.
      tomaTrava(v);
      if (v.eventos.AoRetomar) v.eventos.AoRetomar();
    }
  } else if (nome == "PrepareForShutdown" &&
             g_variant_is_of_type(parametros, G_VARIANT_TYPE("(b)"))) {
    gboolean antes = FALSE;
    g_variant_get(parametros, "(b)", &antes);
    // AoDesligar may run again when SessionRemoved follows, so it must bear repeated calls.
    if (antes && v.eventos.AoDesligar) v.eventos.AoDesligar();
  } else if (nome == "SessionRemoved" && g_variant_is_of_type(parametros, G_VARIANT_TYPE("(so)"))) {
    const char* id = nullptr;
    const char* caminho = nullptr;
    g_variant_get(parametros, "(&s&o)", &id, &caminho);
    if (!v.sessao.empty() && v.sessao == caminho && v.eventos.AoDesligar) v.eventos.AoDesligar();
  }
}

}  // namespace

void VigiaEnergia(EventosEnergia eventos) {
  std::thread([eventos = std::move(eventos)]() mutable {
    GMainContext* contexto = g_main_context_new();
    // Must come before the subscription: GLib delivers signals to the context that is the thread's
    // default at that moment, and the loop below runs this one.
    g_main_context_push_thread_default(contexto);
    auto* v = new Vigia;  // lives as long as the task, that is, the process
    v->eventos = std::move(eventos);
    v->bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    // Without a system bus the thread ends here and no callback is ever called.
    if (!v->bus) return;
    // Signals come from logind's own name; subscribing before asking misses none.
    g_dbus_connection_signal_subscribe(v->bus, kLogind, kGerente, nullptr, kCaminho, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, aoSinal, v, nullptr);
    v->sessao = sessaoDoProcesso(*v);
    tomaTrava(*v);
    GMainLoop* laco = g_main_loop_new(contexto, FALSE);
    g_main_loop_run(laco);
  }).detach();
}

}  // namespace tarvex
