'use strict';
// The main page in Debian's Chromium against the real tarvex, both in the lab's home. Started by
// lab_pagina (through real.sh), which hands over the address and key in the environment and
// makes a fault in the lab when this test writes "falha" on fd 3 (and "repara" to undo it;
// "fecha-duda" closes one of the other members of the room), answering "ok" on fd 4.
const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const {lancaNavegador, paginaVigiada} = require('./navegador');

const URL_BASE = process.env.TARVEX_URL;
const CHAVE = process.env.TARVEX_CHAVE;
const ARTEFATOS = process.env.TARVEX_ARTEFATOS || path.join(__dirname, '..', '..', '..', 'artefatos', 'paginas-real');
const espera = (ms) => new Promise((r) => setTimeout(r, ms));

let navegador;
const pedidosDeFora = [];
const errosConsole = [];

// One request to the lab; blocks until it is done.
function lab(pedido) {
  fs.writeSync(3, pedido + '\n');
  let resposta = '';
  const b = Buffer.alloc(256);
  while (!resposta.endsWith('\n')) {
    let n = 0;
    try {
      n = fs.readSync(4, b, 0, b.length, null);
    } catch (e) {
      if (e.code === 'EAGAIN') continue;
      throw e;
    }
    if (n === 0) throw new Error('o lab fechou o canal');
    resposta += b.toString('utf8', 0, n);
  }
  assert.equal(resposta, 'ok\n', 'o lab respondeu a "' + pedido + '"');
}

// Waits until the program's own state, asked from here and not through the browser, passes.
async function programaVe(condicao, limite) {
  const fim = Date.now() + limite;
  for (;;) {
    const r = await fetch(URL_BASE + '/api/estado', {headers: {'X-Token': CHAVE}});
    if (r.ok && condicao(await r.json())) return;
    assert.ok(Date.now() < fim, 'o programa não chegou ao estado esperado');
    await espera(50);
  }
}

before(async () => {
  assert.ok(URL_BASE && CHAVE, 'rode pelo real.sh');
  fs.mkdirSync(ARTEFATOS, {recursive: true});
  navegador = await lancaNavegador();
});
after(async () => {
  if (navegador) await navegador.close();
  assert.deepEqual(pedidosDeFora, [], 'pedidos para fora do 127.0.0.1');
  assert.deepEqual(errosConsole, [], 'erros no console');
});

async function novaPagina(opcoes) {
  return paginaVigiada(navegador, opcoes, pedidosDeFora, errosConsole);
}
const foto = (p, nome) => p.screenshot({path: path.join(ARTEFATOS, nome + '.png'), fullPage: !nome.startsWith('dialogo')});
const cor = (p) => p.evaluate(() => document.getElementById('status').className);

test('sem a chave no endereço a página só pede para abrir pelo app', async () => {
  const {ctx, p} = await novaPagina();
  await p.goto(URL_BASE + '/');
  await p.locator('#banner').waitFor({state: 'visible'});
  assert.equal(await p.locator('#banner').innerText(), 'Abra esta janela pelo app Tarvex.');
  assert.equal(await p.locator('#conteudo').isVisible(), false);
  await ctx.close();
});

test('com a chave: o endereço perde a chave, recarregar funciona, quedas preparadas, sala, queda ao vivo e volta', async () => {
  const {ctx, p} = await novaPagina();
  await p.goto(URL_BASE + '/#k=' + CHAVE);
  await p.locator('#sTitulo', {hasText: 'Online'}).waitFor({timeout: 20000});
  assert.equal(p.url(), URL_BASE + '/');
  assert.ok(!(await p.content()).includes(CHAVE), 'a chave não fica no documento');
  await p.reload();
  await p.locator('#sTitulo', {hasText: 'Online'}).waitFor();
  assert.equal(p.url(), URL_BASE + '/');
  assert.equal(await cor(p), 'cartao verde');

  // The prepared outages, newest first; the VPN one counts apart and is hidden by default;
  // names stay text.
  await p.locator('#qCorpo tr').first().waitFor();
  assert.equal(await p.locator('#qTotal').innerText(), 'Total registrado: 6 quedas');
  assert.equal(await p.locator('#qCorpo tr').count(), 6);
  assert.equal(await p.locator('#qConta').innerText(), '1 queda de VPN escondida');
  const tabela = await p.locator('#qCorpo').innerText();
  for (const t of ['Casa <b>Ana & Léo</b>', 'Escritório & Cia', '<img src=x onerror=alert(1)>', 'Modem principal', 'Repetidor', 'DNS']) {
    assert.ok(tabela.includes(t), 'a tabela mostra ' + t);
  }
  assert.equal(await p.locator('#qCorpo img, #qCorpo b').count(), 0);
  assert.equal(await p.locator('#sLegenda').innerText(), 'Última queda');
  await foto(p, 'principal-claro');

  // An outage of exactly 5 s is hidden by "Mais de 5 segundos"; the choice survives a reload.
  await p.selectOption('#fDur', '5');
  let linhas = await p.locator('#qCorpo').innerText();
  assert.ok(!linhas.includes('DNS') && linhas.includes('Modem principal'), linhas);
  assert.equal(await p.locator('#qConta').innerText(), 'Mostrando 5 de 7');
  await p.reload();
  await p.locator('#qCorpo tr').first().waitFor();
  assert.equal(await p.inputValue('#fDur'), '5');
  await p.selectOption('#fDur', 'all');
  assert.equal(await p.locator('#qCorpo tr').count(), 6);

  // The detail files: the router answered through the newest, not through the Wi-Fi one.
  await p.locator('#qCorpo tr').nth(0).click();
  await p.locator('#fVeredito', {hasText: 'operadora'}).waitFor();
  await foto(p, 'dialogo-flagrante');
  await p.keyboard.press('Escape');
  await p.locator('#dFlagrante').waitFor({state: 'hidden'});
  await p.locator('#qCorpo tr').nth(1).click();
  await p.locator('#fVeredito', {hasText: 'também parou'}).waitFor();
  await p.keyboard.press('Escape');
  await p.locator('#dFlagrante').waitFor({state: 'hidden'});

  // Three days of ping history: the dialog opens on the latest window and goes back a day.
  await p.click('#bHistorico');
  await p.locator('#hRodape', {hasText: 'até agora'}).waitFor();
  await foto(p, 'dialogo-historico');
  await p.click('[data-jan="86400"]');
  await p.click('#hAntes');
  const rodape = p.locator('#hRodape');
  await rodape.filter({hasNotText: 'até agora'}).waitFor();
  // yesterday's window: the internet failed 3 s every hour, the router never
  await espera(500);
  assert.match(await rodape.innerText(), /roteador: nenhuma falha · internet: 1min \d+s sem resposta$/);
  await foto(p, 'dialogo-historico-ontem');
  await p.keyboard.press('Escape');
  await p.locator('#dHistorico').waitFor({state: 'hidden'});

  // The other three members of the room, through the real relay: one tile each, names as text.
  await p.locator('#pLegenda', {hasText: 'Conectado com · 4 de 4 computadores na sala'}).waitFor({timeout: 30000});
  await p.locator('.ficha.verde').nth(2).waitFor({timeout: 30000});
  const nomes = (await p.locator('.ficha .nome').allInnerTexts()).sort();
  assert.deepEqual(nomes, ['● Bia', '● Caio <&> Cia', '● Duda']);
  assert.equal(await p.locator('#grade b, #grade img').count(), 0);
  await foto(p, 'principal-sala');
  // a termination signal is the computer shutting down, told to the room as "desligou"
  lab('fecha-duda');
  const duda = p.locator('.ficha', {hasText: 'Duda'});
  await duda.locator('.sit', {hasText: 'desligou o computador'}).waitFor({timeout: 15000});
  assert.equal(await duda.getAttribute('class'), 'ficha cinza');
  assert.equal(await p.locator('.ficha.verde').count(), 2);

  // A fault in the lab: once the program has seen it, the card is red with a running counter
  // within two seconds.
  lab('falha');
  await programaVe((e) => e.online === false, 10000);
  await p.locator('#sTitulo', {hasText: 'Sem internet'}).waitFor({timeout: 2000});
  assert.equal(await cor(p), 'cartao vermelho');
  assert.equal(await p.locator('#sLegenda').innerText(), 'Fora do ar há');
  const c1 = await p.locator('#sContador').innerText();
  assert.match(c1, /^0:00:0\d$/);
  await espera(1300);
  assert.notEqual(await p.locator('#sContador').innerText(), c1, 'o contador anda');
  await foto(p, 'principal-queda');

  lab('repara');
  await programaVe((e) => e.online === true, 15000);
  await p.locator('#sTitulo', {hasText: 'Online'}).waitFor({timeout: 2000});
  assert.equal(await cor(p), 'cartao verde');
  assert.equal(await p.locator('#sLegenda').innerText(), 'Última queda');
  await p.locator('#qTotal', {hasText: 'Total registrado: 7 quedas'}).waitFor({timeout: 5000});
  assert.match(await p.locator('#sDetalhe').innerText(), /^voltou às \d\d:\d\d:\d\d · durou \d+s · Operadora$/);
  await ctx.close();
});

test('atualização: a oferta e uma instalação que falha sem trocar nada', async () => {
  const {ctx, p} = await novaPagina();
  await p.goto(URL_BASE + '/#k=' + CHAVE);
  await p.locator('#sTitulo', {hasText: 'Online'}).waitFor({timeout: 20000});
  const botao = p.locator('#bAtualizar');
  // The periodic check may already have found it.
  if (!(await botao.innerText()).startsWith('Atualizar para')) await botao.click();
  await p.locator('#bAtualizar', {hasText: 'Atualizar para a versão 1.10.2'}).waitFor({timeout: 10000});
  await p.locator('#vMsg', {hasText: 'Quedas mais curtas no relatório.'}).waitFor();
  await p.locator('#versao').scrollIntoViewIfNeeded();
  await p.locator('#versao').screenshot({path: path.join(ARTEFATOS, 'atualizacao-oferta.png')});
  await botao.click();
  const falha = 'A atualização não deu certo: o arquivo baixado não confere com a impressão digital (SHA-256); nada foi trocado';
  await p.locator('#vMsg', {hasText: falha}).waitFor({timeout: 10000});
  assert.equal(await botao.innerText(), 'Atualizar para a versão 1.10.2');
  await p.locator('#versao').screenshot({path: path.join(ARTEFATOS, 'atualizacao-falhou.png')});
  await ctx.close();
});

test('tema escuro', async () => {
  const {ctx, p} = await novaPagina({colorScheme: 'dark'});
  await p.goto(URL_BASE + '/#k=' + CHAVE);
  await p.locator('#qCorpo tr').first().waitFor({timeout: 10000});
  await espera(300);
  await foto(p, 'principal-escuro');
  await ctx.close();
});
