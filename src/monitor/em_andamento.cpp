/*
 * Keeps the open outage in a one-line text file and reads it back. gravaAberta formats the line
 * with linhaAberta and replaces the file; leAberta returns the raw text, which leLinhaAberta
 * parses. Those two line functions must agree on the order of the fields.
 */
#include "monitor/em_andamento.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/espacos.h"
#include "records/dados.h"
#include "records/textos.h"

namespace tarvex {

namespace {

// Empty parts are kept: "a||b" gives three, and an empty text gives one empty part.
std::vector<std::string> separa(std::string_view texto, char sep) {
  std::vector<std::string> partes;
  for (;;) {
    size_t pos = texto.find(sep);
    partes.emplace_back(texto.substr(0, pos));
    if (pos == std::string_view::npos) return partes;
    texto.remove_prefix(pos + 1);
  }
}

}  // namespace

std::filesystem::path arqAberta() {
  return pastaMaquina() / "queda-em-andamento.txt";
}

std::string linhaAberta(const aberta& o, const Instante& agora) {
  std::string causas;
  for (size_t i = 0; i < o.causas.size(); ++i) {
    if (i > 0) causas += ',';
    causas += o.causas[i];
  }
  return Stamp(o.inicio) + "|" + causas + "|" + Limpo(o.rede) + "|" + o.sinal + "|" + Stamp(agora);
}

std::optional<std::pair<aberta, Instante>> leLinhaAberta(std::string_view linha) {
  std::vector<std::string> campos = separa(Apara(linha), '|');
  // Fields beyond the fifth are ignored.
  if (campos.size() < 5) return std::nullopt;
  auto inicio = LeStamp(campos[0]);
  auto ultimo = LeStamp(campos[4]);
  if (!inicio || !ultimo) return std::nullopt;
  // The VPN flags, the devices and the first hop are not in the line, so they keep their defaults.
  aberta o;
  o.inicio = *inicio;
  o.causas = separa(campos[1], ',');
  o.rede = campos[2];
  o.sinal = campos[3];
  return std::pair{std::move(o), *ultimo};
}

void gravaAberta(const aberta& o, const Instante& agora) {
  // Written beside and renamed over, so that a power cut mid-write leaves the previous line.
  const std::filesystem::path destino = arqAberta();
  std::filesystem::path temp = destino;
  temp += ".tmp";
  std::error_code ec;
  {
    std::ofstream saida(temp, std::ios::binary | std::ios::trunc);
    if (!saida) return;
    saida << linhaAberta(o, agora);
    // Closed before the check, so that a write failing only at the flush, as on a full disk, still
    // keeps the old file.
    saida.close();
    if (!saida) {
      std::filesystem::remove(temp, ec);
      return;
    }
  }
  std::filesystem::rename(temp, destino, ec);
  if (ec) std::filesystem::remove(temp, ec);
}

std::optional<std::string> leAberta() {
  std::ifstream entrada(arqAberta(), std::ios::binary);
  if (!entrada) return std::nullopt;
  std::ostringstream conteudo;
  conteudo << entrada.rdbuf();
  // An empty file is not an error here: it gives an empty string, which leLinhaAberta rejects.
  if (entrada.bad()) return std::nullopt;
  return std::move(conteudo).str();
}

void apagaAberta() {
  std::error_code ec;
  std::filesystem::remove(arqAberta(), ec);
}

}  // namespace tarvex
