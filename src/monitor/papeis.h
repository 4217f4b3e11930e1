#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex {

// Roles of a Wi-Fi network.
inline constexpr char kPapelPrincipal[] = "principal";
inline constexpr char kPapelRepetidor[] = "repetidor";

// The devices record of the current network: its role and, on a repeater's network, the
// addresses of the main modem and of the repeater.
struct aparelhos {
  std::string Papel;  // "principal", "repetidor" or empty
  std::string IPModem;
  std::string IPRep;
};

// Marks that give a repeater's network away, searched in the lower-cased name, in this order.
inline constexpr std::string_view kMarcasRepetidor[] = {
    "_ext", "-ext", " ext", "repetidor", "extender", "_rpt", "-rpt", "_rep", "-rep", " rep"};

// The role guessed from the names alone: a name that extends a known one is a repeater's, a name
// that another extends is the main one's, else the repeater marks decide. conhecidas is the
// sorted list of known networks; the first one in either relation wins.
std::string papelPeloNome(std::string_view nome, std::span<const std::string> conhecidas);

// The functions below work on the saved network settings of the configuration, a map from the
// network name (as read) to a record with the text fields Gateway, Papel and IPRep, so that the
// application can call them on its own configuration under its own lock. Inside App's methods
// of the same names, call them qualified (tarvex::papelRede).

// The known networks: every configured one and every named network of the outages, without
// duplicates, in ascending byte order.
template <class Redes, class Quedas>
std::vector<std::string> nomesRedes(const Redes& redes, const Quedas& quedas) {
  std::vector<std::string> nomes;
  nomes.reserve(redes.size());
  for (const auto& [nome, cfg] : redes)
    nomes.push_back(nome);
  for (const auto& q : quedas) {
    if (!q.Rede.empty()) nomes.push_back(q.Rede);
  }
  std::sort(nomes.begin(), nomes.end());
  nomes.erase(std::unique(nomes.begin(), nomes.end()), nomes.end());
  return nomes;
}

// The role of a network and whether it was guessed: the user's choice wins over the guess.
template <class Redes>
std::pair<std::string, bool> papelRede(const Redes& redes, const std::string& nome,
                                       std::span<const std::string> conhecidas) {
  auto it = redes.find(nome);
  if (it != redes.end() && !it->second.Papel.empty()) return {it->second.Papel, false};
  return {papelPeloNome(nome, conhecidas), true};
}

// The devices record of network nome with the current gateway gw. The modem's address is the
// gateway last seen on the first main network, unless it is the current gateway (then the two
// devices cannot be told apart).
template <class Redes, class Quedas>
aparelhos aparelhosDa(const Redes& redes, const Quedas& quedas, const std::string& nome,
                      const std::string& gw) {
  aparelhos ap;
  if (nome.empty()) return ap;
  std::vector<std::string> conhecidas = nomesRedes(redes, quedas);
  ap.Papel = papelRede(redes, nome, conhecidas).first;
  if (ap.Papel != kPapelRepetidor) return ap;
  if (auto it = redes.find(nome); it != redes.end()) ap.IPRep = it->second.IPRep;
  for (const std::string& m : conhecidas) {
    if (m == nome || papelRede(redes, m, conhecidas).first != kPapelPrincipal) continue;
    auto it = redes.find(m);
    if (it != redes.end() && !it->second.Gateway.empty() && it->second.Gateway != gw) {
      ap.IPModem = it->second.Gateway;
    }
    break;
  }
  return ap;
}

}  // namespace tarvex
