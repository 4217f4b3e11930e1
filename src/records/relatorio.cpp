/*
 * Turns the outage log into an HTML report in two stages: FigurasDoRelatorio works out the
 * numbers, and PaginaDoRelatorio puts them into the embedded template. VPN outages are split off
 * first, so totals, groupings and the verdict leave them out and they get a section of their own.
 * The helpers pass around Contada entries that point into the caller's outages, which must
 * therefore outlive the calculation; the finished figures hold copies of the text. GerarRelatorio
 * ties it together and writes the monthly statements before the page that links to them.
 */
#include "records/relatorio.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/arquivos.h"
#include "base/html.h"
#include "records/causa.h"
#include "records/dados.h"
#include "records/pagina.h"
#include "records/textos.h"

namespace tarvex::embutido {
extern const std::string_view modeloRelatorio;
}

namespace tarvex {

namespace {

// Drops of a VPN reconnecting are never longer than this (the diagnosis's limit).
constexpr int kLimiteVpnSeg = 3;

// An outage of the report with its length and local start, worked out once.
struct Contada {
  // Points into the vector given to FigurasDoRelatorio, and is valid only while that vector
  // stands.
  const Queda* q;
  int64_t segundos;
  CamposLocais ini;
};

// Copies the texts, so the list no longer depends on the outage it came from.
QuedaDoRelatorio paraLista(const Contada& c) {
  const Queda& q = *c.q;
  return QuedaDoRelatorio{c.ini,   local(q.Fim), c.segundos, q.Causa == kOperadora,
                          q.Causa, q.Rede,       q.Sinal,    q.Obs};
}

// Newest start first; equal starts keep the order they came in.
std::vector<QuedaDoRelatorio> maisNovasPrimeiro(std::vector<Contada> quedas) {
  std::stable_sort(quedas.begin(), quedas.end(), [](const Contada& a, const Contada& b) {
    // Compared in nanoseconds, so two outages within the same second still come in order.
    return a.q->Inicio.UnixNs() > b.q->Inicio.UnixNs();
  });
  std::vector<QuedaDoRelatorio> lista;
  lista.reserve(quedas.size());
  for (const Contada& c : quedas)
    lista.push_back(paraLista(c));
  return lista;
}

// Among equal counts the cause seen first comes first.
std::vector<CausaDoRelatorio> porCausa(const std::vector<Contada>& contadas) {
  // The keys view the outages' own strings, and the values are positions rather than pointers,
  // because grupos moves its elements as it grows.
  std::unordered_map<std::string_view, size_t> indice;
  std::vector<CausaDoRelatorio> grupos;
  for (const Contada& c : contadas) {
    auto [it, novo] = indice.try_emplace(c.q->Causa, grupos.size());
    if (novo) grupos.push_back(CausaDoRelatorio{c.q->Causa, 0, 0});
    // Taken after the push_back, which could have left an earlier reference dangling.
    CausaDoRelatorio& g = grupos[it->second];
    ++g.quedas;
    g.segundos += c.segundos;
  }
  std::stable_sort(grupos.begin(), grupos.end(),
                   [](const auto& a, const auto& b) { return a.quedas > b.quedas; });
  return grupos;
}

std::vector<DiaDoRelatorio> porDia(const std::vector<Contada>& contadas) {
  // YYYYMMDD: sorts like the text YYYY-MM-DD.
  auto chave = [](const CamposLocais& c) { return c.ano * 10000 + c.mes * 100 + c.dia; };
  std::unordered_map<int, size_t> indice;
  std::vector<DiaDoRelatorio> dias;
  for (const Contada& c : contadas) {
    auto [it, novo] = indice.try_emplace(chave(c.ini), dias.size());
    if (novo) dias.push_back(DiaDoRelatorio{c.ini, 0, 0});
    DiaDoRelatorio& d = dias[it->second];
    ++d.quedas;
    d.segundos += c.segundos;
  }
  // No two entries share a key, so an unstable sort still gives a fixed order.
  std::sort(dias.begin(), dias.end(), [&](const DiaDoRelatorio& a, const DiaDoRelatorio& b) {
    return chave(a.dia) > chave(b.dia);
  });
  return dias;
}

std::string dur(int64_t segundos) {
  return FmtDur(static_cast<double>(segundos));
}

// Picks the sentence by comparing the operator's outages with all the others: 3 of 5 leaves 2, so
// it points to the operator; 2 of 5 leaves 3, so to the Wi-Fi or router; 2 of 4 is a tie and names
// both. The first two sentences quote the larger count.
std::string veredito(int64_t op, int64_t total) {
  int64_t locais = total - op;
  std::string v;
  if (op > locais) {
    v = "Na maioria das quedas (";
    anexaNumero(v, op);
    v += " de ";
    anexaNumero(v, total);
    v += ") o roteador continuava respondendo e só a internet sumia. Isso indica problema na "
         "<b>conexão da operadora</b> (sinal da fibra, equipamento ou rede deles), não no seu "
         "Wi-Fi.";
  } else if (op < locais) {
    v = "Na maioria das quedas (";
    anexaNumero(v, locais);
    v += " de ";
    anexaNumero(v, total);
    v += ") o computador perdeu contato com o próprio roteador. Isso indica problema no "
         "<b>Wi-Fi ou no roteador</b>: sinal fraco, interferência ou o aparelho travando.";
  } else {
    v = "As quedas estão divididas entre a operadora (";
    anexaNumero(v, op);
    v += ") e o Wi-Fi/roteador (";
    anexaNumero(v, locais);
    v += "). Pode haver mais de um problema.";
  }
  return v;
}

// abre must open the row and its first cell, as this closes both; nome is escaped because a cause
// is stored text.
void anexaLinhaDeGrupo(std::string& s, std::string_view abre, std::string_view nome, int64_t quedas,
                       int64_t segundos) {
  s += abre;
  AnexaEscapadoHtml(s, nome);
  s += "</td><td class=n>";
  anexaNumero(s, quedas);
  s += "</td><td class=n>";
  s += dur(segundos);
  s += "</td></tr>";
}

// The operator's row is followed by its parts, when the split is shown.
std::string linhasPorCausa(const std::vector<CausaDoRelatorio>& causas,
                           const PartesOperadora& partes) {
  std::string s;
  for (const CausaDoRelatorio& g : causas) {
    anexaLinhaDeGrupo(s, "<tr><td>", g.causa, g.quedas, g.segundos);
    // Without a known stretch the operator's outages would all land in "sem dado" and say nothing,
    // so the row stands alone.
    if (g.causa != kOperadora || !partes.conhecida()) continue;
    for (const PartesOperadora::Rotulada& p : partes.visiveis())
      anexaLinhaDeGrupo(s, "<tr class=parte><td>", p.rotulo, p.parcela.quedas, p.parcela.segundos);
  }
  return s;
}

// Under the operator's card: "linha/acesso: 3 · rede da operadora: 2 · sem dado: 1", each part
// kept on one line.
std::string notaDasPartes(const PartesOperadora& partes) {
  if (!partes.conhecida()) return {};
  std::string s = "<div class=\"m partes\">";
  // Puts the separator before each part but the first.
  bool primeira = true;
  for (const PartesOperadora::Rotulada& p : partes.visiveis()) {
    if (!primeira) s += " · ";
    primeira = false;
    s += "<span>";
    s += p.rotulo;
    s += ": ";
    anexaNumero(s, p.parcela.quedas);
    s += "</span>";
  }
  s += "</div>";
  return s;
}

std::string linhasPorDia(const std::vector<DiaDoRelatorio>& dias) {
  std::string s;
  for (const DiaDoRelatorio& d : dias) {
    s += "<tr><td>";
    anexaData(s, d.dia);
    s += " <span class=m>";
    int ds = d.dia.diaSemana;
    // Guards the seven-entry table; a day out of range just shows no abbreviation.
    if (ds >= 0 && ds < 7) s += kDiasSemana[ds];
    s += "</span></td><td class=n>";
    anexaNumero(s, d.quedas);
    s += "</td><td class=n>";
    s += dur(d.segundos);
    s += "</td></tr>";
  }
  return s;
}

// The cells every outage row starts with: date, start, end and length.
void inicioDaLinha(std::string& s, const QuedaDoRelatorio& q) {
  s += "<tr><td>";
  anexaData(s, q.ini);
  s += "</td><td>";
  anexaHora(s, q.ini);
  s += "</td><td>";
  anexaHora(s, q.fim);
  s += "</td><td class=n>";
  s += dur(q.segundos);
}

std::string linhasDaLista(const std::vector<QuedaDoRelatorio>& lista) {
  std::string s;
  // Only spares reallocations; longer rows still fit, as the string grows by itself.
  s.reserve(lista.size() * 260);
  for (const QuedaDoRelatorio& q : lista) {
    inicioDaLinha(s, q);
    // The class tells the operator from the rest; the text is still the stored cause.
    s += q.operadora ? "</td><td><span class='tag op'>" : "</td><td><span class='tag lo'>";
    AnexaEscapadoHtml(s, q.causa);
    s += "</span></td><td>";
    AnexaEscapadoHtml(s, q.rede);
    s += "</td><td class=n>";
    anexaSinal(s, q.sinal);
    s += "</td><td class=m>";
    AnexaEscapadoHtml(s, q.obs);
    s += "</td></tr>";
  }
  return s;
}

// With no VPN outages the section vanishes from the page instead of showing an empty table.
std::string secaoVpn(const std::vector<QuedaDoRelatorio>& vpn) {
  if (vpn.empty()) return {};
  std::string s = "<details><summary>";
  anexaNumero(s, static_cast<int64_t>(vpn.size()));
  // Short reconnects, and failures of the VPN itself whatever their length.
  s += " quedas de VPN (de até ";
  anexaNumero(s, kLimiteVpnSeg);
  s += " s enquanto a VPN se reconectava, ou com a internet funcionando fora dela) não entram "
       "nas contas acima. Mostrar</summary>";
  s += "<br><div class=wrap><table><thead><tr><th>Data</th><th>Caiu</th><th>Voltou</th>"
       "<th class=n>Duração</th><th>Rede</th><th>Obs</th></tr></thead><tbody>";
  for (const QuedaDoRelatorio& q : vpn) {
    inicioDaLinha(s, q);
    s += "</td><td>";
    AnexaEscapadoHtml(s, q.rede);
    s += "</td><td class=m>";
    AnexaEscapadoHtml(s, q.obs);
    s += "</td></tr>";
  }
  s += "</tbody></table></div></details>";
  return s;
}

// Links to the monthly statements, which GerarRelatorio writes beside the report.
std::string secaoExtratos(const std::vector<std::pair<mesLocal, int>>& meses) {
  if (meses.empty()) return {};
  std::string s =
      "<section class=extratos><h2>Extratos do mês</h2><p class=m>As quedas da operadora mês a "
      "mês, prontas para imprimir ou salvar em PDF:</p><ul class=meses>";
  for (const auto& [m, n] : meses) {
    // Only the file name goes into the link, so it resolves beside the report wherever the folder
    // is moved to.
    const std::filesystem::path arq = arqExtrato(m.ano, m.mes).filename();
    s += "<li><a href=\"";
    s += arq.string();
    s += "\">";
    s += mesPorExtenso(m.ano, m.mes);
    s += "</a> <span class=m>· ";
    anexaNumero(s, n);
    s += n == 1 ? " queda da operadora" : " quedas da operadora";
    s += "</span></li>";
  }
  s += "</ul></section>";
  return s;
}

// "05/03/2024 10:00".
void anexaDataHora(std::string& s, const CamposLocais& c) {
  anexaData(s, c);
  s += ' ';
  anexaHoraMinuto(s, c);
}

}  // namespace

std::filesystem::path arqRelatorio() {
  return pasta() / "relatorio.html";
}

std::optional<FigurasRelatorio> FigurasDoRelatorio(const std::vector<Queda>& quedas,
                                                   const Instante& agora) {
  std::vector<Contada> contadas, vpn;
  contadas.reserve(quedas.size());
  // The VPN test is on the cause alone, not on the length.
  for (const Queda& q : quedas)
    (q.Causa == kVPN ? vpn : contadas).push_back(Contada{&q, q.Segundos(), local(q.Inicio)});
  if (contadas.empty()) return std::nullopt;

  FigurasRelatorio f;
  // Each extreme starts at the first counted outage and moves only on a strict comparison, so ties
  // keep the earlier entry and the log need not be in time order.
  const Contada* maior = &contadas.front();
  const Queda* primeira = contadas.front().q;
  const Queda* ultima = primeira;
  for (const Contada& c : contadas) {
    f.segundos += c.segundos;
    if (c.q->Causa == kOperadora) ++f.daOperadora;
    // soma ignores outages of other causes, so no test is needed here.
    f.partesDaOperadora.soma(*c.q, c.segundos);
    if (c.segundos > maior->segundos) maior = &c;
    if (c.q->Inicio.UnixNs() < primeira->Inicio.UnixNs()) primeira = c.q;
    if (c.q->Fim.UnixNs() > ultima->Fim.UnixNs()) ultima = c.q;
  }
  f.quedas = static_cast<int64_t>(contadas.size());
  f.primeiroInicio = local(primeira->Inicio);
  f.ultimoFim = local(ultima->Fim);
  f.agora = local(agora);
  // maior points into contadas, so its values must be read before that vector is moved into the
  // list below; primeira and ultima point into quedas and do not depend on the move.
  f.maiorSeg = maior->segundos;
  f.maiorInicio = maior->ini;
  // Both groupings read contadas too, and porCausa relies on its log order to settle ties.
  f.porCausa = porCausa(contadas);
  f.porDia = porDia(contadas);
  f.lista = maisNovasPrimeiro(std::move(contadas));
  f.vpn = maisNovasPrimeiro(std::move(vpn));
  // Takes the whole log, since contadas has been moved from by now.
  f.extratos = MesesComOperadora(quedas, agora);
  return f;
}

// Builds each piece as a named string first, because the template filler takes pointers that must
// stay valid until it returns. A piece with nothing to show is an empty string, which still
// removes its placeholder.
std::string PaginaDoRelatorio(const FigurasRelatorio& f) {
  std::string periodo = "De ";
  anexaDataHora(periodo, f.primeiroInicio);
  periodo += " a ";
  anexaDataHora(periodo, f.ultimoFim);
  periodo += " · gerado em ";
  anexaDataHora(periodo, f.agora);

  std::string quantas;
  anexaNumero(quantas, f.quedas);
  // Day and month without the year: "05/03 10:00".
  std::string maiorQuando;
  anexaDoisDigitos(maiorQuando, f.maiorInicio.dia);
  maiorQuando += '/';
  anexaDoisDigitos(maiorQuando, f.maiorInicio.mes);
  maiorQuando += ' ';
  anexaHoraMinuto(maiorQuando, f.maiorInicio);
  std::string culpa;
  // Reads like "3 de 5", out of the counted outages only.
  anexaNumero(culpa, f.daOperadora);
  culpa += " de ";
  anexaNumero(culpa, f.quedas);

  const std::string totalTxt = dur(f.segundos);
  const std::string maiorTxt = dur(f.maiorSeg);
  const std::string vereditoTxt = veredito(f.daOperadora, f.quedas);
  const std::string causas = linhasPorCausa(f.porCausa, f.partesDaOperadora);
  const std::string notaPartes = notaDasPartes(f.partesDaOperadora);
  const std::string glossarioPartes = glossarioDasPartes(f.partesDaOperadora);
  const std::string dias = linhasPorDia(f.porDia);
  const std::string linhas = linhasDaLista(f.lista);
  const std::string secao = secaoVpn(f.vpn);
  const std::string extratos = secaoExtratos(f.extratos);

  return preencheModelo(embutido::modeloRelatorio, {
                                                       {"PERIODO", &periodo},
                                                       {"QUEDAS", &quantas},
                                                       {"TOTAL", &totalTxt},
                                                       {"MAIOR", &maiorTxt},
                                                       {"MAIORQUANDO", &maiorQuando},
                                                       {"OP", &culpa},
                                                       {"OPPARTES", &notaPartes},
                                                       {"VEREDITO", &vereditoTxt},
                                                       {"PORCAUSA", &causas},
                                                       {"PORDIA", &dias},
                                                       {"LISTA", &linhas},
                                                       {"VPN", &secao},
                                                       {"EXTRATOS", &extratos},
                                                       {"GLOSSARIOPARTES", &glossarioPartes},
                                                   });
}

std::string MontaRelatorio(const std::vector<Queda>& quedas, const Instante& agora) {
  std::optional<FigurasRelatorio> f = FigurasDoRelatorio(quedas, agora);
  return f ? PaginaDoRelatorio(*f) : std::string();
}

Resultado<std::filesystem::path> GerarRelatorio(const Instante& agora) {
  // Read once, so the page and the statements come from the same outages.
  const std::vector<Queda> quedas = TodasQuedas();
  std::optional<FigurasRelatorio> f = FigurasDoRelatorio(quedas, agora);
  // Nothing counted means nothing is written; a report already on disk stays.
  if (!f) return std::filesystem::path();
  const std::string pagina = PaginaDoRelatorio(*f);

  // The statements the report links to, first: a report on disk never has a dead link.
  if (!f->extratos.empty()) {
    // Read only when some statement will use them.
    const std::vector<resumoDia> resumos = TodosResumos();
    for (const auto& [m, n] : f->extratos) {
      Resultado<std::filesystem::path> e = EscreveExtrato(m.ano, m.mes, quedas, resumos, "", agora);
      // The first failure stops here, before the report is touched; statements already written
      // remain.
      if (!e) return e;
    }
  }

  const std::filesystem::path arq = arqRelatorio();
  // Renamed into place: a browser showing the report never reads half of one.
  if (Erro e = SubstituiArquivo(arq, {"\xEF\xBB\xBF", pagina}, 0644)) {
    return Resultado<std::filesystem::path>::Falha(*e);
  }
  return arq;
}

}  // namespace tarvex
