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
extern const std::string_view modeloExtrato;
}

namespace tarvex {

namespace {

constexpr std::string_view kMeses[] = {"janeiro",  "fevereiro", "março",    "abril",
                                       "maio",     "junho",     "julho",    "agosto",
                                       "setembro", "outubro",   "novembro", "dezembro"};

// Outages of this length or more are the ones a claim usually rests on.
constexpr int64_t kLongaSeg = 30 * 60;

bool ehOperadora(const Queda& q) {
  return q.Causa == kOperadora;
}

// An operator outage of the month with its local start and end, decomposed once.
struct Linha {
  const Queda* q;
  int64_t segundos;
  CamposLocais ini, fim;
};

struct Dia {
  int64_t quedas = 0, segundos = 0;
  const resumoDia* resumo = nullptr;
};

int diasNoMes(int ano, int mes) {
  using namespace std::chrono;
  return static_cast<int>(
      static_cast<unsigned>(year_month_day_last(year(ano) / month(mes) / last).day()));
}

int diaDaSemana(int ano, int mes, int dia) {
  using namespace std::chrono;
  return static_cast<int>(
      weekday(sys_days(year(ano) / month(static_cast<unsigned>(mes)) / static_cast<unsigned>(dia)))
          .c_encoding());
}

mesLocal mesSeguinte(mesLocal m) {
  return m.mes == 12 ? mesLocal{m.ano + 1, 1} : mesLocal{m.ano, m.mes + 1};
}

mesLocal mesAnterior(mesLocal m) {
  return m.mes == 1 ? mesLocal{m.ano - 1, 12} : mesLocal{m.ano, m.mes - 1};
}

// num / den as a percentage with one decimal and a comma, rounded down: a month with any time
// offline never reads "100,0%".
std::string porcento(int64_t num, int64_t den) {
  int64_t decimos = den > 0 ? std::clamp<int64_t>(num * 1000 / den, 0, 1000) : 0;
  std::string s;
  anexaNumero(s, decimos / 10);
  s += ',';
  anexaNumero(s, decimos % 10);
  s += '%';
  return s;
}

std::string dur(int64_t segundos) {
  return FmtDur(static_cast<double>(segundos));
}

// The evidence from the detail file's seconds inside the outage; empty when it has none.
std::string evidenciaDoDetalhe(const Queda& q, const Detalhe& d) {
  const int64_t de = q.Inicio.UnixMs(), ate = q.Fim.UnixMs();
  std::vector<std::array<int64_t, 3>> dentro;
  for (const auto& a : d.Amostras) {
    if (a[0] >= de && a[0] <= ate) dentro.push_back(a);
  }
  std::stable_sort(dentro.begin(), dentro.end(),
                   [](const auto& a, const auto& b) { return a[0] < b[0]; });

  // Counted by second, so a second tested twice counts once; a second counts as answered when
  // any of its tests was.
  int64_t rotTestados = 0, rotRespondeu = 0, netTestados = 0, netSemResposta = 0;
  std::vector<int64_t> latencias;
  for (size_t i = 0; i < dentro.size();) {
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
    rotTestados += rotTestou;
    rotRespondeu += rotOk;
    netTestados += netTestou;
    netSemResposta += netTestou && !netOk;
  }

  std::string s;
  if (rotTestados > 0) {
    s += "o roteador respondeu em ";
    anexaNumero(s, rotRespondeu);
    s += " de ";
    anexaNumero(s, rotTestados);
    s += " s";
    if (!latencias.empty()) {
      auto meio = latencias.begin() + static_cast<std::ptrdiff_t>((latencias.size() - 1) / 2);
      std::nth_element(latencias.begin(), meio, latencias.end());
      s += " (mediana ";
      anexaNumero(s, *meio);
      s += " ms)";
    }
  }
  if (netTestados > 0) {
    if (!s.empty()) s += "; ";
    s += "a internet não respondeu em ";
    anexaNumero(s, netSemResposta);
    s += " de ";
    anexaNumero(s, netTestados);
    s += " s";
  }
  return s;
}

void anexaEvidencia(std::string& s, const Queda& q, const std::optional<Detalhe>& d) {
  std::string medida = d ? evidenciaDoDetalhe(q, *d) : std::string();
  // Without the close-up, what the cause itself means.
  s += medida.empty() ? "o roteador respondia e a internet não" : medida;
  if (!q.Obs.empty()) {
    s += "; ";
    AnexaEscapadoHtml(s, q.Obs);
  }
}

// The network named most often among the outages; on a tie the one seen first.
std::string redeMaisFrequente(const std::vector<Linha>& linhas) {
  std::vector<std::pair<std::string_view, int>> contagem;
  for (const Linha& l : linhas) {
    if (l.q->Rede.empty()) continue;
    auto it = std::find_if(contagem.begin(), contagem.end(),
                           [&](const auto& c) { return c.first == l.q->Rede; });
    if (it == contagem.end()) {
      contagem.emplace_back(l.q->Rede, 1);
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

std::string linhasDaLista(const std::vector<Linha>& linhas,
                          const std::function<std::optional<Detalhe>(int64_t)>& detalhe) {
  if (linhas.empty()) {
    return "<tr><td colspan=7 class=m>Nenhuma queda atribuída à operadora neste mês.</td></tr>";
  }
  std::string s;
  s.reserve(linhas.size() * 400);
  for (const Linha& l : linhas) {
    const Queda& q = *l.q;
    const bool longa = l.segundos >= kLongaSeg;
    s += longa ? "<tr class=longa><td>" : "<tr><td>";
    anexaData(s, l.ini);
    s += "</td><td>";
    anexaHora(s, l.ini);
    s += "</td><td>";
    anexaHora(s, l.fim);
    if (l.fim.dia != l.ini.dia || l.fim.mes != l.ini.mes || l.fim.ano != l.ini.ano) {
      s += " <span class=m>(";
      anexaDoisDigitos(s, l.fim.dia);
      s += '/';
      anexaDoisDigitos(s, l.fim.mes);
      s += ")</span>";
    }
    s += "</td><td class=n>";
    s += dur(l.segundos);
    if (longa) s += " <span class='tag longa'>30 min ou mais</span>";
    s += "</td><td class=rede>";
    AnexaEscapadoHtml(s, q.Rede);
    s += "</td><td class=n>";
    anexaSinal(s, q.Sinal);
    s += "</td><td class=m>";
    anexaEvidencia(s, q, detalhe ? detalhe(q.Inicio.UnixSeg()) : std::nullopt);
    s += "</td></tr>";
  }
  return s;
}

// Time without internet and monitored, from the summaries; nothing without one.
void anexaCelulasDoResumo(std::string& s, bool temResumo, int64_t semInternet,
                          int64_t monitorados) {
  if (!temResumo) {
    s += "<td class='n m'>sem resumo</td><td class='n m'>sem resumo</td>";
    return;
  }
  s += "<td class=n>";
  s += dur(semInternet);
  s += "</td><td class=n>";
  s += dur(monitorados);
  s += "</td>";
}

}  // namespace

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
  for (int i = 0; i < 11; ++i)
    primeiro = mesAnterior(primeiro);
  // Outages well before the first month are passed over without working out their local time.
  const int64_t antes = inicioDoDia({primeiro.ano, primeiro.mes, 1}) - 86400;

  std::vector<std::pair<mesLocal, int>> meses;
  for (mesLocal m = ultimo; m >= primeiro; m = mesAnterior(m))
    meses.emplace_back(m, 0);
  for (const Queda& q : quedas) {
    if (!ehOperadora(q) || q.Inicio.UnixSeg() < antes) continue;
    const CamposLocais i = local(q.Inicio);
    const mesLocal m{i.ano, i.mes};
    if (m < primeiro || m > ultimo) continue;
    ++meses[static_cast<size_t>((ultimo.ano - m.ano) * 12 + ultimo.mes - m.mes)].second;
  }
  std::erase_if(meses, [](const auto& m) { return m.second == 0; });
  return meses;
}

std::string MontaExtrato(int ano, int mes, const std::vector<Queda>& quedas,
                         const std::vector<resumoDia>& resumos, const std::string& rede,
                         const Instante& agora,
                         const std::function<std::optional<Detalhe>(int64_t)>& detalhe) {
  if (mes < 1 || mes > 12) return {};
  const int nDias = diasNoMes(ano, mes);
  std::array<Dia, 32> dias{};

  // The month's bounds, as instants: the whole log is filtered without a local-time
  // decomposition per outage.
  const mesLocal proximo = mesSeguinte({ano, mes});
  const int64_t inicioMes = inicioDoDia({ano, mes, 1});
  const int64_t fimMes = inicioDoDia({proximo.ano, proximo.mes, 1});

  // The month's operator outages by start; the others only counted.
  std::vector<Linha> linhas;
  int64_t outras = 0;
  bool temQueda = false;
  for (const Queda& q : quedas) {
    const int64_t s = q.Inicio.UnixSeg();
    if (s < inicioMes - 86400 || s >= fimMes + 86400) continue;
    CamposLocais ini = local(q.Inicio);
    if (ini.ano != ano || ini.mes != mes) continue;
    temQueda = true;
    if (!ehOperadora(q)) {
      if (q.Causa != kVPN) ++outras;
      continue;
    }
    linhas.push_back(Linha{&q, q.Segundos(), ini, local(q.Fim)});
  }
  std::stable_sort(linhas.begin(), linhas.end(), [](const Linha& a, const Linha& b) {
    return a.q->Inicio.UnixNs() < b.q->Inicio.UnixNs();
  });

  // One summary per day: the first given wins (the file's before today's partial one).
  int64_t monitorados = 0, semInternet = 0;
  bool temResumo = false;
  for (const resumoDia& r : resumos) {
    if (r.dia.ano != ano || r.dia.mes != mes || r.dia.dia < 1 || r.dia.dia > nDias) continue;
    Dia& d = dias[static_cast<size_t>(r.dia.dia)];
    if (d.resumo) continue;
    d.resumo = &r;
    temResumo = true;
    monitorados += r.monitorados;
    semInternet += r.semInternet;
  }
  if (!temQueda && !temResumo) return {};

  int64_t opSeg = 0, longas = 0, maior = 0;
  for (const Linha& l : linhas) {
    // The whole outage counts on the day it started.
    Dia& d = dias[static_cast<size_t>(std::clamp(l.ini.dia, 1, 31))];
    ++d.quedas;
    d.segundos += l.segundos;
    opSeg += l.segundos;
    if (l.segundos >= kLongaSeg) ++longas;
    maior = std::max(maior, l.segundos);
  }

  // The period: the whole month, or up to now while it is running.
  const int64_t agoraSeg = agora.UnixSeg();
  const bool emAndamento = agoraSeg >= inicioMes && agoraSeg < fimMes;
  const int64_t periodoSeg = std::max<int64_t>(0, std::min(fimMes, agoraSeg) - inicioMes);
  const CamposLocais agoraLocal = local(agora);

  std::string nomeMes = mesPorExtenso(ano, mes);
  std::string periodo;
  {
    CamposLocais c{};
    c.ano = ano;
    c.mes = mes;
    c.dia = 1;
    anexaData(periodo, c);
    periodo += " a ";
    if (emAndamento) {
      anexaData(periodo, agoraLocal);
      periodo += " (mês em andamento)";
    } else {
      c.dia = nDias;
      anexaData(periodo, c);
    }
  }
  std::string gerado;
  anexaData(gerado, agoraLocal);
  gerado += ' ';
  anexaHoraMinuto(gerado, agoraLocal);

  std::string redeTxt;
  const std::string nomeRede = rede.empty() ? redeMaisFrequente(linhas) : rede;
  if (!nomeRede.empty()) {
    redeTxt = "Rede <b>";
    AnexaEscapadoHtml(redeTxt, nomeRede);
    redeTxt += "</b> · ";
  }
  const std::string versao = kVersao;

  // Availability: time the computer was off or asleep is neither online nor offline.
  std::string disponivel, disponivelNota;
  if (monitorados > 0) {
    disponivel = porcento(std::max<int64_t>(0, monitorados - semInternet), monitorados);
    disponivelNota = "sem internet: " + dur(semInternet);
  } else {
    disponivel = "sem dados";
    disponivelNota = "nenhum dia monitorado";
  }
  std::string monitorado = porcento(monitorados, periodoSeg);
  std::string monitoradoNota = dur(monitorados) + " de " + dur(periodoSeg);
  monitoradoNota += emAndamento ? " até agora" : " do mês";
  std::string nQuedas;
  anexaNumero(nQuedas, static_cast<int64_t>(linhas.size()));
  std::string quedasNota = "total de " + dur(opSeg);
  std::string nLongas;
  anexaNumero(nLongas, longas);
  std::string longasNota = linhas.empty() ? "nenhuma queda da operadora" : "maior: " + dur(maior);

  std::string porDia;
  for (int i = 1; i <= nDias; ++i) {
    const Dia& d = dias[static_cast<size_t>(i)];
    if (d.quedas == 0 && !d.resumo) continue;
    CamposLocais c{};
    c.ano = ano;
    c.mes = mes;
    c.dia = i;
    porDia += "<tr><th scope=row>";
    anexaData(porDia, c);
    porDia += " <span class=m>";
    porDia += kDiasSemana[diaDaSemana(ano, mes, i)];
    if (emAndamento && i == agoraLocal.dia) porDia += ", até agora";
    porDia += "</span></th><td class=n>";
    anexaNumero(porDia, d.quedas);
    porDia += "</td><td class=n>";
    porDia += dur(d.segundos);
    porDia += "</td>";
    anexaCelulasDoResumo(porDia, d.resumo != nullptr, d.resumo ? d.resumo->semInternet : 0,
                         d.resumo ? d.resumo->monitorados : 0);
    porDia += "</tr>";
  }
  std::string totais = "<tr><th scope=row>Total do mês</th><td class=n>";
  anexaNumero(totais, static_cast<int64_t>(linhas.size()));
  totais += "</td><td class=n>";
  totais += dur(opSeg);
  totais += "</td>";
  anexaCelulasDoResumo(totais, temResumo, semInternet, monitorados);
  totais += "</tr>";

  const std::string lista = linhasDaLista(linhas, detalhe);
  std::string outrasTxt;
  if (outras > 0) {
    outrasTxt = "<p class=\"m nota\">";
    anexaNumero(outrasTxt, outras);
    outrasTxt += outras == 1 ? " queda do mês com outra causa" : " quedas do mês com outra causa";
    outrasTxt += " (Wi-Fi, roteador, modem, repetidor ou DNS) ";
    outrasTxt += outras == 1 ? "não está" : "não estão";
    outrasTxt += " nesta lista; o relatório de quedas mostra todas.</p>";
  }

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
                                                     {"OUTRAS", &outrasTxt},
                                                 });
}

Resultado<std::filesystem::path> EscreveExtrato(int ano, int mes, const std::vector<Queda>& quedas,
                                                const std::vector<resumoDia>& resumos,
                                                const std::string& rede, const Instante& agora) {
  auto doArquivo = [](int64_t id) -> std::optional<Detalhe> {
    Resultado<Detalhe> d = LeDetalhe(id);
    if (!d) return std::nullopt;
    return std::move(d.valor());
  };
  std::string pagina = MontaExtrato(ano, mes, quedas, resumos, rede, agora, doArquivo);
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
  resumos.insert(resumos.end(), extras.begin(), extras.end());
  return EscreveExtrato(ano, mes, TodasQuedas(), resumos, rede, agora);
}

}  // namespace tarvex
