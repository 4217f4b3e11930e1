#include "records/relatorio.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "base/arquivos.h"
#include "base/html.h"
#include "records/dados.h"
#include "records/textos.h"

namespace tarvex::embutido {
extern const std::string_view modeloRelatorio;
}

namespace tarvex {

namespace {

// Drops of a VPN reconnecting are never longer than this (the diagnosis's limit).
constexpr int kLimiteVpnSeg = 3;

constexpr std::string_view kDiasSemana[] = {"dom", "seg", "ter", "qua", "qui", "sex", "sáb"};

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

void numero(std::string& s, int64_t v) {
  char buf[24];
  auto [fim, ec] = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, fim);
}

void doisDigitos(std::string& s, int v) {
  if (v < 0 || v > 99) {
    numero(s, v);
    return;
  }
  s += static_cast<char>('0' + v / 10);
  s += static_cast<char>('0' + v % 10);
}

void quatroDigitos(std::string& s, int v) {
  if (v < 0 || v > 9999) {
    numero(s, v);
    return;
  }
  doisDigitos(s, v / 100);
  doisDigitos(s, v % 100);
}

// DD/MM/YYYY
void data(std::string& s, const CamposLocais& c) {
  doisDigitos(s, c.dia);
  s += '/';
  doisDigitos(s, c.mes);
  s += '/';
  quatroDigitos(s, c.ano);
}

// HH:MM
void horaMinuto(std::string& s, const CamposLocais& c) {
  doisDigitos(s, c.hora);
  s += ':';
  doisDigitos(s, c.minuto);
}

// HH:MM:SS
void hora(std::string& s, const CamposLocais& c) {
  horaMinuto(s, c);
  s += ':';
  doisDigitos(s, c.segundo);
}

CamposLocais local(const Instante& t) {
  return DecompoeLocal(t.UnixSeg());
}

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
    numero(v, op);
    v += " de ";
    numero(v, total);
    v += ") o roteador continuava respondendo e só a internet sumia. Isso indica problema na "
         "<b>conexão da operadora</b> (sinal da fibra, equipamento ou rede deles), não no seu "
         "Wi-Fi.";
  } else if (op < locais) {
    v = "Na maioria das quedas (";
    numero(v, locais);
    v += " de ";
    numero(v, total);
    v += ") o computador perdeu contato com o próprio roteador. Isso indica problema no "
         "<b>Wi-Fi ou no roteador</b>: sinal fraco, interferência ou o aparelho travando.";
  } else {
    v = "As quedas estão divididas entre a operadora (";
    numero(v, op);
    v += ") e o Wi-Fi/roteador (";
    numero(v, locais);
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
    numero(s, g.n);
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
    data(s, *d.campos);
    s += " <span class=m>";
    int ds = d.campos->diaSemana;
    if (ds >= 0 && ds < 7) s += kDiasSemana[ds];
    s += "</span></td><td class=n>";
    numero(s, d.g.n);
    s += "</td><td class=n>";
    s += FmtDur(static_cast<double>(d.g.seg));
    s += "</td></tr>";
  }
  return s;
}

// The cells every outage row starts with: date, start, end and length.
void inicioDaLinha(std::string& s, const Linha& l) {
  s += "<tr><td>";
  data(s, l.ini);
  s += "</td><td>";
  hora(s, l.ini);
  s += "</td><td>";
  hora(s, l.fim);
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
    s += q.Causa == "Operadora" ? "</td><td><span class='tag op'>"
                                : "</td><td><span class='tag lo'>";
    AnexaEscapadoHtml(s, q.Causa);
    s += "</span></td><td>";
    AnexaEscapadoHtml(s, q.Rede);
    s += "</td><td class=n>";
    if (!q.Sinal.empty()) {
      AnexaEscapadoHtml(s, q.Sinal);
      s += '%';
    }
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
  numero(s, static_cast<int64_t>(vpn.size()));
  // Short reconnects, and failures of the VPN itself whatever their length.
  s += " quedas de VPN (de até ";
  numero(s, kLimiteVpnSeg);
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

struct Marcador {
  std::string_view nome;  // between "{{" and "}}"
  const std::string* valor;
};

// One pass over the template: inserted values are never scanned again.
std::string preenche(std::string_view modelo, const Marcador* marcadores, size_t quantos) {
  size_t tamanho = modelo.size();
  for (size_t i = 0; i < quantos; ++i)
    tamanho += marcadores[i].valor->size();
  std::string s;
  s.reserve(tamanho);
  size_t pos = 0;
  while (pos < modelo.size()) {
    size_t abre = modelo.find("{{", pos);
    if (abre == std::string_view::npos) break;
    s.append(modelo, pos, abre - pos);
    pos = abre + 2;
    size_t fecha = modelo.find("}}", pos);
    const std::string* valor = nullptr;
    if (fecha != std::string_view::npos) {
      std::string_view nome = modelo.substr(pos, fecha - pos);
      for (size_t i = 0; i < quantos && !valor; ++i) {
        if (marcadores[i].nome == nome) valor = marcadores[i].valor;
      }
    }
    if (valor) {
      s += *valor;
      pos = fecha + 2;
    } else {
      s += "{{";
    }
  }
  if (pos < modelo.size()) s.append(modelo, pos);
  return s;
}

}  // namespace

std::filesystem::path arqRelatorio() {
  return pasta() / "relatorio.html";
}

std::string MontaRelatorio(const std::vector<Queda>& quedas, const Instante& agora) {
  std::vector<Linha> contadas, vpn;
  contadas.reserve(quedas.size());
  for (const Queda& q : quedas) {
    (q.Causa == "VPN" ? vpn : contadas).push_back(Linha{&q, q.Segundos(), local(q.Inicio), {}});
  }
  if (contadas.empty()) return {};

  int64_t totalSeg = 0, op = 0;
  const Linha* maior = &contadas.front();
  const Queda* primeira = contadas.front().q;
  const Queda* ultima = primeira;
  for (Linha& l : contadas) {
    l.fim = local(l.q->Fim);
    totalSeg += l.segundos;
    if (l.q->Causa == "Operadora") ++op;
    if (l.segundos > maior->segundos) maior = &l;
    if (l.q->Inicio.UnixNs() < primeira->Inicio.UnixNs()) primeira = l.q;
    if (l.q->Fim.UnixNs() > ultima->Fim.UnixNs()) ultima = l.q;
  }
  for (Linha& l : vpn)
    l.fim = local(l.q->Fim);
  const int64_t total = static_cast<int64_t>(contadas.size());

  std::string periodo = "De ";
  auto dataHora = [&periodo](const CamposLocais& c) {
    data(periodo, c);
    periodo += ' ';
    horaMinuto(periodo, c);
  };
  dataHora(local(primeira->Inicio));
  periodo += " a ";
  dataHora(local(ultima->Fim));
  periodo += " · gerado em ";
  dataHora(local(agora));

  std::string quantas;
  numero(quantas, total);
  std::string maiorQuando;
  doisDigitos(maiorQuando, maior->ini.dia);
  maiorQuando += '/';
  doisDigitos(maiorQuando, maior->ini.mes);
  maiorQuando += ' ';
  horaMinuto(maiorQuando, maior->ini);
  std::string culpa;
  numero(culpa, op);
  culpa += " de ";
  numero(culpa, total);

  const std::string totalTxt = FmtDur(static_cast<double>(totalSeg));
  const std::string maiorTxt = FmtDur(static_cast<double>(maior->segundos));
  const std::string vereditoTxt = veredito(op, total);
  const std::string causas = porCausa(contadas);
  const std::string dias = porDia(contadas);
  const std::string linhas = lista(std::move(contadas));
  const std::string secao = secaoVpn(std::move(vpn));

  const Marcador marcadores[] = {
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
  };
  return preenche(embutido::modeloRelatorio, marcadores, std::size(marcadores));
}

Resultado<std::filesystem::path> GerarRelatorio() {
  std::string pagina = MontaRelatorio(TodasQuedas(), Instante::Agora());
  if (pagina.empty()) return std::filesystem::path();

  const std::filesystem::path arq = arqRelatorio();
  // Renamed into place: a browser showing the report never reads half of one.
  if (Erro e = SubstituiArquivo(arq, {"\xEF\xBB\xBF", pagina}, 0644)) {
    return Resultado<std::filesystem::path>::Falha(*e);
  }
  return arq;
}

}  // namespace tarvex
