#include "records/dados.h"

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string_view>

#include "base/arquivos.h"
#include "base/numeros.h"
#include "base/utf8.h"
#include "records/pendentes.h"
#include "records/textos.h"

namespace tarvex {

namespace {

constexpr char kCabecalho[] = "Inicio;Fim;Segundos;Duracao;Causa;Rede;Sinal;Obs";
constexpr char kBom[] = "\xEF\xBB\xBF";

std::filesystem::path& pastaGravada() {
  static std::filesystem::path p;
  return p;
}

std::filesystem::path& pastaMaquinaGravada() {
  static std::filesystem::path p;
  return p;
}

// One queue for every file, so that order holds across files. Guarded by trava(). While it is
// not empty, pendentes.txt holds the same lines (when the disk lets it), so a shutdown loses
// none of them.
std::deque<Pendente>& pendentes() {
  static std::deque<Pendente> fila;
  return fila;
}
// Whether pendentes.txt holds the queue. Guarded by trava().
bool& guardada() {
  static bool sim = false;
  return sim;
}

// Opens, appends and closes again: no handle stays open to get in the way of other programs.
// False when the line did not reach the file and must be tried again whole; what part of it a
// full disk let through is cut off again, so the retry never follows a fragment. A line that
// also waits on disk is flushed before it leaves the queue: it is never in neither place.
bool escreveLinha(const Pendente& p, bool sincroniza) {
  auto arquivo = ArquivoEscrita::Abre(p.arq, ArquivoEscrita::Modo::Anexar, 0644);
  if (!arquivo) return false;
  const std::optional<uint64_t> antes = arquivo->Tamanho();
  if (!antes) return false;
  const std::string bytes = (*antes == 0 ? std::string(kBom) : std::string()) + p.linha + "\r\n";
  if (arquivo->Escreve(bytes) && (!sincroniza || arquivo->Sincroniza())) return true;
  arquivo->Trunca(*antes);
  return false;
}

// Whether the file ends with this line: the last one written before the program stopped, when
// it had not yet left pendentes.txt.
bool terminaCom(const std::filesystem::path& arq, const std::string& linha) {
  const std::string fim = linha + "\r\n";
  std::FILE* f = AbreParaLer(arq);
  if (!f) return false;
  bool igual = false;
  if (std::fseek(f, -static_cast<long>(fim.size()), SEEK_END) == 0) {
    std::string lido(fim.size(), '\0');
    igual = std::fread(lido.data(), 1, lido.size(), f) == lido.size() && lido == fim;
  }
  std::fclose(f);
  return igual;
}

// The longest outage length taken from the log's own column: ten years.
constexpr int64_t kMaiorQuedaSeg = 10LL * 366 * 86400;

// A date as the program writes it, or as a spreadsheet saved it back.
std::optional<Instante> leData(std::string_view campo, bool& semSegundos) {
  if (auto t = LeStamp(campo)) return t;
  bool sem = false;
  auto t = LeStampDePlanilha(campo, &sem);
  if (t && sem) semSegundos = true;
  return t;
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

const std::filesystem::path& pastaMaquina() {
  return pastaMaquinaGravada().empty() ? pasta() : pastaMaquinaGravada();
}

Erro PrepararPastaMaquina(const std::filesystem::path& p) {
  if (Erro e = CriaPastas(p)) return e;
  pastaMaquinaGravada() = p;
  return std::nullopt;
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

namespace {

// pendentes.txt made to hold the queue again; when that fails it goes, so that no line is ever
// written twice.
void guarda() {
  guardada() = !pendentes().empty() && GuardaPendentes(pendentes());
  if (!guardada()) GuardaPendentes({});
}

// Writes what it can; `nova`: a line was just added. A line that fails blocks every later one,
// for whatever file, so order holds; a line written leaves pendentes.txt at once.
void drena(bool nova) {
  auto& fila = pendentes();
  while (!fila.empty()) {
    if (!escreveLinha(fila.front(), guardada())) break;
    fila.pop_front();
    if (guardada()) guarda();
  }
  if (!fila.empty() && (nova || !guardada())) guarda();
}

}  // namespace

void tentaPendentesSemTrava() {
  drena(false);
}

void TentarPendentes() {
  std::lock_guard lock(trava());
  tentaPendentesSemTrava();
}

void anexa(const std::filesystem::path& arq, const std::string& linha) {
  std::lock_guard lock(trava());
  pendentes().push_back(Pendente{arq, linha});
  drena(true);
}

Erro PrepararPasta(const std::filesystem::path& p) {
  pastaGravada() = p;
  pastaMaquinaGravada().clear();
  if (Erro e = CriaPastas(p)) return e;
  {
    // What waited when the program last stopped comes first, the file being the queue.
    std::lock_guard lock(trava());
    std::deque<Pendente> guardadas = LePendentes();
    if (!guardadas.empty()) {
      const bool jaEscrita = terminaCom(guardadas.front().arq, guardadas.front().linha);
      if (jaEscrita) guardadas.pop_front();
      pendentes() = std::move(guardadas);
      guardada() = true;
      if (jaEscrita) guarda();
      drena(false);
    }
  }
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
  std::string convertida;
  std::vector<std::string_view> campos;
  bool primeira = true;
  while (leitor.Proxima(linha)) {
    if (primeira) {  // the header, whatever it holds
      primeira = false;
      continue;
    }
    while (!linha.empty() && linha.back() == '\r')
      linha.remove_suffix(1);
    // Lines a spreadsheet saved back in the Windows code page; the program's own later lines
    // are UTF-8 again.
    if (!Utf8Valido(linha)) {
      convertida = Windows1252ParaUtf8(linha);
      linha = convertida;
    }
    separa(linha, campos);
    if (campos.size() < 8) continue;
    bool semSegundos = false;
    auto inicio = leData(campos[0], semSegundos);
    if (!inicio) continue;
    auto fim = leData(campos[1], semSegundos);
    if (!fim) continue;
    // A sheet that dropped the seconds leaves the length in its own column.
    if (auto s = LeInt64(campos[2]); semSegundos && s && *s >= 0 && *s <= kMaiorQuedaSeg) {
      fim = inicio->Mais(std::chrono::seconds(*s));
    }
    // An old note may have held ';': everything from field 8 on is the note.
    std::string_view obs(campos[7].data(), linha.data() + linha.size() - campos[7].data());
    quedas.push_back(
        Queda{*inicio, *fim, deCsv(campos[4]), deCsv(campos[5]), deCsv(campos[6]), deCsv(obs)});
  }
  std::fclose(arquivo);
  return quedas;
}

}  // namespace tarvex
