// The Windows probes on request, for the lab's tests on Linux: one request a line on standard
// input, one answer a line on standard output.
//   gateway        -> "<gateway or -> <vpn 0|1>"
//   ping ADDR MS   -> the ping value
//   fora MS        -> pingForaDaVpn's value
//   dns            -> "1" when names resolve, else "0"
//   rede           -> "<name>|<signal>"
//   trilha ADDR    -> the hops toward ADDR, space-separated: "-" for silence, "*" after the
//                     destination's address
// Refuses to start without TARVEX_ALVOS, so it can only ever aim at the lab's addresses.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "monitor/sondas.h"
#include "monitor/trilha.h"

int main() {
  using std::chrono::milliseconds;
  if (!std::getenv("TARVEX_ALVOS")) {
    std::cerr << "TARVEX_ALVOS não definido\n";
    return 2;
  }
  std::string linha;
  while (std::getline(std::cin, linha)) {
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    std::istringstream pedido(linha);
    std::string acao;
    pedido >> acao;
    std::string resposta;
    if (acao == "gateway") {
      std::string g = tarvex::gatewayPadrao();
      resposta = (g.empty() ? "-" : g) + (tarvex::vpnAtiva() ? " 1" : " 0");
    } else if (acao == "ping") {
      std::string endereco;
      long ms = 0;
      pedido >> endereco >> ms;
      resposta = std::to_string(tarvex::pingUm(endereco == "-" ? "" : endereco, milliseconds(ms)));
    } else if (acao == "fora") {
      long ms = 0;
      pedido >> ms;
      resposta = std::to_string(tarvex::pingForaDaVpn(milliseconds(ms)));
    } else if (acao == "dns") {
      resposta = tarvex::dnsResponde() ? "1" : "0";
    } else if (acao == "rede") {
      auto [nome, sinal] = tarvex::nomeRede();
      resposta = nome + "|" + sinal;
    } else if (acao == "trilha") {
      std::string endereco;
      pedido >> endereco;
      for (const tarvex::Salto& s : tarvex::tracaCaminho(endereco)) {
        if (!resposta.empty()) resposta += ' ';
        resposta += (s.endereco.empty() ? "-" : s.endereco) + (s.destino ? "*" : "");
      }
    } else {
      resposta = "?";
    }
    std::cout << resposta << std::endl;
  }
  return 0;
}
