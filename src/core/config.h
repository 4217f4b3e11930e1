#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex {

// One network's saved settings; empty fields are left out of the file.
struct RedeCfg {
  std::string Gateway;  // the router address last seen on this network
  std::string Papel;    // "principal", "repetidor" or empty (guessed)
  std::string IPRep;    // the repeater's address typed by the user
};

// What the program remembers between runs, as "config.json" holds it. The maps are values:
// a copy taken under the App's lock stays valid after it is released.
struct Config {
  std::string Id;
  std::string Nome;
  std::string Sala;
  bool Som = true;
  std::optional<bool> Janela;
  bool Navegador = false;
  std::map<std::string, bool> Mudos;
  std::map<std::string, RedeCfg> Redes;
  // The mark of the computer that keeps Id as its own (see maquina.h); written after the fields
  // older copies know, which read past it and drop it.
  std::string Maquina;
  // The room relay's origin the user chose; empty: the build's default. Older copies ignore it.
  std::string Servidor;

  // Whether a room member's fall opens the alert window; unset counts as yes.
  bool mostraJanela() const { return Janela.value_or(true); }
};

std::filesystem::path arqConfig();

// Decodes a settings file over cfg: keys matched without regard to case, unknown keys ignored,
// a wrong-typed value leaving only its own field as it was; text that is not JSON changes
// nothing.
void LeConfig(std::string_view texto, Config& cfg);
// The file's bytes: indented by two spaces, keys in field order, map keys in byte order.
std::string EscreveConfig(const Config& cfg);

// 32 lower-case hexadecimal digits from the system's random source.
std::string novoId();

// The settings of this computer: the file over the defaults (the older release's settings when
// there is no readable file), then a fresh id when the one read is short and the default name
// when none was read. Never writes the file.
Config carregaConfig();

// Fills cfg from an older release's settings, where the platform has them (the registry on
// Windows; none on Linux). Beside the platform's other files (sistema_*.cpp).
void migraConfigAntiga(Config& cfg);

}  // namespace tarvex
