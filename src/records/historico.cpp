#include "records/historico.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/arquivos.h"
#include "base/espacos.h"
#include "base/numeros.h"
#include "records/dados.h"

namespace tarvex {

namespace {

constexpr char kCabecalho[] = "\xEF\xBB\xBFHora;Roteador_ms;Internet_ms\r\n";
constexpr int64_t kSegundosDia = 86400;
constexpr int kDiasGuardados = 30;

char* poeZeros(char* p, int valor, int largura) {
  for (int i = largura - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + valor % 10);
    valor /= 10;
  }
  return p + largura;
}

// "YYYY-MM-DD"; years outside 0..9999 do not come from a running clock.
char* poeData(char* p, const CamposLocais& c) {
  p = poeZeros(p, std::clamp(c.ano, 0, 9999), 4);
  *p++ = '-';
  p = poeZeros(p, c.mes, 2);
  *p++ = '-';
  return poeZeros(p, c.dia, 2);
}

char* poeMs(char* p, int valor) {
  if (valor == -2) {
    *p++ = '-';
  } else if (valor == -1) {
    std::memcpy(p, "falhou", 6);
    p += 6;
  } else {
    p = std::to_chars(p, p + 12, valor).ptr;
  }
  return p;
}

std::string dataLocal(int64_t segundo) {
  char data[10];
  poeData(data, DecompoeLocal(segundo));
  return std::string(data, sizeof data);
}

// The local date of agora moved back by some calendar days. Noon keeps clear of the hours
// that daylight saving skips.
std::string dataDiasAntes(const Instante& agora, int dias) {
  CamposLocais c = agora.Local();
  auto s = SegundosLocais(c.ano, c.mes, c.dia - dias, 12, 0, 0);
  return dataLocal(s.value_or(agora.UnixSeg() - dias * kSegundosDia));
}

// Reads "YYYY-MM-DD HH:MM:SS" as a local time. mktime costs microseconds, and a day's file
// holds 86,400 lines, so the Unix second of each local hour is kept and minutes and seconds
// are added to it (offset changes fall on whole hours).
class LeitorHoras {
 public:
  std::optional<int64_t> segundo(std::string_view texto) {
    static constexpr char kForma[] = "dddd-dd-dd dd:dd:dd";
    if (texto.size() != 19) return std::nullopt;
    for (size_t i = 0; i < 19; ++i) {
      char c = texto[i];
      if (kForma[i] == 'd' ? (c < '0' || c > '9') : c != kForma[i]) return std::nullopt;
    }
    int minuto = num(texto, 14, 2), seg = num(texto, 17, 2);
    if (minuto > 59 || seg > 59) return std::nullopt;
    if (!temHora_ || std::memcmp(chave_, texto.data(), sizeof chave_) != 0) {
      auto base = inicioDaHora(texto);
      if (!base) return std::nullopt;
      std::memcpy(chave_, texto.data(), sizeof chave_);
      base_ = *base;
      temHora_ = true;
    }
    return base_ + minuto * 60 + seg;
  }

 private:
  static int num(std::string_view t, size_t de, size_t n) {
    int v = 0;
    for (size_t i = de; i < de + n; ++i)
      v = v * 10 + (t[i] - '0');
    return v;
  }

  static std::optional<int64_t> inicioDaHora(std::string_view t) {
    int ano = num(t, 0, 4), mes = num(t, 5, 2), dia = num(t, 8, 2), hora = num(t, 11, 2);
    static constexpr int kDiasMes[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mes < 1 || mes > 12 || dia < 1 || dia > kDiasMes[mes - 1] || hora > 23) {
      return std::nullopt;
    }
    bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
    if (mes == 2 && dia == 29 && !bissexto) return std::nullopt;
    return SegundosLocais(ano, mes, dia, hora, 0, 0);
  }

  char chave_[13] = {};  // "YYYY-MM-DD HH"
  bool temHora_ = false;
  int64_t base_ = 0;
};

// Lines before the second desde are left out.
void leDia(const std::filesystem::path& arq, int64_t desde, LeitorHoras& horas,
           std::vector<pontoPing>& saida) {
  std::FILE* f = AbreParaLer(arq);
  if (!f) return;
  LeitorLinhas leitor(f);
  std::string_view linha;
  while (leitor.Proxima(linha)) {
    linha = Apara(linha);
    size_t p1 = linha.find(';');
    if (p1 == std::string_view::npos) continue;
    size_t p2 = linha.find(';', p1 + 1);
    if (p2 == std::string_view::npos) continue;
    size_t p3 = linha.find(';', p2 + 1);
    auto s = horas.segundo(linha.substr(0, p1));
    if (!s || *s < desde) continue;
    std::string_view rot = linha.substr(p1 + 1, p2 - p1 - 1);
    std::string_view net = linha.substr(p2 + 1, p3 == std::string_view::npos ? p3 : p3 - p2 - 1);
    saida.push_back({*s, leMsTxt(rot), leMsTxt(net)});
  }
  std::fclose(f);
}

// What waited for arqDia moved into it (open for appending in `arquivo`): flushed to the disk
// before the waiting file goes, and cut back again when it does not fit.
void juntaEspera(ArquivoEscrita& arquivo, const std::filesystem::path& arqDia) {
  const std::filesystem::path espera = arqEsperaDoDia(arqDia);
  const std::optional<std::string> bytes = LeTudo(espera);
  if (!bytes) return;
  const std::optional<uint64_t> antes = arquivo.Tamanho();
  if (!antes) return;
  if (!arquivo.Escreve(*bytes) || !arquivo.Sincroniza()) {
    arquivo.Trunca(*antes);
    return;
  }
  std::error_code ec;
  std::filesystem::remove(espera, ec);
}

void apagaVelhos(const Instante& agora) {
  std::string corte = dataDiasAntes(agora, kDiasGuardados);
  std::error_code ec;
  std::filesystem::directory_iterator it(pastaHistPing(), ec);
  std::vector<std::filesystem::path> velhos;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string nome = it->path().filename().string();
    std::string_view data = nome;
    if (data.ends_with(".pendente")) data.remove_suffix(9);
    if (data.ends_with(".csv")) data.remove_suffix(4);
    if (data.size() == 10 && data < corte) velhos.push_back(it->path());
  }
  for (const auto& p : velhos)
    std::filesystem::remove(p, ec);
}

}  // namespace

std::filesystem::path arqEsperaDoDia(const std::filesystem::path& arqDia) {
  return std::filesystem::path(arqDia) += ".pendente";
}

void JuntaEsperas() {
  std::error_code ec;
  std::vector<std::filesystem::path> esperas;
  for (std::filesystem::directory_iterator it(pastaHistPing(), ec), fim; !ec && it != fim;
       it.increment(ec)) {
    if (it->path().filename().string().ends_with(".csv.pendente")) esperas.push_back(it->path());
  }
  for (const auto& espera : esperas) {
    const std::filesystem::path arqDia = std::filesystem::path(espera).replace_extension();
    const bool existia = std::filesystem::exists(arqDia, ec);
    if (auto arquivo = ArquivoEscrita::Abre(arqDia, ArquivoEscrita::Modo::Anexar, 0644)) {
      if (!existia) arquivo->Escreve(std::string_view(kCabecalho, sizeof kCabecalho - 1));
      juntaEspera(*arquivo, arqDia);
    }
  }
}

int pior(int a, int b) {
  if (a == -1 || b == -1) return -1;
  if (a == -2) return b;
  if (b == -2) return a;
  return std::max(a, b);
}

std::string msTxt(int valor) {
  char txt[16];
  return std::string(txt, poeMs(txt, valor));
}

int leMsTxt(std::string_view texto) {
  if (texto.empty() || texto == "-") return -2;
  if (texto == "falhou") return -1;
  auto v = LeInt64(texto);
  return v ? static_cast<int32_t>(*v) : -2;
}

std::string_view cabecalhoDia() {
  return std::string_view(kCabecalho, sizeof kCabecalho - 1);
}

std::filesystem::path pastaHistPing() {
  return pastaMaquina() / "historico-ping";
}

historicoPing::~historicoPing() {
  arquivo.reset();
}

void historicoPing::adiciona(const Instante& t, int rot, int net) {
  int64_t s = t.UnixSeg();
  std::lock_guard trava(mu);
  if (atual && atual->T == s) {
    atual->Rot = pior(atual->Rot, rot);
    atual->Net = pior(atual->Net, net);
    return;
  }
  if (atual) fecha(atual->T, atual->Rot, atual->Net);
  atual = pontoPing{s, rot, net};
}

void historicoPing::fecha(int64_t T, int rot, int net) {
  if (!pontos.empty()) {
    int64_t ultimo = pontos.back().T;
    if (ultimo >= T) return;
    // A short hiccup of the monitor is filled with this second's values; longer gaps stay.
    if (T - ultimo <= 5) {
      for (int64_t s = ultimo + 1; s < T; ++s) {
        pontos.push_back({s, rot, net});
        grava(s, rot, net);
      }
    }
  }
  pontos.push_back({T, rot, net});
  if (pontos.front().T < T - kLimpeza) {
    auto novo = std::find_if(pontos.begin(), pontos.end(),
                             [&](const pontoPing& p) { return p.T >= T - kJanela; });
    pontos.erase(pontos.begin(), novo);
  }
  grava(T, rot, net);
}

void historicoPing::grava(int64_t T, int rot, int net) {
  CamposLocais c = DecompoeLocal(T);
  char linha[64];
  char* p = poeData(linha, c);
  std::string_view d(linha, p - linha);

  std::filesystem::path arq;  // set whenever the day's file is not open
  if (!arquivo || d != dia) {
    arquivo.reset();
    std::filesystem::path pastaDia = pastaHistPing();
    CriaPastas(pastaDia);  // a failure shows when the file is opened
    arq = pastaDia / (std::string(d) + ".csv");
    std::error_code ec;
    bool existia = std::filesystem::exists(arq, ec);
    arquivo = ArquivoEscrita::Abre(arq, ArquivoEscrita::Modo::Anexar, 0644);
    if (arquivo) {
      if (!existia) arquivo->Escreve(std::string_view(kCabecalho, sizeof kCabecalho - 1));
      juntaEspera(*arquivo, arq);
      dia = d;
    }
  }

  *p++ = ' ';
  p = poeZeros(p, c.hora, 2);
  *p++ = ':';
  p = poeZeros(p, c.minuto, 2);
  *p++ = ':';
  p = poeZeros(p, c.segundo, 2);
  *p++ = ';';
  p = poeMs(p, rot);
  *p++ = ';';
  p = poeMs(p, net);
  *p++ = '\r';
  *p++ = '\n';
  // One write per line: nothing waits in a buffer of ours.
  const std::string_view bytes(linha, p - linha);
  if (arquivo) {
    arquivo->Escreve(bytes);
  } else if (auto espera =
                 ArquivoEscrita::Abre(arqEsperaDoDia(arq), ArquivoEscrita::Modo::Anexar, 0644)) {
    espera->Escreve(bytes);
  }
}

void historicoPing::carrega(const Instante& agora) {
  // The first whole second not more than 48 hours before agora.
  int64_t desdeNs = agora.UnixNs() - kJanela * 1'000'000'000;
  int64_t desde = desdeNs / 1'000'000'000 + (desdeNs % 1'000'000'000 > 0 ? 1 : 0);
  std::vector<pontoPing> lidos;
  lidos.reserve(static_cast<size_t>(kLimpeza));
  JuntaEsperas();
  LeitorHoras horas;
  for (int dias = 2; dias >= 0; --dias) {
    const std::filesystem::path arq = pastaHistPing() / (dataDiasAntes(agora, dias) + ".csv");
    leDia(arq, desde, horas, lidos);
    leDia(arqEsperaDoDia(arq), desde, horas, lidos);
  }
  // A clock set back between two runs leaves seconds out of order, some of them twice. The
  // search in trecho needs them in order; a second written again keeps its first values, as
  // fecha keeps them in a running program. The check makes the usual, ordered case cost one pass.
  auto antes = [](const pontoPing& a, const pontoPing& b) { return a.T < b.T; };
  if (!std::is_sorted(lidos.begin(), lidos.end(), antes)) {
    std::stable_sort(lidos.begin(), lidos.end(), antes);
  }
  lidos.erase(std::unique(lidos.begin(), lidos.end(),
                          [](const pontoPing& a, const pontoPing& b) { return a.T == b.T; }),
              lidos.end());
  {
    std::lock_guard trava(mu);
    pontos = std::move(lidos);
  }
  apagaVelhos(agora);
}

void historicoPing::encerra() {
  std::lock_guard trava(mu);
  if (atual) {
    fecha(atual->T, atual->Rot, atual->Net);
    atual.reset();
  }
  if (arquivo) {
    arquivo.reset();
  }
}

namespace {

template <typename Pontos>
auto faixa(Pontos& pontos, int64_t de, int64_t ate) {
  auto antes = [](const pontoPing& p, int64_t t) { return p.T < t; };
  auto ini = std::lower_bound(pontos.begin(), pontos.end(), de, antes);
  auto fim = std::lower_bound(ini, pontos.end(), std::max(de, ate), antes);
  return std::pair{ini, fim};
}

}  // namespace

std::vector<pontoPing> historicoPing::pontosEntre(int64_t de, int64_t ate) {
  std::lock_guard trava(mu);
  auto [ini, fim] = faixa(pontos, de, ate);
  return {ini, fim};
}

int64_t historicoPing::contaEntre(int64_t de, int64_t ate) {
  std::lock_guard trava(mu);
  auto [ini, fim] = faixa(pontos, de, ate);
  return fim - ini;
}

std::vector<std::array<int64_t, 5>> historicoPing::trecho(int64_t de, int64_t ate, int max) {
  std::vector<std::array<int64_t, 5>> baldes;
  if (ate <= de) return baldes;
  // In unsigned arithmetic the span and the offsets cannot overflow, whatever de and ate are.
  uint64_t n = static_cast<uint64_t>(std::max(max, 10));
  uint64_t vao = static_cast<uint64_t>(ate) - static_cast<uint64_t>(de);
  uint64_t passo = vao / n + (vao % n != 0 ? 1 : 0);

  std::lock_guard trava(mu);
  auto it = std::lower_bound(pontos.begin(), pontos.end(), de,
                             [](const pontoPing& p, int64_t t) { return p.T < t; });
  for (; it != pontos.end() && it->T < ate; ++it) {
    uint64_t desloc = static_cast<uint64_t>(it->T) - static_cast<uint64_t>(de);
    int64_t b = static_cast<int64_t>(static_cast<uint64_t>(de) + desloc / passo * passo);
    if (baldes.empty() || baldes.back()[0] != b) baldes.push_back({b, -2, -2, 0, 0});
    auto& balde = baldes.back();
    balde[1] = pior(static_cast<int>(balde[1]), it->Rot);
    balde[2] = pior(static_cast<int>(balde[2]), it->Net);
    if (it->Rot == -1) ++balde[3];
    if (it->Net == -1) ++balde[4];
  }
  return baldes;
}

int64_t historicoPing::inicio(const Instante& agora) {
  std::lock_guard trava(mu);
  return pontos.empty() ? agora.UnixSeg() : pontos.front().T;
}

}  // namespace tarvex
