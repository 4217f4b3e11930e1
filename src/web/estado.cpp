// "/api/estado": everything the pages show, in one document.
#include <nlohmann/json.hpp>

#include "base/json_resposta.h"
#include "base/plataforma.h"
#include "core/app.h"
#include "core/sistema.h"
#include "monitor/sondas.h"
#include "records/causa.h"
#include "records/textos.h"
#include "room/sala.h"
#include "room/servidor.h"
#include "web/resposta.h"

namespace tarvex {
namespace {

using json = nlohmann::json;
// Records whose keys are their field names in field order.
using registro = nlohmann::ordered_json;

// How to let Windows give the Wi-Fi's name and signal, shown while it withholds them.
constexpr char kPermitirWifi[] =
    "O Windows só mostra o nome e o sinal do Wi-Fi com a localização permitida: Configurações > "
    "Privacidade e segurança > Localização, ligue \"Serviços de localização\" e \"Permitir que "
    "aplicativos da área de trabalho acessem sua localização\".";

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

registro quedaJ(const Queda& q) {
  return {{"Data", FormataLocal(q.Inicio, "%d/%m/%Y")},
          {"Caiu", FormataLocal(q.Inicio, "%H:%M:%S")},
          {"Voltou", FormataLocal(q.Fim, "%H:%M:%S")},
          {"Dur", FmtDur(static_cast<double>(q.Segundos()))},
          {"Causa", q.Causa},
          {"Rede", q.Rede},
          {"Obs", q.Obs},
          {"Id", q.Inicio.UnixSeg()},
          {"Seg", q.Segundos()}};
}

}  // namespace

json App::estadoAtualizacaoJSON() {
  std::lock_guard trava(mu);
  return {
      {"disponivel", atu.Disponivel},       {"notas", atu.Notas}, {"baixando", atu.Baixando},
      {"progresso", atu.Progresso},         {"erro", atu.Erro},   {"conferido", ms(atu.Conferido)},
      {"desligada", atualizacaoDesligada()}};
}

namespace {

// IPv6 beside IPv4, as the page reads it.
const char* textoIpv6(SituacaoIpv6 s) {
  switch (s) {
    case SituacaoIpv6::Funciona:
      return "funciona";
    case SituacaoIpv6::Caiu:
      return "caiu";
    case SituacaoIpv6::SemIpv6:
      break;
  }
  return "sem";
}

}  // namespace

Resposta App::estado(const Pedido&) {
  Instante t = agora();
  CamposLocais hoje = t.Local();
  Status s;
  bool tem;
  Instante desde;
  std::string causa;
  Config c;
  std::string msg;
  int hojeN = 0;
  int64_t hojeSeg = 0;
  int64_t total = 0;
  const Queda* ultima = nullptr;
  json ultimaJ = nullptr;
  std::shared_ptr<const std::string> tabelaJSON;
  json redes = json::array();
  json hist = json::array();
  {
    std::lock_guard trava(mu);
    s = st;
    tem = temStatus;
    desde = foraDesde;
    causa = foraCausa;
    c = cfg;
    msg = std::move(mensagem);
    mensagem.clear();
    const chaveQuedas chave = chaveAtual();
    auto& contas = contasQuedas;
    if (contas.chave != chave || contas.ano != hoje.ano || contas.mes != hoje.mes ||
        contas.dia != hoje.dia) {
      contas.total = 0;
      contas.hojeN = 0;
      contas.hojeSeg = 0;
      contas.ultima.reset();
      for (size_t i = 0; i < quedas.size(); ++i) {
        const Queda& q = quedas[i];
        if (q.Causa == kVPN) continue;
        ++contas.total;
        if (hojeLocal(q.Inicio, t, hoje)) {
          ++contas.hojeN;
          contas.hojeSeg += q.Segundos();
        }
        if (!contas.ultima || q.Fim.UnixNs() > quedas[*contas.ultima].Fim.UnixNs()) {
          contas.ultima = i;
        }
      }
      contas.chave = chave;
      contas.ano = hoje.ano;
      contas.mes = hoje.mes;
      contas.dia = hoje.dia;
    }
    total = contas.total;
    hojeN = contas.hojeN;
    hojeSeg = contas.hojeSeg;
    if (contas.ultima) ultima = &quedas[*contas.ultima];
    auto& cache = tabelaQuedas;
    if (cache.chave != chave) {
      registro tabela = registro::array();
      for (size_t i = 0; i < quedas.size() && i < 2000; ++i)
        tabela.push_back(quedaJ(quedas[i]));
      std::string json = RespostaJSON(tabela);
      json.pop_back();  // the line feed
      cache.json = std::make_shared<const std::string>(std::move(json));
      cache.chave = chave;
    }
    tabelaJSON = cache.json;
    if (ultima) {
      ultimaJ = {
          {"causa", ultima->Causa},
          {"dia", FormataLocal(ultima->Fim, "%d/%m") + " às " + FormataLocal(ultima->Fim, "%H:%M")},
          {"dur", FmtDur(static_cast<double>(ultima->Segundos()))},
          {"fim", ms(ultima->Fim)},
          {"hoje", hojeLocal(ultima->Fim, t, hoje)},
          {"hora", FormataLocal(ultima->Fim, "%H:%M:%S")}};
    }
    std::vector<std::string> nomes = nomesRedes();
    for (const auto& nome : nomes) {
      auto [papel, auto_] = papelRede(nome, nomes);
      json e = {{"auto", auto_}, {"papel", papel}, {"rede", nome}};
      if (auto it = cfg.Redes.find(nome); it != cfg.Redes.end()) {
        e["gateway"] = it->second.Gateway;
        e["ipRep"] = it->second.IPRep;
      }
      redes.push_back(std::move(e));
    }
    for (const auto& a : pings)
      hist.push_back({ms(a.T), a.Rot, a.Net});
  }

  std::shared_ptr<SalaApp> sala = conexao();
  std::vector<membroSala> membros;
  if (sala) membros = sala->Pessoas();
  registro pessoas = registro::array();
  for (const auto& m : membros) {
    pessoas.push_back({{"Id", m.Id},
                       {"Nome", m.Nome},
                       {"Estado", m.Estado},
                       {"UltimaQueda", m.UltimaQueda},
                       {"Versao", m.Versao},
                       {"AoVivo", m.AoVivo},
                       {"Mudo", c.Mudos.count(m.Id) > 0},
                       {"Desde", ms(m.Desde)}});
  }

  json alertasJ = json::array();
  {
    std::lock_guard trava(mu);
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
      alertasJ.push_back({{"caiu", ms(a.Caiu)},
                          {"hora", FormataLocal(a.Caiu, "%H:%M:%S")},
                          {"nome", a.Nome},
                          {"voltou", ms(a.Voltou)}});
    }
  }

  std::string codigo = sala ? sala->Codigo() : "";
  std::string roteador = s.Roteador == kSemGateway ? "—" : s.Roteador;
  json resposta = {
      {"agora", ms(t)},
      {"alertas", alertasJ},
      {"alvos", alvosInternet().internet},  // what the monitor really pings
      {"aparelhos", redes},
      {"avisoLogin", ""},
      {"avisoWifi", estadoWifi() == EstadoWifi::Negado ? kPermitirWifi : ""},
      {"causa", causa},
      {"desde", ms(desde)},
      {"explica", explica(causa)},
      {"hojeDur", FmtDur(static_cast<double>(hojeSeg))},
      {"hojeN", hojeN},
      {"ipv6",
       {{"desde", s.Ipv6 == SituacaoIpv6::Caiu ? ms(s.Ipv6Desde) : 0},
        {"estado", textoIpv6(s.Ipv6)}}},
      {"janela", c.mostraJanela()},
      {"login", loginAtivo()},
      {"mensagem", msg},
      {"nativo", true},
      {"navegadorPadrao", c.Navegador},
      {"nome", c.Nome},
      {"online", desde.EZero()},
      {"pasta", pastaCurta()},
      {"ping", {{"hist", hist}, {"net", s.Ping.Net}, {"rot", s.Ping.Rot}}},
      {"quedas", 0},  // the cached table goes here, below
      {"rede", s.Rede},
      {"roteador", roteador},
      {"sala",
       {{"bonito", CodigoBonito(codigo)},
        {"codigo", codigo},
        {"cheia", sala && sala->Cheia()},
        {"conectado", sala && sala->Conectado()},
        {"convite", codigo.empty() ? "" : TextoConvite(codigo, OrigemServidor(c.Servidor))},
        {"entrando", sala && sala->Entrando()},
        {"maximo", kMaximoSala},
        {"pessoas", nullptr},
        {"servidor", c.Servidor},
        {"servidorAmbiente", ServidorDoAmbiente()},
        {"servidorPadrao", ServidorPadrao()}}},
      {"sistema", NomeDoSistema()},
      {"som", c.Som},
      {"total", total},
      {"ultima", ultimaJ},
      {"verificando", !tem},
      {"versao", kVersao},
  };
  resposta["atualizacao"] = estadoAtualizacaoJSON();
  // Copied from the sorted map, the reply's own keys stay in byte order; the member records
  // then take the place of their placeholder with their fields in order.
  registro ordenada = resposta;
  ordenada["sala"]["pessoas"] = std::move(pessoas);
  Resposta r = respostaJSON(ordenada, true);
  // Keys are in byte order and strings never hold a bare quote, so this text occurs once.
  const std::string marca = "\"quedas\":0,\"rede\":";
  if (size_t pos = r.corpo.find(marca); pos != std::string::npos) {
    std::string corpo;
    corpo.reserve(r.corpo.size() + tabelaJSON->size());
    corpo.append(r.corpo, 0, pos + 9).append(*tabelaJSON).append(r.corpo, pos + 10);
    r.corpo = std::move(corpo);
  }
  return r;
}

}  // namespace tarvex
