// The Wi-Fi name and signal: NetworkManager over D-Bus, else nmcli, else iw. Every reader runs
// under one deadline: a hung service or tool must not stall the monitor's loop.
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

#include "monitor/processo_linux.h"
#include "monitor/sondas_linux.h"
#include "records/textos.h"

namespace tarvex {

namespace {

using Relogio = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kNm = "org.freedesktop.NetworkManager";
constexpr uint32_t kAparelhoWifi = 2;  // NM_DEVICE_TYPE_WIFI

// What is left of the deadline, at least 1 ms. A deadline already passed would give a negative
// number, and GDBus takes -1 as its own long default timeout.
int msAte(Prazo prazo) {
  auto ms = std::chrono::duration_cast<milliseconds>(prazo - Relogio::now()).count();
  return ms < 1 ? 1 : static_cast<int>(ms);
}

// Owns one GLib object and releases it at the end of the scope; null is allowed. p is open so that
// a call can fill it through &p. Do not copy one: both copies would release the same object.
template <class T, void (*Solta)(T*)>
struct Dono {
  T* p = nullptr;
  ~Dono() {
    if (p) Solta(p);
  }
};
void soltaVariante(GVariant* v) {
  g_variant_unref(v);
}
void soltaErro(GError* e) {
  g_error_free(e);
}

// Cancels the cancellable when the deadline passes before the work ends.
class Guarda {
 public:
  Guarda(GCancellable* c, Prazo prazo)
      : tarefa_([this, c, prazo](std::stop_token fim) {
          std::unique_lock trava(mu_);
          // The predicate is false throughout, so a spurious wakeup goes back to waiting and the
          // wait ends on the deadline or on a stop request. The test after it tells the two apart:
          // a stop means the work ended in time.
          cv_.wait_until(trava, fim, prazo, [] { return false; });
          if (!fim.stop_requested()) g_cancellable_cancel(c);
        }) {}

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread tarefa_;  // last: stopped and joined first
};

// Reads NetworkManager's objects over a connection it borrows. The calls share one deadline, each
// getting as its timeout what the earlier ones left.
class Leitor {
 public:
  Leitor(GDBusConnection* conexao, GCancellable* cancela, Prazo prazo)
      : conexao_(conexao), cancela_(cancela), prazo_(prazo) {}

  // A property of an object of NetworkManager; null when it cannot be read.
  GVariant* propriedade(const char* caminho, const char* interface, const char* nome) {
    Dono<GError, soltaErro> erro;
    // NO_AUTO_START keeps the bus from launching NetworkManager just to answer this.
    GVariant* r = g_dbus_connection_call_sync(
        conexao_, kNm, caminho, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, nome), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, msAte(prazo_), cancela_, &erro.p);
    if (!r) return nullptr;
    GVariant* valor = nullptr;
    // The reply wraps the value in a variant. This takes a reference of its own to the inner
    // value, so the reply can go first; the caller must release what is returned.
    g_variant_get(r, "(v)", &valor);
    g_variant_unref(r);
    return valor;
  }

  std::optional<std::string> objeto(const char* caminho, const char* interface, const char* nome) {
    Dono<GVariant, soltaVariante> v{propriedade(caminho, interface, nome)};
    if (!v.p || !g_variant_is_of_type(v.p, G_VARIANT_TYPE_OBJECT_PATH)) return std::nullopt;
    return std::string(g_variant_get_string(v.p, nullptr));
  }

  std::vector<std::string> objetos(GVariant* lista) {
    std::vector<std::string> saida;
    if (!lista || !g_variant_is_of_type(lista, G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) return saida;
    gsize n = g_variant_n_children(lista);
    for (gsize i = 0; i < n; ++i) {
      // The child is a new reference too, released on each turn after its string has been copied.
      Dono<GVariant, soltaVariante> filho{g_variant_get_child_value(lista, i)};
      saida.emplace_back(g_variant_get_string(filho.p, nullptr));
    }
    return saida;
  }

  // The device's access point as {name, signal}, when it is a connected Wi-Fi device.
  std::optional<NomeESinal> pontoDoAparelho(const std::string& aparelho) {
    // The type is asked first, since other kinds of device have no wireless interface to read an
    // access point from.
    Dono<GVariant, soltaVariante> tipo{
        propriedade(aparelho.c_str(), "org.freedesktop.NetworkManager.Device", "DeviceType")};
    if (!tipo.p || !g_variant_is_of_type(tipo.p, G_VARIANT_TYPE_UINT32) ||
        g_variant_get_uint32(tipo.p) != kAparelhoWifi)
      return std::nullopt;
    auto ponto = objeto(aparelho.c_str(), "org.freedesktop.NetworkManager.Device.Wireless",
                        "ActiveAccessPoint");
    // NetworkManager writes "/" for "no object": a Wi-Fi device that is not connected.
    if (!ponto || *ponto == "/") return std::nullopt;
    Dono<GVariant, soltaVariante> ssid{
        propriedade(ponto->c_str(), "org.freedesktop.NetworkManager.AccessPoint", "Ssid")};
    Dono<GVariant, soltaVariante> forca{
        propriedade(ponto->c_str(), "org.freedesktop.NetworkManager.AccessPoint", "Strength")};
    NomeESinal r;
    if (ssid.p && g_variant_is_of_type(ssid.p, G_VARIANT_TYPE_BYTESTRING)) {
      gsize n = 0;
      // An SSID is raw bytes with no terminating zero, so its length comes from n. The pointer
      // belongs to ssid and holds while that lives.
      const void* bytes = g_variant_get_fixed_array(ssid.p, &n, 1);
      r.first = Limpo(std::string(static_cast<const char*>(bytes), n));
    }
    // The byte is promoted to int here, so a strength of 70 becomes "70" and not the letter "F".
    if (forca.p && g_variant_is_of_type(forca.p, G_VARIANT_TYPE_BYTE))
      r.second = std::to_string(g_variant_get_byte(forca.p));
    return r;
  }

  // Nothing means that NetworkManager could not tell, and leWifi goes on to the next reader. An
  // empty pair means that it answered and no Wi-Fi is connected, which ends the search there.
  std::optional<NomeESinal> le() {
    auto primaria = objeto("/org/freedesktop/NetworkManager", kNm, "PrimaryConnection");
    if (!primaria) return std::nullopt;  // no NetworkManager (or it did not answer in time)
    std::vector<std::string> aparelhos;
    if (*primaria != "/") {
      Dono<GVariant, soltaVariante> lista{propriedade(
          primaria->c_str(), "org.freedesktop.NetworkManager.Connection.Active", "Devices")};
      aparelhos = objetos(lista.p);
    }
    // The primary connection's devices come first, so with two Wi-Fi adapters connected the name
    // is that of the network in main use.
    for (const std::string& a : aparelhos) {
      if (auto r = pontoDoAparelho(a)) return r;
    }
    // The primary connection is not over Wi-Fi (a cable, a VPN): any connected Wi-Fi device.
    Dono<GError, soltaErro> erro;
    Dono<GVariant, soltaVariante> todos{g_dbus_connection_call_sync(
        conexao_, kNm, "/org/freedesktop/NetworkManager", kNm, "GetDevices", nullptr,
        G_VARIANT_TYPE("(ao)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, msAte(prazo_), cancela_, &erro.p)};
    if (todos.p) {
      Dono<GVariant, soltaVariante> lista{g_variant_get_child_value(todos.p, 0)};
      for (const std::string& a : objetos(lista.p)) {
        // Devices of the primary connection were tried above; asking again would spend the
        // deadline for the same answer.
        if (a == "/" || std::find(aparelhos.begin(), aparelhos.end(), a) != aparelhos.end())
          continue;
        if (auto r = pontoDoAparelho(a)) return r;
      }
    }
    // Past the deadline the calls above may have failed for lack of time, so their silence does
    // not prove that there is no Wi-Fi.
    if (Relogio::now() >= prazo_ || g_cancellable_is_cancelled(cancela_)) return std::nullopt;
    return NomeESinal{};
  }

 private:
  GDBusConnection* conexao_;
  GCancellable* cancela_;
  Prazo prazo_;
};

std::string leArquivoPequeno(const char* caminho) {
  std::string conteudo;
  // The "e" closes the file in programs started meanwhile, so the tools do not inherit it.
  std::FILE* f = std::fopen(caminho, "rbe");
  if (!f) return conteudo;
  char bloco[4096];
  size_t n;
  // Reads to the end instead of asking for a size, since files under /proc report none. The bound
  // stops the reading at about 64 KiB.
  while (conteudo.size() < 65536 && (n = std::fread(bloco, 1, sizeof bloco, f)) > 0)
    conteudo.append(bloco, n);
  std::fclose(f);
  return conteudo;
}

// Whether a directory of PATH has the program: starting one that is not there still costs a
// process and an attempt in every directory.
bool noCaminho(std::string_view programa) {
  const char* caminho = std::getenv("PATH");
  // An unset or empty PATH falls back to the usual two directories. An empty entry is the current
  // directory: "/usr/bin::/bin" is searched as "/usr/bin", "." and "/bin".
  std::string_view resto = caminho && *caminho ? caminho : "/usr/bin:/bin";
  while (true) {
    const size_t fim = resto.find(':');
    std::string pasta(resto.substr(0, fim));
    if (pasta.empty()) pasta = ".";
    if (::access((pasta + "/" + std::string(programa)).c_str(), X_OK) == 0) return true;
    if (fim == std::string_view::npos) return false;
    resto.remove_prefix(fim + 1);
  }
}

// Tools' words stay untranslated.
const OpcoesProcesso& opcoesFerramenta() {
  // Built at the first call and kept until the program ends, so the reference returned stays good.
  static const OpcoesProcesso o = [] {
    OpcoesProcesso x;
    x.ambiente = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
    x.limiteSaida = 256 * 1024;
    return x;
  }();
  return o;
}

}  // namespace

// Uses a connection of its own, not the process's shared one, so closing it here disturbs no other
// user of the bus. An empty address or a spent deadline gives nothing, and the next reader has its
// turn.
std::optional<NomeESinal> wifiPeloNetworkManager(const std::string& barramento, Prazo prazo) {
  if (barramento.empty() || Relogio::now() >= prazo) return std::nullopt;
  GCancellable* cancela = g_cancellable_new();
  std::optional<NomeESinal> resultado;
  {
    // Lives in this inner block so that its task is stopped and joined before cancela is released
    // below; otherwise it could cancel a freed object.
    Guarda guarda(cancela, prazo);
    Dono<GError, soltaErro> erro;
    GDBusConnection* conexao = g_dbus_connection_new_for_address_sync(
        barramento.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancela, &erro.p);
    if (conexao) {
      // With exit-on-close on, GDBus would end the whole process when the bus goes away.
      g_dbus_connection_set_exit_on_close(conexao, FALSE);
      resultado = Leitor(conexao, cancela, prazo).le();
      g_dbus_connection_close_sync(conexao, nullptr, nullptr);
      g_object_unref(conexao);
    }
  }
  g_object_unref(cancela);
  return resultado;
}

std::optional<NomeESinal> wifiPeloNmcli(Prazo prazo) {
  if (!noCaminho("nmcli")) return std::nullopt;
  // "--rescan no" takes the list already known: a fresh scan could use up the deadline.
  Processo p = executaComLimite(
      {"nmcli", "-t", "-f", "ACTIVE,SIGNAL,SSID", "device", "wifi", "list", "--rescan", "no"},
      milliseconds(msAte(prazo)), opcoesFerramenta());
  if (!p.iniciou || p.estourou || p.status != 0) return std::nullopt;
  return leNmcliWifi(p.saida);
}

// The last resort, so it returns a plain pair, empty when nothing was found. iw is asked about the
// interfaces in /proc/net/wireless in turn, and the first with a name or a signal wins; failing
// that, the kernel's own signal level is given without a name.
NomeESinal wifiPeloIw(Prazo prazo) {
  std::vector<InterfaceSemFio> interfaces = leProcWireless(leArquivoPequeno("/proc/net/wireless"));
  // PATH is searched only when there is an interface to ask about.
  const bool temIw = !interfaces.empty() && noCaminho("iw");
  for (const InterfaceSemFio& f : interfaces) {
    if (!temIw || Relogio::now() >= prazo) break;
    Processo p = executaComLimite({"iw", "dev", f.nome, "link"}, milliseconds(msAte(prazo)),
                                  opcoesFerramenta());
    if (!p.iniciou) break;  // no iw: the kernel's signal level is all there is
    // One interface's failure says nothing of the next, unlike a program that cannot be started.
    if (p.estourou || p.status != 0) continue;
    NomeESinal r = leIwLink(p.saida);
    if (!r.first.empty() || !r.second.empty()) return r;
  }
  for (const InterfaceSemFio& f : interfaces) {
    if (!f.sinal.empty()) return {"", f.sinal};
  }
  return {};
}

// An empty pair from an earlier reader counts as an answer and is returned; only a reader that
// could not tell passes the turn on. The clock is checked between readers because msAte would
// still grant a late one 1 ms.
NomeESinal leWifi(const std::string& barramento, Prazo prazo) {
  if (auto r = wifiPeloNetworkManager(barramento, prazo)) return *r;
  if (Relogio::now() < prazo) {
    if (auto r = wifiPeloNmcli(prazo)) return *r;
  }
  if (Relogio::now() < prazo) return wifiPeloIw(prazo);
  return {};
}

// The deadline is set once, before the bus address is looked up, and covers the three readers
// together. If the lookup fails, barramento stays empty, wifiPeloNetworkManager declines at once
// and nmcli is next.
std::pair<std::string, std::string> nomeRede() {
  const Prazo prazo = Relogio::now() + kLimiteWifi;
  std::string barramento;
  Dono<GError, soltaErro> erro;
  if (gchar* a = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &erro.p)) {
    barramento = a;
    g_free(a);
  }
  return leWifi(barramento, prazo);
}

}  // namespace tarvex

namespace tarvex {

LeituraWifi leWifi() {
  auto [nome, sinal] = nomeRede();
  // Linux withholds the name from no program: an empty one is no Wi-Fi.
  const EstadoWifi estado = nome.empty() ? EstadoWifi::SemWifi : EstadoWifi::Conectado;
  // estado was chosen from nome above, before nome is moved out here.
  return {std::move(nome), std::move(sinal), estado};
}

}  // namespace tarvex
