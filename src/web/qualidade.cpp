// "/api/qualidade": the connection's quality over days and months, asked apart from the state so
// that the one-second poll stays small.
#include "web/qualidade.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "web/resposta.h"

namespace tarvex {
namespace {

using registro = nlohmann::ordered_json;

// parcial is true only for today's row, whose numbers can still change.
registro diaJ(const resumoDia& r, bool parcial) {
  return {{"d", r.dia.texto()},    {"dur", r.duracao}, {"mon", r.monitorados},
          {"fora", r.semInternet}, {"q", r.quedas},    {"maior", r.maiorQueda},
          {"rm", r.rotMediana},    {"r95", r.rotP95},  {"nm", r.netMediana},
          {"n95", r.netP95},       {"rp", r.rotPerda}, {"np", r.netPerda},
          {"parcial", parcial}};
}

// Offline and monitored seconds can come from separate sources, so offline is capped: 90 offline
// against 80 monitored goes out as 80.
registro periodoJ(const char* nome, const disponibilidade& d) {
  return {{"nome", nome},
          {"segundos", d.segundos},
          {"monitorados", d.monitorados},
          {"semInternet", std::min(d.semInternet, d.monitorados)}};
}

}  // namespace

Resposta RespostaQualidade(const fotoQualidade& f, historicoPing& hist) {
  const int64_t agoraSeg = f.agora.UnixSeg();
  const diaLocal hoje = diaDe(f.agora);
  const std::vector<resumoDia>& dias = f.dias;
  const std::vector<Queda>& recentes = f.recentes;
  const resumoDia& deHoje = f.deHoje;
  const bool aberta = f.aberta;

  registro diasJ = registro::array();
  for (const resumoDia& r : dias)
    diasJ.push_back(diaJ(r, false));
  // Today goes last, so the rows stay oldest first.
  if (deHoje.monitorados > 0) diasJ.push_back(diaJ(deHoje, true));

  // Each period: its complete days from the summaries, then today so far.
  registro periodos = registro::array();
  disponibilidade ultimas24{86400, hist.contaEntre(agoraSeg - 86400, agoraSeg + 1), 0};
  ultimas24.semInternet = segundosSemInternet(recentes, agoraSeg - 86400, agoraSeg);
  periodos.push_back(periodoJ("24 horas", ultimas24));
  const std::pair<const char*, int> longos[] = {
      {"7 dias", 7}, {"30 dias", 30}, {"12 meses", kDiasCalendario}};
  for (auto [nome, n] : longos) {
    // Today is one of the n days: for n = 7, de is six days back, somaDias covers de to yesterday
    // and deHoje adds the seventh.
    const diaLocal de = diasAntes(hoje, n - 1);
    disponibilidade d = somaDias(dias, de, diaAnterior(hoje));
    d += deResumo(deHoje);
    // The period's length runs from the start of de to now, not n full days: at noon, with no
    // clock change, 7 days give 6.5 * 86400 = 561600 s.
    d.segundos = agoraSeg - inicioDoDia(de);
    periodos.push_back(periodoJ(nome, d));
  }

  std::vector<std::vector<int>> padrao(7, std::vector<int>(24, 0));
  const int64_t inicioPadrao = agoraSeg - kDiasPadrao * 86400;
  for (const Queda& q : recentes) {
    if (q.Inicio.UnixSeg() < inicioPadrao || grupoDaCausa(q.Causa) == kGrupoVPN) continue;
    // Compares addresses, so q must stay a reference: a copy would never match the last element
    // and the open outage would be counted.
    if (aberta && &q == &recentes.back()) continue;  // still open
    CamposLocais c = q.Inicio.Local();
    // An outage counts once, at its local start hour: 13:50 to 14:20 adds one to hour 13 alone.
    ++padrao[static_cast<size_t>(c.diaSemana)][static_cast<size_t>(c.hora)];
  }

  registro r;
  r["hoje"] = hoje.texto();
  r["periodos"] = std::move(periodos);
  r["dias"] = std::move(diasJ);
  r["padrao"] = {{"dias", kDiasPadrao}, {"quedas", padrao}};
  r["meses"] = f.meses;
  return respostaJSON(r, true);
}

}  // namespace tarvex
