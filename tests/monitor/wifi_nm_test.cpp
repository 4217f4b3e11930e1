// The Wi-Fi reading against a fake NetworkManager on a private D-Bus: Wi-Fi cannot be made in
// the lab, but the service that reports it can.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "apoio/pasta_temporaria.h"
#include "lab/lab.h"
#include "monitor/sondas_linux.h"

namespace tarvex {
namespace {

using namespace std::chrono_literals;
using Par = std::pair<std::string, std::string>;

// A private bus: dbus-daemon listening on a socket in a temporary folder.
class Barramento {
 public:
  // Writes the configuration, starts the daemon and waits for its socket. Failure is not thrown:
  // the caller must check pronto() before using the address.
  Barramento() {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it.
    std::ofstream(pasta_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>custom</type>\n"
           "  <listen>unix:path="
        << (pasta_ / "bus").string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\"/>\n"
           "    <allow receive_sender=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    std::string conf = "--config-file=" + (pasta_ / "bus.conf").string();
    // With --nofork the daemon stays our direct child, so pid_ is the process that the destructor
    // stops and reaps.
    const char* argv[] = {"dbus-daemon", conf.c_str(), "--nofork", "--nopidfile", nullptr};
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawnp returns the error instead of setting errno, and the pid is unspecified on
    // failure, hence the explicit -1 that the other methods test.
    if (::posix_spawnp(&pid_, argv[0], &acoes, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&acoes);
    // Waits up to 250 × 20 ms = 5 s for the socket file to appear; a failed spawn skips the wait.
    for (int i = 0; pid_ > 0 && i < 250 && !std::filesystem::exists(pasta_ / "bus"); ++i)
      std::this_thread::sleep_for(20ms);
  }
  ~Barramento() {
    // This guard matters: kill with pid -1 would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // The child is reaped here, before the members are destroyed, so the daemon has exited by the
    // time the temporary folder goes.
    int estado;
    ::waitpid(pid_, &estado, 0);
  }
  bool pronto() const { return pid_ > 0 && std::filesystem::exists(pasta_ / "bus"); }
  std::string endereco() const { return "unix:path=" + (pasta_ / "bus").string(); }

 private:
  teste::PastaTemporaria pasta_;
  pid_t pid_ = -1;
};

// What the fake service reports, keyed by D-Bus object path. The path "/" means none, both for the
// primary connection and for a device's access point.
struct Cenario {
  std::string primaria = "/";
  std::vector<std::string> aparelhosDaPrimaria;
  std::map<std::string, std::pair<uint32_t, std::string>> aparelhos;  // type, access point
  std::map<std::string, std::pair<std::string, uint8_t>> pontos;      // SSID bytes, strength
};

// roda() picks interfaces by their position in this text, from 0 for the manager to 4 for the
// access point, so a new one must go at the end or the indices there must change too.
constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.NetworkManager">
    <method name="GetDevices"><arg type="ao" name="devices" direction="out"/></method>
    <property name="PrimaryConnection" type="o" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Connection.Active">
    <property name="Devices" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Device">
    <property name="DeviceType" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.Device.Wireless">
    <property name="ActiveAccessPoint" type="o" access="read"/>
  </interface>
  <interface name="org.freedesktop.NetworkManager.AccessPoint">
    <property name="Ssid" type="ay" access="read"/>
    <property name="Strength" type="y" access="read"/>
  </interface>
</node>)";

// The result is a floating reference, to be taken over by the reply it goes into. Naming the type
// up front lets an empty list still be a valid "ao" value.
GVariant* listaDeObjetos(const std::vector<std::string>& caminhos) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
  for (const std::string& c : caminhos)
    g_variant_builder_add(&b, "o", c.c_str());
  return g_variant_builder_end(&b);
}

// NetworkManager as far as the Wi-Fi reading sees it. A mute one owns the name and never
// answers: its objects belong to a main context that nobody runs.
class NmFalso {
 public:
  // Returns once the service thread reports that its objects and name are in place, or after 10 s,
  // so a test can read right away if ok() is true.
  NmFalso(const std::string& barramento, Cenario cenario, bool mudo = false)
      : cenario_(std::move(cenario)), mudo_(mudo) {
    std::promise<bool> pronto;
    auto futuro = pronto.get_future();
    tarefa_ = std::thread([this, barramento, &pronto] { roda(barramento, pronto); });
    ok_ = futuro.wait_for(10s) == std::future_status::ready && futuro.get();
  }
  ~NmFalso() {
    {
      // The flag changes under the mutex so that the mute wait cannot miss it between testing its
      // condition and going to sleep.
      std::lock_guard t(mu_);
      fim_ = true;
    }
    cv_.notify_all();
    // The notify reaches a mute service and this wakeup reaches one blocked in its main loop. The
    // context may be released only after the join, as the thread uses it until its end.
    g_main_context_wakeup(contexto_);
    tarefa_.join();
    g_main_context_unref(contexto_);
  }
  bool ok() const { return ok_; }

 private:
  void roda(const std::string& barramento, std::promise<bool>& pronto) {
    GMainContext* contexto = contexto_;
    // GDBus delivers calls to the context that was the thread's default when an object was
    // registered, so this must come before the registrations.
    g_main_context_push_thread_default(contexto);
    GError* erro = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        barramento.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &erro);
    GDBusNodeInfo* no = g_dbus_node_info_new_for_xml(kXml, nullptr);
    std::vector<guint> registros;
    bool ok = c != nullptr && no != nullptr;
    if (ok) {
      static const GDBusInterfaceVTable vtable = {metodo, propriedade, nullptr, {}};
      auto registra = [&](const std::string& caminho, int interface) {
        guint id = g_dbus_connection_register_object(c, caminho.c_str(), no->interfaces[interface],
                                                     &vtable, this, nullptr, nullptr);
        if (id) registros.push_back(id);
      };
      registra("/org/freedesktop/NetworkManager", 0);
      if (cenario_.primaria != "/") registra(cenario_.primaria, 1);
      for (const auto& [caminho, _] : cenario_.aparelhos) {
        // Every device gets the wireless interface too, even the cable, so only DeviceType tells
        // them apart.
        registra(caminho, 2);
        registra(caminho, 3);
      }
      for (const auto& [caminho, _] : cenario_.pontos)
        registra(caminho, 4);
      // The name is requested only after all the objects are registered, so a client that finds
      // the service also finds its objects.
      GVariant* r = g_dbus_connection_call_sync(
          c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.NetworkManager", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok = r != nullptr;
      if (r) g_variant_unref(r);
    }
    if (erro) g_error_free(erro);
    // The promise lives in the constructor's frame, which may be gone after this line, so nothing
    // below may touch it.
    pronto.set_value(ok);

    // A mute service keeps its connection and name, but calls to its objects queue in a context
    // that is never iterated, so the caller gets neither a reply nor an error.
    if (mudo_) {
      std::unique_lock t(mu_);
      cv_.wait(t, [&] { return fim_.load(); });
    } else {
      // TRUE blocks until there is a call to serve or the destructor's wakeup arrives; the flag is
      // then tested again.
      while (!fim_)
        g_main_context_iteration(contexto, TRUE);
    }
    for (guint id : registros)
      g_dbus_connection_unregister_object(c, id);
    if (c) {
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
    if (no) g_dbus_node_info_unref(no);
    g_main_context_pop_thread_default(contexto);
  }

  // A plain C callback: the NmFalso comes back through the user data given at registration.
  static void metodo(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nome,
                     GVariant*, GDBusMethodInvocation* chamada, gpointer dados) {
    auto* eu = static_cast<NmFalso*>(dados);
    if (std::string(nome) != "GetDevices") {
      g_dbus_method_invocation_return_dbus_error(chamada,
                                                 "org.freedesktop.DBus.Error.UnknownMethod", "?");
      return;
    }
    std::vector<std::string> todos;
    for (const auto& [caminho, _] : eu->cenario_.aparelhos)
      todos.push_back(caminho);
    g_dbus_method_invocation_return_value(chamada, g_variant_new("(@ao)", listaDeObjetos(todos)));
  }

  // Serves every registered interface, choosing by property name and then by object path. A pair
  // that matches nothing falls through to the end, where GDBus requires the error to be set along
  // with the null return.
  static GVariant* propriedade(GDBusConnection*, const gchar*, const gchar* caminho, const gchar*,
                               const gchar* nome, GError** erro, gpointer dados) {
    const Cenario& c = static_cast<NmFalso*>(dados)->cenario_;
    std::string p = nome;
    if (p == "PrimaryConnection") return g_variant_new_object_path(c.primaria.c_str());
    if (p == "Devices") return listaDeObjetos(c.aparelhosDaPrimaria);
    if (auto a = c.aparelhos.find(caminho); a != c.aparelhos.end()) {
      if (p == "DeviceType") return g_variant_new_uint32(a->second.first);
      if (p == "ActiveAccessPoint") return g_variant_new_object_path(a->second.second.c_str());
    }
    if (auto ponto = c.pontos.find(caminho); ponto != c.pontos.end()) {
      // The SSID goes out as raw bytes with an explicit length, not as a D-Bus string, which would
      // have to be valid UTF-8.
      const std::string& ssid = ponto->second.first;
      if (p == "Ssid")
        return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, ssid.data(), ssid.size(), 1);
      if (p == "Strength") return g_variant_new_byte(ponto->second.second);
    }
    g_set_error(erro, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "%s", nome);
    return nullptr;
  }

  Cenario cenario_;
  bool mudo_;
  bool ok_ = false;
  std::mutex mu_;
  std::condition_variable cv_;
  // Atomic because the main loop in roda() reads it without taking the mutex.
  std::atomic<bool> fim_{false};
  // Created with the object rather than in the thread, so the destructor can wake and release it
  // even when the connection failed.
  GMainContext* contexto_ = g_main_context_new();
  std::thread tarefa_;
};

constexpr const char* kAtiva = "/org/freedesktop/NetworkManager/ActiveConnection/1";
constexpr const char* kCabo = "/org/freedesktop/NetworkManager/Devices/1";
constexpr const char* kWifi = "/org/freedesktop/NetworkManager/Devices/3";
constexpr const char* kPonto = "/org/freedesktop/NetworkManager/AccessPoint/7";

// The readers run off the machine's network, as every probe test does.
std::optional<Par> leNm(const std::string& barramento, std::chrono::milliseconds limite) {
  // The lambda fills this by reference. It stays empty when the service gave no reading, which
  // differs from a pair of empty texts: a service that answered and has no Wi-Fi.
  std::optional<Par> r;
  EXPECT_EQ(lab::EmRedeIsolada([&] {
              r = wifiPeloNetworkManager(barramento, std::chrono::steady_clock::now() + limite);
            }),
            std::nullopt);
  return r;
}

TEST(WifiNetworkManager, LeOPontoDeAcesso) {
  Barramento bus;
  ASSERT_TRUE(bus.pronto());
  struct Caso {
    const char* nome;
    Cenario cenario;
    Par esperado;
  };
  // The second row needs more than the primary connection's devices, as only the cable is listed
  // there. In the third, spaces and tabs at the ends go and the semicolon becomes a comma.
  const std::vector<Caso> casos = {
      {"Wi-Fi é a conexão primária",
       {kAtiva, {kWifi}, {{kWifi, {2, kPonto}}}, {{kPonto, {"Casa 2", 87}}}},
       {"Casa 2", "87"}},
      {"cabo primário, Wi-Fi também conectado",
       {kAtiva,
        {kCabo},
        {{kCabo, {1, "/"}}, {kWifi, {2, kPonto}}},
        {{kPonto, {"Caf\xc3\xa9", 40}}}},
       {"Caf\xc3\xa9", "40"}},
      {"nome limpo para os registros",
       {kAtiva, {kWifi}, {{kWifi, {2, kPonto}}}, {{kPonto, {" Casa;Praia\t", 5}}}},
       {"Casa,Praia", "5"}},
      {"Wi-Fi desconectado", {"/", {}, {{kWifi, {2, "/"}}}, {}}, {"", ""}},
      {"só cabo", {kAtiva, {kCabo}, {{kCabo, {1, "/"}}}, {}}, {"", ""}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Built anew on each turn and destroyed at its end, which closes its connection and frees the
    // name for the next case.
    NmFalso nm(bus.endereco(), c.cenario);
    ASSERT_TRUE(nm.ok());
    auto r = leNm(bus.endereco(), 3s);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.esperado);
  }
}

TEST(WifiNetworkManager, SemServicoOuMudoNaoResponde) {
  Barramento bus;
  ASSERT_TRUE(bus.pronto());
  EXPECT_EQ(leNm(bus.endereco(), 3s), std::nullopt) << "ninguém tem o nome";
  EXPECT_EQ(leNm("unix:path=/nao/existe", 3s), std::nullopt);

  // A service that never answers: the reading gives up at its limit instead of hanging the
  // monitor, and the whole chain still returns empty texts.
  NmFalso mudo(bus.endereco(), {kAtiva, {kWifi}, {{kWifi, {2, kPonto}}}, {{kPonto, {"X", 1}}}},
               true);
  // Even a mute service reports ok, since registering and requesting the name use synchronous
  // calls that do not need its context to run.
  ASSERT_TRUE(mudo.ok());
  EXPECT_EQ(leNm(bus.endereco(), 300ms), std::nullopt);
  // Starts with non-empty texts so that the empty ones expected below can only come from leWifi.
  Par r{"?", "?"};
  ASSERT_EQ(lab::EmRedeIsolada(
                [&] { r = leWifi(bus.endereco(), std::chrono::steady_clock::now() + 500ms); }),
            std::nullopt);
  EXPECT_EQ(r, (Par{"", ""}));
}

}  // namespace
}  // namespace tarvex
