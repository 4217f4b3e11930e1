#!/usr/bin/env node
// An outside WebSocket peer for the client tests, on npm's ws. Same paths and lines as
// par_websockets.py:
//   /eco, /cabecalhos, /fragmentos, /enviar?n=N&partes=K, /fechar?codigo=C, /recusar
// Listens on 127.0.0.1 on a free port, prints "porta N", and exits by itself after
// --segundos (60).
'use strict';

const http = require('http');
const path = require('path');
const { WebSocketServer } = require(path.join(__dirname, 'node_modules', 'ws'));

const arg = process.argv.indexOf('--segundos');
const segundos = arg > 0 ? Number(process.argv[arg + 1]) : 60;
setTimeout(() => process.exit(0), segundos * 1000);

function carga(n) {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = 97 + (i % 26);
  return b;
}

function conversa(ws, req, url) {
  const rota = url.pathname;
  ws.on('error', () => {});
  if (rota === '/eco') {
    ws.on('message', (dados, binario) => ws.send(dados, { binary: binario }));
  } else if (rota === '/cabecalhos') {
    const linhas = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      linhas.push(req.rawHeaders[i] + ': ' + req.rawHeaders[i + 1]);
    }
    ws.send(linhas.join('\n'));
  } else if (rota === '/fragmentos') {
    ws.on('pong', (dados) => ws.send('pong ' + dados.toString()));
    ws.send('parte1-', { fin: false });
    ws.ping('abc');
    ws.send('parte2', { fin: true });
  } else if (rota === '/enviar') {
    const n = Number(url.searchParams.get('n'));
    const k = Number(url.searchParams.get('partes') || '1');
    const dados = carga(n);
    const passo = Math.ceil(n / k) || 1;
    const pedacos = [];
    for (let i = 0; i < n; i += passo) pedacos.push(dados.subarray(i, i + passo));
    if (pedacos.length === 0) pedacos.push(Buffer.alloc(0));
    pedacos.forEach((p, i) => ws.send(p, { binary: false, fin: i === pedacos.length - 1 }));
    ws.send('fim');
  } else if (rota === '/fechar') {
    ws.on('close', (codigo) => console.log('fechamento ' + codigo));
    ws.close(Number(url.searchParams.get('codigo')));
  }
}

const servidor = http.createServer((req, res) => {
  res.writeHead(404);
  res.end();
});
const wss = new WebSocketServer({ noServer: true });

servidor.on('upgrade', (req, sock, inicio) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/recusar') {
    const pagina = '<html><body>nada de websocket aqui</body></html>';
    sock.end(
      'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ' +
        Buffer.byteLength(pagina) +
        '\r\nConnection: close\r\n\r\n' +
        pagina,
    );
    return;
  }
  wss.handleUpgrade(req, sock, inicio, (ws) => conversa(ws, req, url));
});

servidor.listen(0, '127.0.0.1', () => {
  console.log('porta ' + servidor.address().port);
});
