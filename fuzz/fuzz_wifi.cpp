// The readers of the Wi-Fi tools' output: whatever a tool prints, they never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "monitor/sondas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
  std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  tarvex::leNmcliWifi(texto);
  tarvex::camposTerse(texto);
  tarvex::leIwLink(texto);
  tarvex::leProcWireless(texto);
  tarvex::textoSsid(texto);
  tarvex::sinalNum(texto);
  tarvex::ipParaUint32(texto);
  return 0;
}
