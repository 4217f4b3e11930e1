'use strict';
// A stand-in for the program's loopback server: the same routes, guards and headers, with a
// state the tests script. Listens on 127.0.0.1 only.
const crypto = require('crypto');
const http = require('http');
const fs = require('fs');
const path = require('path');

const PAGINAS = path.join(__dirname, '..', '..', '..', 'src', 'web', 'paginas');
const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; img-src data:";
// The pages' scripts and style sheets, as the program serves them (the program's own list is
// checked against what the pages name by its server test).
const TIPOS = {js: 'text/javascript', css: 'text/css'};
const arquivoDasPaginas = (p) => /^\/[a-z]+\.(js|css)$/.test(p) && fs.existsSync(path.join(PAGINAS, p.slice(1)));

// Keys sorted and <, >, & escaped, as the program's encoder writes them.
function ordena(v) {
  if (Array.isArray(v)) return v.map(ordena);
  if (v && typeof v === 'object') {
    const o = {};
    for (const k of Object.keys(v).sort()) o[k] = ordena(v[k]);
    return o;
  }
  return v;
}
function json(v) {
  return JSON.stringify(ordena(v)).replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026') + '\n';
}

const d2 = (n) => String(n).padStart(2, '0');
function hms(ms) { const t = new Date(ms); return d2(t.getHours()) + ':' + d2(t.getMinutes()) + ':' + d2(t.getSeconds()); }
function dmy(ms) { const t = new Date(ms); return d2(t.getDate()) + '/' + d2(t.getMonth() + 1) + '/' + t.getFullYear(); }
function fmtDur(s) {
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), ss = s % 60;
  if (h) return h + 'h' + d2(m) + 'min';
  if (m) return m + 'min' + d2(ss) + 's';
  return ss + 's';
}

// One row of the outage table from its start (ms), length (s) and the rest.
function queda(inicioMs, seg, causa, rede, obs) {
  inicioMs = Math.floor(inicioMs / 1000) * 1000;
  const fim = inicioMs + seg * 1000;
  return {Data: dmy(inicioMs), Caiu: hms(inicioMs), Voltou: hms(fim), Dur: fmtDur(seg), Causa: causa, Rede: rede || '',
    Obs: obs || '', Id: inicioMs / 1000, Seg: seg};
}

// A close-up whose router answered `respostas` of the samples inside the outage.
function detalhe(q, respostas, causa) {
  const ini = q.Id * 1000, fim = ini + q.Seg * 1000;
  const am = [];
  let dentro = 0;
  for (let t = ini - 30000; t <= fim + 15000; t += 1000) {
    if (t >= ini && t <= fim) {
      am.push([t, dentro < respostas ? 4 : -1, -1]);
      dentro++;
    } else {
      am.push([t, 3 + (t / 1000) % 3, 18 + (t / 1000) % 5]);
    }
  }
  return {Inicio: ini, Fim: fim, Causa: causa || q.Causa, Amostras: am};
}

function atualizacaoVazia() {
  return {disponivel: '', notas: '', baixando: false, progresso: 0, erro: '', conferido: 0};
}

// The last minute of samples up to `agora`: one failure, one slow reply.
function minutoDePings(agora) {
  const hist = [];
  for (let i = 59; i >= 0; i--) {
    const t = agora - i * 1000;
    hist.push([t, i === 20 ? -1 : 2 + (i % 4), i === 20 ? -1 : i === 40 ? 310 : 15 + (i * 7) % 40]);
  }
  return hist;
}

function estadoInicial(agora) {
  const hist = minutoDePings(agora);
  return {
    agora, alertas: [], aparelhos: [], atualizacao: atualizacaoVazia(), avisoLogin: '', avisoWifi: '', causa: '', desde: 0, explica: '',
    hojeDur: '0s', hojeN: 0, janela: true, login: false, mensagem: '', nativo: true, navegadorPadrao: false,
    nome: 'Beto', online: true, pasta: '~/Tarvex', ping: {hist, net: 21, rot: 3}, quedas: [], rede: 'Casa',
    roteador: '192.168.0.1', sala: {bonito: '', cheia: false, codigo: '', conectado: false, convite: '', entrando: false, maximo: 4, pessoas: [], servidor: '', servidorAmbiente: false, servidorPadrao: 'wss://sala.tarvex.example'},
    sistema: 'windows', som: true, total: 0, ultima: null, verificando: false, versao: '1.10.1',
  };
}

// Ping history for three days back: buckets of the half-open span, failures at each hour's 10th minute.
function pontosHistorico(de, ate, max, inicio) {
  if (max < 10) max = 10;
  const passo = Math.max(1, Math.ceil((ate - de) / max));
  const pts = [];
  for (let b = de; b < ate; b += passo) {
    let fr = 0, fn = 0, sr = 0, sn = 0, nr = 0, nn = 0;
    for (let t = b; t < Math.min(ate, b + passo); t++) {
      if (t < inicio) continue;
      const falha = Math.floor(t / 60) % 60 === 10 && t % 60 < 30;
      if (falha) { fn++; if (t % 2 === 0) fr++; else { sr += 3; nr++; } continue; }
      sr += 2 + (t % 3); nr++;
      sn += 15 + (t % 20); nn++;
    }
    if (b + passo <= inicio) continue;
    pts.push([b, fr ? -1 : nr ? Math.round(sr / nr) : -2, fn ? -1 : nn ? Math.round(sn / nn) : -2, fr, fn]);
  }
  return pts;
}

// The quality request's figures: about 14 months of daily summaries up to today (partial), of
// which the request gives the last 12. Known marks, in days back from today: a weekday outage
// at 8 a.m. over the last 90 days, heavy days, days not monitored at all, a day whose internet
// latency was not measured.
const PESADOS = {10: 3 * 3600, 20: 45 * 60, 35: 900, 100: 240};  // seconds without internet
const AUSENTES = new Set([50, 51, 52, 53, 54, 300]);
const SEM_LATENCIA = 12;
function diaTexto(t) { return t.getFullYear() + '-' + d2(t.getMonth() + 1) + '-' + d2(t.getDate()); }
function qualidadeFalsa(agoraMs) {
  const hoje = new Date(agoraMs);
  const dia = (k) => new Date(hoje.getFullYear(), hoje.getMonth(), hoje.getDate() - k, 12);
  const inicioAno = dia(364);
  const padrao = Array.from({length: 7}, () => Array(24).fill(0));
  const dias = [];
  for (let k = 430; k >= 0; k--) {
    if (AUSENTES.has(k)) continue;
    const t = dia(k), sem = t.getDay();
    const q = [0, 0, 0, 0, 0, 0];
    let fora = 0, maior = 0;
    if (k < 90 && sem >= 1 && sem <= 5) {  // the 8 a.m. drop of every weekday
      q[0]++; fora += 60; maior = 60; padrao[sem][8]++;
    }
    if (k < 90 && k % 9 === 4) { q[1]++; fora += 20; maior = Math.max(maior, 20); padrao[sem][(k * 5) % 24 === 8 ? 9 : (k * 5) % 24]++; }
    if (k % 17 === 3) q[4]++;  // VPN: apart from the time without internet
    if (PESADOS[k]) { q[0]++; fora = PESADOS[k]; maior = Math.max(maior, PESADOS[k] - (k < 90 ? 60 : 0)); }
    const mon = k === 0 ? 40000 : 86400 - (k % 5) * 1800;
    const medido = k !== SEM_LATENCIA;
    const nm = medido ? 15 + ((k * 7) % 10) : -2;
    dias.push({d: diaTexto(t), dur: 86400, mon, fora, q, maior, rm: 2 + (k % 3), r95: 6 + (k % 4), nm,
      n95: medido ? (k === 10 ? 240 : nm + 30 + (k % 5) * 10) : -2, rp: 0, np: k % 4, parcial: k === 0, _t: t});
  }
  const doAno = dias.filter((x) => x._t >= inicioAno).map(({_t, ...x}) => x);
  const meses = [...new Set(dias.map((x) => x.d.slice(0, 7)))].sort().reverse();
  return {
    hoje: diaTexto(hoje),
    periodos: [
      {nome: '24 horas', segundos: 86400, monitorados: 80000, semInternet: 120},
      {nome: '7 dias', segundos: 604800, monitorados: 604800, semInternet: 0},
      {nome: '30 dias', segundos: 2592000, monitorados: 2000000, semInternet: 15000},
      {nome: '12 meses', segundos: 31536000, monitorados: 29000000, semInternet: 40000},
    ],
    dias: doAno,
    padrao: {dias: 90, quedas: padrao},
    meses,
  };
}

// The stand-in's clock starts at a chosen local time (a Wednesday afternoon, far from midnight
// and from a month's end) and runs in real time from there, whatever the machine's clock says:
// the page takes the time from the server, so a case means the same at any hour.
const HORA_ESCOLHIDA = '2026-03-18T14:30:00';

// inicio: the local time ("AAAA-MM-DDTHH:MM:SS") the clock starts at, HORA_ESCOLHIDA unless given.
function criaServidor(inicio) {
  const chave = Array.from({length: 32}, (_, i) => '0123456789abcdef'[(i * 7 + 3) % 16]).join('');
  const partida = new Date(inicio || HORA_ESCOLHIDA).getTime();
  const ligado = Date.now();
  const s = {
    chave, porta: 0, deslocamento: 0, pingsVivos: true, acoes: [], pedidos: [], detalhes: new Map(), respostas: {},
  };
  s.agoraMs = () => partida + (Date.now() - ligado) + s.deslocamento;
  s.estado = estadoInicial(s.agoraMs());
  s.qualidade = qualidadeFalsa(s.agoraMs());
  s.inicioHist = () => Math.floor(s.agoraMs() / 1000) - 3 * 86400;

  const texto = (res, status, msg, extra) => {
    res.writeHead(status, Object.assign({'Content-Type': 'text/plain; charset=utf-8', 'X-Content-Type-Options': 'nosniff'}, extra || {}));
    res.end(msg + '\n');
  };
  const responde = (res, v, semCache) => {
    const h = {'Content-Type': 'application/json'};
    if (semCache) h['Cache-Control'] = 'no-store';
    res.writeHead(200, h);
    res.end(json(v));
  };
  const pagina = (res, nome) => {
    res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store', 'Content-Security-Policy': CSP,
      'X-Frame-Options': 'DENY'});
    res.end(fs.readFileSync(path.join(PAGINAS, nome)));
  };
  const arquivo = (res, caminho) => {
    res.writeHead(200, {'Content-Type': TIPOS[caminho.split('.').pop()] + '; charset=utf-8', 'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff'});
    res.end(fs.readFileSync(path.join(PAGINAS, caminho.slice(1))));
  };

  function acao(a, v) {
    const e = s.estado;
    const fixa = s.respostas[a];
    if (fixa) return typeof fixa === 'function' ? fixa(v) : fixa;
    switch (a) {
      case 'som': e.som = v === '1'; return {ok: true};
      case 'janela': e.janela = v === '1'; return {ok: true};
      case 'usarNavegador': e.navegadorPadrao = v === '1'; return {ok: true};
      case 'login': return {ok: false, msg: 'Não consegui mudar essa opção: acesso negado'};
      case 'nome': {
        const n = v.trim();
        if (!n || Array.from(n).length > 30) return {ok: false, msg: 'O nome precisa ter de 1 a 30 letras.'};
        e.nome = n;
        return {ok: true};
      }
      case 'mudo': {
        const id = v.startsWith('-') ? v.slice(1) : v;
        const p = e.sala.pessoas.find((x) => x.Id === id);
        if (p) p.Mudo = !v.startsWith('-');
        return {ok: true};
      }
      case 'remover': e.sala.pessoas = e.sala.pessoas.filter((x) => x.Id !== v); return {ok: true};
      case 'criar': e.sala.codigo = 'K7QDM2PX9TZA'; e.sala.bonito = 'K7QD-M2PX-9TZA'; e.sala.conectado = true; return {ok: true, codigo: 'K7QD-M2PX-9TZA'};
      case 'entrar': {
        const c = v.toUpperCase().replace(/[^0-9A-Z]/g, '');
        if (c.length !== 12) return {ok: false, msg: 'Esse código não parece certo. Ele tem 12 letras e números, tipo K7QD-M2PX-9TZA.'};
        e.sala.codigo = c; e.sala.bonito = c.replace(/(.{4})(?=.)/g, '$1-');
        return {ok: true, codigo: e.sala.bonito};
      }
      case 'servidor': case 'servidorConfirmado': {
        if (v.startsWith('ws://') && !v.startsWith('ws://127.') && a !== 'servidorConfirmado') {
          return {ok: false, confirmar: true, servidor: v, msg: 'O servidor ' + v + ' não usa conexão segura (wss://). Use só se ele estiver na sua casa. Usar mesmo assim?'};
        }
        e.sala.servidor = v;
        return {ok: true};
      }
      case 'sairSala': e.sala.codigo = ''; e.sala.bonito = ''; e.sala.pessoas = []; return {ok: true};
      case 'aparelho': return {ok: true};
      case 'relatorio': return {ok: false, msg: 'Ainda não há nenhuma queda registrada.'};
      case 'extrato': {
        const mes = s.acoes[s.acoes.length - 1].mes;
        return s.qualidade.meses.includes(mes) ? {ok: true} : {ok: false, msg: 'Não há nada registrado em ' + mes + '.'};
      }
      case 'procurarAtualizacao': return {ok: true, atualizacao: e.atualizacao};
      case 'fecharAviso': e.alertas = e.alertas.filter((x) => !x.voltou); return {ok: true};
      case 'abrirJanela': e.alertas = e.alertas.filter((x) => !x.voltou); return {ok: true};
      case 'pasta': case 'navegador': case 'mostrar': case 'atualizar': case 'encerrar': return {ok: true};
      default: return {ok: false, msg: 'ação desconhecida'};
    }
  }

  s.fichas = new Set();
  s.novaFicha = () => {
    const f = crypto.randomBytes(16).toString('hex');
    s.fichas.add(f);
    return f;
  };
  s.servidor = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    s.pedidos.push({caminho: u.pathname, busca: u.search, host: req.headers.host, chave: req.headers['x-token'] || ''});
    if (req.headers.host !== '127.0.0.1:' + s.porta && req.headers.host !== 'localhost:' + s.porta) {
      return texto(res, 403, 'endereço não permitido');
    }
    const p = u.pathname;
    if (p === '/ping') { res.writeHead(200); return res.end('tarvex'); }
    if (p === '/aviso') return pagina(res, 'aviso.html');
    if (p === '/api/entrar') {
      // The one-time ticket of the page's address, traded once for the key.
      let corpo = '';
      req.on('data', (d) => { corpo += d; });
      req.on('end', () => {
        let f = '';
        try { f = JSON.parse(corpo).ficha || ''; } catch (e) {}
        if (req.method !== 'POST' || !s.fichas.delete(f)) return texto(res, 403, 'link de abertura vencido: abra o Tarvex pelo ícone');
        res.writeHead(200, {'Content-Type': 'application/json', 'Cache-Control': 'no-store'});
        res.end(JSON.stringify({chave, ok: true}) + '\n');
      });
      return;
    }
    if (p === '/') return pagina(res, 'ui.html');
    if (arquivoDasPaginas(p)) return arquivo(res, p);
    if (!['/api/estado', '/api/acao', '/api/ping', '/api/detalhe', '/api/qualidade'].includes(p)) return texto(res, 404, '404 page not found');
    if ((req.headers['x-token'] || '') !== chave) return texto(res, 403, 'chave inválida: recarregue a página');
    if (p === '/api/estado') {
      const e = s.estado;
      e.agora = s.agoraMs();
      if (s.pingsVivos) e.ping.hist = minutoDePings(e.agora);
      const r = JSON.parse(JSON.stringify(e));
      e.mensagem = '';
      return responde(res, r, true);
    }
    if (p === '/api/ping') {
      const agora = Math.floor(s.agoraMs() / 1000);
      let ate = Number.parseInt(u.searchParams.get('ate'), 10);
      if (!Number.isFinite(ate) || ate > agora + 1) ate = agora + 1;
      let de = Number.parseInt(u.searchParams.get('de'), 10);
      if (!Number.isFinite(de) || de >= ate || ate - de > 172800) de = ate - 60;
      let max = Number.parseInt(u.searchParams.get('max'), 10);
      if (!(max >= 1 && max <= 2000)) max = 600;
      return responde(res, {agora, inicio: s.inicioHist(), pontos: pontosHistorico(de, ate, max, s.inicioHist())}, true);
    }
    if (p === '/api/qualidade') return responde(res, s.qualidade, true);
    if (p === '/api/detalhe') {
      const id = u.searchParams.get('id') || '';
      const d = /^-?\d+$/.test(id) ? s.detalhes.get(Number(id)) : null;
      return responde(res, d ? {detalhe: d, ok: true} : {ok: false}, true);
    }
    if (req.method !== 'POST') return texto(res, 405, 'use POST');
    let corpo = '';
    req.on('data', (c) => { corpo += c; });
    req.on('end', () => {
      let pedido;
      try { pedido = JSON.parse(corpo); } catch (err) { return texto(res, 400, 'pedido inválido'); }
      const a = String(pedido.acao || ''), v = String(pedido.valor == null ? '' : pedido.valor);
      s.acoes.push({acao: a, valor: v, mes: pedido.mes, t: s.agoraMs()});
      responde(res, acao(a, v), false);
    });
  });

  s.abre = () => new Promise((ok) => s.servidor.listen(0, '127.0.0.1', () => {
    s.porta = s.servidor.address().port;
    s.url = 'http://127.0.0.1:' + s.porta;
    ok(s);
  }));
  s.fecha = () => new Promise((ok) => { s.servidor.closeAllConnections(); s.servidor.close(() => ok()); });
  return s;
}

module.exports = {criaServidor, queda, detalhe, estadoInicial, hms, fmtDur, qualidadeFalsa, PESADOS, AUSENTES, SEM_LATENCIA};

// Standalone: `node servidor_falso.js` serves the pages with a sample state for a look by hand.
if (require.main === module) {
  const s = criaServidor();
  s.abre().then(() => console.log(s.url + '/#k=' + s.chave));
}
