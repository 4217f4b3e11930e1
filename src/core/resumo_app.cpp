// The daily summaries in the running program.
#include <algorithm>
#include <chrono>
#include <set>

#include "core/app.h"

namespace tarvex {

namespace {

// Ping files are kept 30 days: older summaries need not be looked at, nor older outages.
constexpr int kDiasPesquisados = 40;

}  // namespace

void App::resumePendentes() {
  const Instante t = agora();
  const int64_t corte = t.UnixSeg() - kDiasPesquisados * 86400;
  std::set<diaLocal> feitos;
  std::vector<Queda> recentes;
  Instante aberta;
  vivo.com([&](const vivoApp& v) {
    for (auto it = v.resumos.rbegin(); it != v.resumos.rend(); ++it) {
      if (inicioDoDia(it->dia) < corte) break;
      feitos.insert(it->dia);
    }
    // Newest first: an outage that began before the cut cannot reach a day after it.
    for (const Queda& q : v.quedas) {
      if (q.Fim.UnixSeg() < corte && q.Inicio.UnixSeg() < corte) break;
      recentes.push_back(q);
    }
    aberta = v.foraDesde;
  });
  std::vector<resumoDia> novos = ResumePendentes(t, feitos, recentes, aberta);
  if (novos.empty()) return;
  vivo.com([&](vivoApp& v) {
    for (resumoDia& r : novos) {
      auto pos = std::lower_bound(v.resumos.begin(), v.resumos.end(), r.dia,
                                  [](const resumoDia& a, const diaLocal& d) { return a.dia < d; });
      if (pos == v.resumos.end() || pos->dia != r.dia) v.resumos.insert(pos, std::move(r));
    }
  });
}

void App::resumeDeTemposEmTempos() {
  // Woken by the first update (the outage left open by the last run is closed by then), a new
  // date and every outage's end; the hourly round catches anything else.
  while (!paraResumos.Disparado()) {
    acordaResumos.Espera(std::chrono::hours(1), paraResumos);
    if (paraResumos.Disparado()) return;
    resumePendentes();
  }
}

resumoDia App::resumoDeHoje(const Instante& t) {
  const diaLocal hoje = diaDe(t);
  const int64_t ini = inicioDoDia(hoje);
  const int64_t agoraSeg = t.UnixSeg();
  std::vector<Queda> doDia;
  vivo.com([&](const vivoApp& v) {
    for (const Queda& q : v.quedas) {
      if (q.Fim.UnixSeg() < ini && q.Inicio.UnixSeg() < ini - 86400) break;
      if (q.Fim.UnixSeg() >= ini) doDia.push_back(q);
    }
    if (!v.foraDesde.EZero()) doDia.push_back(Queda{v.foraDesde, t, v.foraCausa, "", "", ""});
  });
  resumoDia r = ResumePontos(hoje, hist->pontosEntre(ini, agoraSeg + 1), doDia);
  r.duracao = std::max<int64_t>(agoraSeg - ini, 0);
  r.monitorados = std::min(r.monitorados, r.duracao);
  r.semInternet = std::min(r.semInternet, r.monitorados);
  return r;
}

}  // namespace tarvex
