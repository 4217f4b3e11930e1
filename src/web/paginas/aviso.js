// The alert page: who in the room is without internet, for how long, and when the window closes.
import {acao, leChave, pede, pegaTroca, temChave} from './acesso.js';
import {d2} from './formato.js';

const $ = (id) => document.getElementById(id);
leChave('/aviso', false);

let alertas = [];
let offset = 0;
let assinatura = null;
let fechaEm = 0;       // server time at which the window asks to close; 0 = no countdown
let pediuFechar = false;
const agora = () => Date.now() + offset;
const INSTANTE = 2000;
function tempo(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), ss = s % 60;
  return h > 0 ? h + ':' + d2(m) + ':' + d2(ss) : m + ':' + d2(ss);
}
const voltou = (a) => !!a.voltou && a.voltou > 0;

function fechar() { pediuFechar = true; acao('fecharAviso'); }

let pedindo = false;
async function atualiza() {
  const troca = pegaTroca();
  if (troca) { pedindo = true; await troca; pedindo = false; }
  if (!temChave() || pedindo) return;
  pedindo = true;
  try {
    const e = await pede('/api/estado');
    offset = e.agora - Date.now();
    alertas = e.alertas || [];
    aplica();
  } catch (e) {
  } finally {
    pedindo = false;
  }
}

function aplica() {
  const todosVoltaram = alertas.length > 0 && alertas.every(voltou);
  if (todosVoltaram) {
    const ultimo = Math.max(...alertas.map((a) => a.voltou));
    if (!fechaEm) fechaEm = ultimo + 8000;
  } else {
    fechaEm = 0;
    pediuFechar = false;
  }
  document.body.classList.toggle('verde', todosVoltaram);
  const ass = JSON.stringify(alertas.map((a) => [a.nome, voltou(a)]));
  if (ass !== assinatura) { assinatura = ass; monta(); }
  dica(todosVoltaram);
  repinta();
}

function monta() {
  const box = $('linhas');
  box.innerHTML = '';
  box.classList.toggle('compacto', alertas.length > 1);
  document.body.classList.toggle('compacto', alertas.length > 1);
  for (const a of alertas) {
    const row = document.createElement('div');
    row.setAttribute('role', 'listitem');
    row.className = 'linha' + (voltou(a) ? ' volta' : '');
    row.innerHTML = '<div class="avatar" aria-hidden="true"></div><div class="texto"><div class="nome"></div><div class="sub"></div></div><div class="tempo"></div>';
    const av = row.querySelector('.avatar');
    if (voltou(a)) av.textContent = '✓';
    else { av.textContent = a.nome ? Array.from(a.nome)[0].toUpperCase() : '?'; av.classList.add('fora'); }
    row.querySelector('.nome').textContent = a.nome || '?';
    box.appendChild(row);
  }
}

function dica(todosVoltaram) {
  let t = '';
  const fora = alertas.filter((a) => !voltou(a));
  if (alertas.length === 1 || alertas.length === 2) {
    if (todosVoltaram) t = alertas.length === 1 ? 'Tudo certo de novo. Esta janela fecha sozinha.' : 'Todo mundo voltou. Esta janela fecha sozinha.';
    else if (fora.length === 1) t = 'Se vocês estão em call, ' + fora[0].nome + ' talvez não esteja te ouvindo agora. Eu te aviso quando voltar.';
    else t = 'Se vocês estão em call, eles talvez não estejam te ouvindo agora. Eu te aviso quando voltarem.';
  }
  if ($('dica').textContent !== t) $('dica').textContent = t;
  $('dica').classList.toggle('oculto', !t);
}

function repinta() {
  const t = agora();
  const rows = $('linhas').children;
  alertas.forEach((a, i) => {
    const row = rows[i];
    if (!row) return;
    let sub, tm;
    if (!voltou(a)) {
      sub = 'ficou sem internet às ' + String(a.hora || '').slice(0, 5);
      tm = tempo(t - a.caiu);
    } else if (a.voltou - a.caiu < INSTANTE) {
      sub = 'voltou! foi só um instante';
      tm = '';
    } else {
      sub = 'voltou! ficou fora por';
      tm = tempo(a.voltou - a.caiu);
    }
    const s = row.querySelector('.sub'), c = row.querySelector('.tempo');
    if (s.textContent !== sub) s.textContent = sub;
    if (c.textContent !== tm) c.textContent = tm;
    c.classList.toggle('oculto', !tm);
  });
  if (fechaEm && !pediuFechar && t >= fechaEm) fechar();
}

$('bAbrir').onclick = () => acao('abrirJanela');
$('bOk').onclick = fechar;
document.addEventListener('keydown', (ev) => { if (ev.key === 'Escape') { ev.preventDefault(); fechar(); } });

atualiza();
setInterval(atualiza, 1000);
setInterval(repinta, 250);
