#pragma once

namespace tarvex {

// The causes, exactly as stored, shown and sent. Named here, below the monitor that finds them,
// because the records count and colour them too.
inline constexpr char kOperadora[] = "Operadora";
inline constexpr char kWifiRoteador[] = "Wi-Fi/roteador";
inline constexpr char kModemPrincipal[] = "Modem principal";
inline constexpr char kRepetidor[] = "Repetidor";
inline constexpr char kModemOuRepetidor[] = "Modem ou repetidor";
inline constexpr char kWifiDesconectado[] = "Wi-Fi desconectado";
inline constexpr char kDNS[] = "DNS";
inline constexpr char kVPN[] = "VPN";
inline constexpr char kTrocaDeRede[] = "Troca de rede Wi-Fi";
inline constexpr char kSinalFraco[] = "Sinal Wi-Fi fraco";

}  // namespace tarvex
