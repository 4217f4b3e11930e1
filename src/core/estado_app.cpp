// What the local API reads of the application, as plain values: the state reply's snapshot,
// the quality reply's and the updater's. The web layer renders them.
#include <algorithm>
#include <cstdio>

#include "core/app.h"
#include "core/sistema.h"
#include "monitor/sondas.h"
#include "records/causa.h"
#include "room/servidor.h"

namespace tarvex {
namespace {

// The outage table's size: the pages show the newest, the counts cover the whole list.
constexpr size_t kLinhasTabela = 2000;

bool mesmoDia(const CamposLocais& a, const CamposLocais& b) {
  return a.ano == b.ano && a.mes == b.mes && a.dia == b.dia;
}

// Whether t falls on agora's local date; the zone is asked only for times within a day and a
// few hours of agora, since no other time can share its date.
bool hojeLocal(const Instante& t, const Instante& agora, const CamposLocais& hoje) {
  int64_t d = t.UnixSeg() - agora.UnixSeg();
  if (d > 27 * 3600 || d < -27 * 3600) return false;
  return mesmoDia(t.Local(), hoje);
}

// The counts over the whole list, walked again only when the list or today's date changed.
void contaQuedas(vivoApp& v, const Instante& t, const CamposLocais& hoje, fotoEstado& f) {
  const vivoApp::chaveQuedas chave = v.chaveAtual();
  auto& contas = v.contasQuedas;
  if (contas.chave != chave || contas.ano != hoje.ano || contas.mes != hoje.mes ||
      contas.dia != hoje.dia) {
    contas.total = 0;
    contas.hojeN = 0;
    contas.hojeSeg = 0;
    contas.ultima.reset();
    for (size_t i = 0; i < v.quedas.size(); ++i) {
      const Queda& q = v.quedas[i];
      if (q.Causa == kVPN) continue;
      ++contas.total;
      if (hojeLocal(q.Inicio, t, hoje)) {
        ++contas.hojeN;
        contas.hojeSeg += q.Segundos();
      }
      if (!contas.ultima || q.Fim.UnixNs() > v.quedas[*contas.ultima].Fim.UnixNs()) {
        contas.ultima = i;
      }
    }
    contas.chave = chave;
    contas.ano = hoje.ano;
    contas.mes = hoje.mes;
    contas.dia = hoje.dia;
  }
  f.total = contas.total;
  f.hojeN = contas.hojeN;
  f.hojeSeg = contas.hojeSeg;
  if (contas.ultima) {
    f.ultima = v.quedas[*contas.ultima];
    f.ultimaHoje = hojeLocal(f.ultima->Fim, t, hoje);
  }
  auto& tabela = v.tabelaQuedas;
  if (tabela.chave != chave) {
    const size_t n = std::min(v.quedas.size(), kLinhasTabela);
    tabela.recentes = std::make_shared<const std::vector<Queda>>(
        v.quedas.begin(), v.quedas.begin() + static_cast<std::ptrdiff_t>(n));
    tabela.chave = chave;
  }
  f.quedas = tabela.recentes;
}

std::vector<aparelhoFoto> aparelhosDe(vivoApp& v) {
  std::vector<aparelhoFoto> r;
  std::vector<std::string> nomes = v.nomesRedes();
  for (const auto& nome : nomes) {
    auto [papel, automatico] = v.papelRede(nome, nomes);
    aparelhoFoto a{nome, papel, automatico, std::nullopt};
    if (auto it = v.cfg.Redes.find(nome); it != v.cfg.Redes.end()) {
      a.gatewayIpRep.emplace(it->second.Gateway, it->second.IPRep);
    }
    r.push_back(std::move(a));
  }
  return r;
}

// Each alert brought up to date with the members: a member no longer out closes it, one out
// again reopens it.
std::vector<alertaFoto> reconciliaAlertas(std::vector<alerta>& alertas,
                                          const std::vector<membroSala>& membros,
                                          const Instante& t) {
  std::vector<alertaFoto> r;
  for (auto& a : alertas) {
    const membroSala* m = nullptr;
    for (const auto& x : membros) {
      if (x.Id == a.Id) {
        m = &x;
        break;
      }
    }
    if (m) {
      a.Nome = m->Nome;
      if (m->Estado == "offline" && !a.Voltou.EZero()) {
        a.Voltou = Instante();
        a.Caiu = m->Desde;
      }
    }
    if ((!m || m->Estado != "offline") && a.Voltou.EZero()) a.Voltou = t;
    r.push_back({a.Caiu, a.Nome, a.Voltou});
  }
  return r;
}

// The months that have outages, newest first: the list is sorted newest first, so each month
// is found by one bisection.
std::vector<std::string> mesesDasQuedas(const std::vector<Queda>& quedas) {
  std::vector<std::string> meses;
  size_t i = 0;
  while (i < quedas.size() && meses.size() < 1200) {
    CamposLocais c = quedas[i].Inicio.Local();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d", std::clamp(c.ano, 0, 9999), c.mes);
    meses.emplace_back(buf);
    const int64_t inicioMes = inicioDoDia({c.ano, c.mes, 1}) * 1'000'000'000;
    auto it = std::partition_point(
        quedas.begin() + static_cast<std::ptrdiff_t>(i), quedas.end(),
        [inicioMes](const Queda& q) { return q.Inicio.UnixNs() >= inicioMes; });
    i = static_cast<size_t>(it - quedas.begin());
  }
  return meses;
}

}  // namespace

fotoEstado App::foto() {
  fotoEstado f;
  const Instante t = agora();
  const CamposLocais hoje = t.Local();
  f.agora = t;
  Config c;
  vivo.com([&](vivoApp& v) {
    f.st = v.st;
    f.verificando = !v.temStatus;
    f.desde = v.foraDesde;
    f.causa = v.foraCausa;
    c = v.cfg;
    f.mensagem = std::exchange(v.mensagem, "");
    contaQuedas(v, t, hoje, f);
    f.aparelhos = aparelhosDe(v);
    f.pings.assign(v.pings.begin(), v.pings.end());
  });
  f.explica = explica(f.causa);

  // The room is asked without the lock; the alerts are then brought up to date under it.
  std::shared_ptr<SalaApp> sala = conexao();
  std::vector<membroSala> membros;
  if (sala) membros = sala->Pessoas();
  for (const auto& m : membros) {
    f.pessoas.push_back({m.Id, m.Nome, m.Estado, m.UltimaQueda, m.Versao, m.AoVivo,
                         c.Mudos.count(m.Id) > 0, m.Desde});
  }
  f.alertas = vivo.com([&](vivoApp& v) { return reconciliaAlertas(v.alertas, membros, t); });

  if (sala) {
    f.codigo = sala->Codigo();
    f.cheia = sala->Cheia();
    f.conectado = sala->Conectado();
    f.entrando = sala->Entrando();
  }
  f.maximoSala = kMaximoSala;
  f.servidor = c.Servidor;
  f.servidorAmbiente = ServidorDoAmbiente();
  f.servidorPadrao = ServidorPadrao();
  f.alvos = alvosInternet().internet;
  f.wifiNegado = estadoWifi() == EstadoWifi::Negado;
  f.janela = c.mostraJanela();
  f.login = loginAtivo();
  f.navegador = c.Navegador;
  f.nome = c.Nome;
  f.pasta = pastaCurta();
  f.som = c.Som;
  f.atualizacao = situacaoDaAtualizacao();
  return f;
}

fotoQualidade App::fotoDaQualidade() {
  fotoQualidade f;
  f.agora = agora();
  const int64_t agoraSeg = f.agora.UnixSeg();
  const diaLocal hoje = diaDe(f.agora);
  const diaLocal primeiro = diasAntes(hoje, kDiasCalendario - 1);
  vivo.com([&](const vivoApp& v) {
    auto de = std::lower_bound(v.resumos.begin(), v.resumos.end(), primeiro,
                               [](const resumoDia& r, const diaLocal& d) { return r.dia < d; });
    for (; de != v.resumos.end() && de->dia < hoje; ++de)
      f.dias.push_back(*de);
    const int64_t corte = agoraSeg - (kDiasPadrao + 1) * 86400;
    for (const Queda& q : v.quedas) {
      if (q.Inicio.UnixSeg() < corte) break;
      f.recentes.push_back(q);
    }
    f.aberta = !v.foraDesde.EZero();
    if (f.aberta) f.recentes.push_back(Queda{v.foraDesde, f.agora, v.foraCausa, "", "", ""});
    f.meses = mesesDasQuedas(v.quedas);
    for (auto it = v.resumos.rbegin(); it != v.resumos.rend(); ++it) {
      std::string m = it->dia.texto().substr(0, 7);
      if (std::find(f.meses.begin(), f.meses.end(), m) == f.meses.end()) f.meses.push_back(m);
    }
  });
  f.deHoje = resumoDeHoje(f.agora);
  if (f.deHoje.monitorados > 0) f.meses.push_back(hoje.texto().substr(0, 7));
  std::sort(f.meses.begin(), f.meses.end(), std::greater<>());
  f.meses.erase(std::unique(f.meses.begin(), f.meses.end()), f.meses.end());
  return f;
}

situacaoAtualizacao App::situacaoDaAtualizacao() {
  return {vivo.com([](const vivoApp& v) { return v.atu; }), atualizacaoDesligada()};
}

nlohmann::json App::estadoAtualizacaoJSON() {
  return AtualizacaoJ(situacaoDaAtualizacao());
}

}  // namespace tarvex
