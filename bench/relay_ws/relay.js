#!/usr/bin/env node
// The Tarvex room relay's protocol on npm's ws: a yardstick for tarvex-relay in
// bench/relay_bench, not something to deploy. Same rules: path /v1/sala/<id>?membro=&perfil=,
// at most 4 members, welcome/membro/evento/removido/cheia, "p" answered with "q", silence
// beyond interval + grace drops a connection.
//
// Usage: node relay.js PORT [INTERVAL_MS] [GRACE_MS] [CERT.pem KEY.pem]
// (listens on 127.0.0.1 only; wss when the certificate and key are given)
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const porta = Number(process.argv[2] || 8765);
const intervalo = Number(process.argv[3] || 20000);
const folga = Number(process.argv[4] || 10000);
const MAX_MEMBROS = 4;
const LIMITE = 65536;

const SALA = /^\/v1\/sala\/([0-9a-f]{32})\?(.*)$/;
const MEMBRO = /^[A-Za-z0-9._~-]{16,64}$/;
const PERFIL = /^[A-Za-z0-9_-]{1,4096}$/;

const salas = new Map();  // id -> Map(membro id -> {estado, perfil, visto, ws})

function lePedido(url) {
  const m = SALA.exec(url || '');
  if (!m) return null;
  const pares = m[2].split('&');
  const q = {};
  for (const p of pares) {
    const i = p.indexOf('=');
    if (i < 0) return null;
    const k = p.slice(0, i);
    if ((k !== 'membro' && k !== 'perfil') || k in q) return null;
    q[k] = p.slice(i + 1);
  }
  if (!MEMBRO.test(q.membro || '') || !PERFIL.test(q.perfil || '')) return null;
  return { sala: m[1], membro: q.membro, perfil: q.perfil };
}

function aOutros(sala, id, texto) {
  for (const [outro, m] of sala) {
    if (outro !== id && m.ws) m.ws.send(texto);
  }
}

function informa(sala, id, m, novo) {
  aOutros(sala, id, JSON.stringify({ t: 'membro', id, estado: m.estado, perfil: m.perfil, novo }));
}

function retira(salaId, sala, id) {
  const m = sala.get(id);
  if (!m) return;
  sala.delete(id);
  if (m.ws) {
    const ws = m.ws;
    m.ws = null;
    ws.close(1000);
  }
  aOutros(sala, id, JSON.stringify({ t: 'removido', id }));
  if (sala.size === 0) salas.delete(salaId);
}

const recusa = (req, res) => {
  res.writeHead(400, { 'Content-Type': 'text/plain', Connection: 'close' });
  res.end('pedido recusado\n');
};
const servidor = process.argv[6]
  ? https.createServer(
    { cert: fs.readFileSync(process.argv[5]), key: fs.readFileSync(process.argv[6]) }, recusa)
  : http.createServer(recusa);
const wss = new WebSocketServer({
  noServer: true, maxPayload: LIMITE, perMessageDeflate: false, clientTracking: false,
});

servidor.on('upgrade', (req, socket, head) => {
  const p = req.method === 'GET' ? lePedido(req.url) : null;
  if (!p) {
    socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 16\r\n\r\npedido recusado\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => admite(ws, p));
});

function admite(ws, p) {
  let sala = salas.get(p.sala);
  if (!sala) {
    sala = new Map();
    salas.set(p.sala, sala);
  }
  let m = sala.get(p.membro);
  const novo = !m;
  if (novo) {
    if (sala.size >= MAX_MEMBROS) {
      ws.send('{"t":"cheia"}');
      ws.close(1000);
      return;
    }
    m = {};
    sala.set(p.membro, m);
  } else if (m.ws) {
    const velho = m.ws;
    m.ws = null;
    velho.close(1000);
  }
  Object.assign(m, { estado: 'online', perfil: p.perfil, visto: Date.now(), ws });
  const membros = [];
  for (const [id, o] of sala) {
    if (id !== p.membro) membros.push({ id, estado: o.estado, perfil: o.perfil });
  }
  ws.send(JSON.stringify({ t: 'sala', intervalo, membros }));
  informa(sala, p.membro, m, novo);
  ws.ultimo = Date.now();

  ws.on('message', (dados, binario) => {
    ws.ultimo = Date.now();
    if (binario || m.ws !== ws) return;
    const texto = dados.toString();
    if (texto === 'p') {
      ws.send('q');
      return;
    }
    let j;
    try {
      j = JSON.parse(texto);
    } catch {
      return;
    }
    if (!j || typeof j !== 'object' || typeof j.t !== 'string') return;
    m.visto = Date.now();
    switch (j.t) {
      case 'evento':
        if (typeof j.d === 'string' && j.d) {
          const saida = JSON.stringify({ t: 'evento', id: p.membro, d: j.d });
          if (saida.length <= LIMITE) aOutros(sala, p.membro, saida);
        }
        break;
      case 'perfil':
        if (typeof j.d === 'string' && PERFIL.test(j.d)) {
          m.perfil = j.d;
          informa(sala, p.membro, m, false);
        }
        break;
      case 'estado':
        if (typeof j.e === 'string' && j.e && j.e.length <= 64 && j.e !== 'online' && j.e !== m.estado) {
          m.estado = j.e;
          informa(sala, p.membro, m, false);
        }
        break;
      case 'sair':
        retira(p.sala, sala, p.membro);
        break;
      case 'remover':
        if (typeof j.id === 'string' && sala.has(j.id)) retira(p.sala, sala, j.id);
        break;
      default:
        break;
    }
  });
  ws.on('close', () => {
    if (m.ws !== ws) return;
    m.ws = null;
    m.visto = Date.now();
    if (m.estado === 'online') {
      m.estado = 'offline';
      informa(sala, p.membro, m, false);
    }
  });
  ws.on('error', () => {});
}

// One sweep a second for silent connections, instead of a timer each.
setInterval(() => {
  const limite = Date.now() - intervalo - folga;
  for (const sala of salas.values()) {
    for (const m of sala.values()) {
      if (m.ws && m.ws.ultimo < limite) m.ws.terminate();
    }
  }
}, 1000).unref();

process.on('SIGTERM', () => process.exit(0));
servidor.listen(porta, '127.0.0.1', () => console.log(`porta ${servidor.address().port}`));
