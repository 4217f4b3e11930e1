// Drawing helpers shared by the charts: the palette as the style sheet sets it, the log scale of
// the bars, a canvas sized for the screen.

const LOG300 = Math.log(301);
export function cores() {
  const cs = getComputedStyle(document.documentElement);
  const v = (n) => cs.getPropertyValue(n).trim();
  return {verde: v('--verde'), vermelho: v('--vermelho'), suave: v('--suave'), borda: v('--borda'),
    texto: v('--texto'), faixa: v('--faixa'), sombreado: v('--sombreado'), cartao: v('--cartao')};
}
export function alturaLog(ms, cheia) { return Math.max(3, Math.min(1, Math.log(1 + ms) / LOG300) * cheia); }
export function prepara(canvas) {
  const r = canvas.getBoundingClientRect();
  const dpr = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(r.width * dpr)), h = Math.max(1, Math.round(r.height * dpr));
  if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, r.width, r.height);
  return {ctx, w: r.width, h: r.height};
}
export function svgTam(svg, w, h) { svg.setAttribute('viewBox', '0 0 ' + w + ' ' + h); svg.setAttribute('width', w); svg.setAttribute('height', h); }
