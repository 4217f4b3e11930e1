#include "records/dados.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string_view>

#include "base/arquivos.h"
#include "records/textos.h"

namespace tarvex {

namespace {

constexpr char kCabecalho[] = "Inicio;Fim;Segundos;Duracao;Causa;Rede;Sinal;Obs";
constexpr char kBom[] = "\xEF\xBB\xBF";

std::filesystem::path& pastaGravada() {
  static std::filesystem::path p;
  return p;
}

struct Pendente {
  std::filesystem::path arq;
  std::string linha;
};

// One queue for every file, so that order holds across files. Guarded by trava().
std::deque<Pendente>& pendentes() {
  static std::deque<Pendente> fila;
  return fila;
}

// Opens, appends and closes again: no handle stays open to get in the way of other programs.
// False when the line did not reach the file and must be tried again whole; what part of it a
// full disk let through is cut off again, so the retry never follows a fragment.
bool escreveLinha(const Pendente& p) {
  auto arquivo = ArquivoEscrita::Abre(p.arq, ArquivoEscrita::Modo::Anexar, 0644);
  if (!arquivo) return false;
  const std::optional<uint64_t> antes = arquivo->Tamanho();
  if (!antes) return false;
  const std::string bytes = (*antes == 0 ? std::string(kBom) : std::string()) + p.linha + "\r\n";
  if (arquivo->Escreve(bytes)) return true;
  arquivo->Trunca(*antes);
  return false;
}

// Splits at every ';'.
void separa(std::string_view linha, std::vector<std::string_view>& campos) {
  campos.clear();
  size_t ini = 0;
  for (;;) {
    size_t pos = linha.find(';', ini);
    if (pos == std::string_view::npos) {
      campos.push_back(linha.substr(ini));
      return;
    }
    campos.push_back(linha.substr(ini, pos - ini));
    ini = pos + 1;
  }
}

}  // namespace

const std::filesystem::path& pasta() {
  return pastaGravada();
}

std::filesystem::path arqCsv() {
  return pasta() / "quedas.csv";
}
std::filesystem::path arqLog() {
  return pasta() / "log.txt";
}

std::mutex& trava() {
  static std::mutex m;
  return m;
}

size_t quantosPendentes() {
  std::lock_guard lock(trava());
  return pendentes().size();
}

void tentaPendentesSemTrava() {
  auto& fila = pendentes();
  // A line that fails blocks every later one, for whatever file, so order holds.
  while (!fila.empty()) {
    if (!escreveLinha(fila.front())) return;
    fila.pop_front();
  }
}

void TentarPendentes() {
  std::lock_guard lock(trava());
  tentaPendentesSemTrava();
}

void anexa(const std::filesystem::path& arq, const std::string& linha) {
  std::lock_guard lock(trava());
  pendentes().push_back(Pendente{arq, linha});
  tentaPendentesSemTrava();
}

Erro PrepararPasta(const std::filesystem::path& p) {
  pastaGravada() = p;
  if (Erro e = CriaPastas(p)) return e;
  // Only a log that does not exist gets the header; anything else, an error included, is left
  // as it is.
  std::error_code ec;
  if (std::filesystem::status(arqCsv(), ec).type() == std::filesystem::file_type::not_found) {
    anexa(arqCsv(), kCabecalho);
  }
  return std::nullopt;
}

void LogTxt(const Instante& quando, const std::string& mensagem) {
  anexa(arqLog(), Stamp(quando) + "  " + mensagem);
}

void GravaQueda(const Queda& q) {
  std::string linha = Stamp(q.Inicio);
  linha += ';';
  linha += Stamp(q.Fim);
  int64_t s = q.Segundos();
  linha += ';';
  linha += std::to_string(s);
  linha += ';';
  linha += FmtDur(static_cast<double>(s));
  for (const std::string* campo : {&q.Causa, &q.Rede, &q.Sinal, &q.Obs}) {
    linha += ';';
    linha += campoCsv(*campo);
  }
  anexa(arqCsv(), linha);
}

std::vector<Queda> TodasQuedas() {
  std::lock_guard lock(trava());
  std::vector<Queda> quedas;
  std::FILE* arquivo = AbreParaLer(arqCsv());
  if (!arquivo) return quedas;
  LeitorLinhas leitor(arquivo);
  std::string_view linha;
  std::vector<std::string_view> campos;
  bool primeira = true;
  while (leitor.Proxima(linha)) {
    if (primeira) {  // the header, whatever it holds
      primeira = false;
      continue;
    }
    while (!linha.empty() && linha.back() == '\r')
      linha.remove_suffix(1);
    separa(linha, campos);
    if (campos.size() < 8) continue;
    auto inicio = LeStamp(campos[0]);
    if (!inicio) continue;
    auto fim = LeStamp(campos[1]);
    if (!fim) continue;
    // An old note may have held ';': everything from field 8 on is the note.
    std::string_view obs(campos[7].data(), linha.data() + linha.size() - campos[7].data());
    quedas.push_back(
        Queda{*inicio, *fim, deCsv(campos[4]), deCsv(campos[5]), deCsv(campos[6]), deCsv(obs)});
  }
  std::fclose(arquivo);
  return quedas;
}

}  // namespace tarvex
