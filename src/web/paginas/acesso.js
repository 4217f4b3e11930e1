// The pages' access key and the requests that carry it.

// The address carries a one-time ticket ("t"), traded once for the key, which then lives only in
// this tab's storage: the address the browser keeps in its history opens nothing. ("k", the key
// itself, is still read for tools that have it.)
let chave = '';
let naJanela = false;
let troca = null;      // the ticket's trade, awaited by the first request
let fichaMorta = false;
let comJanela = false;  // the main page also keeps the in-window mark ("app") in the tab

export const temChave = () => chave !== '';
export const estaNaJanela = () => naJanela;
export const fichaVencida = () => fichaMorta;
// The ticket's trade, handed out once.
export function pegaTroca() {
  const t = troca;
  troca = null;
  return t;
}

function guardaChave(k) {
  chave = k;
  try {
    sessionStorage.setItem('k', k);
    if (comJanela) {
      if (naJanela) sessionStorage.setItem('app', '1'); else sessionStorage.removeItem('app');
    }
  } catch (e) {}
}
// caminho: the page's bare address, put back in place of the one carrying the key.
export function leChave(caminho, janela) {
  comJanela = janela;
  const h = new URLSearchParams(location.hash.slice(1));
  const k = h.get('k') || '', t = h.get('t') || '';
  try {
    chave = sessionStorage.getItem('k') || '';
    if (comJanela) naJanela = sessionStorage.getItem('app') === '1';
  } catch (e) {}
  if (/^[0-9a-f]{32}$/.test(k)) {
    if (comJanela) naJanela = h.get('app') === '1';
    guardaChave(k);
  } else if (/^[0-9a-f]{32}$/.test(t)) {
    if (comJanela) naJanela = h.get('app') === '1';
    troca = fetch('/api/entrar', {method: 'POST', cache: 'no-store',
      headers: {'Content-Type': 'application/json'}, body: JSON.stringify({ficha: t})})
      .then((r) => r.ok ? r.json() : null)
      .then((j) => {
        if (j && /^[0-9a-f]{32}$/.test(j.chave || '')) guardaChave(j.chave); else fichaMorta = !chave;
      })
      .catch(() => { fichaMorta = !chave; });
  }
  if (location.hash) history.replaceState(null, '', caminho);
}

export async function pede(url, opcoes) {
  const o = opcoes || {};
  const r = await fetch(url, {method: o.method || 'GET', cache: 'no-store', body: o.body,
    headers: Object.assign({'X-Token': chave}, o.headers || {})});
  const texto = await r.text();
  if (!r.ok) throw new Error(texto.trim() || ('erro ' + r.status));
  return JSON.parse(texto);
}
export async function acao(nome, valor, extra) {
  try {
    return await pede('/api/acao', {method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify(Object.assign({acao: nome, valor: valor == null ? '' : String(valor)}, extra || {}))});
  } catch (e) {
    return {ok: false, msg: e.message};
  }
}
