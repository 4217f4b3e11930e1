/*
 * Builds a month's statement of the operator's outages as an HTML page in the data folder.
 * GerarExtrato reads the outage log and the daily summaries, and EscreveExtrato adds the detail
 * files and writes the result. In between, FigurasDoExtrato works out every figure and
 * PaginaDoExtrato turns the figures into text, so the numbers can be had without the page. A month
 * with neither outages nor summaries travels up as nullopt, then an empty string, then an empty
 * path, and no file is written. GerarExtrato must not be called with trava() held, because
 * TodasQuedas takes that lock.
 */
#include "records/extrato.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <utility>

#include "base/arquivos.h"
#include "base/html.h"
#include "base/versao.h"
#include "records/causa.h"
#include "records/dados.h"
#include "records/pagina.h"
#include "records/textos.h"

namespace tarvex::embutido {
// The page template that PaginaDoExtrato fills. Without extern, a const at namespace scope would
// be a separate object of this file instead of the shared text.
extern const std::string_view modeloExtrato;
}

namespace tarvex {

namespace {

// Month m is at position m - 1; mesPorExtenso checks the range before it indexes.
constexpr std::string_view kMeses[] = {"janeiro",  "fevereiro", "março",    "abril",
                                       "maio",     "junho",     "julho",    "agosto",
                                       "setembro", "outubro",   "novembro", "dezembro"};

// Outages of this length or more are the ones a claim usually rests on.
constexpr int64_t kLongaSeg = 30 * 60;

bool ehOperadora(const Queda& q) {
  return q.Causa == kOperadora;
}

int diasNoMes(int ano, int mes) {
  using namespace std::chrono;
  return static_cast<int>(
      static_cast<unsigned>(year_month_day_last(year(ano) / month(mes) / last).day()));
}

// Counts from 0 for Sunday to 6 for Saturday, the index linhasPorDia uses in kDiasSemana:
// 01/11/2026, a Sunday, gives 0. The date must exist in the calendar.
int diaDaSemana(int ano, int mes, int dia) {
  using namespace std::chrono;
  return static_cast<int>(
      weekday(sys_days(year(ano) / month(static_cast<unsigned>(mes)) / static_cast<unsigned>(dia)))
          .c_encoding());
}

// December rolls into the next year: 12/2026 gives 1/2027. The result serves as the month's
// exclusive end, so no month length is needed there.
mesLocal mesSeguinte(mesLocal m) {
  return m.mes == 12 ? mesLocal{m.ano + 1, 1} : mesLocal{m.ano, m.mes + 1};
}

mesLocal mesAnterior(mesLocal m) {
  return m.mes == 1 ? mesLocal{m.ano - 1, 12} : mesLocal{m.ano, m.mes - 1};
}

// What the detail file's seconds inside the outage measured.
EvidenciaMedida mede(const Queda& q, const Detalhe& d) {
  // Both ends count: a sample taken at the very millisecond the outage began or ended is inside.
  const int64_t de = q.Inicio.UnixMs(), ate = q.Fim.UnixMs();
  std::vector<std::array<int64_t, 3>> dentro;
  for (const auto& a : d.Amostras) {
    if (a[0] >= de && a[0] <= ate) dentro.push_back(a);
  }
  // The loop below merges neighbours only, so samples of one second must stand together; out of
  // order, that second would be counted more than once.
  std::stable_sort(dentro.begin(), dentro.end(),
                   [](const auto& a, const auto& b) { return a[0] < b[0]; });

  EvidenciaMedida e;
  std::vector<int64_t> latencias;
  // The inner loop does the advancing. Its first test compares a sample with its own second, so
  // every round consumes at least one sample and the loop ends.
  for (size_t i = 0; i < dentro.size();) {
    // Samples are merged by whole second: 5100 ms and 5900 ms both fall in second 5. If the router
    // gave -1 and then 12 there, that is one second tested and one answered, with 12 kept as a
    // latency.
    const int64_t segundo = dentro[i][0] / 1000;
    bool rotTestou = false, rotOk = false, netTestou = false, netOk = false;
    for (; i < dentro.size() && dentro[i][0] / 1000 == segundo; ++i) {
      const int64_t rot = dentro[i][1], net = dentro[i][2];
      if (rot != -2) rotTestou = true;
      if (rot >= 0) {
        rotOk = true;
        latencias.push_back(rot);
      }
      if (net != -2) netTestou = true;
      if (net >= 0) netOk = true;
    }
    e.rotTestados += rotTestou;
    e.rotRespondeu += rotOk;
    e.netTestados += netTestou;
    // A second counts against the internet when it was tested and no sample in it got a reply.
    // Seconds holding nothing but -2 are not counted at all, so they neither help nor harm the
    // operator.
    e.netSemResposta += netTestou && !netOk;
  }
  if (!latencias.empty()) {
    // The lower median, so the figure is a latency that was really measured: for 3, 5, 8 and 20
    // the position is (4 - 1) / 2 = 1, which gives 5. Every reply takes part, even two within one
    // second. nth_element reorders the list, which is not used again.
    auto meio = latencias.begin() + static_cast<std::ptrdiff_t>((latencias.size() - 1) / 2);
    std::nth_element(latencias.begin(), meio, latencias.end());
    e.medianaRotMs = *meio;
  }
  return e;
}

// The network named most often among the outages; on a tie the one seen first.
std::string redeMaisFrequente(const std::vector<QuedaDoExtrato>& quedas) {
  // Kept in order of first appearance, which together with the strict comparison below settles
  // ties for the earlier network. The names are views into quedas, so the winner is copied on
  // return.
  std::vector<std::pair<std::string_view, int>> contagem;
  for (const QuedaDoExtrato& l : quedas) {
    if (l.rede.empty()) continue;
    auto it = std::find_if(contagem.begin(), contagem.end(),
                           [&](const auto& c) { return c.first == l.rede; });
    if (it == contagem.end()) {
      contagem.emplace_back(l.rede, 1);
    } else {
      ++it->second;
    }
  }
  const std::pair<std::string_view, int>* melhor = nullptr;
  for (const auto& c : contagem) {
    if (!melhor || c.second > melhor->second) melhor = &c;
  }
  return melhor ? std::string(melhor->first) : std::string();
}

// The month's operator outages by start, each with what its close-up measured; the month's
// other outages only counted. False when the month has no outage at all.
bool quedasDoMes(FigurasExtrato& f, const std::vector<Queda>& quedas,
                 const std::function<std::optional<Detalhe>(int64_t)>& detalhe) {
  // The month's bounds, as instants: the whole log is filtered without a local-time
  // decomposition per outage.
  const mesLocal proximo = mesSeguinte({f.ano, f.mes});
  const int64_t inicioMes = inicioDoDia({f.ano, f.mes, 1});
  const int64_t fimMes = inicioDoDia({proximo.ano, proximo.mes, 1});
  std::vector<std::pair<const Queda*, CamposLocais>> daOperadora;
  bool temQueda = false;
  for (const Queda& q : quedas) {
    const int64_t s = q.Inicio.UnixSeg();
    // A cheap first cut with a day to spare on each side; the local year and month compared below
    // decide. An outage belongs to the month it began in, even when it ended in the next.
    if (s < inicioMes - 86400 || s >= fimMes + 86400) continue;
    CamposLocais ini = local(q.Inicio);
    if (ini.ano != f.ano || ini.mes != f.mes) continue;
    // Set for any cause, VPN included, so a month whose outages are all VPN ones still gets a page
    // although the list and the count of others stay empty.
    temQueda = true;
    if (ehOperadora(q)) {
      daOperadora.emplace_back(&q, ini);
    } else if (q.Causa != kVPN) {
      ++f.outras;
    }
  }
  // The log is in file order, which need not be start order. Equal starts keep their file order.
  // The pointers stay valid because quedas is not changed here.
  std::stable_sort(daOperadora.begin(), daOperadora.end(), [](const auto& a, const auto& b) {
    return a.first->Inicio.UnixNs() < b.first->Inicio.UnixNs();
  });
  f.quedas.reserve(daOperadora.size());
  for (const auto& [q, ini] : daOperadora) {
    QuedaDoExtrato l{ini, local(q->Fim), q->Segundos(), false, q->Rede, q->Sinal, q->Obs, {}};
    // Exactly 1800 s already counts as long, matching the "30 min ou mais" label.
    l.longa = l.segundos >= kLongaSeg;
    // The callback may be empty or find nothing. The evidence then keeps its defaults and
    // anexaEvidencia falls back to a general sentence; the outage is listed all the same.
    std::optional<Detalhe> d = detalhe ? detalhe(q->Inicio.UnixSeg()) : std::nullopt;
    if (d) l.evidencia = mede(*q, *d);
    f.partes.soma(*q, l.segundos);
    f.quedas.push_back(std::move(l));
  }
  return temQueda;
}

// The month's summaries; one per day, the first given winning (the file's before today's
// partial one). False when there is none.
bool resumosDoMes(FigurasExtrato& f, std::array<DiaDoExtrato, 32>& dias,
                  const std::vector<resumoDia>& resumos) {
  for (const resumoDia& r : resumos) {
    // The day's range is checked before it is used as an index. Days run from 1, so slot 0 of the
    // 32 stays unused.
    if (r.dia.ano != f.ano || r.dia.mes != f.mes || r.dia.dia < 1 || r.dia.dia > f.diasNoMes)
      continue;
    DiaDoExtrato& d = dias[static_cast<size_t>(r.dia.dia)];
    // Skipping here, before the sums, keeps a repeated day from being added twice to the month's
    // totals.
    if (d.temResumo) continue;
    d.temResumo = true;
    d.semInternet = r.semInternet;
    d.monitorados = r.monitorados;
    f.temResumo = true;
    f.monitorados += r.monitorados;
    f.semInternet += r.semInternet;
  }
  return f.temResumo;
}

// num / den in tenths of a percent, rounded down.
int64_t porMil(int64_t num, int64_t den) {
  // Multiplied before dividing, or the integer division would give 0 for any part smaller than the
  // whole. 86399 of 86400 gives 999, so a single lost second already keeps the page from showing
  // 100,0%. A zero denominator gives 0.
  return den > 0 ? std::clamp<int64_t>(num * 1000 / den, 0, 1000) : 0;
}

// "98,3%".
std::string porcento(int64_t mil) {
  std::string s;
  // 983 gives 98 before the comma and 3 after it; 7 gives "0,7%".
  anexaNumero(s, mil / 10);
  s += ',';
  anexaNumero(s, mil % 10);
  s += '%';
  return s;
}

std::string dur(int64_t segundos) {
  return FmtDur(static_cast<double>(segundos));
}

// Joins up to three pieces with "; ", for example "o roteador respondeu em 58 de 60 s (mediana 4
// ms); a internet não respondeu em 55 de 60 s" and then the outage's note. The router part proves
// the house's side was working, the internet part that the operator's was not.
void anexaEvidencia(std::string& s, const QuedaDoExtrato& q) {
  const EvidenciaMedida& e = q.evidencia;
  if (e.rotTestados == 0 && e.netTestados == 0) {
    // Without the close-up, what the cause itself means.
    s += "o roteador respondia e a internet não";
  }
  if (e.rotTestados > 0) {
    s += "o roteador respondeu em ";
    anexaNumero(s, e.rotRespondeu);
    s += " de ";
    anexaNumero(s, e.rotTestados);
    s += " s";
    if (e.medianaRotMs) {
      s += " (mediana ";
      anexaNumero(s, *e.medianaRotMs);
      s += " ms)";
    }
  }
  if (e.netTestados > 0) {
    // The separator depends on the router part having been written; with the internet part alone
    // the cell would otherwise begin with "; ".
    if (e.rotTestados > 0) s += "; ";
    s += "a internet não respondeu em ";
    anexaNumero(s, e.netSemResposta);
    s += " de ";
    anexaNumero(s, e.netTestados);
    s += " s";
  }
  // Something has been written by now in every case, the general sentence or a measured part, so
  // the separator needs no check. The note is free text from the log and must be escaped.
  if (!q.obs.empty()) {
    s += "; ";
    AnexaEscapadoHtml(s, q.obs);
  }
}

std::string linhasDaLista(const std::vector<QuedaDoExtrato>& quedas) {
  if (quedas.empty()) {
    // The colspan matches the seven cells each row below writes; a column added there has to be
    // counted here too.
    return "<tr><td colspan=7 class=m>Nenhuma queda atribuída à operadora neste mês.</td></tr>";
  }
  std::string s;
  s.reserve(quedas.size() * 400);
  for (const QuedaDoExtrato& q : quedas) {
    s += q.longa ? "<tr class=longa><td>" : "<tr><td>";
    anexaData(s, q.ini);
    s += "</td><td>";
    anexaHora(s, q.ini);
    s += "</td><td>";
    anexaHora(s, q.fim);
    // The end's date appears when it differs from the start's: 23:50 on 30/11 to 00:20 adds
    // "(01/12)" after the end time.
    if (q.fim.dia != q.ini.dia || q.fim.mes != q.ini.mes || q.fim.ano != q.ini.ano) {
      s += " <span class=m>(";
      anexaDoisDigitos(s, q.fim.dia);
      s += '/';
      anexaDoisDigitos(s, q.fim.mes);
      s += ")</span>";
    }
    s += "</td><td class=n>";
    s += dur(q.segundos);
    if (q.longa) s += " <span class='tag longa'>30 min ou mais</span>";
    s += "</td><td class=rede>";
    AnexaEscapadoHtml(s, q.rede);
    s += "</td><td class=n>";
    anexaSinal(s, q.sinal);
    s += "</td><td class=m>";
    anexaEvidencia(s, q);
    s += "</td></tr>";
  }
  return s;
}

// An operator figure's two cells: how many outages and their time.
void anexaQuedasETempo(std::string& s, int64_t quedas, int64_t segundos) {
  s += "<td class=n>";
  anexaNumero(s, quedas);
  s += "</td><td class=n>";
  s += dur(segundos);
  s += "</td>";
}

// Time without internet and monitored, from the summaries; nothing without one.
void anexaCelulasDoResumo(std::string& s, bool temResumo, int64_t semInternet,
                          int64_t monitorados) {
  if (!temResumo) {
    // Two cells, as in the normal case, so the columns stay aligned. The wording keeps a day
    // without a summary apart from a day with zero seconds offline.
    s += "<td class='n m'>sem resumo</td><td class='n m'>sem resumo</td>";
    return;
  }
  s += "<td class=n>";
  s += dur(semInternet);
  s += "</td><td class=n>";
  s += dur(monitorados);
  s += "</td>";
}

// One row for each day FigurasDoExtrato kept. The cells come from the same two helpers as in
// linhaDosTotais, so rows and total agree in number and order of columns.
std::string linhasPorDia(const FigurasExtrato& f) {
  std::string s;
  for (const DiaDoExtrato& d : f.dias) {
    CamposLocais c{};
    c.ano = f.ano;
    c.mes = f.mes;
    c.dia = d.dia;
    s += "<tr><th scope=row>";
    anexaData(s, c);
    s += " <span class=m>";
    s += kDiasSemana[d.diaSemana];
    if (d.ateAgora) s += ", até agora";
    s += "</span></th>";
    anexaQuedasETempo(s, d.quedas, d.segundos);
    anexaCelulasDoResumo(s, d.temResumo, d.semInternet, d.monitorados);
    s += "</tr>";
  }
  return s;
}

std::string linhaDosTotais(const FigurasExtrato& f) {
  std::string s = "<tr><th scope=row>Total do mês</th>";
  anexaQuedasETempo(s, static_cast<int64_t>(f.quedas.size()), f.quedasSeg);
  anexaCelulasDoResumo(s, f.temResumo, f.semInternet, f.monitorados);
  s += "</tr>";
  return s;
}

// "01/11/2026 a 30/11/2026", or up to today while the month runs.
std::string textoDoPeriodo(const FigurasExtrato& f) {
  CamposLocais c{};
  c.ano = f.ano;
  c.mes = f.mes;
  c.dia = 1;
  std::string s;
  anexaData(s, c);
  s += " a ";
  if (f.emAndamento) {
    anexaData(s, f.agora);
    s += " (mês em andamento)";
  } else {
    c.dia = f.diasNoMes;
    anexaData(s, c);
  }
  return s;
}

// The operator's outages by where the path broke, when at least one of them told it.
std::string secaoDasPartes(const FigurasExtrato& f) {
  // An empty result leaves the whole section out of the page, heading included.
  if (!f.partes.conhecida()) return {};
  std::string s =
      "<section>\n  <h2>Onde a conexão parou</h2>\n  <div class=\"caixa wrap\"><table>\n"
      "    <caption>Pelo primeiro roteador da operadora, logo depois do roteador da casa: sem "
      "resposta junto com a internet, o problema estava na linha ou no acesso; respondendo, "
      "estava mais adiante, na rede da operadora.</caption>\n"
      "    <thead><tr><th scope=\"col\">Trecho</th><th scope=\"col\" class=\"n\">Quedas da "
      "operadora</th><th scope=\"col\" class=\"n\">Tempo das quedas</th></tr></thead>\n"
      "    <tbody>";
  for (const PartesOperadora::Rotulada& p : f.partes.visiveis()) {
    s += "<tr><th scope=row>";
    s += p.rotulo;
    s += "</th>";
    anexaQuedasETempo(s, p.parcela.quedas, p.parcela.segundos);
    s += "</tr>";
  }
  s += "</tbody>\n    <tfoot><tr><th scope=row>Total do mês</th>";
  // The total covers all the month's operator outages, the same figures as in linhaDosTotais.
  anexaQuedasETempo(s, static_cast<int64_t>(f.quedas.size()), f.quedasSeg);
  s += "</tr></tfoot>\n  </table></div>\n</section>\n";
  return s;
}

// The count comes from quedasDoMes, which leaves VPN outages out, so they are not mentioned here
// either. Both the noun and the verb change between one and several.
std::string notaDasOutras(int64_t outras) {
  if (outras == 0) return {};
  std::string s = "<p class=\"m nota\">";
  anexaNumero(s, outras);
  s += outras == 1 ? " queda do mês com outra causa" : " quedas do mês com outra causa";
  s += " (Wi-Fi, roteador, modem, repetidor ou DNS) ";
  s += outras == 1 ? "não está" : "não estão";
  s += " nesta lista; o relatório de quedas mostra todas.</p>";
  return s;
}

}  // namespace

// One name per year and month, so generating a month again replaces its earlier page.
std::filesystem::path arqExtrato(int ano, int mes) {
  std::string nome = "extrato-";
  anexaNumero(nome, ano);
  nome += '-';
  anexaDoisDigitos(nome, mes);
  nome += ".html";
  return pasta() / nome;
}

std::string mesPorExtenso(int ano, int mes) {
  std::string s;
  // A month outside 1 to 12 leaves the name out instead of reading past the table.
  if (mes >= 1 && mes <= 12) s += kMeses[mes - 1];
  s += " de ";
  anexaNumero(s, ano);
  return s;
}

std::vector<std::pair<mesLocal, int>> MesesComOperadora(const std::vector<Queda>& quedas,
                                                        const Instante& agora) {
  const CamposLocais c = local(agora);
  const mesLocal ultimo{c.ano, c.mes};
  mesLocal primeiro = ultimo;
  // Eleven steps back make twelve months with the current one: from 11/2026 the first is 12/2025.
  for (int i = 0; i < 11; ++i)
    primeiro = mesAnterior(primeiro);
  // Outages well before the first month are passed over without working out their local time.
  const int64_t antes = inicioDoDia({primeiro.ano, primeiro.mes, 1}) - 86400;

  std::vector<std::pair<mesLocal, int>> meses;
  // Newest first with no gaps, empty months included, because the position of a month in this list
  // is its distance from the current one.
  for (mesLocal m = ultimo; m >= primeiro; m = mesAnterior(m))
    meses.emplace_back(m, 0);
  for (const Queda& q : quedas) {
    if (!ehOperadora(q) || q.Inicio.UnixSeg() < antes) continue;
    const CamposLocais i = local(q.Inicio);
    const mesLocal m{i.ano, i.mes};
    if (m < primeiro || m > ultimo) continue;
    // The slot is the number of months back: with 02/2026 as the last month, 11/2025 gives 12 + 2
    // - 11 = 3. The range check above keeps it inside the list.
    ++meses[static_cast<size_t>((ultimo.ano - m.ano) * 12 + ultimo.mes - m.mes)].second;
  }
  // Empty months can go once counting is over; removed earlier, they would shift the positions the
  // count relies on.
  std::erase_if(meses, [](const auto& m) { return m.second == 0; });
  return meses;
}

std::optional<FigurasExtrato> FigurasDoExtrato(
    int ano, int mes, const std::vector<Queda>& quedas, const std::vector<resumoDia>& resumos,
    const std::string& rede, const Instante& agora,
    const std::function<std::optional<Detalhe>(int64_t)>& detalhe) {
  // Comes first because the calendar functions below need a real month.
  if (mes < 1 || mes > 12) return std::nullopt;
  FigurasExtrato f;
  f.ano = ano;
  f.mes = mes;
  // Needed before resumosDoMes, which checks each summary's day against it.
  f.diasNoMes = diasNoMes(ano, mes);
  std::array<DiaDoExtrato, 32> dias{};
  const bool temQueda = quedasDoMes(f, quedas, detalhe);
  // resumosDoMes stands first in the condition because it also fills dias and the month's totals.
  // With temQueda tested first, a month with outages would skip it and lose its summaries.
  if (!resumosDoMes(f, dias, resumos) && !temQueda) return std::nullopt;

  for (const QuedaDoExtrato& q : f.quedas) {
    // The whole outage is booked on the day it began, even when it runs past midnight, so the days
    // add up to the month's total.
    DiaDoExtrato& d = dias[static_cast<size_t>(std::clamp(q.ini.dia, 1, 31))];
    ++d.quedas;
    d.segundos += q.segundos;
    f.quedasSeg += q.segundos;
    f.longas += q.longa;
    f.maiorSeg = std::max(f.maiorSeg, q.segundos);
  }

  // The period: the whole month, or up to now while it is running.
  const mesLocal proximo = mesSeguinte({ano, mes});
  const int64_t inicioMes = inicioDoDia({ano, mes, 1});
  const int64_t fimMes = inicioDoDia({proximo.ano, proximo.mes, 1});
  const int64_t agoraSeg = agora.UnixSeg();
  f.agora = local(agora);
  f.emAndamento = agoraSeg >= inicioMes && agoraSeg < fimMes;
  // A finished month counts in full and a running one up to now: two days and six hours in, that
  // is 194400 s. For a month still to come the difference is negative and becomes 0.
  f.periodoSeg = std::max<int64_t>(0, std::min(fimMes, agoraSeg) - inicioMes);
  // A network name handed in wins; the log's most frequent one is the fallback.
  f.rede = rede.empty() ? redeMaisFrequente(f.quedas) : rede;
  // Left unset when nothing was monitored, so the page can say "sem dados" instead of 0%. With
  // 86400 s monitored and 1440 s offline, 84960 of 86400 gives 983, shown as "98,3%".
  if (f.monitorados > 0)
    f.disponivelMil = porMil(std::max<int64_t>(0, f.monitorados - f.semInternet), f.monitorados);
  // Measured against the period rather than the time monitored: it tells how much of the month the
  // availability figure rests on.
  f.monitoradoMil = porMil(f.monitorados, f.periodoSeg);

  for (int i = 1; i <= f.diasNoMes; ++i) {
    DiaDoExtrato& d = dias[static_cast<size_t>(i)];
    // Days with neither an outage nor a summary get no row. A day with a summary and no outage
    // does, as it shows the time that was watched.
    if (d.quedas == 0 && !d.temResumo) continue;
    d.dia = i;
    d.diaSemana = diaDaSemana(ano, mes, i);
    d.ateAgora = f.emAndamento && i == f.agora.dia;
    f.dias.push_back(d);
  }
  return f;
}

// Each text is a named local because preencheModelo receives their addresses; they must stay alive
// until it returns.
std::string PaginaDoExtrato(const FigurasExtrato& f) {
  const std::string nomeMes = mesPorExtenso(f.ano, f.mes);
  const std::string periodo = textoDoPeriodo(f);
  std::string gerado;
  anexaData(gerado, f.agora);
  gerado += ' ';
  anexaHoraMinuto(gerado, f.agora);
  std::string redeTxt;
  if (!f.rede.empty()) {
    redeTxt = "Rede <b>";
    // Just the name is escaped; the tags around it are meant as markup.
    AnexaEscapadoHtml(redeTxt, f.rede);
    redeTxt += "</b> · ";
  }
  const std::string versao = kVersao;

  const std::string disponivel = f.disponivelMil ? porcento(*f.disponivelMil) : "sem dados";
  const std::string disponivelNota =
      f.disponivelMil ? "sem internet: " + dur(f.semInternet) : "nenhum dia monitorado";
  const std::string monitorado = porcento(f.monitoradoMil);
  const std::string monitoradoNota =
      dur(f.monitorados) + " de " + dur(f.periodoSeg) + (f.emAndamento ? " até agora" : " do mês");
  std::string nQuedas;
  anexaNumero(nQuedas, static_cast<int64_t>(f.quedas.size()));
  const std::string quedasNota = "total de " + dur(f.quedasSeg);
  std::string nLongas;
  anexaNumero(nLongas, f.longas);
  // With no outages there is no longest one, so words replace a zero duration.
  const std::string longasNota =
      f.quedas.empty() ? "nenhuma queda da operadora" : "maior: " + dur(f.maiorSeg);

  const std::string porDia = linhasPorDia(f);
  const std::string totais = linhaDosTotais(f);
  const std::string lista = linhasDaLista(f.quedas);
  const std::string outras = notaDasOutras(f.outras);
  const std::string partes = secaoDasPartes(f);
  const std::string glossarioPartes = glossarioDasPartes(f.partes);

  return preencheModelo(embutido::modeloExtrato, {
                                                     {"MES", &nomeMes},
                                                     {"PERIODO", &periodo},
                                                     {"REDE", &redeTxt},
                                                     {"VERSAO", &versao},
                                                     {"GERADO", &gerado},
                                                     {"DISPONIBILIDADE", &disponivel},
                                                     {"DISPONIBILIDADENOTA", &disponivelNota},
                                                     {"MONITORADO", &monitorado},
                                                     {"MONITORADONOTA", &monitoradoNota},
                                                     {"QUEDAS", &nQuedas},
                                                     {"QUEDASNOTA", &quedasNota},
                                                     {"LONGAS", &nLongas},
                                                     {"LONGASNOTA", &longasNota},
                                                     {"PORDIA", &porDia},
                                                     {"TOTAIS", &totais},
                                                     {"LISTA", &lista},
                                                     {"OUTRAS", &outras},
                                                     {"PARTES", &partes},
                                                     {"GLOSSARIOPARTES", &glossarioPartes},
                                                 });
}

std::string MontaExtrato(int ano, int mes, const std::vector<Queda>& quedas,
                         const std::vector<resumoDia>& resumos, const std::string& rede,
                         const Instante& agora,
                         const std::function<std::optional<Detalhe>(int64_t)>& detalhe) {
  std::optional<FigurasExtrato> f =
      FigurasDoExtrato(ano, mes, quedas, resumos, rede, agora, detalhe);
  // The empty string means the month has nothing to show, which EscreveExtrato tests for.
  return f ? PaginaDoExtrato(*f) : std::string();
}

Resultado<std::filesystem::path> EscreveExtrato(int ano, int mes, const std::vector<Queda>& quedas,
                                                const std::vector<resumoDia>& resumos,
                                                const std::string& rede, const Instante& agora) {
  // A detail file that cannot be read is no error for the statement. This is expected for older
  // months, since LimpaDetalhes deletes files after 180 days; such outages keep their row with the
  // general sentence.
  auto doArquivo = [](int64_t id) -> std::optional<Detalhe> {
    Resultado<Detalhe> d = LeDetalhe(id);
    if (!d) return std::nullopt;
    return std::move(d.valor());
  };
  std::string pagina = MontaExtrato(ano, mes, quedas, resumos, rede, agora, doArquivo);
  // Success with an empty path: the caller has to test for it before opening the result.
  if (pagina.empty()) return std::filesystem::path();

  const std::filesystem::path arq = arqExtrato(ano, mes);
  // Renamed into place, like the report: a browser never reads half of one.
  if (Erro e = SubstituiArquivo(arq, {"\xEF\xBB\xBF", pagina}, 0644)) {
    return Resultado<std::filesystem::path>::Falha(*e);
  }
  return arq;
}

Resultado<std::filesystem::path> GerarExtrato(int ano, int mes, const std::string& rede,
                                              const std::vector<resumoDia>& extras,
                                              const Instante& agora) {
  std::vector<resumoDia> resumos = TodosResumos();
  // The extras go after the stored summaries because resumosDoMes keeps the first one of each day:
  // a partial summary of today counts as long as no stored one covers that day.
  resumos.insert(resumos.end(), extras.begin(), extras.end());
  return EscreveExtrato(ano, mes, TodasQuedas(), resumos, rede, agora);
}

}  // namespace tarvex
