// The Wi-Fi from the WLAN service and the network list. Windows 11 24H2 and later give the SSID
// (and may refuse the whole connection query) only to programs allowed precise location; the
// network list's name of the connected network needs no such consent. The WLAN library is
// opened at run time from the system's folder: it is absent where the WLAN service is not
// installed (Windows Server without it).
#include <windows.h>
// After windows.h:
#include <netlistmgr.h>
#include <objbase.h>
#include <wlanapi.h>
// COM's headers make "interface" a keyword; the routes' records use it as a name.
#undef interface

#include <mutex>

#include "base/biblioteca.h"
#include "base/utf16_windows.h"
#include "monitor/sondas_windows.h"

namespace tarvex {

namespace {

struct Wlan {
  decltype(&WlanOpenHandle) abre = nullptr;
  decltype(&WlanCloseHandle) fecha = nullptr;
  decltype(&WlanEnumInterfaces) interfaces = nullptr;
  decltype(&WlanQueryInterface) consulta = nullptr;
  decltype(&WlanFreeMemory) solta = nullptr;
  Biblioteca biblioteca{"wlanapi.dll"};
  HANDLE alca = nullptr;  // opened at the first reading that finds the service

  Wlan() {
    if (!biblioteca.Pega(abre, "WlanOpenHandle") || !biblioteca.Pega(fecha, "WlanCloseHandle") ||
        !biblioteca.Pega(interfaces, "WlanEnumInterfaces") ||
        !biblioteca.Pega(consulta, "WlanQueryInterface") ||
        !biblioteca.Pega(solta, "WlanFreeMemory")) {
      abre = nullptr;
    }
  }
  bool pronto() {
    if (alca) return true;
    if (!abre) return false;
    DWORD versao = 0;
    if (abre(2, nullptr, &versao, &alca) != ERROR_SUCCESS) alca = nullptr;
    return alca != nullptr;
  }
};

std::string textoGuid(const GUID& g) {
  wchar_t texto[40] = {};
  return StringFromGUID2(g, texto, 40) > 0 ? DeUtf16(texto) : std::string();
}

// The WLAN service's interfaces; empty without the service.
std::vector<InterfaceWlan> interfacesWlan(Wlan& w) {
  std::vector<InterfaceWlan> r;
  if (!w.pronto()) return r;
  WLAN_INTERFACE_INFO_LIST* lista = nullptr;
  if (w.interfaces(w.alca, nullptr, &lista) != ERROR_SUCCESS || !lista) {
    // The service restarted: a new handle next time.
    w.fecha(w.alca, nullptr);
    w.alca = nullptr;
    return r;
  }
  for (DWORD i = 0; i < lista->dwNumberOfItems; ++i) {
    const WLAN_INTERFACE_INFO& info = lista->InterfaceInfo[i];
    InterfaceWlan e;
    e.adaptador = textoGuid(info.InterfaceGuid);
    e.conectada = info.isState == wlan_interface_state_connected;
    if (e.conectada) {
      DWORD tamanho = 0;
      void* dados = nullptr;
      const DWORD s = w.consulta(w.alca, &info.InterfaceGuid, wlan_intf_opcode_current_connection,
                                 nullptr, &tamanho, &dados, nullptr);
      if (s == ERROR_SUCCESS && dados && tamanho >= sizeof(WLAN_CONNECTION_ATTRIBUTES)) {
        const auto& a =
            static_cast<const WLAN_CONNECTION_ATTRIBUTES*>(dados)->wlanAssociationAttributes;
        const ULONG n = std::min<ULONG>(a.dot11Ssid.uSSIDLength, DOT11_SSID_MAX_LENGTH);
        e.ssid = textoSsid({reinterpret_cast<const char*>(a.dot11Ssid.ucSSID), n});
        e.qualidade = static_cast<int>(a.wlanSignalQuality);
      } else {
        e.negada = s == ERROR_ACCESS_DENIED;
      }
      if (dados) w.solta(dados);
    }
    r.push_back(std::move(e));
  }
  w.solta(lista);
  return r;
}

// The names of the connected networks by adapter, from the network list.
std::map<std::string, std::string> redesPorAdaptador() {
  std::map<std::string, std::string> r;
  // Once per task: the program's readings all run on the reader's own task.
  thread_local const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  if (!com) return r;
  INetworkListManager* gerente = nullptr;
  if (FAILED(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                              __uuidof(INetworkListManager), reinterpret_cast<void**>(&gerente)))) {
    return r;
  }
  IEnumNetworkConnections* conexoes = nullptr;
  if (SUCCEEDED(gerente->GetNetworkConnections(&conexoes)) && conexoes) {
    INetworkConnection* c = nullptr;
    ULONG vieram = 0;
    constexpr int kMaximo = 64;  // a bound on what a broken enumerator may hand out
    for (int i = 0; i < kMaximo && conexoes->Next(1, &c, &vieram) == S_OK && c; ++i) {
      VARIANT_BOOL ligada = VARIANT_FALSE;
      GUID adaptador{};
      INetwork* rede = nullptr;
      if (SUCCEEDED(c->get_IsConnected(&ligada)) && ligada == VARIANT_TRUE &&
          SUCCEEDED(c->GetAdapterId(&adaptador)) && SUCCEEDED(c->GetNetwork(&rede)) && rede) {
        BSTR nome = nullptr;
        if (SUCCEEDED(rede->GetName(&nome)) && nome) {
          r.emplace(textoGuid(adaptador), DeUtf16(std::wstring_view(nome, SysStringLen(nome))));
          SysFreeString(nome);
        }
      }
      if (rede) rede->Release();
      c->Release();
      c = nullptr;
    }
    conexoes->Release();
  }
  gerente->Release();
  return r;
}

}  // namespace

LeituraWifi leWifi() {
  static std::mutex mu;          // the handle is the reading's; readings come one at a time
  static Wlan* wlan = new Wlan;  // lives until the process ends
  std::lock_guard trava(mu);
  std::vector<InterfaceWlan> interfaces = interfacesWlan(*wlan);
  bool precisaLista = false;
  for (const auto& i : interfaces)
    precisaLista = precisaLista || (i.conectada && i.ssid.empty());
  return decideWifi(interfaces,
                    precisaLista ? redesPorAdaptador() : decltype(redesPorAdaptador()){});
}

std::pair<std::string, std::string> nomeRede() {
  LeituraWifi l = leWifi();
  return {std::move(l.nome), std::move(l.sinal)};
}

}  // namespace tarvex
