// "/api/estado": everything the pages show, in one document.
#include "web/estado.h"

#include "base/json_resposta.h"
#include "base/plataforma.h"
#include "base/versao.h"
#include "monitor/sondas.h"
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

// Data is the day of the start alone: an outage from 23:59:50 to 00:00:10 carries the first day,
// and its Voltou reads earlier than its Caiu. Id is the start in Unix seconds.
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

// JSON null when there is no last outage. Day and hour come from its end, not its start, and hoje
// is decided by the caller.
json ultimaJ(const std::optional<Queda>& q, bool hoje) {
  if (!q) return nullptr;
  return {{"causa", q->Causa},
          {"dia", FormataLocal(q->Fim, "%d/%m") + " às " + FormataLocal(q->Fim, "%H:%M")},
          {"dur", FmtDur(static_cast<double>(q->Segundos()))},
          {"fim", ms(q->Fim)},
          {"hoje", hoje},
          {"hora", FormataLocal(q->Fim, "%H:%M:%S")}};
}

// IPv6 beside IPv4, as the page reads it.
const char* textoIpv6(SituacaoIpv6 s) {
  // SemIpv6, like a value outside the cases, ends as "sem".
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

json aparelhosJ(const std::vector<aparelhoFoto>& aparelhos) {
  json r = json::array();
  for (const auto& a : aparelhos) {
    json e = {{"auto", a.automatico}, {"papel", a.papel}, {"rede", a.rede}};
    // gateway and ipRep appear together or not at all, so a reader has to test for the key, not
    // for an empty value.
    if (a.gatewayIpRep) {
      e["gateway"] = a.gatewayIpRep->first;
      e["ipRep"] = a.gatewayIpRep->second;
    }
    r.push_back(std::move(e));
  }
  return r;
}

json alertasJ(const std::vector<alertaFoto>& alertas) {
  json r = json::array();
  for (const auto& a : alertas) {
    r.push_back({{"caiu", ms(a.Caiu)},
                 {"hora", FormataLocal(a.Caiu, "%H:%M:%S")},
                 {"nome", a.Nome},
                 {"voltou", ms(a.Voltou)}});
  }
  return r;
}

// Stays in the ordered type so the fields keep this order; passing the result through json would
// sort them.
registro pessoasJ(const std::vector<pessoaFoto>& pessoas) {
  registro r = registro::array();
  for (const auto& m : pessoas) {
    r.push_back({{"Id", m.Id},
                 {"Nome", m.Nome},
                 {"Estado", m.Estado},
                 {"UltimaQueda", m.UltimaQueda},
                 {"Versao", m.Versao},
                 {"AoVivo", m.AoVivo},
                 {"Mudo", m.Mudo},
                 {"Desde", ms(m.Desde)}});
  }
  return r;
}

}  // namespace

json AtualizacaoJ(const situacaoAtualizacao& a) {
  const estadoAtualizacao& e = a.estado;
  return {{"disponivel", e.Disponivel}, {"notas", e.Notas}, {"baixando", e.Baixando},
          {"progresso", e.Progresso},   {"erro", e.Erro},   {"conferido", ms(e.Conferido)},
          {"desligada", a.desligada}};
}

// Builds the reply in two parts: the outage table, kept as serialized text between calls, and the
// rest, rendered anew each time with a 0 where the table belongs. Splicing the text in at the end
// spares serializing an unchanged history again.
Resposta RespostaEstado::Monta(const fotoEstado& f) {
  std::shared_ptr<const std::string> tabela;
  {
    // Guards json_ and de_, which must change together. tabela takes its own reference to the
    // text, so the rendering below runs unlocked even if another call replaces json_ meanwhile.
    std::lock_guard trava(mu_);
    // Testing json_ as well makes the first call build a table even when f.quedas is null; the
    // text is then an empty array.
    if (!json_ || de_ != f.quedas) {
      registro t = registro::array();
      if (f.quedas) {
        for (const Queda& q : *f.quedas)
          t.push_back(quedaJ(q));
      }
      std::string texto = RespostaJSON(t);
      texto.pop_back();  // the line feed
      json_ = std::make_shared<const std::string>(std::move(texto));
      de_ = f.quedas;
    }
    tabela = json_;
  }

  json hist = json::array();
  // Each sample is an array of three, so its position tells the reader what a number is: time,
  // Rot, Net.
  for (const auto& a : f.pings)
    hist.push_back({ms(a.T), a.Rot, a.Net});
  const std::string& codigo = f.codigo;
  std::string roteador = f.st.Roteador == kSemGateway ? "—" : f.st.Roteador;
  // json sorts its keys, so the order written here has no effect on the reply. A zero f.desde
  // means online, and the desde inside ipv6 is 0 unless IPv6 is down.
  json resposta = {
      {"agora", ms(f.agora)},
      {"alertas", alertasJ(f.alertas)},
      {"alvos", f.alvos},
      {"aparelhos", aparelhosJ(f.aparelhos)},
      {"avisoLogin", ""},
      {"avisoWifi", f.wifiNegado ? kPermitirWifi : ""},
      {"causa", f.causa},
      {"desde", ms(f.desde)},
      {"explica", f.explica},
      {"hojeDur", FmtDur(static_cast<double>(f.hojeSeg))},
      {"hojeN", f.hojeN},
      {"ipv6",
       {{"desde", f.st.Ipv6 == SituacaoIpv6::Caiu ? ms(f.st.Ipv6Desde) : 0},
        {"estado", textoIpv6(f.st.Ipv6)}}},
      {"janela", f.janela},
      {"login", f.login},
      {"mensagem", f.mensagem},
      {"nativo", true},
      {"navegadorPadrao", f.navegador},
      {"nome", f.nome},
      {"online", f.desde.EZero()},
      {"pasta", f.pasta},
      {"ping", {{"hist", hist}, {"net", f.st.Ping.Net}, {"rot", f.st.Ping.Rot}}},
      {"quedas", 0},  // the cached table goes here, below
      {"rede", f.st.Rede},
      {"roteador", roteador},
      {"sala",
       {{"bonito", CodigoBonito(codigo)},
        {"codigo", codigo},
        {"cheia", f.cheia},
        {"conectado", f.conectado},
        {"convite", codigo.empty() ? "" : TextoConvite(codigo, OrigemServidor(f.servidor))},
        {"entrando", f.entrando},
        {"maximo", f.maximoSala},
        {"pessoas", nullptr},
        {"servidor", f.servidor},
        {"servidorAmbiente", f.servidorAmbiente},
        {"servidorPadrao", f.servidorPadrao}}},
      {"sistema", NomeDoSistema()},
      {"som", f.som},
      {"total", f.total},
      {"ultima", ultimaJ(f.ultima, f.ultimaHoje)},
      {"verificando", f.verificando},
      {"versao", kVersao},
  };
  resposta["atualizacao"] = AtualizacaoJ(f.atualizacao);
  // Copied from the sorted map, the reply's own keys stay in byte order; the member records
  // then take the place of their placeholder with their fields in order.
  registro ordenada = resposta;
  // Must follow the copy into registro, since json would sort the members' fields. Assigning to an
  // existing key keeps its place among the others.
  ordenada["sala"]["pessoas"] = pessoasJ(f.pessoas);
  Resposta r = respostaJSON(ordenada, true);
  // Keys are in byte order and strings never hold a bare quote, so this text occurs once.
  const std::string marca = "\"quedas\":0,\"rede\":";
  // The key with its quotes and colon takes 9 characters, so pos + 9 is the 0 and pos + 10 the
  // comma after it: with an empty table, "quedas":0,"rede": becomes "quedas":[],"rede":. The
  // marker needs rede right after quedas; a new top-level key sorting between them would stop the
  // match and leave the 0 in the reply.
  if (size_t pos = r.corpo.find(marca); pos != std::string::npos) {
    std::string corpo;
    corpo.reserve(r.corpo.size() + tabela->size());
    corpo.append(r.corpo, 0, pos + 9).append(*tabela).append(r.corpo, pos + 10);
    r.corpo = std::move(corpo);
  }
  return r;
}

}  // namespace tarvex
