// "/api/qualidade": the connection's quality over days and months, asked apart from the state so
// that the one-second poll stays small.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "web/resposta.h"

namespace tarvex {
namespace {

using registro = nlohmann::ordered_json;

constexpr int kDiasCalendario = 365;
constexpr int kDiasPadrao = 90;

registro diaJ(const resumoDia& r, bool parcial) {
  return {{"d", r.dia.texto()},    {"dur", r.duracao}, {"mon", r.monitorados},
          {"fora", r.semInternet}, {"q", r.quedas},    {"maior", r.maiorQueda},
          {"rm", r.rotMediana},    {"r95", r.rotP95},  {"nm", r.netMediana},
          {"n95", r.netP95},       {"rp", r.rotPerda}, {"np", r.netPerda},
          {"parcial", parcial}};
}

registro periodoJ(const char* nome, const disponibilidade& d) {
  return {{"nome", nome},
          {"segundos", d.segundos},
          {"monitorados", d.monitorados},
          {"semInternet", std::min(d.semInternet, d.monitorados)}};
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

Resposta App::qualidade(const Pedido&) {
  const Instante t = agora();
  const int64_t agoraSeg = t.UnixSeg();
  const diaLocal hoje = diaDe(t);
  const diaLocal primeiro = diasAntes(hoje, kDiasCalendario - 1);

  std::vector<resumoDia> dias;
  std::vector<Queda> recentes;  // the last 90 days, newest first, and the open one
  std::vector<std::string> meses;
  bool aberta;
  {
    std::lock_guard trava(mu);
    auto de = std::lower_bound(resumos.begin(), resumos.end(), primeiro,
                               [](const resumoDia& r, const diaLocal& d) { return r.dia < d; });
    for (; de != resumos.end() && de->dia < hoje; ++de)
      dias.push_back(*de);
    const int64_t corte = agoraSeg - (kDiasPadrao + 1) * 86400;
    for (const Queda& q : quedas) {
      if (q.Inicio.UnixSeg() < corte) break;
      recentes.push_back(q);
    }
    aberta = !foraDesde.EZero();
    if (aberta) recentes.push_back(Queda{foraDesde, t, foraCausa, "", "", ""});
    meses = mesesDasQuedas(quedas);
    for (auto it = resumos.rbegin(); it != resumos.rend(); ++it) {
      std::string m = it->dia.texto().substr(0, 7);
      if (std::find(meses.begin(), meses.end(), m) == meses.end()) meses.push_back(m);
    }
  }
  const resumoDia deHoje = resumoDeHoje(t);
  if (deHoje.monitorados > 0) meses.push_back(hoje.texto().substr(0, 7));
  std::sort(meses.begin(), meses.end(), std::greater<>());
  meses.erase(std::unique(meses.begin(), meses.end()), meses.end());

  registro diasJ = registro::array();
  for (const resumoDia& r : dias)
    diasJ.push_back(diaJ(r, false));
  if (deHoje.monitorados > 0) diasJ.push_back(diaJ(deHoje, true));

  // Each period: its complete days from the summaries, then today so far.
  registro periodos = registro::array();
  disponibilidade ultimas24{86400, hist->contaEntre(agoraSeg - 86400, agoraSeg + 1), 0};
  ultimas24.semInternet = segundosSemInternet(recentes, agoraSeg - 86400, agoraSeg);
  periodos.push_back(periodoJ("24 horas", ultimas24));
  const std::pair<const char*, int> longos[] = {
      {"7 dias", 7}, {"30 dias", 30}, {"12 meses", kDiasCalendario}};
  for (auto [nome, n] : longos) {
    const diaLocal de = diasAntes(hoje, n - 1);
    disponibilidade d = somaDias(dias, de, diaAnterior(hoje));
    d += deResumo(deHoje);
    d.segundos = agoraSeg - inicioDoDia(de);
    periodos.push_back(periodoJ(nome, d));
  }

  std::vector<std::vector<int>> padrao(7, std::vector<int>(24, 0));
  const int64_t inicioPadrao = agoraSeg - kDiasPadrao * 86400;
  for (const Queda& q : recentes) {
    if (q.Inicio.UnixSeg() < inicioPadrao || grupoDaCausa(q.Causa) == kGrupoVPN) continue;
    if (aberta && &q == &recentes.back()) continue;  // still open
    CamposLocais c = q.Inicio.Local();
    ++padrao[static_cast<size_t>(c.diaSemana)][static_cast<size_t>(c.hora)];
  }

  registro r;
  r["hoje"] = hoje.texto();
  r["periodos"] = std::move(periodos);
  r["dias"] = std::move(diasJ);
  r["padrao"] = {{"dias", kDiasPadrao}, {"quedas", padrao}};
  r["meses"] = meses;
  return respostaJSON(r, true);
}

}  // namespace tarvex
