// The page's wording of times, durations, dates and ping values: pure functions, no page state.

export function esc(s) {
  return String(s == null ? '' : s).replace(/[&<>"']/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c]));
}
export const d2 = (n) => String(n).padStart(2, '0');
export function contador(msDecorridos) {
  let s = Math.max(0, Math.floor(msDecorridos / 1000));
  const d = Math.floor(s / 86400);
  s -= d * 86400;
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), ss = s % 60;
  return (d > 0 ? d + 'd ' : '') + h + ':' + d2(m) + ':' + d2(ss);
}
export function hora(msT, comSeg = true) {
  const t = new Date(msT);
  return d2(t.getHours()) + ':' + d2(t.getMinutes()) + (comSeg ? ':' + d2(t.getSeconds()) : '');
}
export function mesmoDia(a, b) {
  const x = new Date(a), y = new Date(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}
export function diaMes(msT) { const t = new Date(msT); return d2(t.getDate()) + '/' + d2(t.getMonth() + 1); }

export function textoPing(v, semGateway) {
  if (v === -2) return {t: semGateway ? 'sem rede' : 'não responde a ping', c: 'cinza'};
  if (v < 0) return {t: 'sem resposta', c: 'ruim'};
  return {t: (v === 0 ? '<1' : v) + ' ms', c: ''};
}

export const MESES = ['janeiro', 'fevereiro', 'março', 'abril', 'maio', 'junho', 'julho', 'agosto', 'setembro', 'outubro',
  'novembro', 'dezembro'];
export const SEMANA = ['dom', 'seg', 'ter', 'qua', 'qui', 'sex', 'sáb'];
export const SEMANA_LONGA = ['domingo', 'segunda', 'terça', 'quarta', 'quinta', 'sexta', 'sábado'];
export const DIA_MS = 86400000;

// The wording of the program's FmtDur.
export function fmtDur(seg) {
  const s = Math.max(0, Math.round(seg || 0));
  if (s >= 3600) return Math.floor(s / 3600) + 'h ' + d2(Math.floor((s % 3600) / 60)) + 'min';
  if (s < 60) return s + 's';
  return Math.floor(s / 60) + 'min ' + d2(s % 60) + 's';
}
export const virgula = (x, casas) => x.toFixed(casas).replace('.', ',');
// Cut, not rounded: a bad day never reads as 100%.
export function disponivel(mon, fora) {
  if (!(mon > 0)) return '—';
  if (!(fora > 0)) return '100%';
  return virgula(Math.min(99.99, Math.floor((10000 * (mon - fora)) / mon + 1e-9) / 100), 2) + '%';
}
export function parteMonitorada(mon, total) {
  if (!(total > 0)) return '—';
  return (mon >= total ? 100 : Math.floor((100 * mon) / total)) + '%';
}
export const semInternet = (s) => (s > 0 ? fmtDur(s) + ' sem internet' : 'nenhum segundo sem internet');
// Calendar dates as UTC midnights: the arithmetic skips the zone's clock changes.
export function leData(s) { const [a, m, d] = s.split('-').map(Number); return Date.UTC(a, m - 1, d); }
function textoData(u) { const t = new Date(u); return t.getUTCFullYear() + '-' + d2(t.getUTCMonth() + 1) + '-' + d2(t.getUTCDate()); }
export const dataBr = (s) => s.slice(8, 10) + '/' + s.slice(5, 7) + '/' + s.slice(0, 4);
export const diaSemana = (s) => new Date(leData(s)).getUTCDay();
export function diasAte(hoje, desde) {
  const r = [];
  for (let u = desde; u <= leData(hoje); u += DIA_MS) r.push(textoData(u));
  return r;
}
// The last 12 months as the program counts them: today and the 364 days before.
export const diasDoAno = (hoje) => diasAte(hoje, leData(hoje) - 364 * DIA_MS);
export const nomeMes = (am) => MESES[Number(am.slice(5, 7)) - 1] + ' de ' + am.slice(0, 4);

export function somaFalhas(s) {
  if (s === 0) return 'nenhuma falha';
  if (s < 60) return s + ' s sem resposta';
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), ss = s % 60;
  return ((h ? h + 'h ' : '') + (m ? m + 'min ' : '') + (h ? '' : ss + 's')).trim() + ' sem resposta';
}
export function leituraBanda(v, f) {
  if (f > 1) return f + ' s sem resposta';
  if (f === 1 || v === -1) return 'sem resposta';
  if (v === -2) return 'não testado';
  return (v === 0 ? '<1' : v) + ' ms';
}
