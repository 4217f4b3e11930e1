/*
 * Turns the queue into text and back: each save writes the whole queue anew, and a load returns it
 * in the same order. Both fields pass through the escaping on the way out and its exact inverse on
 * the way in, which is what lets a bare tab part them and a line break end an entry.
 */
#include "records/pendentes.h"

#include <cstdio>
#include <system_error>

#include "base/arquivos.h"
#include "records/dados.h"

namespace tarvex {

namespace {

// Backslash, tab, CR and LF escaped, so an entry is one line with one tab.
void anexaEscapado(std::string& saida, std::string_view texto) {
  for (char c : texto) {
    switch (c) {
      case '\\':
        saida += "\\\\";
        break;
      case '\t':
        saida += "\\t";
        break;
      case '\r':
        saida += "\\r";
        break;
      case '\n':
        saida += "\\n";
        break;
      default:
        saida += c;
    }
  }
}

// Undoes anexaEscapado; a lone backslash at the end or an unknown letter after one gives nullopt,
// since the writer produces neither.
std::optional<std::string> desescapa(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  for (size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] != '\\') {
      saida += texto[i];
      continue;
    }
    if (++i == texto.size()) return std::nullopt;
    switch (texto[i]) {
      case '\\':
        saida += '\\';
        break;
      case 't':
        saida += '\t';
        break;
      case 'r':
        saida += '\r';
        break;
      case 'n':
        saida += '\n';
        break;
      default:
        return std::nullopt;
    }
  }
  return saida;
}

}  // namespace

std::filesystem::path arqPendentes() {
  return pasta() / "pendentes.txt";
}

bool GuardaPendentes(const std::deque<Pendente>& fila) {
  if (fila.empty()) {
    std::error_code ec;
    std::filesystem::remove(arqPendentes(), ec);
    // A file that was already absent leaves ec clear, so that counts as success.
    return !ec;
  }
  std::string texto;
  for (const Pendente& p : fila) {
    // The path is stored as UTF-8 whatever the system's own encoding, to match CaminhoUtf8 on
    // loading.
    const std::u8string caminho = p.arq.u8string();
    anexaEscapado(texto,
                  std::string_view(reinterpret_cast<const char*>(caminho.data()), caminho.size()));
    texto += '\t';
    anexaEscapado(texto, p.linha);
    texto += "\r\n";
  }
  return !SubstituiArquivo(arqPendentes(), {texto}, 0644);
}

std::deque<Pendente> LePendentes() {
  std::deque<Pendente> fila;
  std::FILE* arquivo = AbreParaLer(arqPendentes());
  if (!arquivo) return fila;
  LeitorLinhas leitor(arquivo, 1 << 20);
  std::string_view linha;
  while (leitor.Proxima(linha)) {
    // In a file GuardaPendentes wrote, a raw CR here is the line ending's, as those inside the
    // fields are escaped.
    if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    const size_t tab = linha.find('\t');
    if (tab == std::string_view::npos) continue;
    auto caminho = desescapa(linha.substr(0, tab));
    auto texto = desescapa(linha.substr(tab + 1));
    if (!caminho || caminho->empty() || !texto) continue;
    fila.push_back(Pendente{CaminhoUtf8(*caminho), std::move(*texto)});
  }
  std::fclose(arquivo);
  return fila;
}

}  // namespace tarvex
