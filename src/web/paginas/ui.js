// The main page's wiring: the state it polls, what it paints, and what the user's clicks send.
import {acao, estaNaJanela, fichaVencida, leChave, pede, pegaTroca, temChave} from './acesso.js';
import {
  DIA_MS, MESES, SEMANA, SEMANA_LONGA, contador, d2, dataBr, diaMes, diaSemana, diasAte, diasDoAno, disponivel, esc,
  fmtDur, hora, leData, leituraBanda, mesmoDia, nomeMes, parteMonitorada, semInternet, somaFalhas, textoPing, virgula,
} from './formato.js';
import {alturaLog, cores, prepara, svgTam} from './graficos.js';

leChave('/', true);
const $ = (id) => document.getElementById(id);

let E = null;          // last state
let offset = 0;        // server clock minus local clock
let falhas = 0;
let encerrado = false;
const agora = () => Date.now() + offset;

// ---- the page's own message box (the window shows no alert/confirm) ----
let caixaFila = Promise.resolve();
function caixa(texto, sim, nao) {
  const vez = caixaFila.then(() => new Promise((resolve) => {
    const d = $('dCaixa');
    $('dCaixaTexto').textContent = texto;
    $('dCaixaSim').textContent = sim || 'OK';
    $('dCaixaNao').textContent = nao || '';
    $('dCaixaNao').classList.toggle('oculto', !nao);
    let feito = false;
    const fim = (v) => {
      if (feito) return;
      feito = true;
      $('dCaixaSim').onclick = $('dCaixaNao').onclick = d.oncancel = null;
      if (d.open) d.close();
      resolve(v);
    };
    $('dCaixaSim').onclick = () => fim(true);
    $('dCaixaNao').onclick = () => fim(false);
    d.oncancel = (ev) => { ev.preventDefault(); fim(false); };
    d.showModal();
    $('dCaixaSim').focus();
  }));
  caixaFila = vez.catch(() => {});
  return vez;
}

function mostraBanner(texto) {
  $('banner').textContent = texto;
  $('banner').classList.remove('oculto');
}

// ---- state polling ----
let pedindo = false;
async function atualiza() {
  if (encerrado || pedindo) return;
  const troca = pegaTroca();
  if (troca) { pedindo = true; await troca; pedindo = false; }
  if (fichaVencida()) { mostraBanner('Este link já foi usado ou passou de um minuto. Abra esta janela pelo app Tarvex.'); return; }
  if (!temChave()) { mostraBanner('Abra esta janela pelo app Tarvex.'); return; }
  pedindo = true;
  try {
    const e = await pede('/api/estado');
    if (encerrado) return;
    offset = e.agora - Date.now();
    falhas = 0;
    $('banner').classList.add('oculto');
    aplica(e);
  } catch (err) {
    falhas++;
    if (!encerrado && falhas >= 3) mostraBanner('O monitor está fechado. Abra o app Tarvex de novo para voltar a monitorar.');
  } finally {
    pedindo = false;
  }
}

function aplica(e) {
  E = e;
  $('conteudo').classList.remove('oculto');
  const partes = ['Roteador ' + (e.roteador || '—')];
  if (e.rede) partes.push('Rede ' + e.rede);
  partes.push('Pasta: ' + (e.pasta || ''));
  $('sInfo').textContent = partes.join('   ·   ');
  $('sWifi').textContent = e.avisoWifi || '';
  $('sWifi').classList.toggle('oculto', !e.avisoWifi);
  const n = e.hojeN || 0;
  $('qHoje').textContent = n === 0 ? 'Hoje: nenhuma queda'
    : 'Hoje: ' + n + (n === 1 ? ' queda' : ' quedas') + ' · ' + e.hojeDur + ' sem internet';
  $('qTotal').textContent = 'Total registrado: ' + e.total + (e.total === 1 ? ' queda' : ' quedas');
  pintaTabela();
  if (QL.dia) pintaFiltroDia();
  pintaPings();
  // the quality figures follow a new outage (the state itself stays small)
  const marca = e.total + '|' + (e.ultima ? e.ultima.fim : 0) + '|' + e.online;
  if ((QL.marca && marca !== QL.marca) || (!QL.d && Date.now() - QL.pediuEm > 30000)) carregaQualidade();
  QL.marca = marca;
  poeChave('swLogin', e.login);
  poeChave('swSom', e.som);
  poeChave('swJanela', e.janela);
  poeChave('swNavegador', e.navegadorPadrao);
  $('swLoginTexto').textContent = e.sistema === 'darwin' ? 'Abrir quando ligar o Mac'
    : e.sistema === 'windows' ? 'Abrir junto com o Windows' : 'Abrir quando ligar o computador';
  $('lJanela').classList.toggle('oculto', !e.nativo);
  $('lNavegador').classList.toggle('oculto', !e.nativo);
  $('bNavegador').classList.toggle('oculto', !(e.nativo && estaNaJanela()));
  pintaVersao();
  if (e.mensagem) caixa(e.mensagem);
  if ($('dSala').open) pintaSala(false);
  repinta();
}

function poeChave(id, v) {
  const el = $(id);
  if (document.activeElement !== el) el.checked = !!v;
}

// ---- every 250 ms: what depends on the clock ----
function repinta() {
  if (!E) return;
  const st = $('status');
  const t = agora();
  let cor, titulo, sub, legenda = '', cont = '', det = '', doc = 'Tarvex';
  if (E.verificando) {
    cor = 'cinza'; titulo = 'Verificando…'; sub = 'Testando a conexão.';
  } else if (!E.online) {
    cor = 'vermelho'; titulo = 'Sem internet'; sub = E.explica || '';
    legenda = 'Fora do ar há'; cont = contador(t - E.desde); det = 'caiu às ' + hora(E.desde);
    doc = 'SEM INTERNET há ' + cont;
  } else {
    cor = 'verde'; titulo = 'Online'; sub = 'Tudo certo. Cada queda é anotada e avisada na hora.';
    legenda = 'Última queda'; doc = 'Tarvex · online';
    const u = E.ultima;
    if (u) {
      cont = 'há ' + contador(t - u.fim);
      det = (u.hoje ? 'voltou às ' + u.hora : 'voltou em ' + u.dia) + ' · durou ' + u.dur + ' · ' + u.causa;
    } else {
      cont = 'nenhuma'; det = 'nada registrado ainda';
    }
  }
  st.className = 'cartao ' + cor;
  if ($('sTitulo').textContent !== titulo) {
    $('sTitulo').textContent = titulo;
    // screen readers hear the change of state, not every tick of the counter
    $('anuncio').textContent = titulo + '. ' + sub;
  }
  if ($('sSub').textContent !== sub) $('sSub').textContent = sub;
  $('sDir').classList.toggle('oculto', !!E.verificando);
  $('sLegenda').textContent = legenda;
  $('sContador').textContent = cont;
  $('sDetalhe').textContent = det;
  if (document.title !== doc) document.title = doc;
  pintaIpv6();
  pintaPessoas();
}

// IPv6 down while IPv4 works: not an outage, but sites reached only over IPv6 do not open.
function pintaIpv6() {
  const v6 = E.ipv6 || {};
  const caiu = !E.verificando && E.online && v6.estado === 'caiu';
  const texto = caiu ? 'IPv6 fora do ar desde ' + hora(v6.desde) +
    ': sites que só usam IPv6 podem não abrir; o resto segue pelo IPv4.' : '';
  const el = $('sIpv6');
  if (el.textContent !== texto) el.textContent = texto;
  el.classList.toggle('oculto', !caiu);
}

// ---- live ping strips ----
function pintaPings() {
  const semGw = !E.roteador || E.roteador === '—';
  $('pRotEnd').textContent = E.roteador || '—';
  if (E.alvos && E.alvos.length) $('pNetEnd').textContent = E.alvos.join(' · ');
  for (const [id, v] of [['pRot', E.ping.rot], ['pNet', E.ping.net]]) {
    const el = $(id);
    if (E.verificando) { el.textContent = '—'; el.className = 'valor'; continue; }
    const x = textoPing(v, semGw);
    el.textContent = x.t;
    el.className = 'valor ' + x.c;
  }
  const c = cores();
  const fim = agora(), ini = fim - 60000;
  for (const [id, col] of [['fRot', 1], ['fNet', 2]]) {
    const {ctx, w, h} = prepara($(id));
    const larg = 0.8 * (w / 120);
    for (const s of (E.ping.hist || [])) {
      const v = s[col];
      if (v === -2 || s[0] < ini - 1000) continue;
      const x = ((s[0] - ini) / 60000) * w;
      if (v < 0) { ctx.fillStyle = c.vermelho; ctx.fillRect(x - larg, 0, larg, h); continue; }
      const a = alturaLog(v, h);
      ctx.fillStyle = c.verde;
      ctx.fillRect(x - larg, h - a, larg, a);
    }
  }
}

// ---- people ----
const fichas = new Map();
const ICONE_SOM = '<svg viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M4 9v6h4l5 4V5L8 9z" fill="currentColor"/><path d="M16 9a4 4 0 0 1 0 6M18.5 6.5a8 8 0 0 1 0 11"/></svg>';
const ICONE_MUDO = '<svg viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M4 9v6h4l5 4V5L8 9z" fill="currentColor"/><path d="M16 9l5 6M21 9l-5 6"/></svg>';
function situacao(p, conectado) {
  if (!conectado) return ['cinza', 'sem informação agora'];
  switch (p.Estado) {
    case 'online': return ['verde', 'online'];
    case 'offline': return p.AoVivo ? ['vermelho', 'SEM INTERNET há ' + contador(agora() - p.Desde)] : ['cinza', 'desconectado'];
    case 'saiu': return ['cinza', 'fechou o programa'];
    case 'dormindo': return ['cinza', 'computador dormindo'];
    case 'desligou': return ['cinza', 'desligou o computador'];
    default: return ['cinza', ''];
  }
}
function novaFicha(id) {
  const el = document.createElement('div');
  el.setAttribute('role', 'listitem');
  el.innerHTML = '<div class="info"><div class="nome"></div><div class="sit"></div></div>' +
    '<button type="button" class="som"></button><button type="button" class="tira">×</button>';
  const f = {el, nome: el.querySelector('.nome'), sit: el.querySelector('.sit'), som: el.querySelector('.som'),
    tira: el.querySelector('.tira'), p: null, chaveSom: ''};
  f.som.onclick = async () => {
    const p = f.p;
    await acao('mudo', p.Mudo ? '-' + p.Id : p.Id);
    atualiza();
  };
  f.tira.onclick = async () => {
    const p = f.p;
    const sim = await caixa('Tirar ' + p.Nome + ' da lista?\n\nUse isto para computadores antigos que não vão voltar (eles ocupam uma das 4 vagas). Se a pessoa abrir o programa de novo, ela reaparece.', 'Remover', 'Cancelar');
    if (!sim) return;
    await acao('remover', p.Id);
    atualiza();
  };
  fichas.set(id, f);
  return f;
}
function pintaPessoas() {
  const sala = E.sala || {};
  const maximo = sala.maximo || 4;
  const pessoas = sala.pessoas || [];
  const naSala = !!sala.codigo;
  let leg = 'Conectado com';
  if (naSala) leg += ' · ' + (pessoas.length + 1) + ' de ' + maximo + ' computadores na sala';
  if (sala.entrando) leg += ' · entrando na sala…';
  else if (sala.cheia) leg += ' · a sala está cheia; o programa tenta de novo de tempos em tempos';
  else if (naSala && !sala.conectado) leg += ' · sem conexão com o servidor, tentando de novo…';
  if ($('pLegenda').textContent !== leg) $('pLegenda').textContent = leg;
  $('bSala').textContent = naSala ? 'Gerenciar conexão…' : 'Conectar com alguém…';
  const grade = $('grade');
  const vistos = new Set();
  const mostrados = pessoas.slice(0, Math.max(0, maximo - 1));
  mostrados.forEach((p, i) => {
    vistos.add(p.Id);
    const f = fichas.get(p.Id) || novaFicha(p.Id);
    f.p = p;
    const [cor, sit] = situacao(p, sala.conectado);
    f.el.className = 'ficha ' + cor;
    const nome = (cor === 'cinza' ? '○ ' : '● ') + p.Nome;
    if (f.nome.textContent !== nome) f.nome.textContent = nome;
    if (f.sit.textContent !== sit) f.sit.textContent = sit;
    let dica = p.UltimaQueda ? 'Última queda de ' + p.Nome + ': ' + p.UltimaQueda : p.Nome;
    if (p.Versao) dica += '\nversão ' + p.Versao;
    if (f.el.title !== dica) f.el.title = dica;
    const chaveSom = (p.Mudo ? 'm' : 's') + p.Nome;
    if (f.chaveSom !== chaveSom) {
      f.chaveSom = chaveSom;
      const t = p.Mudo ? 'Sem som quando ' + p.Nome + ' cair. Clique para ligar.'
        : 'Toca som quando ' + p.Nome + ' cair. Clique para silenciar.';
      f.som.innerHTML = p.Mudo ? ICONE_MUDO : ICONE_SOM;
      f.som.title = t;
      f.som.setAttribute('aria-label', t);
      f.som.setAttribute('aria-pressed', p.Mudo ? 'true' : 'false');
      f.tira.title = 'Tirar ' + p.Nome + ' da lista';
      f.tira.setAttribute('aria-label', f.tira.title);
    }
    if (grade.children[i] !== f.el) grade.insertBefore(f.el, grade.children[i] || null);
  });
  for (const [id, f] of fichas) {
    if (!vistos.has(id)) { f.el.remove(); fichas.delete(id); }
  }
  let vazio = '';
  if (pessoas.length === 0) {
    vazio = naSala ? 'Ninguém ainda. Mande o código ' + sala.bonito + ' para quem você quer conectar (até ' + (maximo - 1) + ' pessoas).'
      : 'Ninguém. Conecte com até ' + (maximo - 1) + ' pessoas para um avisar o outro quando a internet cair.';
  }
  if ($('pVazio').textContent !== vazio) $('pVazio').textContent = vazio;
  $('pVazio').classList.toggle('oculto', !vazio);
}

// ---- outages: filters and table ----
let filtros = {fDur: 'all', fCausa: 'all', fRede: 'all'};
try { Object.assign(filtros, JSON.parse(localStorage.getItem('filtros') || '{}')); } catch (e) {}
let ultimaLista = null;
let ultimaOpcoes = '';
function opcoes(sel, lista, atual) {
  sel.innerHTML = lista.map(([v, t]) => '<option value="' + esc(v) + '">' + esc(t) + '</option>').join('');
  sel.value = lista.some(([v]) => v === atual) ? atual : 'all';
  return sel.value;
}
function pintaTabela(forcar) {
  const qs = E.quedas || [];
  const ser = JSON.stringify(qs);
  if (!forcar && ser === ultimaLista) return;
  ultimaLista = ser;
  const causas = [...new Set(qs.map((q) => q.Causa))].sort((a, b) => a.localeCompare(b, 'pt-BR'));
  const redes = [...new Set(qs.map((q) => q.Rede).filter((r) => r))].sort((a, b) => a.localeCompare(b, 'pt-BR'));
  const chaveOpcoes = JSON.stringify([causas, redes]);
  if (chaveOpcoes !== ultimaOpcoes) {
    ultimaOpcoes = chaveOpcoes;
    filtros.fCausa = opcoes($('fCausa'), [['all', 'Todas (sem VPN)'], ...causas.map((c) => ['c:' + c, c === 'VPN' ? 'Só VPN' : c]), ['tudo', 'Todas, com VPN']], filtros.fCausa);
    filtros.fRede = opcoes($('fRede'), [['all', 'Todas as redes'], ...redes.map((r) => ['r:' + r, r])], filtros.fRede);
  }
  const durOk = ['all', '5', '30', '60'];
  if (!durOk.includes(filtros.fDur)) filtros.fDur = 'all';
  $('fDur').value = filtros.fDur;
  const minSeg = filtros.fDur === 'all' ? -1 : Number(filtros.fDur);
  const vis = qs.filter((q) => {
    if (q.Seg <= minSeg) return false;
    if (filtros.fCausa === 'all' && q.Causa === 'VPN') return false;
    if (filtros.fCausa.startsWith('c:') && q.Causa !== filtros.fCausa.slice(2)) return false;
    if (filtros.fRede.startsWith('r:') && q.Rede !== filtros.fRede.slice(2)) return false;
    if (QL.dia && q.Data !== dataBr(QL.dia)) return false;
    return true;
  });
  $('qCorpo').innerHTML = vis.map((q) => {
    const cl = q.Causa === 'Operadora' ? 'c-op' : q.Causa === 'VPN' ? 'c-vpn' : 'c-loc';
    const obs = q.Obs ? esc(q.Obs) : '<span class="suave">Ver o flagrante</span>';
    return '<tr tabindex="0" data-id="' + esc(q.Id) + '"><td>' + esc(q.Data) + '</td><td>' + esc(q.Caiu) + '</td><td>' +
      esc(q.Voltou) + '</td><td>' + esc(q.Dur) + '</td><td class="' + cl + '">' + esc(q.Causa) + '</td><td>' + esc(q.Rede) +
      '</td><td class="obs" title="' + esc(q.Obs) + '">' + obs + '</td></tr>';
  }).join('');
  const vazio = qs.length === 0 ? 'Nenhuma queda registrada ainda.' : vis.length === 0 ? 'Nenhuma queda com esses filtros.' : '';
  $('qVazio').textContent = vazio;
  $('qVazio').classList.toggle('oculto', !vazio);
  const filtrando = filtros.fDur !== 'all' || filtros.fCausa !== 'all' || filtros.fRede !== 'all' || !!QL.dia;
  const nVpn = qs.filter((q) => q.Causa === 'VPN').length;
  $('qConta').textContent = filtrando ? 'Mostrando ' + vis.length + ' de ' + qs.length
    : nVpn === 1 ? '1 queda de VPN escondida' : nVpn > 1 ? nVpn + ' quedas de VPN escondidas' : '';
}
for (const id of ['fDur', 'fCausa', 'fRede']) {
  $(id).addEventListener('change', () => {
    filtros[id] = $(id).value;
    try { localStorage.setItem('filtros', JSON.stringify(filtros)); } catch (e) {}
    if (E) pintaTabela(true);
  });
}
function abreLinha(tr) {
  const id = Number(tr.dataset.id);
  const q = (E.quedas || []).find((x) => x.Id === id);
  if (q) abreFlagrante(q);
}
$('qCorpo').addEventListener('click', (ev) => { const tr = ev.target.closest('tr'); if (tr) abreLinha(tr); });
$('qCorpo').addEventListener('keydown', (ev) => {
  if (ev.key !== 'Enter' && ev.key !== ' ') return;
  const tr = ev.target.closest('tr');
  if (tr) { ev.preventDefault(); abreLinha(tr); }
});

// ---- connection quality: periods, calendar, hour pattern, latency, statement ----
const GRUPOS = ['operadora', 'Wi-Fi/roteador', 'modem/repetidor', 'DNS', 'VPN', 'outra causa'];
const QL = {d: null, porDia: new Map(), dias: [], dia: '', foco: '', marca: '', pedindo: false, pediuEm: 0};

async function carregaQualidade() {
  if (!temChave() || QL.pedindo || encerrado) return;
  QL.pedindo = true;
  QL.pediuEm = Date.now();
  try {
    const r = await pede('/api/qualidade');
    QL.d = r;
    QL.porDia = new Map((r.dias || []).map((x) => [x.d, x]));
    $('qlMsg').textContent = '';
    $('qlMsg').classList.add('oculto');
    $('qlConteudo').classList.remove('oculto');
    pintaQualidade();
  } catch (e) {
    // the figures already shown stay; only a first failure says so
    if (!QL.d) $('qlMsg').textContent = 'Não consegui ler o resumo da conexão agora.';
  } finally {
    QL.pedindo = false;
  }
}

function pintaQualidade() {
  if (!QL.d) return;
  pintaPeriodos();
  pintaCalendario();
  pintaPadrao();
  pintaLatencia();
  pintaMeses();
}

function pintaPeriodos() {
  $('qlPeriodos').innerHTML = (QL.d.periodos || []).map((p) => {
    const mon = p.monitorados || 0, fora = p.semInternet || 0;
    const monTxt = mon > 0 ? 'monitorado ' + parteMonitorada(mon, p.segundos) + ' do período' : 'nada monitorado no período';
    return '<div class="periodo" data-periodo="' + esc(p.nome) + '"><div class="nome">' + esc(p.nome) + '</div>' +
      '<div class="disp">' + disponivel(mon, fora) + '</div><div class="mon">' + esc(monTxt) + '</div>' +
      '<div class="fora">' + esc(mon > 0 ? semInternet(fora) : '') + '</div></div>';
  }).join('');
}

function nivelDia(r) {
  if (!r || !(r.mon > 0)) return 'nm';
  const f = r.fora || 0;
  return f <= 0 ? 'n0' : f < 300 ? 'n1' : f < 1800 ? 'n2' : f < 7200 ? 'n3' : 'n4';
}
function linhasDia(d) {
  const r = QL.porDia.get(d);
  const linhas = [SEMANA[diaSemana(d)] + ', ' + dataBr(d) + (r && r.parcial ? ' (hoje, até agora)' : '')];
  if (!r || !(r.mon > 0)) {
    linhas.push('não monitorado: computador desligado, dormindo ou sem o monitor aberto');
    return linhas;
  }
  const q = r.q || [];
  linhas.push('disponível ' + disponivel(r.mon, r.fora) + ' · ' + semInternet(r.fora));
  const n = q.reduce((a, b, i) => (i === 4 ? a : a + (b || 0)), 0);
  let txt = n === 0 ? 'nenhuma queda' : n + (n === 1 ? ' queda' : ' quedas');
  if (n > 0) {
    txt += ' (' + GRUPOS.map((g, i) => (i !== 4 && q[i] ? g + ' ' + q[i] : '')).filter(Boolean).join(', ') + ')';
    if (r.maior > 0) txt += ' · a maior: ' + fmtDur(r.maior);
  }
  if (q[4]) txt += ' · ' + q[4] + ' de VPN à parte';
  linhas.push(txt);
  linhas.push('monitorado ' + fmtDur(r.mon) + ' de ' + fmtDur(r.dur || 86400));
  return linhas;
}

function pintaCalendario() {
  const svg = $('qlCal');
  const tinhaFoco = svg.contains(document.activeElement);
  if (!/^\d{4}-\d\d-\d\d$/.test(QL.d.hoje || '')) { const t = new Date(agora()); QL.d.hoje = t.getFullYear() + '-' + d2(t.getMonth() + 1) + '-' + d2(t.getDate()); }
  const dias = QL.dias = diasDoAno(QL.d.hoje);
  const primeiro = diaSemana(dias[0]);
  const passo = 15, lado = 12, esq = 28, topo = 16;
  const cols = Math.ceil((primeiro + dias.length) / 7);
  const w = esq + cols * passo, h = topo + 7 * passo;
  svg.setAttribute('viewBox', '0 0 ' + w + ' ' + h);
  svg.style.minWidth = w + 'px';  // never smaller than drawn: a narrow window scrolls instead
  let rotulos = '<g aria-hidden="true">';
  for (const r of [1, 3, 5]) rotulos += '<text x="0" y="' + (topo + r * passo + 10) + '">' + SEMANA[r] + '</text>';
  let ultimaCol = -9;
  const quadros = [];
  const conta = {n0: 0, n1: 0, n2: 0, n3: 0, n4: 0, nm: 0};
  let pior = null;
  if (!dias.includes(QL.foco)) QL.foco = '';
  if (QL.dia && !dias.includes(QL.dia)) {  // the chosen day left the year: the table shows all again
    QL.dia = '';
    if (E) pintaTabela(true);
  }
  const foco = QL.foco || QL.dia || dias[dias.length - 1];
  dias.forEach((d, i) => {
    const col = Math.floor((primeiro + i) / 7), lin = (primeiro + i) % 7;
    if ((d.endsWith('-01') || i === 0) && col - ultimaCol >= 3) {
      rotulos += '<text x="' + (esq + col * passo) + '" y="10">' + MESES[Number(d.slice(5, 7)) - 1].slice(0, 3) + '</text>';
      ultimaCol = col;
    }
    const r = QL.porDia.get(d);
    const nivel = nivelDia(r);
    conta[nivel]++;
    if (r && r.mon > 0 && (!pior || r.fora > pior.fora)) pior = r;
    const escolhido = d === QL.dia;
    quadros.push('<rect class="d ' + nivel + (escolhido ? ' escolhido' : '') + '" data-dia="' + d + '" x="' + (esq + col * passo) +
      '" y="' + (topo + lin * passo) + '" width="' + lado + '" height="' + lado + '" rx="2" role="button" tabindex="' +
      (d === foco ? 0 : -1) + '" aria-pressed="' + escolhido + '" aria-label="' + esc(linhasDia(d).join('. ')) + '"></rect>');
  });
  svg.innerHTML = rotulos + '</g>' + quadros.join('');
  const monitorados = dias.length - conta.nm;
  $('qlCalResumo').textContent = monitorados + ' de ' + dias.length + ' dias monitorados; ' + conta.n0 + ' sem queda, ' +
    (conta.n1 + conta.n2) + ' com até 30 minutos sem internet, ' + (conta.n3 + conta.n4) + ' com mais de 30 minutos' +
    (pior && pior.fora > 0 ? '; o pior dia foi ' + dataBr(pior.d) + ', com ' + fmtDur(pior.fora) + ' sem internet' : '') +
    '. Use as setas para andar pelos dias e Enter para ver as quedas do dia na tabela.';
  if (tinhaFoco) { const el = quadroDo(foco); if (el) el.focus(); }
  if (!QL.rolou) {  // the newest weeks in view on a narrow window
    QL.rolou = true;
    $('qlCalCaixa').scrollLeft = $('qlCalCaixa').scrollWidth;
  }
  pintaFiltroDia();
}
const quadroDo = (d) => $('qlCal').querySelector('rect[data-dia="' + d + '"]');

function mostraDica(el) {
  const d = el.dataset.dia;
  const dica = $('qlDica');
  dica.innerHTML = linhasDia(d).map((l) => '<div>' + esc(l) + '</div>').join('');
  dica.classList.remove('oculto');
  const sec = $('qualidade').getBoundingClientRect(), r = el.getBoundingClientRect();
  const dw = dica.offsetWidth, dh = dica.offsetHeight;
  let x = r.left - sec.left + r.width / 2 - dw / 2;
  x = Math.max(8, Math.min(sec.width - dw - 8, x));
  let y = r.top - sec.top - dh - 8;
  if (y < 4) y = r.bottom - sec.top + 8;
  dica.style.left = x + 'px';
  dica.style.top = y + 'px';
}
function escondeDica() { $('qlDica').classList.add('oculto'); }
function moveFoco(d) {
  const novo = quadroDo(d);
  if (!novo) return;
  for (const el of $('qlCal').querySelectorAll('rect.d[tabindex="0"]')) el.setAttribute('tabindex', '-1');
  novo.setAttribute('tabindex', '0');
  QL.foco = d;
  novo.focus();
}
function escolheDia(d) {
  QL.dia = QL.dia === d ? '' : d;
  for (const el of $('qlCal').querySelectorAll('rect.d')) {
    const sim = el.dataset.dia === QL.dia;
    el.classList.toggle('escolhido', sim);
    el.setAttribute('aria-pressed', String(sim));
  }
  pintaFiltroDia();
  if (E) pintaTabela(true);
}
function pintaFiltroDia() {
  const d = QL.dia;
  $('qlFiltro').classList.toggle('oculto', !d);
  $('qDia').classList.toggle('oculto', !d);
  if (!d) { $('qlFiltroTexto').textContent = ''; return; }
  const n = (E && E.quedas || []).filter((q) => q.Data === dataBr(d)).length;
  $('qlFiltroTexto').textContent = 'A tabela de quedas abaixo mostra só ' + dataBr(d) + ': ' +
    (n === 0 ? 'nenhuma queda nela.' : n + (n === 1 ? ' queda.' : ' quedas.'));
  $('qDiaTexto').textContent = 'Dia ' + dataBr(d);
}
$('qlCal').addEventListener('mouseover', (ev) => { const el = ev.target.closest('rect.d'); if (el) mostraDica(el); });
$('qlCal').addEventListener('mouseleave', () => {
  const f = document.activeElement;
  if (f && f.matches && f.matches('#qlCal rect.d')) mostraDica(f); else escondeDica();
});
$('qlCal').addEventListener('focusin', (ev) => {
  const el = ev.target.closest('rect.d');
  if (!el) return;
  QL.foco = el.dataset.dia;
  for (const x of $('qlCal').querySelectorAll('rect.d[tabindex="0"]')) if (x !== el) x.setAttribute('tabindex', '-1');
  el.setAttribute('tabindex', '0');
  mostraDica(el);
});
$('qlCal').addEventListener('focusout', escondeDica);
$('qlCal').addEventListener('click', (ev) => { const el = ev.target.closest('rect.d'); if (el) { escolheDia(el.dataset.dia); el.focus(); } });
$('qlCal').addEventListener('keydown', (ev) => {
  const el = ev.target.closest('rect.d');
  if (!el) return;
  const i = QL.dias.indexOf(el.dataset.dia);
  const passos = {ArrowUp: -1, ArrowDown: 1, ArrowLeft: -7, ArrowRight: 7, PageUp: -28, PageDown: 28};
  let j = null;
  if (ev.key in passos) j = i + passos[ev.key];
  else if (ev.key === 'Home') j = 0;
  else if (ev.key === 'End') j = QL.dias.length - 1;
  else if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); escolheDia(el.dataset.dia); mostraDica(el); return; }
  else if (ev.key === 'Escape' && QL.dia) { ev.preventDefault(); escolheDia(QL.dia); return; }
  else return;
  ev.preventDefault();
  moveFoco(QL.dias[Math.max(0, Math.min(QL.dias.length - 1, j))]);
});
$('bLimpaDia').onclick = () => { if (QL.dia) escolheDia(QL.dia); };
$('bLimpaDiaCal').onclick = () => {
  const d = QL.dia;
  if (!d) return;
  escolheDia(d);
  const el = quadroDo(d);
  if (el) moveFoco(d);
};

// Outages by weekday and hour: a column that stands out is "every day at that hour".
function pintaPadrao() {
  const p = QL.d.padrao || {};
  const m = Array.from({length: 7}, (_, s) => Array.from({length: 24}, (_, h) => Number(((p.quedas || [])[s] || [])[h]) || 0));
  const porHora = Array.from({length: 24}, (_, h) => m.reduce((a, l) => a + l[h], 0));
  const total = porHora.reduce((a, b) => a + b, 0);
  let max = 0, mS = 0, mH = 0;
  m.forEach((l, s) => l.forEach((n, h) => { if (n > max) { max = n; mS = s; mH = h; } }));
  const maxHora = Math.max(...porHora);
  const hMax = porHora.indexOf(maxHora);
  const W = Math.max(280, Math.floor($('qlPadraoCaixa').clientWidth));
  const esq = 28, barras = 22, topo = barras + 4, alt = 15, passoY = 17, larg = (W - esq) / 24;
  const H = topo + 7 * passoY + 14;
  let s = '<g aria-hidden="true">';
  porHora.forEach((n, h) => {
    if (!n) return;
    const a = Math.max(1, (barras * n) / maxHora);
    s += '<rect class="tot" x="' + (esq + h * larg + 1).toFixed(1) + '" y="' + (barras - a).toFixed(1) + '" width="' +
      Math.max(1, larg - 2).toFixed(1) + '" height="' + a.toFixed(1) + '"></rect>';
  });
  for (let dS = 0; dS < 7; dS++) s += '<text x="0" y="' + (topo + dS * passoY + 11) + '">' + SEMANA[dS] + '</text>';
  for (let h = 0; h < 24; h += 2) {
    s += '<text x="' + (esq + (h + 0.5) * larg).toFixed(1) + '" y="' + (H - 2) + '" text-anchor="middle">' + h + 'h</text>';
  }
  s += '</g>';
  m.forEach((l, dS) => l.forEach((n, h) => {
    const op = n ? (0.18 + (0.82 * n) / max).toFixed(3) : '1';
    s += '<rect class="h' + (n ? '' : ' h0') + '" data-semana="' + dS + '" data-hora="' + h + '" data-n="' + n + '" x="' +
      (esq + h * larg + 1).toFixed(1) + '" y="' + (topo + dS * passoY) + '" width="' + Math.max(1, larg - 2).toFixed(1) +
      '" height="' + alt + '" rx="2" fill-opacity="' + op + '"><title>' + SEMANA_LONGA[dS] + ', ' + h + 'h: ' + n +
      (n === 1 ? ' queda' : ' quedas') + '</title></rect>';
  }));
  const svg = $('qlPadrao');
  svgTam(svg, W, H);
  svg.innerHTML = s;
  const dias = p.dias || 90;
  $('tPadrao').textContent = 'Quedas por hora do dia (últimos ' + dias + ' dias)';
  svg.setAttribute('aria-label', total === 0 ? 'Nenhuma queda nos últimos ' + dias + ' dias.'
    : total + (total === 1 ? ' queda' : ' quedas') + ' nos últimos ' + dias + ' dias, sem contar VPN. Hora com mais quedas: ' +
      hMax + 'h, com ' + maxHora + ' (' + Math.round((100 * maxHora) / total) + '% do total). Dia e hora com mais quedas: ' +
      SEMANA_LONGA[mS] + ' às ' + mH + 'h, com ' + max + '.');
}

// Latency of the last 30 days: the internet's median as a line, up to its 95th percentile as a band.
function pintaLatencia() {
  const hoje = QL.d.hoje;
  const dias = diasAte(hoje, leData(hoje) - 29 * DIA_MS);
  const rs = dias.map((d) => QL.porDia.get(d) || null);
  const med = (r) => (r && r.nm >= 0 ? r.nm : null), p95 = (r) => (r && r.n95 >= 0 ? r.n95 : null), rot = (r) => (r && r.rm >= 0 ? r.rm : null);
  let topoMs = 0;
  for (const r of rs) topoMs = Math.max(topoMs, p95(r) || 0, med(r) || 0, rot(r) || 0);
  const degraus = [10, 20, 25, 50, 100, 150, 200, 250, 300, 400, 500, 750, 1000, 1500, 2000, 3000, 5000, 10000];
  const teto = degraus.find((v) => v >= topoMs * 1.05) || Math.ceil(topoMs / 1000) * 1000;
  const W = Math.max(280, Math.floor($('qlLatCaixa').clientWidth));
  const esq = 46, dir = 4, topo = 8, base = 18, H = 170;
  const altG = H - topo - base, lw = (W - esq - dir) / dias.length;
  const xDe = (i) => esq + (i + 0.5) * lw, yDe = (v) => topo + altG * (1 - v / teto);
  let s = '<g aria-hidden="true">';
  for (const v of [0, teto / 2, teto]) {
    const y = yDe(v).toFixed(1);
    s += '<line class="grade" x1="' + esq + '" x2="' + (W - dir) + '" y1="' + y + '" y2="' + y + '"></line>' +
      '<text x="' + (esq - 4) + '" y="' + (Number(y) + 3.5) + '" text-anchor="end">' + Math.round(v) + ' ms</text>';
  }
  for (let i = dias.length - 1; i >= 0; i -= 7) {
    const d = dias[i];
    const ancora = i === dias.length - 1 ? 'end" x="' + (W - dir) : 'middle" x="' + xDe(i).toFixed(1);
    s += '<text y="' + (H - 4) + '" text-anchor="' + ancora + '">' + d.slice(8, 10) + '/' + d.slice(5, 7) + '</text>';
  }
  // runs of consecutive measured days; a day not measured breaks the line
  const trechos = (f) => {
    const out = [];
    let cur = [];
    rs.forEach((r, i) => { const v = f(r); if (v == null) { if (cur.length) out.push(cur); cur = []; } else cur.push([i, v]); });
    if (cur.length) out.push(cur);
    return out;
  };
  const pontos = (t) => t.map(([i, v]) => xDe(i).toFixed(1) + ',' + yDe(v).toFixed(1));
  for (const t of trechos((r) => (med(r) != null && p95(r) != null ? [med(r), p95(r)] : null))) {
    const cima = t.map(([i, v]) => [i, v[1]]), baixo = t.map(([i, v]) => [i, v[0]]).reverse();
    const meia = lw * 0.3;
    if (t.length === 1) {
      const x = xDe(t[0][0]);
      s += '<rect class="faixa95" x="' + (x - meia).toFixed(1) + '" y="' + yDe(t[0][1][1]).toFixed(1) + '" width="' + (2 * meia).toFixed(1) +
        '" height="' + Math.max(0, yDe(t[0][1][0]) - yDe(t[0][1][1])).toFixed(1) + '"></rect>';
    } else s += '<polygon class="faixa95" points="' + pontos(cima).concat(pontos(baixo)).join(' ') + '"></polygon>';
  }
  for (const t of trechos(rot)) if (t.length > 1) s += '<polyline class="rot" points="' + pontos(t).join(' ') + '"></polyline>';
  for (const t of trechos(med)) if (t.length > 1) s += '<polyline class="med" points="' + pontos(t).join(' ') + '"></polyline>';
  rs.forEach((r, i) => { const v = med(r); if (v != null) s += '<circle class="ponto" cx="' + xDe(i).toFixed(1) + '" cy="' + yDe(v).toFixed(1) + '" r="2.2"></circle>'; });
  s += '</g>';
  dias.forEach((d, i) => {
    s += '<rect class="lat-dia" data-dia="' + d + '" x="' + (esq + i * lw).toFixed(1) + '" y="' + topo + '" width="' + lw.toFixed(1) +
      '" height="' + altG + '"></rect>';
  });
  const svg = $('qlLat');
  svgTam(svg, W, H);
  svg.innerHTML = s;
  const medidos = rs.filter((r) => med(r) != null);
  const meds = medidos.map(med), p95s = rs.map(p95).filter((v) => v != null);
  svg.setAttribute('aria-label', medidos.length === 0 ? 'Sem medições de ping nos últimos 30 dias.'
    : 'Ping da internet nos últimos 30 dias, ' + medidos.length + ' dias medidos: mediana entre ' + Math.min(...meds) + ' e ' +
      Math.max(...meds) + ' ms; 95º percentil até ' + Math.max(...p95s) + ' ms. Os números de cada dia estão na tabela a seguir.');
  const ms = (v) => (v == null ? 'não medido' : v + ' ms');
  $('qlLatTabela').innerHTML = '<caption>Ping por dia, últimos 30 dias</caption><thead><tr><th scope="col">Dia</th>' +
    '<th scope="col">Internet, mediana</th><th scope="col">Internet, 95º percentil</th><th scope="col">Roteador, mediana</th>' +
    '<th scope="col">Perda da internet</th></tr></thead><tbody>' + dias.map((d, i) => {
    const r = rs[i];
    return '<tr><th scope="row">' + dataBr(d) + '</th><td>' + ms(med(r)) + '</td><td>' + ms(p95(r)) + '</td><td>' + ms(rot(r)) +
      '</td><td>' + (r && r.mon > 0 ? virgula((r.np || 0) / 10, 1) + '%' : '—') + '</td></tr>';
  }).join('') + '</tbody>';
}
function leituraLatencia(d) {
  const r = QL.porDia.get(d);
  const v = (x) => (r && x >= 0 ? x + ' ms' : 'não medido');
  if (!r || !(r.mon > 0)) return dataBr(d) + ': não monitorado';
  return dataBr(d) + ' · internet: mediana ' + v(r.nm) + ', 95% até ' + v(r.n95) + ', perda ' + virgula((r.np || 0) / 10, 1) +
    '% · roteador: mediana ' + v(r.rm) + ', perda ' + virgula((r.rp || 0) / 10, 1) + '%';
}
$('qlLat').addEventListener('mouseover', (ev) => {
  const el = ev.target.closest('rect.lat-dia');
  if (el) $('qlLatLeitura').textContent = leituraLatencia(el.dataset.dia);
});
$('qlLat').addEventListener('mouseleave', () => { $('qlLatLeitura').textContent = ''; });

function pintaMeses() {
  const sel = $('qlMes');
  const meses = QL.d.meses || [];
  const atual = sel.value;
  const chave = meses.join(',');
  if (sel.dataset.chave !== chave) {
    sel.dataset.chave = chave;
    sel.innerHTML = meses.length ? meses.map((m) => '<option value="' + esc(m) + '">' + esc(nomeMes(m)) + '</option>').join('')
      : '<option value="">nenhum mês ainda</option>';
    if (meses.includes(atual)) sel.value = atual;
  }
  $('bExtrato').disabled = !meses.length;
}
$('bExtrato').onclick = async () => {
  const mes = $('qlMes').value;
  if (!mes) return;
  const b = $('bExtrato');
  b.disabled = true;
  const r = await acao('extrato', mes, {mes});
  b.disabled = false;
  if (!r.ok && r.msg) caixa(r.msg);
};

// ---- footer ----
$('bRelatorio').onclick = async () => {
  const r = await acao('relatorio');
  if (!r.ok && r.msg) caixa(r.msg);
};
$('bPasta').onclick = () => acao('pasta');
$('bNavegador').onclick = () => acao('navegador');
$('swLogin').onchange = async (ev) => {
  const el = ev.target;
  const r = await acao('login', el.checked ? '1' : '0');
  $('aviso').textContent = r.ok ? '' : (r.msg || '');
  if (!r.ok && E) el.checked = !!E.login;
};
$('swSom').onchange = (ev) => acao('som', ev.target.checked ? '1' : '0');
$('swJanela').onchange = (ev) => acao('janela', ev.target.checked ? '1' : '0');
$('swNavegador').onchange = async (ev) => {
  const ligado = ev.target.checked;
  const r = await acao('usarNavegador', ligado ? '1' : '0');
  if (r.ok && ligado && estaNaJanela()) {
    caixa('Pronto. A partir de agora, o monitor abre no navegador quando você clicar no ícone da bandeja.\n\nO alerta grande e o som continuam iguais.');
  }
};
$('bEncerrar').onclick = async () => {
  const sim = await caixa('Encerrar o monitor?\n\nEle para de anotar as quedas, e as pessoas da sala vão ver que você fechou o programa.', 'Encerrar', 'Cancelar');
  if (!sim) return;
  encerrado = true;
  await acao('encerrar');
  mostraBanner('Monitor encerrado. Para voltar, abra o app Tarvex.');
};

// ---- update control ----
let buscando = false, comecandoAte = 0, erroAoComecar = '', vMsgManual = '';
function pintaVersao() {
  $('vTexto').textContent = 'Versão ' + E.versao;
  if (buscando) return;
  const a = E.atualizacao || {};
  const b = $('bAtualizar'), pr = $('vProgresso'), m = $('vMsg');
  if (a.baixando) {
    comecandoAte = 0;
    b.classList.add('oculto');
    pr.classList.remove('oculto');
    pr.value = a.progresso || 0;
    m.textContent = 'Baixando a versão ' + a.disponivel + '… ' + (a.progresso || 0) + '%. O monitor fecha e abre sozinho.';
    return;
  }
  pr.classList.add('oculto');
  if (a.desligada) {  // a package manager's copy, or no update service: no button to press
    b.classList.add('oculto');
    m.textContent = a.desligada;
    return;
  }
  // An installation that fails before its download shows does not wait out the pause.
  if (Date.now() < comecandoAte && (a.erro || '') === erroAoComecar) return;
  comecandoAte = 0;
  b.classList.remove('oculto');
  if (a.disponivel) {
    b.textContent = 'Atualizar para a versão ' + a.disponivel;
    b.classList.add('primario');
    m.textContent = a.erro || a.notas || '';
  } else {
    b.textContent = 'Buscar por atualização';
    b.classList.remove('primario');
    m.textContent = vMsgManual;
  }
}
$('bAtualizar').onclick = async () => {
  const a = (E && E.atualizacao) || {};
  const b = $('bAtualizar'), m = $('vMsg');
  if (a.disponivel) {
    b.classList.add('oculto');
    m.textContent = 'Começando…';
    comecandoAte = Date.now() + 20000;
    erroAoComecar = a.erro || '';
    await acao('atualizar');
    return;
  }
  buscando = true;
  b.disabled = true;
  m.textContent = 'Buscando…';
  const r = await acao('procurarAtualizacao');
  buscando = false;
  b.disabled = false;
  const at = r.atualizacao || {};
  if (!r.ok) vMsgManual = r.msg || '';
  else if (at.erro) vMsgManual = at.erro;
  else if (at.disponivel) vMsgManual = '';
  else vMsgManual = 'Você já está na versão mais nova.';
  if (E && r.atualizacao) E.atualizacao = r.atualizacao;
  m.textContent = vMsgManual;
  if (E) pintaVersao();
};

// ---- dialogs: shared behaviour (native modal dialogs keep focus inside and close on Escape) ----
function abre(d) { if (!d.open) d.showModal(); }
// Tab and Shift+Tab go round inside the open dialog instead of leaving for the browser.
document.addEventListener('keydown', (ev) => {
  if (ev.key !== 'Tab') return;
  const abertos = [...document.querySelectorAll('dialog[open]')];
  const d = abertos[abertos.length - 1];
  if (!d) return;
  const focaveis = [...d.querySelectorAll('button, input, select, textarea, [tabindex]:not([tabindex="-1"])')]
    .filter((el) => !el.disabled && el.offsetParent !== null);
  if (!focaveis.length) return;
  const i = focaveis.indexOf(document.activeElement);
  if (ev.shiftKey && i <= 0) { ev.preventDefault(); focaveis[focaveis.length - 1].focus(); }
  else if (!ev.shiftKey && (i === -1 || i === focaveis.length - 1)) { ev.preventDefault(); focaveis[0].focus(); }
});
for (const b of document.querySelectorAll('[data-fecha]')) b.onclick = () => b.closest('dialog').close();

// ---- room dialog ----
let nomeSalvo = '';
function msgSala(t, erro) { $('salaMsg').textContent = t; $('salaMsg').classList.toggle('erro', !!erro); }
function pintaSala(inicio) {
  const sala = E.sala || {};
  const naSala = !!sala.codigo;
  if (inicio || (document.activeElement !== $('salaNome') && $('salaNome').value.trim() === nomeSalvo)) {
    $('salaNome').value = E.nome || '';
    nomeSalvo = (E.nome || '').trim();
  }
  $('salaAtual').classList.toggle('oculto', !naSala);
  $('dSalaCodigo').textContent = sala.bonito || '';
  $('bCriar').textContent = naSala ? 'Criar outro' : 'Criar código';
  $('salaSairBloco').classList.toggle('oculto', !naSala);
  $('salaServidor').placeholder = sala.servidorPadrao || '';
  if (inicio || document.activeElement !== $('salaServidor')) $('salaServidor').value = sala.servidor || '';
  $('salaServidor').disabled = $('bServidor').disabled = !!sala.servidorAmbiente;
}
// A plain ws:// relay away from this computer is used only once the user says yes.
async function confirmaServidor(r) {
  if (!r.confirmar) return r;
  const sim = await caixa(r.msg, 'Usar', 'Cancelar');
  if (!sim) return {ok: false, msg: ''};
  return acao('servidorConfirmado', r.servidor);
}
$('bServidor').onclick = async () => {
  const r = await confirmaServidor(await acao('servidor', $('salaServidor').value));
  msgSala(r.ok ? 'Servidor salvo.' : (r.msg || ''), !r.ok);
  atualiza();
};
async function salvaNome(silencioso) {
  const n = $('salaNome').value.trim();
  if (!n || n === nomeSalvo) return;
  const r = await acao('nome', n);
  if (r.ok) nomeSalvo = n;
  if (!silencioso) msgSala(r.ok ? 'Nome salvo.' : (r.msg || ''), !r.ok);
  atualiza();
}
$('bSala').onclick = () => { msgSala(''); pintaSala(true); abre($('dSala')); };
$('dSala').addEventListener('close', () => salvaNome(true));
$('bSalaNome').onclick = () => salvaNome(false);
$('salaNome').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); salvaNome(false); } });
$('bCriar').onclick = async () => {
  if (E.sala && E.sala.codigo) {
    const sim = await caixa('Criar outro código tira você da sala atual: as pessoas dela param de receber os seus avisos.\n\nCriar outro código?', 'Criar outro', 'Cancelar');
    if (!sim) return;
  }
  const r = await acao('criar');
  if (r.ok) msgSala('Pronto! Mande o código ' + r.codigo + ' para as outras pessoas. Quando elas entrarem, os nomes aparecem na janela principal.');
  else msgSala(r.msg || '', true);
  atualiza();
};
$('bCopiar').onclick = async () => {
  const codigo = (E.sala && E.sala.convite) || $('dSalaCodigo').textContent;
  let ok = false;
  try { await navigator.clipboard.writeText(codigo); ok = true; } catch (e) {
    const ta = document.createElement('textarea');
    ta.value = codigo;
    ta.setAttribute('readonly', '');
    ta.style.position = 'fixed'; ta.style.opacity = '0';
    $('dSala').appendChild(ta);
    ta.select();
    try { ok = document.execCommand('copy'); } catch (e2) { ok = false; }
    ta.remove();
  }
  msgSala(ok ? 'Código copiado. Agora é só colar na conversa.' : 'Não consegui copiar. Selecione o código e copie com ⌘C.', !ok);
};
async function entra() {
  let r = await acao('entrar', $('salaEntrarCodigo').value);
  if (r.confirmar) {
    const c = await confirmaServidor(r);
    if (!c.ok) { msgSala(c.msg || '', !!c.msg); return; }
    r = await acao('entrar', $('salaEntrarCodigo').value.split(' em ')[0]);
  }
  if (!r.ok) { msgSala(r.msg || '', true); return; }
  $('salaEntrarCodigo').value = '';
  msgSala('Entrando… Se a sala tiver vaga, quem já está nela aparece na janela principal em alguns segundos.');
  atualiza();
}
$('bEntrar').onclick = entra;
$('salaEntrarCodigo').addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); entra(); } });
$('bSair').onclick = async () => {
  const r = await acao('sairSala');
  msgSala(r.ok ? 'Você saiu da sala. Ninguém mais recebe os seus avisos.' : (r.msg || ''), !r.ok);
  atualiza();
};

// ---- devices dialog ----
const NOME_PAPEL = {principal: 'Modem principal', repetidor: 'Repetidor'};
function pintaAparelhos() {
  const lista = E.aparelhos || [];
  const box = $('apLista');
  box.innerHTML = '';
  if (!lista.length) {
    box.innerHTML = '<div class="vazio">Nenhuma rede ainda. Elas aparecem aqui depois de alguns segundos conectado.</div>';
    return;
  }
  lista.forEach((a, i) => {
    const row = document.createElement('div');
    row.className = 'aparelho';
    const palpite = a.auto ? (NOME_PAPEL[a.papel] || 'não sei') : '';
    row.innerHTML = '<div><strong class="rn"></strong> <span class="suave agora"></span></div>' +
      '<div class="suave gw"></div>' +
      '<div class="linha"><label>Papel do roteador <select class="papel">' +
      '<option value="">' + esc(a.auto ? 'Automático (' + palpite + ')' : 'Automático') + '</option>' +
      '<option value="principal">Modem principal</option><option value="repetidor">Repetidor</option></select></label>' +
      '<label class="ipl">Endereço do repetidor (opcional) <input type="text" class="ip" placeholder="192.168.15.2" autocomplete="off"></label></div>';
    row.querySelector('.rn').textContent = a.rede;
    row.querySelector('.agora').textContent = a.rede === E.rede ? '(conectado agora)' : '';
    row.querySelector('.gw').textContent = a.gateway ? 'roteador ' + a.gateway : 'roteador ainda não visto';
    const sel = row.querySelector('.papel'), ip = row.querySelector('.ip'), ipl = row.querySelector('.ipl');
    sel.value = a.auto ? '' : (a.papel || '');
    sel.id = 'apPapel' + i; ip.id = 'apIp' + i;
    ip.value = a.ipRep || '';
    const mostraIp = () => ipl.classList.toggle('oculto', (sel.value || a.papel) !== 'repetidor');
    mostraIp();
    const salva = async () => {
      mostraIp();
      const comCampo = !ipl.classList.contains('oculto');
      const r = await acao('aparelho', JSON.stringify({rede: a.rede, papel: sel.value, ip: comCampo ? ip.value : (a.ipRep || '')}));
      $('apMsg').textContent = r.ok ? 'Salvo.' : (r.msg || '');
      $('apMsg').classList.toggle('erro', !r.ok);
    };
    sel.onchange = salva;
    ip.onchange = salva;
    box.appendChild(row);
  });
}
$('bAparelhos').onclick = () => { $('apMsg').textContent = ''; pintaAparelhos(); abre($('dAparelhos')); };

// ---- ping-history dialog ----
const H = {jan: 600, fim: null, pts: [], inicio: 0, de: 0, ate: 0, timer: null, hover: null, pedido: 0};
function agoraSeg() { return Math.floor(agora() / 1000); }
function hFim() { return H.fim == null ? agoraSeg() + 1 : H.fim; }
async function carregaHistorico() {
  const ate = hFim(), de = ate - H.jan;
  const meu = ++H.pedido;
  try {
    const r = await pede('/api/ping?de=' + de + '&ate=' + ate + '&max=450');
    if (meu !== H.pedido) return;
    H.pts = r.pontos || [];
    H.inicio = r.inicio || 0;
    H.de = de; H.ate = ate;
    pintaHistorico();
  } catch (e) {}
}
function rotuloTempo(seg, comSeg) {
  const ms = seg * 1000;
  return (mesmoDia(ms, agora()) ? '' : diaMes(ms) + ' ') + hora(ms, comSeg);
}
function passoPontos() {
  if (H.pts.length > 1) return Math.max(1, H.pts[1][0] - H.pts[0][0]);
  return Math.max(1, Math.ceil(H.jan / 450));
}
function pintaHistorico() {
  const seguindo = H.fim == null;
  $('hDepois').disabled = seguindo;
  $('hAntes').disabled = H.de <= H.inicio;
  for (const b of document.querySelectorAll('[data-jan]')) b.setAttribute('aria-pressed', String(Number(b.dataset.jan) === H.jan));
  const c = cores();
  const {ctx, w, h} = prepara($('hGrafico'));
  const esq = 70, base = 22, banda = (h - base - 12) / 2;
  const passo = passoPontos();
  const larg = Math.max(1, 0.8 * (w - esq) * passo / H.jan);
  const xDe = (t) => esq + ((t - H.de) / H.jan) * (w - esq);
  ctx.font = '12px system-ui, sans-serif';
  let fr = 0, fn = 0;
  [['Roteador', 1, 3], ['Internet', 2, 4]].forEach(([nome, iv, ifa], k) => {
    const topo = 4 + k * (banda + 6);
    ctx.fillStyle = c.faixa;
    ctx.fillRect(esq, topo, w - esq, banda);
    ctx.fillStyle = c.texto;
    ctx.textBaseline = 'middle';
    ctx.fillText(nome, 4, topo + banda / 2);
    for (const p of H.pts) {
      const v = p[iv], f = p[ifa];
      if (k === 0) fr += f; else fn += f;
      const x = xDe(p[0]);
      if (f > 0 || v === -1) { ctx.fillStyle = c.vermelho; ctx.fillRect(x, topo, larg, banda); continue; }
      if (v >= 0) {
        const a = alturaLog(v, banda);
        ctx.fillStyle = c.verde;
        ctx.fillRect(x, topo + banda - a, larg, a);
      }
    }
  });
  ctx.fillStyle = c.suave;
  ctx.textBaseline = 'alphabetic';
  const comSeg = H.jan <= 3600;
  for (let i = 0; i <= 4; i++) {
    const t = H.de + (H.jan * i) / 4;
    const txt = rotuloTempo(Math.round(t), comSeg);
    const tw = ctx.measureText(txt).width;
    const x = Math.min(w - tw, Math.max(esq, xDe(t) - (i === 0 ? 0 : i === 4 ? tw : tw / 2)));
    ctx.fillText(txt, x, h - 6);
  }
  if (H.hover) {
    ctx.strokeStyle = c.texto;
    ctx.globalAlpha = 0.5;
    const x = xDe(H.hover[0]) + larg / 2;
    ctx.beginPath(); ctx.moveTo(x, 2); ctx.lineTo(x, h - base); ctx.stroke();
    ctx.globalAlpha = 1;
  }
  $('hRodape').textContent = rotuloTempo(H.de, true) + ' até ' + (seguindo ? 'agora' : rotuloTempo(H.ate, true)) +
    ' · roteador: ' + somaFalhas(fr) + ' · internet: ' + somaFalhas(fn);
}
$('hGrafico').addEventListener('mousemove', (ev) => {
  const r = ev.currentTarget.getBoundingClientRect();
  const esq = 70;
  const t = H.de + ((ev.clientX - r.left - esq) / (r.width - esq)) * H.jan;
  const passo = passoPontos();
  let melhor = null, dist = Infinity;
  for (const p of H.pts) { const d = Math.abs(p[0] + passo / 2 - t); if (d < dist) { dist = d; melhor = p; } }
  H.hover = melhor && dist <= 2 * passo ? melhor : null;
  if (H.hover) {
    const p = H.hover;
    $('hLeitura').textContent = rotuloTempo(p[0], true) + (passo > 1 ? ' (cada ponto: ' + passo + ' s)' : '') +
      ' · roteador: ' + leituraBanda(p[1], p[3]) + ' · internet: ' + leituraBanda(p[2], p[4]);
  } else $('hLeitura').textContent = '';
  pintaHistorico();
});
$('hGrafico').addEventListener('mouseleave', () => { H.hover = null; $('hLeitura').textContent = ''; pintaHistorico(); });
function mudaFim(novo) {
  // a second or two short of the present still counts as the present (the clock moved on meanwhile)
  H.fim = novo == null || novo >= agoraSeg() - 1 ? null : novo;
  carregaHistorico();
}
for (const b of document.querySelectorAll('[data-jan]')) {
  b.onclick = () => {
    const nova = Number(b.dataset.jan);
    if (H.fim != null) {
      const centro = H.fim - H.jan / 2;
      H.jan = nova;
      mudaFim(Math.round(centro + nova / 2));
    } else { H.jan = nova; carregaHistorico(); }
  };
}
$('hAntes').onclick = () => mudaFim(hFim() - H.jan);
$('hDepois').onclick = () => { if (H.fim != null) mudaFim(H.fim + H.jan); };
$('hAgora').onclick = () => mudaFim(null);
$('bHistorico').onclick = () => {
  H.fim = null; H.hover = null; H.pts = []; $('hLeitura').textContent = '';
  abre($('dHistorico'));
  carregaHistorico();
  clearInterval(H.timer);
  H.timer = setInterval(() => { if (H.fim == null) carregaHistorico(); }, 1000);
};
$('dHistorico').addEventListener('close', () => { clearInterval(H.timer); H.timer = null; H.pedido++; });

// ---- outage close-up dialog ----
let flagrante = null;
async function abreFlagrante(q) {
  flagrante = null;
  $('fSub').textContent = q.Data + ' · caiu ' + q.Caiu + ' · voltou ' + q.Voltou + ' · ' + q.Dur + ' · ' + q.Causa;
  $('fMsg').textContent = 'Carregando…';
  $('fConteudo').classList.add('oculto');
  abre($('dFlagrante'));
  let r = null;
  try { r = await pede('/api/detalhe?id=' + encodeURIComponent(q.Id)); } catch (e) { r = null; }
  if (!r || !r.ok || !r.detalhe) {
    $('fMsg').textContent = 'Não há flagrante desta queda. Os flagrantes são gravados a partir da versão 1.9 e ficam prontos 15 segundos depois que a internet volta.';
    return;
  }
  flagrante = r.detalhe;
  $('fMsg').textContent = '';
  $('fConteudo').classList.remove('oculto');
  pintaFlagrante();
}
function contaBanda(d, i) {
  const am = d.Amostras || [];
  let testes = 0, resp = 0, soma = 0, nAntes = 0, algum = false;
  for (const s of am) {
    const v = s[i];
    if (v !== -2) algum = true;
    if (s[0] >= d.Inicio && s[0] <= d.Fim && v !== -2) { testes++; if (v >= 0) resp++; }
    if (s[0] < d.Inicio && v >= 0) { soma += v; nAntes++; }
  }
  return {testes, resp, media: nAntes ? Math.round(soma / nAntes) : null, algum};
}
function veredito(d, rot) {
  if (!rot.algum && d.Causa === 'Wi-Fi desconectado') return 'O computador ficou sem rede Wi-Fi: não dava nem para testar o roteador.';
  if (!rot.algum) return 'Seu roteador não responde a ping, então aqui só aparece a internet. Ela parou de responder durante a queda.';
  const p = rot.testes ? rot.resp / rot.testes : 0;
  if (p >= 0.8) return 'O roteador continuou respondendo e só a internet parou: a falha foi na conexão com a operadora.';
  if (p <= 0.2) return 'O roteador também parou de responder: ele travou ou reiniciou, ou o Wi-Fi do computador caiu.';
  return 'O roteador respondeu só em parte do tempo: sinal de Wi-Fi instável ou roteador sobrecarregado, além da internet fora.';
}
// The operator's first hop during the outage, from its pings beside the samples: whether the
// line (that hop silent too) or the operator's network further in (it answered) broke.
function contaSalto(d) {
  const am = d.Amostras || [], ps = d.PingSalto || [];
  let testes = 0, resp = 0;
  am.forEach((s, i) => {
    const v = i < ps.length ? ps[i] : -2;
    if (s[0] >= d.Inicio && s[0] <= d.Fim && v !== -2) { testes++; if (v >= 0) resp++; }
  });
  return {testes, resp};
}
function trechoDoSalto(d, salto) {
  if (d.Causa !== 'Operadora' || !d.Salto || !salto.testes) return '';
  return 2 * salto.resp > salto.testes
    ? ' A rede da operadora respondia até ' + d.Salto + ': a falha foi mais adiante, dentro da operadora.'
    : ' Nem o primeiro roteador da operadora (' + d.Salto + ') respondia: a falha foi na linha ou no acesso.';
}
function pintaFlagrante() {
  const d = flagrante;
  if (!d) return;
  const am = d.Amostras || [];
  const rot = contaBanda(d, 1), net = contaBanda(d, 2), salto = contaSalto(d);
  $('fVeredito').textContent = veredito(d, rot) + trechoDoSalto(d, salto);
  $('fSalto').classList.toggle('oculto', !d.Salto);
  $('fSaltoNome').textContent = 'Primeiro roteador da operadora' + (d.Salto ? ' (' + d.Salto + ')' : '');
  const fig = (b, pct, n) => {
    if (!b.testes) { $(pct).textContent = 'não testado'; $(n).textContent = ''; return; }
    $(pct).textContent = Math.round((100 * b.resp) / b.testes) + '% respondeu';
    $(n).textContent = b.resp + ' de ' + b.testes + ' testes';
  };
  fig(rot, 'fRotPct', 'fRotN');
  fig(net, 'fNetPct', 'fNetN');
  if (d.Salto) fig(salto, 'fSaltoPct', 'fSaltoN');
  $('fAntesRot').textContent = 'roteador ' + (rot.media == null ? '—' : rot.media + ' ms');
  $('fAntesNet').textContent = 'internet ' + (net.media == null ? '—' : net.media + ' ms');
  const t0 = am.length ? Math.min(am[0][0], d.Inicio - 5000) : d.Inicio - 30000;
  const t1 = am.length ? Math.max(am[am.length - 1][0], d.Fim + 5000) : d.Fim + 15000;
  const c = cores();
  const {ctx, w, h} = prepara($('fGrafico'));
  const esq = 70, topoG = 20, base = 22, banda = (h - topoG - base - 8) / 2;
  const xDe = (t) => esq + ((t - t0) / Math.max(1, t1 - t0)) * (w - esq);
  const larg = Math.max(1, 0.8 * (w - esq) * 1000 / Math.max(1000, t1 - t0));
  ctx.font = '12px system-ui, sans-serif';
  ctx.fillStyle = c.sombreado;
  ctx.fillRect(xDe(d.Inicio), topoG - 4, Math.max(1, xDe(d.Fim) - xDe(d.Inicio)), 2 * banda + 14);
  [['Roteador', 1, rot], ['Internet', 2, net]].forEach(([nome, i, b], k) => {
    const topo = topoG + k * (banda + 6);
    ctx.fillStyle = c.texto;
    ctx.textBaseline = 'middle';
    ctx.fillText(nome, 4, topo + banda / 2);
    if (!b.algum) {
      ctx.fillStyle = c.suave;
      ctx.fillText('(não responde a ping)', esq + 8, topo + banda / 2);
      return;
    }
    for (const s of am) {
      const v = s[i];
      if (v === -2) continue;
      const x = xDe(s[0]) - larg / 2;
      if (v < 0) { ctx.fillStyle = c.vermelho; ctx.fillRect(x, topo, larg, banda); continue; }
      const a = alturaLog(v, banda);
      ctx.fillStyle = c.verde;
      ctx.fillRect(x, topo + banda - a, larg, a);
    }
  });
  ctx.textBaseline = 'alphabetic';
  ctx.fillStyle = c.vermelho;
  const caiu = 'caiu ' + hora(d.Inicio), voltou = 'voltou ' + hora(d.Fim);
  const xi = xDe(d.Inicio), xf = xDe(d.Fim);
  const wc = ctx.measureText(caiu).width;
  ctx.fillText(caiu, Math.max(esq, xi - wc - 4), 12);
  ctx.fillText(voltou, Math.min(w - ctx.measureText(voltou).width, xf + 4), 12);
  ctx.fillStyle = c.suave;
  ctx.fillText(hora(t0), esq, h - 6);
  const fimTxt = hora(t1);
  ctx.fillText(fimTxt, w - ctx.measureText(fimTxt).width, h - 6);
}

window.addEventListener('resize', () => {
  if (QL.d) { pintaPadrao(); pintaLatencia(); }
  if (!E) return;
  pintaPings();
  if ($('dHistorico').open) pintaHistorico();
  if ($('dFlagrante').open) pintaFlagrante();
});
window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
  if (!E) return;
  pintaPings();
  if ($('dHistorico').open) pintaHistorico();
  if ($('dFlagrante').open) pintaFlagrante();
});

if (temChave()) $('conteudo').classList.remove('oculto');
atualiza();
carregaQualidade();
setInterval(atualiza, 1000);
setInterval(carregaQualidade, 300000);
setInterval(repinta, 250);

