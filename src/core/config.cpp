/*
 * Turns the settings into JSON text and back, and builds the set used at start-up. Reading walks
 * the parsed object key by key and overwrites a field just when its value has a fitting type, so a
 * partly wrong file still leaves a usable Config. Writing assembles the text by hand to fix its
 * order and indentation. At start-up the file or the older settings are laid over the defaults,
 * and then gaps in the id and name are filled; saving is left to the caller.
 */
#include "core/config.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/hex.h"
#include "base/json_resposta.h"
#include "base/minusculas.h"
#include "core/sistema.h"
#include "records/dados.h"
#include "room/cripto.h"

namespace tarvex {
namespace {

using json = nlohmann::ordered_json;

// A string or null sets nothing wrong: null leaves the field, another type too.
void leTexto(const json& v, std::string& campo) {
  if (v.is_string()) campo = v.get<std::string>();
}

void leBool(const json& v, bool& campo) {
  if (v.is_boolean()) campo = v.get<bool>();
}

void leRede(const json& v, RedeCfg& r) {
  if (!v.is_object()) return;
  for (const auto& [k, valor] : v.items()) {
    if (IguaisSemCaixaAscii(k, "gateway"))
      leTexto(valor, r.Gateway);
    else if (IguaisSemCaixaAscii(k, "papel"))
      leTexto(valor, r.Papel);
    else if (IguaisSemCaixaAscii(k, "ipRepetidor"))
      leTexto(valor, r.IPRep);
  }
}

// The encoder's own form of one string, so the file escapes exactly as the replies do.
std::string texto(const std::string& s) {
  std::string r = RespostaJSON(nlohmann::json(s));
  // Drops the encoder's last character, so the text ends at the closing quote and a colon or comma
  // can follow it.
  r.pop_back();
  return r;
}

}  // namespace

std::filesystem::path arqConfig() {
  return pasta() / "config.json";
}

void LeConfig(std::string_view bytes, Config& cfg) {
  // The last argument turns exceptions off: bad text gives a discarded value, tested next, instead
  // of throwing.
  json raiz = json::parse(bytes, nullptr, false);
  if (raiz.is_discarded() || !raiz.is_object()) return;
  for (const auto& [k, v] : raiz.items()) {
    if (IguaisSemCaixaAscii(k, "id")) {
      leTexto(v, cfg.Id);
    } else if (IguaisSemCaixaAscii(k, "nome")) {
      leTexto(v, cfg.Nome);
    } else if (IguaisSemCaixaAscii(k, "sala")) {
      leTexto(v, cfg.Sala);
    } else if (IguaisSemCaixaAscii(k, "som")) {
      leBool(v, cfg.Som);
    } else if (IguaisSemCaixaAscii(k, "janela")) {
      // Three states: null goes back to unset here, while for the plain booleans it changes
      // nothing.
      if (v.is_boolean())
        cfg.Janela = v.get<bool>();
      else if (v.is_null())
        cfg.Janela.reset();
    } else if (IguaisSemCaixaAscii(k, "maquina")) {
      leTexto(v, cfg.Maquina);
    } else if (IguaisSemCaixaAscii(k, "navegador")) {
      leBool(v, cfg.Navegador);
    } else if (IguaisSemCaixaAscii(k, "mudos")) {
      if (v.is_null()) {
        cfg.Mudos.clear();
      } else if (v.is_object()) {
        // Entries merge into those cfg already has: {a: true} read over with {"b": false} holds
        // both.
        std::map<std::string, bool> m = cfg.Mudos;
        for (const auto& [id, mudo] : v.items()) {
          if (mudo.is_boolean()) m[id] = mudo.get<bool>();
        }
        cfg.Mudos = std::move(m);
      }
    } else if (IguaisSemCaixaAscii(k, "servidor")) {
      leTexto(v, cfg.Servidor);
    } else if (IguaisSemCaixaAscii(k, "redes")) {
      if (v.is_null()) {
        cfg.Redes.clear();
      } else if (v.is_object()) {
        std::map<std::string, RedeCfg> m = cfg.Redes;
        for (const auto& [nome, rede] : v.items()) {
          // m[nome] creates a missing network with empty fields, so "casa": {} still adds an
          // entry, while a value of another type adds none.
          if (rede.is_object()) leRede(rede, m[nome]);
        }
        cfg.Redes = std::move(m);
      }
    }
  }
}

std::string EscreveConfig(const Config& cfg) {
  std::string s = "{\n";
  s += "  \"id\": " + texto(cfg.Id) + ",\n";
  s += "  \"nome\": " + texto(cfg.Nome) + ",\n";
  s += "  \"sala\": " + texto(cfg.Sala) + ",\n";
  s += std::string("  \"som\": ") + (cfg.Som ? "true" : "false");
  // Left out while unset, so a reload can tell "never chosen" from an explicit true.
  if (cfg.Janela) s += std::string(",\n  \"janela\": ") + (*cfg.Janela ? "true" : "false");
  if (cfg.Navegador) s += ",\n  \"navegador\": true";
  if (!cfg.Mudos.empty()) {
    s += ",\n  \"mudos\": {";
    // The first entry gets a bare line break and later ones a comma before it, so no comma trails
    // the last.
    const char* sep = "\n";
    for (const auto& [id, mudo] : cfg.Mudos) {
      s += sep;
      s += "    " + texto(id) + ": " + (mudo ? "true" : "false");
      sep = ",\n";
    }
    s += "\n  }";
  }
  if (!cfg.Redes.empty()) {
    s += ",\n  \"redes\": {";
    const char* sep = "\n";
    for (const auto& [nome, r] : cfg.Redes) {
      s += sep;
      s += "    " + texto(nome) + ": {";
      const char* sepCampo = "\n";
      auto campo = [&](const char* chave, const std::string& valor) {
        if (valor.empty()) return;
        s += sepCampo;
        s += std::string("      \"") + chave + "\": " + texto(valor);
        sepCampo = ",\n";
      };
      campo("gateway", r.Gateway);
      campo("papel", r.Papel);
      campo("ipRepetidor", r.IPRep);
      // A network with no fields closes on its own line as {}, and its name is kept.
      s += (r.Gateway.empty() && r.Papel.empty() && r.IPRep.empty()) ? "}" : "\n    }";
      sep = ",\n";
    }
    s += "\n  }";
  }
  if (!cfg.Maquina.empty()) s += ",\n  \"maquina\": " + texto(cfg.Maquina);
  if (!cfg.Servidor.empty()) s += ",\n  \"servidor\": " + texto(cfg.Servidor);
  s += "\n}";
  return s;
}

std::string novoId() {
  return Hex(cripto::Aleatorio(16));
}

Config carregaConfig() {
  Config cfg;
  std::ifstream f(arqConfig(), std::ios::binary);
  std::ostringstream conteudo;
  // An empty file or broken JSON still counts as read: LeConfig changes nothing and the older
  // settings are not consulted.
  if (f && (conteudo << f.rdbuf(), !f.bad())) {
    LeConfig(conteudo.str(), cfg);
  } else {
    migraConfigAntiga(cfg);
  }
  // Covers migrated ids too: 15 bytes are replaced, 16 are kept.
  if (cfg.Id.size() < 16) cfg.Id = novoId();
  if (cfg.Nome.empty()) cfg.Nome = nomePadrao();
  return cfg;
}

}  // namespace tarvex
