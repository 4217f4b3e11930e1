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
#include "records/extrato.h"
#include "records/pagina.h"
#include "records/textos.h"

namespace tarvex::embutido {
extern const std::string_view modeloRelatorio;
}

namespace tarvex {

namespace {

// Drops of a VPN reconnecting are never longer than this (the diagnosis's limit).
constexpr int kLimiteVpnSeg = 3;

struct Grupo {
  int64_t n = 0;
  int64_t seg = 0;
};

// An outage of the report with its local start and end, decomposed once.
struct Linha {
  const Queda* q;
  int64_t segundos;
  CamposLocais ini, fim;
};

// Newest start first; equal starts keep the order they came in.
void maisNovasPrimeiro(std::vector<Linha>& linhas) {
  std::stable_sort(linhas.begin(), linhas.end(), [](const Linha& a, const Linha& b) {
    return a.q->Inicio.UnixNs() > b.q->Inicio.UnixNs();
  });
}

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

std::string porCausa(const std::vector<Linha>& contadas) {
  std::unordered_map<std::string_view, size_t> indice;
  std::vector<std::pair<std::string_view, Grupo>> grupos;
  for (const Linha& l : contadas) {
    auto [it, novo] = indice.try_emplace(l.q->Causa, grupos.size());
    if (novo) grupos.emplace_back(l.q->Causa, Grupo{});
    Grupo& g = grupos[it->second].second;
    ++g.n;
    g.seg += l.segundos;
  }
  // Among equal counts the cause seen first comes first.
  std::stable_sort(grupos.begin(), grupos.end(),
                   [](const auto& a, const auto& b) { return a.second.n > b.second.n; });
  std::string s;
  for (const auto& [causa, g] : grupos) {
    s += "<tr><td>";
    AnexaEscapadoHtml(s, causa);
    s += "</td><td class=n>";
    anexaNumero(s, g.n);
    s += "</td><td class=n>";
    s += FmtDur(static_cast<double>(g.seg));
    s += "</td></tr>";
  }
  return s;
}

std::string porDia(const std::vector<Linha>& contadas) {
  struct Dia {
    int chave;  // YYYYMMDD: sorts like the text YYYY-MM-DD
    const CamposLocais* campos;
    Grupo g;
  };
  std::unordered_map<int, size_t> indice;
  std::vector<Dia> dias;
  for (const Linha& l : contadas) {
    // The whole outage counts on the day it started.
    int chave = l.ini.ano * 10000 + l.ini.mes * 100 + l.ini.dia;
    auto [it, novo] = indice.try_emplace(chave, dias.size());
    if (novo) dias.push_back(Dia{chave, &l.ini, {}});
    Grupo& g = dias[it->second].g;
    ++g.n;
    g.seg += l.segundos;
  }
  std::sort(dias.begin(), dias.end(), [](const Dia& a, const Dia& b) { return a.chave > b.chave; });
  std::string s;
  for (const Dia& d : dias) {
    s += "<tr><td>";
    anexaData(s, *d.campos);
    s += " <span class=m>";
    int ds = d.campos->diaSemana;
    if (ds >= 0 && ds < 7) s += kDiasSemana[ds];
    s += "</span></td><td class=n>";
    anexaNumero(s, d.g.n);
    s += "</td><td class=n>";
    s += FmtDur(static_cast<double>(d.g.seg));
    s += "</td></tr>";
  }
  return s;
}

// The cells every outage row starts with: date, start, end and length.
void inicioDaLinha(std::string& s, const Linha& l) {
  s += "<tr><td>";
  anexaData(s, l.ini);
  s += "</td><td>";
  anexaHora(s, l.ini);
  s += "</td><td>";
  anexaHora(s, l.fim);
  s += "</td><td class=n>";
  s += FmtDur(static_cast<double>(l.segundos));
}

std::string lista(std::vector<Linha> contadas) {
  maisNovasPrimeiro(contadas);
  std::string s;
  s.reserve(contadas.size() * 260);
  for (const Linha& l : contadas) {
    const Queda& q = *l.q;
    inicioDaLinha(s, l);
    s +=
        q.Causa == kOperadora ? "</td><td><span class='tag op'>" : "</td><td><span class='tag lo'>";
    AnexaEscapadoHtml(s, q.Causa);
    s += "</span></td><td>";
    AnexaEscapadoHtml(s, q.Rede);
    s += "</td><td class=n>";
    anexaSinal(s, q.Sinal);
    s += "</td><td class=m>";
    AnexaEscapadoHtml(s, q.Obs);
    s += "</td></tr>";
  }
  return s;
}

std::string secaoVpn(std::vector<Linha> vpn) {
  if (vpn.empty()) return {};
  maisNovasPrimeiro(vpn);
  std::string s = "<details><summary>";
  anexaNumero(s, static_cast<int64_t>(vpn.size()));
  // Short reconnects, and failures of the VPN itself whatever their length.
  s += " quedas de VPN (de até ";
  anexaNumero(s, kLimiteVpnSeg);
  s += " s enquanto a VPN se reconectava, ou com a internet funcionando fora dela) não entram "
       "nas contas acima. Mostrar</summary>";
  s += "<br><div class=wrap><table><thead><tr><th>Data</th><th>Caiu</th><th>Voltou</th>"
       "<th class=n>Duração</th><th>Rede</th><th>Obs</th></tr></thead><tbody>";
  for (const Linha& l : vpn) {
    inicioDaLinha(s, l);
    s += "</td><td>";
    AnexaEscapadoHtml(s, l.q->Rede);
    s += "</td><td class=m>";
    AnexaEscapadoHtml(s, l.q->Obs);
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

}  // namespace

std::filesystem::path arqRelatorio() {
  return pasta() / "relatorio.html";
}

namespace {

// The page, with links to the statements of these months.
std::string montaComExtratos(const std::vector<Queda>& quedas, const Instante& agora,
                             const std::vector<std::pair<mesLocal, int>>& meses) {
  std::vector<Linha> contadas, vpn;
  contadas.reserve(quedas.size());
  for (const Queda& q : quedas) {
    (q.Causa == kVPN ? vpn : contadas).push_back(Linha{&q, q.Segundos(), local(q.Inicio), {}});
  }
  if (contadas.empty()) return {};

  int64_t totalSeg = 0, op = 0;
  const Linha* maior = &contadas.front();
  const Queda* primeira = contadas.front().q;
  const Queda* ultima = primeira;
  for (Linha& l : contadas) {
    l.fim = local(l.q->Fim);
    totalSeg += l.segundos;
    if (l.q->Causa == kOperadora) ++op;
    if (l.segundos > maior->segundos) maior = &l;
    if (l.q->Inicio.UnixNs() < primeira->Inicio.UnixNs()) primeira = l.q;
    if (l.q->Fim.UnixNs() > ultima->Fim.UnixNs()) ultima = l.q;
  }
  for (Linha& l : vpn)
    l.fim = local(l.q->Fim);
  const int64_t total = static_cast<int64_t>(contadas.size());

  std::string periodo = "De ";
  auto dataHora = [&periodo](const CamposLocais& c) {
    anexaData(periodo, c);
    periodo += ' ';
    anexaHoraMinuto(periodo, c);
  };
  dataHora(local(primeira->Inicio));
  periodo += " a ";
  dataHora(local(ultima->Fim));
  periodo += " · gerado em ";
  dataHora(local(agora));

  std::string quantas;
  anexaNumero(quantas, total);
  std::string maiorQuando;
  anexaDoisDigitos(maiorQuando, maior->ini.dia);
  maiorQuando += '/';
  anexaDoisDigitos(maiorQuando, maior->ini.mes);
  maiorQuando += ' ';
  anexaHoraMinuto(maiorQuando, maior->ini);
  std::string culpa;
  anexaNumero(culpa, op);
  culpa += " de ";
  anexaNumero(culpa, total);

  const std::string totalTxt = FmtDur(static_cast<double>(totalSeg));
  const std::string maiorTxt = FmtDur(static_cast<double>(maior->segundos));
  const std::string vereditoTxt = veredito(op, total);
  const std::string causas = porCausa(contadas);
  const std::string dias = porDia(contadas);
  const std::string linhas = lista(std::move(contadas));
  const std::string secao = secaoVpn(std::move(vpn));
  const std::string extratos = secaoExtratos(meses);

  return preencheModelo(embutido::modeloRelatorio, {
                                                       {"PERIODO", &periodo},
                                                       {"QUEDAS", &quantas},
                                                       {"TOTAL", &totalTxt},
                                                       {"MAIOR", &maiorTxt},
                                                       {"MAIORQUANDO", &maiorQuando},
                                                       {"OP", &culpa},
                                                       {"VEREDITO", &vereditoTxt},
                                                       {"PORCAUSA", &causas},
                                                       {"PORDIA", &dias},
                                                       {"LISTA", &linhas},
                                                       {"VPN", &secao},
                                                       {"EXTRATOS", &extratos},
                                                   });
}

}  // namespace

std::string MontaRelatorio(const std::vector<Queda>& quedas, const Instante& agora) {
  return montaComExtratos(quedas, agora, MesesComOperadora(quedas, agora));
}

Resultado<std::filesystem::path> GerarRelatorio(const Instante& agora) {
  const std::vector<Queda> quedas = TodasQuedas();
  const std::vector<std::pair<mesLocal, int>> meses = MesesComOperadora(quedas, agora);
  std::string pagina = montaComExtratos(quedas, agora, meses);
  if (pagina.empty()) return std::filesystem::path();

  // The statements the report links to, first: a report on disk never has a dead link.
  if (!meses.empty()) {
    const std::vector<resumoDia> resumos = TodosResumos();
    for (const auto& [m, n] : meses) {
      Resultado<std::filesystem::path> e = EscreveExtrato(m.ano, m.mes, quedas, resumos, "", agora);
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
