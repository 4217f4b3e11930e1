// The Wi-Fi name and signal from netsh, the console switched to UTF-8 first so that names
// outside ASCII come out intact.
#include "monitor/sondas_windows.h"

namespace tarvex {

std::pair<std::string, std::string> nomeRede() {
  ProcessoEscondido p =
      executaEscondido(L"cmd /c \"chcp 65001 >nul & netsh wlan show interfaces\"", kLimiteWifi);
  if (!p.iniciou || p.estourou || p.status != 0) return {};
  return leNetshWlan(p.saida);
}

}  // namespace tarvex
