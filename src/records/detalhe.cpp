/*
 * Saves the close-up of one outage as a text file of ';'-separated lines, reads it back and
 * deletes old ones. salva writes a header, the hop's address if known, then the samples in list
 * order, each with its hop ping on a line of its own; leLinha tells these apart by field count and
 * first field. The outage's start in Unix seconds is the file name, which salva, LeDetalhe and
 * LimpaDetalhes all depend on, while the times inside the file are in milliseconds.
 */
#include "records/detalhe.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "base/arquivos.h"
#include "base/numeros.h"
#include "records/dados.h"

namespace tarvex {

namespace {

constexpr size_t kBufferEscrita = 4096;

int64_t ouZero(std::string_view texto) {
  return LeInt64(texto).value_or(0);
}

// The longest int64_t takes 20 characters with its sign, so num cannot be too short and the error
// code is not looked at.
void poeNumero(std::string& saida, int64_t valor) {
  char num[24];
  auto fim = std::to_chars(num, num + sizeof num, valor).ptr;
  saida.append(num, fim);
}

// The dotted form of an IPv4 address, as the monitor writes it.
bool pareceEndereco(std::string_view t) {
  if (t.empty() || t.size() > 15) return false;
  for (char c : t) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

// Lines of other shapes are skipped. n counts every field though four are kept, so "1;2;3;4" is
// not mistaken for a sample.
void leLinha(std::string_view linha, Detalhe& d) {
  if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
  std::string_view campos[4];
  size_t n = 0, inicio = 0;
  for (;;) {
    size_t fim = linha.find(';', inicio);
    if (n < 4) campos[n] = linha.substr(inicio, fim == std::string_view::npos ? fim : fim - inicio);
    ++n;
    if (fim == std::string_view::npos) break;
    inicio = fim + 1;
  }
  if (n >= 4 && campos[0] == "#") {
    d.Inicio = ouZero(campos[1]);
    d.Fim = ouZero(campos[2]);
    d.Causa = std::string(campos[3]);
  } else if (n == 3) {
    d.Amostras.push_back({ouZero(campos[0]), ouZero(campos[1]), ouZero(campos[2])});
    // Keeps PingSalto in step with Amostras until an "s" line gives the value: after
    // "1700000000000;3;-1", the line "s;8" turns this -2 into 8.
    d.PingSalto.push_back(-2);
  } else if (n == 2 && campos[0] == kLinhaSalto && pareceEndereco(campos[1])) {
    d.Salto = std::string(campos[1]);
  } else if (n == 2 && campos[0] == kLinhaPingSalto && !d.PingSalto.empty()) {
    d.PingSalto.back() = ouZero(campos[1]);
  }
}

}  // namespace

void gravacao::adiciona(const Amostra& a) {
  if (amostras.size() >= kMaxAmostras) {
    // Normally exactly one goes; an over-full list is brought back to the cap at once.
    auto primeiro = amostras.begin() + kManterInicio;
    // With 4005 held, 6 go from position 2000 on; the 3999 left and the new sample make 4000.
    amostras.erase(primeiro, primeiro + (amostras.size() - kMaxAmostras + 1));
  }
  amostras.push_back(a);
}

void gravacao::salva() const {
  CriaPastas(pastaDetalhes());  // a failure shows when the file is created
  auto arquivo = ArquivoEscrita::Abre(arqDetalhe(inicio), ArquivoEscrita::Modo::Substituir, 0666);
  if (!arquivo) return;

  // Written in blocks of about kBufferEscrita bytes; write errors are not reported.
  std::string bloco = "#;";
  bloco.reserve(kBufferEscrita + 64);
  poeNumero(bloco, ms(inicio));
  bloco += ';';
  poeNumero(bloco, ms(fim));
  bloco += ';';
  bloco += causa;
  bloco += '\n';
  if (!salto.empty()) {
    bloco += kLinhaSalto;
    bloco += ';' + salto + '\n';
  }
  for (const Amostra& a : amostras) {
    if (bloco.size() >= kBufferEscrita) {
      arquivo->Escreve(bloco);
      bloco.clear();
    }
    poeNumero(bloco, ms(a.T));
    bloco += ';';
    poeNumero(bloco, a.Rot);
    bloco += ';';
    poeNumero(bloco, a.Net);
    bloco += '\n';
    // Nothing is written for -2, because leLinha puts -2 back for a sample without an "s" line.
    if (!salto.empty() && a.Salto != -2) {
      bloco += kLinhaPingSalto;
      bloco += ';';
      poeNumero(bloco, a.Salto);
      bloco += '\n';
    }
  }
  arquivo->Escreve(bloco);
}

std::filesystem::path pastaDetalhes() {
  return pasta() / "detalhes";
}

std::filesystem::path arqDetalhe(const Instante& inicio) {
  return pastaDetalhes() / (std::to_string(inicio.UnixSeg()) + ".csv");
}

Resultado<Detalhe> LeDetalhe(int64_t id) {
  std::filesystem::path caminho = pasta() / "detalhes" / (std::to_string(id) + ".csv");
  std::FILE* arquivo = AbreParaLer(caminho);
  if (!arquivo) return Resultado<Detalhe>::Falha(ErroDeArquivo("open", caminho, errno));

  Detalhe d;
  LeitorLinhas leitor(arquivo);
  std::string_view linha;
  while (leitor.Proxima(linha))
    leLinha(linha, d);
  std::fclose(arquivo);
  return d;
}

void LimpaDetalhes(const Instante& agora) {
  std::error_code ec;
  std::filesystem::directory_iterator it(pastaDetalhes(), ec);
  if (ec) return;

  CamposLocais c = agora.Local();
  // The day can go below 1 here (10 - 180 is -170), so SegundosLocais has to carry it into earlier
  // months.
  auto limite = SegundosLocais(c.ano, c.mes, c.dia - 180, c.hora, c.minuto, c.segundo);
  if (!limite) return;

  // Collected first and removed afterwards, since it is unspecified whether a running directory
  // iterator notices removals.
  std::vector<std::filesystem::path> velhos;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string nome = it->path().filename().string();
    std::string_view numero = nome;
    if (numero.ends_with(".csv")) numero.remove_suffix(4);
    auto id = LeInt64(numero);
    if (id && *id < *limite) velhos.push_back(it->path());
  }
  for (const auto& p : velhos)
    std::filesystem::remove(p, ec);
}

}  // namespace tarvex
