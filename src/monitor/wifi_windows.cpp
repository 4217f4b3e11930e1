// The Wi-Fi name and signal from netsh, the console switched to UTF-8 first so that names
// outside ASCII come out intact.
#include "monitor/sondas_windows.h"

namespace tarvex {

std::pair<std::string, std::string> nomeRede() {
  // cmd by its full path: never one that sits beside the program.
  const std::wstring sistema = pastaDoSistema();
  if (sistema.empty()) return {};
  ProcessoEscondido p = executaEscondido(
      L"\"" + sistema + L"\\cmd.exe\" /c \"chcp 65001 >nul & netsh wlan show interfaces\"",
      kLimiteWifi);
  if (!p.iniciou || p.estourou || p.status != 0) return {};
  return leNetshWlan(p.saida);
}

}  // namespace tarvex
