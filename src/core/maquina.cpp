#include "core/maquina.h"

#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "base/arquivos.h"
#include "monitor/em_andamento.h"
#include "records/dados.h"
#include "records/historico.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;

// The shortest id the settings keep as it is; a record with less is no record.
constexpr size_t kIdMinimo = 16;

bool existe(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool apaga(const fs::path& p) {
  std::error_code ec;
  return fs::remove(p, ec) || !existe(p);
}

// Lines of a history file added to the end of the one already in the machine folder (the
// history's reader puts seconds back in order and keeps one of each), unless an earlier start cut
// short already added them.
bool junta(const fs::path& de, const std::string& bytes, const fs::path& para) {
  std::string_view linhas = bytes;
  if (linhas.starts_with(cabecalhoDia())) linhas.remove_prefix(cabecalhoDia().size());
  const std::optional<std::string> destino = LeTudo(para);
  if (!destino) return false;
  if (!destino->ends_with(linhas)) {
    auto f = ArquivoEscrita::Abre(para, ArquivoEscrita::Modo::Anexar, 0644);
    if (!f || !f->Escreve(linhas) || !f->Sincroniza() || !f->Fecha()) return false;
  }
  return apaga(de);
}

// One file from the data folder to the machine folder. `juntavel`: lines of the history, which
// can be added to a file of the same name; another file found on both sides stays where it was.
// True when nothing of it is left to move.
bool move(const fs::path& de, const fs::path& para, bool juntavel) {
  if (!existe(de)) return true;
  if (!existe(para)) {
    if (MoveSemSubstituir(de, para)) return true;
    // Another volume, or a program holding it: a whole copy first, then the original goes.
    const std::optional<std::string> bytes = LeTudo(de);
    if (!bytes || SubstituiArquivo(para, {*bytes}, 0644)) return false;
    return apaga(de);
  }
  const std::optional<std::string> bytes = LeTudo(de);
  if (!bytes) return false;
  const std::optional<std::string> destino = LeTudo(para);
  if (destino == bytes) return apaga(de);  // moved by a start cut short before it deleted
  return juntavel ? junta(de, *bytes, para) : true;
}

}  // namespace

fs::path arqPorta() {
  return pastaMaquina() / "porta.txt";
}

fs::path arqChave() {
  return pastaMaquina() / "chave.txt";
}

fs::path arqVersaoMaxima() {
  return pastaMaquina() / "versao-maxima.txt";
}

fs::path arqMaquina() {
  return pastaMaquina() / "maquina.json";
}

std::optional<RegistroMaquina> LeRegistroMaquina(std::string_view texto) {
  const nlohmann::json j = nlohmann::json::parse(texto, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto id = j.find("id");
  auto marca = j.find("marca");
  if (id == j.end() || marca == j.end() || !id->is_string() || !marca->is_string()) {
    return std::nullopt;
  }
  RegistroMaquina r{id->get<std::string>(), marca->get<std::string>()};
  if (r.Id.size() < kIdMinimo || r.Marca.empty()) return std::nullopt;
  return r;
}

std::string EscreveRegistroMaquina(const RegistroMaquina& r) {
  return nlohmann::ordered_json{{"id", r.Id}, {"marca", r.Marca}}.dump(2) + "\n";
}

Vinculo DecideVinculo(const std::optional<RegistroMaquina>& local, const Config& cfg,
                      const std::function<std::string()>& sorteia) {
  if (local) {
    // Both computers took the id from an older copy's settings; the one that sees the other's
    // mark first steps aside.
    if (cfg.Id == local->Id && !cfg.Maquina.empty() && cfg.Maquina != local->Marca) {
      return {{sorteia(), local->Marca}, true, false};
    }
    return {*local, false, false};
  }
  std::string marca = sorteia();
  // Unmarked: an older copy's, the older release's registry, or made just now.
  if (cfg.Maquina.empty()) return {{cfg.Id, std::move(marca)}, true, true};
  return {{sorteia(), std::move(marca)}, true, false};
}

bool MigraMaquina() {
  const fs::path& de = pasta();
  if (de == pastaMaquina()) return true;
  bool completa = move(de / arqAberta().filename(), arqAberta(), false);

  const fs::path velha = de / pastaHistPing().filename();
  std::error_code ec;
  if (!fs::is_directory(velha, ec)) return completa;
  if (CriaPastas(pastaHistPing())) return false;
  std::vector<fs::path> arquivos;
  for (fs::directory_iterator it(velha, ec), fim; !ec && it != fim; it.increment(ec)) {
    if (it->is_regular_file(ec)) arquivos.push_back(it->path());
  }
  if (ec) return false;
  for (const fs::path& arq : arquivos) {
    completa = move(arq, pastaHistPing() / arq.filename(), true) && completa;
  }
  fs::remove(velha, ec);  // only when empty: whatever else the user put there stays
  return completa;
}

void AssumeMaquina(Config& cfg) {
  // Kept beside the settings, a record would travel with them: the id stays the settings' own,
  // as before.
  if (pastaMaquina() == pasta()) return;
  std::optional<RegistroMaquina> local;
  if (auto texto = LeTudo(arqMaquina())) local = LeRegistroMaquina(*texto);
  const Vinculo v = DecideVinculo(local, cfg, novoId);
  // The record is written last: until every file is over, the next start decides and moves
  // again.
  bool gravado = !v.Gravar;
  if (v.Gravar && (!v.Migrar || MigraMaquina())) {
    gravado = !SubstituiArquivo(arqMaquina(), {EscreveRegistroMaquina(v.Registro)}, 0600);
  }
  cfg.Id = v.Registro.Id;
  // Unmarked until the record is on disk, so that the next start takes this id again.
  cfg.Maquina = gravado ? v.Registro.Marca : "";
}

}  // namespace tarvex
