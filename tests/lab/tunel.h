#pragma once

// A VPN tunnel that carries traffic, in the lab's home: a tun device whose packets a forwarder
// sends on through the home's own link (as a VPN client sends them to its server), with the
// return route to the tunnel's address through the router. Pausa makes it drop everything, as
// a VPN whose server or tunnel fails.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/resultado.h"
#include "lab/lab.h"

namespace tarvex::lab {

enum class ModoTunel {
  TodoTrafego,  // 0.0.0.0/1 and 128.0.0.0/1 through the tunnel (OpenVPN's way)
  TabelaWg,     // wg-quick's way: a default route in table 51820 and two rules
  Dividido,     // only the internet host's addresses (10.200.3.0/24) through it
};

class TunelVpn {
 public:
  // A working tunnel in lab's home; null with the reason in erro.
  static std::unique_ptr<TunelVpn> Cria(Lab& lab, ModoTunel modo, std::string& erro);
  ~TunelVpn();
  TunelVpn(const TunelVpn&) = delete;
  TunelVpn& operator=(const TunelVpn&) = delete;

  // While paused, nothing passes through the tunnel.
  void Pausa(bool pausado) { pausado_ = pausado; }
  // Packets the forwarder sent on.
  long Passaram() const { return passaram_; }

 private:
  explicit TunelVpn(Lab& lab) : lab_(lab) {}
  void encaminha(int tun, int saida);

  Lab& lab_;
  std::thread encaminhador_;
  std::atomic<bool> parar_{false}, pausado_{false};
  std::atomic<long> passaram_{0};
};

}  // namespace tarvex::lab
