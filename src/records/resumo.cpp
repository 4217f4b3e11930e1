/*
 * Boils a day of one-second pings and the outage log down to one summary row, and keeps those rows
 * in a CSV. Pings go through Acumulado into finaliza, whether they come from memory or from a
 * day's file; linhaResumo and leLinhaResumo then write and read the same columns and have to
 * change together. ResumePendentes drives the work for past days that have no row yet, and
 * somaDias adds rows up for a period. Stepping from day to day goes through calendar dates, not
 * 86400-second steps.
 */
#include "records/resumo.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "base/arquivos.h"
#include "base/numeros.h"
#include "records/causa.h"
#include "records/dados.h"
#include "records/historico.h"
#include "records/ipv6.h"
#include "records/textos.h"

namespace tarvex {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr int kColunasAntigas = 17;  // before the seconds without IPv6
constexpr int kColunas = 18;

bool ehDigito(char c) {
  return c >= '0' && c <= '9';
}

std::chrono::sys_days emDias(diaLocal d) {
  return std::chrono::sys_days(std::chrono::year(d.ano) / std::chrono::month(d.mes) /
                               std::chrono::day(d.dia));
}

diaLocal deDias(std::chrono::sys_days s) {
  std::chrono::year_month_day ymd(s);
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// The value at this rank (nearest rank) of the measured values; they are reordered.
int percentil(std::vector<int>& v, int porcento) {
  // With no measured values the result is -2, which latencia writes as "-".
  if (v.empty()) return -2;
  size_t n = v.size();
  // Rounds the rank up: for 10 values the 95th percentile is (950 + 99) / 100 = 10, the tenth
  // smallest; for 4 values the median is (200 + 99) / 100 = 2, the second smallest.
  size_t pos = (n * static_cast<size_t>(porcento) + 99) / 100;
  pos = pos == 0 ? 0 : pos - 1;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(pos), v.end());
  return v[pos];
}

// Tenths of a percent, rounded half up.
int decimos(int64_t parte, int64_t todo) {
  if (todo <= 0) return 0;
  // Doubling both sides adds the half without fractions: 1 of 8 gives (2000 + 8) / 16 = 125, or
  // 12.5%, and 1 of 2000 gives 4000 / 4000 = 1, or 0.1%.
  return static_cast<int>((parte * 2000 + todo) / (todo * 2));
}

// The pings of a day as they are read, one second at a time.
struct Acumulado {
  int64_t segundos = 0;
  std::vector<int> rot, net;
  int64_t rotTestados = 0, rotFalhas = 0, netTestados = 0, netFalhas = 0;

  void soma(int r, int n) {
    ++segundos;
    conta(r, rot, rotTestados, rotFalhas);
    conta(n, net, netTestados, netFalhas);
  }
  static void conta(int v, std::vector<int>& medidos, int64_t& testados, int64_t& falhas) {
    // -2 marks a second without a test, so it touches neither count; another negative is a
    // failure, which counts as tested but gives no latency.
    if (v == -2) return;
    ++testados;
    if (v < 0) {
      ++falhas;
    } else {
      medidos.push_back(v);
    }
  }
};

resumoDia finaliza(diaLocal dia, Acumulado& a, const std::vector<Queda>& quedas) {
  resumoDia r;
  r.dia = dia;
  const int64_t ini = inicioDoDia(dia);
  const int64_t fim = inicioDoDia(diaSeguinte(dia));
  // Taken from the two day starts, as a day with a clock change is not 86400 seconds long.
  r.duracao = fim - ini;
  // More lines than seconds, such as repeated ones, must not exceed the day's length.
  r.monitorados = std::min(a.segundos, r.duracao);
  const int64_t iniNs = ini * 1'000'000'000, fimNs = fim * 1'000'000'000;
  for (const Queda& q : quedas) {
    const int64_t qi = q.Inicio.UnixNs();
    // Counted by its start, with midnight belonging to the new day only. Its length is taken whole
    // even when it runs into the next day, while semInternet below keeps just the part inside.
    if (qi >= iniNs && qi < fimNs) {
      ++r.quedas[grupoDaCausa(q.Causa)];
      r.maiorQueda = std::max(r.maiorQueda, q.Segundos());
    }
  }
  // Outages are monitored time; a summary must never show more offline than monitored.
  r.semInternet = std::min(segundosSemInternet(quedas, ini, fim), r.monitorados);
  r.rotMediana = percentil(a.rot, 50);
  r.rotP95 = percentil(a.rot, 95);
  r.netMediana = percentil(a.net, 50);
  r.netP95 = percentil(a.net, 95);
  r.rotPerda = decimos(a.rotFalhas, a.rotTestados);
  r.netPerda = decimos(a.netFalhas, a.netTestados);
  return r;
}

// Splits without copying: campos views linha. "a;b;c;d" with max 3 fills three entries and sets n
// to 4, so a caller can tell an exact row from a longer one; no entry past max is written.
void separa(std::string_view linha, std::string_view* campos, int max, int& n) {
  n = 0;
  while (n < max) {
    size_t p = linha.find(';');
    campos[n++] = linha.substr(0, p);
    if (p == std::string_view::npos) return;
    linha.remove_prefix(p + 1);
  }
  n = max + 1;  // more fields than expected
}

std::string percentual(int d) {
  return std::to_string(d / 10) + "," + std::to_string(d % 10);
}

std::optional<int> lePercentual(std::string_view t) {
  // A spreadsheet saves "3,0" back as "3".
  if (auto inteiro = LeInt64(t); inteiro && *inteiro >= 0 && *inteiro <= 100) {
    return static_cast<int>(*inteiro * 10);
  }
  size_t v = t.find(',');
  // Accepts exactly one digit after the comma: "12,5" gives 12 * 10 + 5 = 125.
  if (v == std::string_view::npos || v + 2 != t.size() || !ehDigito(t.back())) return std::nullopt;
  auto inteira = LeInt64(t.substr(0, v));
  if (!inteira || *inteira < 0 || *inteira > 100) return std::nullopt;
  return static_cast<int>(*inteira * 10 + (t.back() - '0'));
}

std::string latencia(int v) {
  // A negative value becomes "-", which leLatencia reads back as -2.
  return v < 0 ? "-" : std::to_string(v);
}

std::optional<int> leLatencia(std::string_view t) {
  if (t == "-") return -2;
  auto v = LeInt64(t);
  if (!v || *v < 0 || *v > INT32_MAX) return std::nullopt;
  return static_cast<int>(*v);
}

}  // namespace

// The result indexes the quedas of resumoDia, so it also decides the column a cause is counted in;
// an unknown cause falls into kGrupoOutra rather than being lost.
int grupoDaCausa(std::string_view causa) {
  if (causa == kOperadora) return kGrupoOperadora;
  if (causa == kWifiRoteador || causa == kSinalFraco || causa == kWifiDesconectado ||
      causa == kTrocaDeRede) {
    return kGrupoWifiRoteador;
  }
  if (causa == kModemPrincipal || causa == kRepetidor || causa == kModemOuRepetidor) {
    return kGrupoModemRepetidor;
  }
  if (causa == kDNS) return kGrupoDNS;
  if (causa == kVPN) return kGrupoVPN;
  return kGrupoOutra;
}

std::string diaLocal::texto() const {
  char buf[16];
  // Clamping keeps the year to four digits, so a valid date has ten characters, the length leDia
  // demands.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", std::clamp(ano, 0, 9999), mes, dia);
  return buf;
}

std::optional<diaLocal> leDia(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  // With these positions known to be digits, the LeInt64 results below are used without a test.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!ehDigito(t[i])) return std::nullopt;
  }
  diaLocal d{static_cast<int>(*LeInt64(t.substr(0, 4))), static_cast<int>(*LeInt64(t.substr(5, 2))),
             static_cast<int>(*LeInt64(t.substr(8, 2)))};
  std::chrono::year_month_day ymd(std::chrono::year(d.ano), std::chrono::month(d.mes),
                                  std::chrono::day(d.dia));
  // Refuses dates the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  return d;
}

std::optional<diaLocal> leDiaDePlanilha(std::string_view t) {
  // The reader of a sheet's dates and times, at an hour every day has.
  auto meioDia = LeStampDePlanilha(std::string(t) + " 12:00");
  if (!meioDia) return std::nullopt;
  return diaDe(*meioDia);
}

diaLocal diaSeguinte(diaLocal d) {
  return deDias(emDias(d) + std::chrono::days(1));
}

diaLocal diaAnterior(diaLocal d) {
  return diasAntes(d, 1);
}

// Month ends and leap years carry by themselves: one day before 1 March 2024 is 29 February.
diaLocal diasAntes(diaLocal d, int n) {
  return deDias(emDias(d) - std::chrono::days(n));
}

int64_t segundosSemInternet(const std::vector<Queda>& quedas, int64_t de, int64_t ate) {
  int64_t ns = 0;
  const int64_t deNs = de * 1'000'000'000, ateNs = ate * 1'000'000'000;
  for (const Queda& q : quedas) {
    // The quick drops of a VPN reconnecting count apart, as in the report.
    if (grupoDaCausa(q.Causa) == kGrupoVPN) continue;
    // Clips the outage to [de, ate); one wholly outside gives b <= a and adds nothing.
    const int64_t a = std::max(q.Inicio.UnixNs(), deNs), b = std::min(q.Fim.UnixNs(), ateNs);
    if (b > a) ns += b - a;
  }
  // Rounded once over the sum: three outages of 0.4 s give 1.2 s and so 1, where rounding each
  // would give 0.
  return (ns + 500'000'000) / 1'000'000'000;
}

diaLocal diaDe(const Instante& t) {
  CamposLocais c = t.Local();
  return {c.ano, c.mes, c.dia};
}

int64_t inicioDoDia(diaLocal d) {
  // Where daylight saving starts at midnight, the day begins at the first hour that exists.
  auto s = SegundosLocais(d.ano, d.mes, d.dia, 0, 0, 0);
  if (s && diaDe(Instante::DeUnixSeg(*s)) != d) {
    auto depois = SegundosLocais(d.ano, d.mes, d.dia, 1, 0, 0);
    if (depois) return *depois - 3600;
  }
  if (s) return *s;
  // Reached only when local midnight has no conversion: the day's midnight in UTC serves instead.
  return std::chrono::duration_cast<std::chrono::seconds>(emDias(d).time_since_epoch()).count();
}

resumoDia ResumePontos(diaLocal dia, const std::vector<pontoPing>& pontos,
                       const std::vector<Queda>& quedas) {
  Acumulado a;
  a.rot.reserve(pontos.size());
  a.net.reserve(pontos.size());
  for (const pontoPing& p : pontos)
    a.soma(p.Rot, p.Net);
  return finaliza(dia, a, quedas);
}

// Gives nullopt when no line of the day was readable or when unreadable ones outnumber the
// readable: 10 good and 11 bad refuse the file, 10 and 10 do not.
std::optional<resumoDia> ResumeArquivo(diaLocal dia, std::string_view arquivo,
                                       const std::vector<Queda>& quedas) {
  if (arquivo.starts_with(kBom)) arquivo.remove_prefix(kBom.size());
  const std::string data = dia.texto();
  Acumulado a;
  a.rot.reserve(86400);
  a.net.reserve(86400);
  int64_t ilegiveis = 0;
  bool primeira = true;
  while (!arquivo.empty()) {
    size_t fim = arquivo.find('\n');
    std::string_view linha = arquivo.substr(0, fim);
    arquivo.remove_prefix(fim == std::string_view::npos ? arquivo.size() : fim + 1);
    while (!linha.empty() && (linha.back() == '\r' || linha.back() == ' '))
      linha.remove_suffix(1);
    if (linha.empty()) continue;
    // Only the first line that is not blank may be a header; further down it would count as
    // unreadable.
    if (primeira && linha.starts_with("Hora;")) {
      primeira = false;
      continue;
    }
    primeira = false;
    std::string_view campos[4];
    int n;
    separa(linha, campos, 3, n);
    const std::string_view hora = campos[0];
    // A time reads "2024-03-05 10:00:00": 19 characters, with these separators at 10, 13 and 16.
    if (n != 3 || hora.size() != 19 || hora[10] != ' ' || hora[13] != ':' || hora[16] != ':') {
      ++ilegiveis;
      continue;
    }
    // Another day's line in this day's file is skipped without judging the file.
    if (hora.substr(0, 10) != data) continue;
    a.soma(leMsTxt(campos[1]), leMsTxt(campos[2]));
  }
  if (a.segundos == 0 || ilegiveis > a.segundos) return std::nullopt;
  return finaliza(dia, a, quedas);
}

std::optional<double> disponibilidade::fracao() const {
  if (monitorados <= 0) return std::nullopt;
  return static_cast<double>(monitorados - std::min(semInternet, monitorados)) /
         static_cast<double>(monitorados);
}

double disponibilidade::cobertura() const {
  if (segundos <= 0) return 0;
  return std::min(1.0, static_cast<double>(monitorados) / static_cast<double>(segundos));
}

disponibilidade& disponibilidade::operator+=(const disponibilidade& outra) {
  segundos += outra.segundos;
  monitorados += outra.monitorados;
  semInternet += outra.semInternet;
  return *this;
}

disponibilidade deResumo(const resumoDia& r) {
  return {r.duracao, r.monitorados, std::min(r.semInternet, r.monitorados)};
}

disponibilidade somaDias(const std::vector<resumoDia>& dias, diaLocal de, diaLocal ate) {
  disponibilidade d;
  if (ate < de) return d;
  d.segundos = inicioDoDia(diaSeguinte(ate)) - inicioDoDia(de);
  auto it = std::lower_bound(dias.begin(), dias.end(), de,
                             [](const resumoDia& r, const diaLocal& x) { return r.dia < x; });
  for (; it != dias.end() && !(ate < it->dia); ++it) {
    d.monitorados += it->monitorados;
    d.semInternet += std::min(it->semInternet, it->monitorados);
  }
  return d;
}

std::filesystem::path arqResumo() {
  return pasta() / "resumo-diario.csv";
}

std::string linhaResumo(const resumoDia& r) {
  std::string s = r.dia.texto();
  auto campo = [&s](const std::string& v) {
    s += ';';
    s += v;
  };
  campo(std::to_string(r.monitorados));
  campo(std::to_string(r.semInternet));
  for (int q : r.quedas)
    campo(std::to_string(q));
  campo(std::to_string(r.maiorQueda));
  campo(latencia(r.rotMediana));
  campo(latencia(r.rotP95));
  campo(latencia(r.netMediana));
  campo(latencia(r.netP95));
  campo(percentual(r.rotPerda));
  campo(percentual(r.netPerda));
  campo(std::to_string(r.semMonitorar()));
  campo(std::to_string(r.semIpv6));
  return s;
}

std::optional<resumoDia> leLinhaResumo(std::string_view linha) {
  while (!linha.empty() && (linha.back() == '\r' || linha.back() == '\n'))
    linha.remove_suffix(1);
  std::string_view c[kColunas + 1];
  int n;
  separa(linha, c, kColunas, n);
  // Rows from before the IPv6 column are accepted, and columns beyond the known ones are ignored.
  if (n < kColunasAntigas) return std::nullopt;
  auto dia = leDia(c[0]);
  if (!dia) dia = leDiaDePlanilha(c[0]);
  if (!dia) return std::nullopt;
  resumoDia r;
  r.dia = *dia;
  auto mon = LeInt64(c[1]), fora = LeInt64(c[2]), maior = LeInt64(c[9]), sem = LeInt64(c[16]);
  if (!mon || !fora || !maior || !sem || *mon < 0 || *fora < 0 || *maior < 0 || *sem < 0) {
    return std::nullopt;
  }
  r.monitorados = *mon;
  r.semInternet = *fora;
  r.maiorQueda = *maior;
  // The row stores the unmonitored seconds instead of the day's length, so the length is the sum:
  // 80000 + 6400 = 86400.
  r.duracao = *mon + *sem;
  for (int g = 0; g < kGrupos; ++g) {
    // The groups take fields 3 to 8, which ties kGrupos to the fixed index 9 of the longest
    // outage.
    auto q = LeInt64(c[3 + g]);
    if (!q || *q < 0 || *q > 1'000'000) return std::nullopt;
    r.quedas[g] = static_cast<int>(*q);
  }
  int* latencias[] = {&r.rotMediana, &r.rotP95, &r.netMediana, &r.netP95};
  for (int i = 0; i < 4; ++i) {
    auto v = leLatencia(c[10 + i]);
    if (!v) return std::nullopt;
    *latencias[i] = *v;
  }
  auto rp = lePercentual(c[14]), np = lePercentual(c[15]);
  if (!rp || !np) return std::nullopt;
  r.rotPerda = *rp;
  r.netPerda = *np;
  if (n >= kColunas) {
    auto v6 = LeInt64(c[17]);
    if (!v6 || *v6 < 0) return std::nullopt;
    r.semIpv6 = std::min(*v6, r.monitorados);
  }
  return r;
}

void GravaResumo(const resumoDia& r) {
  // A header still waiting in the queue (the file locked by a spreadsheet) is not asked again.
  static std::filesystem::path cabecalhoPendente;
  const std::filesystem::path arq = arqResumo();
  bool cabecalho = false;
  {
    std::lock_guard t(trava());
    std::error_code ec;
    bool existe = std::filesystem::exists(arq, ec);
    // When the check itself fails the file is taken to exist, so no header can land among rows
    // already there. Clearing the path lets a header be written again if the file is later
    // deleted.
    if (existe || ec) {
      cabecalhoPendente.clear();
    } else if (cabecalhoPendente != arq) {
      cabecalhoPendente = arq;
      cabecalho = true;
    }
  }
  if (cabecalho) anexa(arq, std::string(kCabecalhoResumo));
  anexa(arq, linhaResumo(r));
}

std::vector<resumoDia> TodosResumos() {
  std::vector<resumoDia> todos;
  {
    std::lock_guard t(trava());
    std::FILE* f = AbreParaLer(arqResumo());
    if (!f) return todos;
    LeitorLinhas leitor(f);
    std::string_view linha;
    while (leitor.Proxima(linha)) {
      // The header and any damaged row fail to parse and are skipped.
      if (auto r = leLinhaResumo(linha)) todos.push_back(*r);
    }
    std::fclose(f);
  }
  // The first line of a day wins: a day is summarised once, and an older line is never replaced.
  std::stable_sort(todos.begin(), todos.end(),
                   [](const resumoDia& a, const resumoDia& b) { return a.dia < b.dia; });
  todos.erase(std::unique(todos.begin(), todos.end(),
                          [](const resumoDia& a, const resumoDia& b) { return a.dia == b.dia; }),
              todos.end());
  return todos;
}

// Summarises past days that have a ping file and are not in feitos, oldest first. Rows are both
// written and returned; feitos is not changed, so the caller must add the returned days before
// calling again, or they would be written twice.
std::vector<resumoDia> ResumePendentes(const Instante& agora, const std::set<diaLocal>& feitos,
                                       const std::vector<Queda>& quedas,
                                       const Instante& abertaDesde) {
  const diaLocal hoje = diaDe(agora);
  std::vector<diaLocal> dias;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(pastaHistPing(), ec), fim; !ec && it != fim;
       it.increment(ec)) {
    std::string nome = it->path().filename().string();
    if (!nome.ends_with(".csv")) continue;
    auto d = leDia(std::string_view(nome).substr(0, nome.size() - 4));
    if (!d || !(*d < hoje) || feitos.contains(*d)) continue;
    // A day ending after abertaDesde waits for a later call; a zero instant holds nothing back.
    if (!abertaDesde.EZero() && inicioDoDia(diaSeguinte(*d)) > abertaDesde.UnixSeg()) continue;
    dias.push_back(*d);
  }
  std::sort(dias.begin(), dias.end());
  std::vector<resumoDia> novos;
  const std::vector<intervaloIpv6> semIpv6 =
      dias.empty() ? std::vector<intervaloIpv6>{} : LeIntervalosIpv6(agora.UnixSeg());
  for (const diaLocal& d : dias) {
    const std::filesystem::path arq = pastaHistPing() / (d.texto() + ".csv");
    auto bytes = LeTudo(arq);
    if (!bytes) continue;
    // Seconds still waiting beside a file a spreadsheet holds belong to the day too.
    if (auto espera = LeTudo(arqEsperaDoDia(arq))) *bytes += *espera;
    auto r = ResumeArquivo(d, *bytes, quedas);
    // A rejected file writes no row, so the day can be tried again on a later call.
    if (!r) continue;
    // Filled in here because finaliza gets no IPv6 data; capped at the monitored time, as
    // semInternet is.
    r->semIpv6 = std::min(segundosSemIpv6(semIpv6, inicioDoDia(d), inicioDoDia(diaSeguinte(d))),
                          r->monitorados);
    GravaResumo(*r);
    novos.push_back(*r);
  }
  return novos;
}

}  // namespace tarvex
