#include "base/instante.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace tarvex {

namespace {
constexpr int64_t kNsPorSeg = 1'000'000'000;
constexpr int64_t kNsPorMs = 1'000'000;

// The local day that LeLocal read last and the Unix second at which its midnight fell (or would
// have fallen at the offset of the time read).
struct DiaLido {
  int ano = 0, mes = 0, dia = 0;
  int64_t inicio = 0;
};

int64_t divideParaBaixo(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
}  // namespace

Instante Instante::Agora() {
  return Com(RelogioParedeNs(), RelogioMonotonicoNs());
}

Instante Instante::DeUnixNs(int64_t ns) {
  Instante t;
  t.zero_ = false;
  t.parede_ = ns;
  return t;
}

Instante Instante::Com(int64_t unixNs, int64_t monoNs) {
  Instante t = DeUnixNs(unixNs);
  t.mono_ = monoNs;
  return t;
}

int64_t Instante::UnixSeg() const {
  return divideParaBaixo(parede_, kNsPorSeg);
}
int64_t Instante::UnixMs() const {
  return divideParaBaixo(parede_, kNsPorMs);
}

Instante Instante::Mais(Duracao d) const {
  if (zero_) return *this;
  Instante t = *this;
  t.parede_ += d.count();
  if (t.mono_) *t.mono_ += d.count();
  return t;
}

Duracao Instante::Menos(const Instante& outro) const {
  // Like a zero time of the distant past: the difference saturates.
  if (zero_ || outro.zero_) {
    if (zero_ && outro.zero_) return Duracao(0);
    return zero_ ? Duracao::min() : Duracao::max();
  }
  if (mono_ && outro.mono_) return Duracao(*mono_ - *outro.mono_);
  return Duracao(parede_ - outro.parede_);
}

CamposLocais Instante::Local() const {
  CamposLocais c = DecompoeLocal(UnixSeg());
  c.milis = static_cast<int>(UnixMs() - UnixSeg() * 1000);
  return c;
}

std::string FormataLocal(const Instante& t, const char* formato) {
  CamposLocais c = t.Local();
  std::string saida;
  char num[16];
  for (const char* p = formato; *p; ++p) {
    if (*p != '%' || p[1] == '\0') {
      saida += *p;
      continue;
    }
    ++p;
    int valor = 0, largura = 2;
    switch (*p) {
      case 'Y':
        valor = c.ano, largura = 4;
        break;
      case 'm':
        valor = c.mes;
        break;
      case 'd':
        valor = c.dia;
        break;
      case 'H':
        valor = c.hora;
        break;
      case 'M':
        valor = c.minuto;
        break;
      case 'S':
        valor = c.segundo;
        break;
      default:
        saida += '%';
        saida += *p;
        continue;
    }
    std::snprintf(num, sizeof num, "%0*d", largura, valor);
    saida += num;
  }
  return saida;
}

std::optional<Instante> LeLocal(std::string_view texto) {
  // Exactly "YYYY-MM-DD HH:MM:SS", every part zero-padded, values in range.
  if (texto.size() != 19) return std::nullopt;
  static constexpr char kForma[] = "dddd-dd-dd dd:dd:dd";
  for (size_t i = 0; i < 19; ++i) {
    char c = texto[i];
    if (kForma[i] == 'd' ? (c < '0' || c > '9') : c != kForma[i]) return std::nullopt;
  }
  auto num = [&](size_t de, size_t n) {
    int v = 0;
    for (size_t i = de; i < de + n; ++i)
      v = v * 10 + (texto[i] - '0');
    return v;
  };
  int ano = num(0, 4), mes = num(5, 2), dia = num(8, 2);
  int hora = num(11, 2), minuto = num(14, 2), segundo = num(17, 2);
  static constexpr int kDiasMes[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mes < 1 || mes > 12 || dia < 1 || dia > kDiasMes[mes - 1]) return std::nullopt;
  bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  if (mes == 2 && dia == 29 && !bissexto) return std::nullopt;
  if (hora > 23 || minuto > 59 || segundo > 59) return std::nullopt;
  // mktime examines the zone again on every call (a stat of /etc/localtime when TZ is unset),
  // too slow for a whole log. Lines come in time order, so the start of the last day read is
  // kept. Every hit is checked against localtime: a change of zone, or of offset during the
  // day, goes back to mktime.
  thread_local DiaLido ultimo;
  int64_t dentro = hora * 3600 + minuto * 60 + segundo;
  if (ultimo.dia == dia && ultimo.mes == mes && ultimo.ano == ano) {
    int64_t s = ultimo.inicio + dentro;
    CamposLocais c = DecompoeLocal(s);
    if (c.segundo == segundo && c.minuto == minuto && c.hora == hora && c.dia == dia &&
        c.mes == mes && c.ano == ano) {
      return Instante::DeUnixSeg(s);
    }
  }
  auto s = SegundosLocais(ano, mes, dia, hora, minuto, segundo);
  if (!s) return std::nullopt;
  ultimo = DiaLido{ano, mes, dia, *s - dentro};
  return Instante::DeUnixSeg(*s);
}

}  // namespace tarvex
