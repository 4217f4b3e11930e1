#include "records/dados.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// False when the line did not reach the file and must be tried again whole.
bool escreveLinha(const Pendente& p) {
  int fd = ::open(p.arq.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size == 0) {
    [[maybe_unused]] ssize_t ignorado = ::write(fd, kBom, 3);
  }
  std::string dados = p.linha + "\r\n";
  ssize_t escritos = ::write(fd, dados.data(), dados.size());
  ::close(fd);
  return escritos == static_cast<ssize_t>(dados.size());
}

// mkdir -p with 0755 (before the umask); the error names the folder that could not be made.
Erro criaPastas(const std::filesystem::path& p) {
  if (p.empty()) return std::nullopt;
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return ErroDeArquivo("mkdir", p, ENOTDIR);
  }
  std::filesystem::path pai = p.parent_path();
  if (pai != p && !pai.empty()) {
    if (Erro e = criaPastas(pai)) return e;
  }
  if (::mkdir(p.c_str(), 0755) != 0) {
    int erro = errno;
    // Another process may have made it meanwhile.
    if (erro == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return ErroDeArquivo("mkdir", p, erro);
  }
  return std::nullopt;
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

const std::filesystem::path& pasta() { return pastaGravada(); }

std::filesystem::path arqCsv() { return pasta() / "quedas.csv"; }
std::filesystem::path arqLog() { return pasta() / "log.txt"; }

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
  if (Erro e = criaPastas(p)) return e;
  // Only a log that does not exist gets the header; anything else is left as it is.
  struct stat st;
  if (::stat(arqCsv().c_str(), &st) != 0 && errno == ENOENT) anexa(arqCsv(), kCabecalho);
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
  std::FILE* arquivo = std::fopen(arqCsv().c_str(), "rbe");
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
    while (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
    separa(linha, campos);
    if (campos.size() < 8) continue;
    auto inicio = LeStamp(campos[0]);
    if (!inicio) continue;
    auto fim = LeStamp(campos[1]);
    if (!fim) continue;
    // An old note may have held ';': everything from field 8 on is the note.
    std::string_view obs(campos[7].data(), linha.data() + linha.size() - campos[7].data());
    quedas.push_back(Queda{*inicio, *fim, deCsv(campos[4]), deCsv(campos[5]), deCsv(campos[6]),
                           deCsv(obs)});
  }
  std::fclose(arquivo);
  return quedas;
}

}  // namespace tarvex
