'use strict';
// The two pages in Debian's Chromium, against the stand-in server. Run through executa.sh, which
// puts browser and server in a network namespace of their own with only loopback up.
const {test, before, after, beforeEach, afterEach} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const {VIOLACAO, lancaNavegador, paginaVigiada} = require('./navegador');
const {criaServidor, queda, detalhe, hms, PESADOS, AUSENTES, SEM_LATENCIA} = require('./servidor_falso');

const ARTEFATOS = process.env.TARVEX_ARTEFATOS || path.join(__dirname, '..', '..', '..', 'artefatos', 'paginas');
const TAMANHO_AVISO = {width: 460, height: 320};  // the small always-on-top window
const espera = (ms) => new Promise((r) => setTimeout(r, ms));

let navegador, srv, ctx, pagina;
let pedidosDeFora = [];
let errosConsole = [];

before(async () => {
  fs.mkdirSync(ARTEFATOS, {recursive: true});
  navegador = await lancaNavegador(true);
});
after(async () => {
  if (navegador) await navegador.close();
});

async function novaPagina(opcoes) {
  const aberta = await paginaVigiada(navegador, opcoes, pedidosDeFora, errosConsole);
  ctx = aberta.ctx;
  return aberta.p;
}

beforeEach(async () => {
  srv = await criaServidor().abre();
  pedidosDeFora = [];
  errosConsole = [];
  pagina = await novaPagina();
});
afterEach(async () => {
  await ctx.close();
  await srv.fecha();
  assert.deepEqual(pedidosDeFora, [], 'pedidos para fora do 127.0.0.1');
  assert.deepEqual(errosConsole, [], 'erros no console');
});

const abreUi = (p) => (p || pagina).goto(srv.url + '/#k=' + srv.chave + '&app=1');
const texto = (sel) => pagina.locator(sel).innerText();
// Dialog shots keep to the viewport, where the backdrop is.
const foto = (nome, p) => (p || pagina).screenshot({path: path.join(ARTEFATOS, nome + '.png'), fullPage: !nome.startsWith('dialogo')});

// A state with a bit of everything: outages of many causes, a VPN one, names with < and &.
function povoa() {
  const e = srv.estado;
  const agora = srv.agoraMs();
  const dia = 86400000;
  const qs = [
    queda(agora - 600000, 9, 'Operadora', 'Casa', ''),
    queda(agora - 3600000, 9, 'Wi-Fi/roteador', 'Casa', 'sinal -71 dBm'),
    queda(agora - 7200000, 5, 'DNS', 'Casa <b>&amp;</b>', ''),
    queda(agora - 7300000, 6, 'Modem principal', 'Casa', ''),
    queda(agora - 8000000, 40, 'VPN', 'Casa', 'VPN reconectando'),
    queda(agora - dia - 5000, 75, 'Repetidor', 'Escritório & Cia', '<img src=x onerror=alert(1)>'),
    queda(agora - 2 * dia, 3700, 'Operadora', 'Casa', ''),
  ];
  e.quedas = qs;
  e.hojeN = 4; e.hojeDur = '29s'; e.total = 6;
  e.ultima = {causa: 'Operadora', dia: '19/12 às 14:07', dur: '9s', fim: (qs[0].Id + 9) * 1000, hoje: true, hora: qs[0].Voltou};
  srv.detalhes.set(qs[0].Id, detalhe(qs[0], 8));
  srv.detalhes.set(qs[1].Id, detalhe(qs[1], 2));
  e.aparelhos = [
    {auto: true, gateway: '192.168.0.1', ipRep: '', papel: 'principal', rede: 'Casa'},
    {auto: false, gateway: '10.0.0.1', ipRep: '10.0.0.2', papel: 'repetidor', rede: 'Escritório & Cia'},
    {auto: true, papel: '', rede: 'Hotel <5G>'},
  ];
  return qs;
}
function pessoa(id, nome, estado, aoVivo, desde) {
  return {Id: id.padEnd(32, '0'), Nome: nome, Estado: estado, UltimaQueda: '', Versao: '1.10.1', AoVivo: aoVivo, Mudo: false,
    Desde: desde || 0};
}

test('sem a chave no endereço a página só pede para abrir pelo app', async () => {
  await pagina.goto(srv.url + '/');
  await pagina.locator('#banner').waitFor({state: 'visible'});
  assert.equal(await texto('#banner'), 'Abra esta janela pelo app Tarvex.');
  assert.equal(await pagina.locator('#conteudo').isVisible(), false);
  await espera(1200);
  assert.equal(srv.pedidos.filter((p) => p.caminho.startsWith('/api/')).length, 0);
});

test('uma ficha de uso único vira a chave uma vez; o mesmo endereço noutra aba não abre nada', async () => {
  const ficha = srv.novaFicha();
  await pagina.goto(srv.url + '/#t=' + ficha + '&app=1');
  await pagina.locator('#sTitulo', {hasText: 'Online'}).waitFor();
  assert.equal(pagina.url(), srv.url + '/');
  assert.ok(srv.pedidos.some((p) => p.caminho === '/api/estado' && p.chave === srv.chave));
  await pagina.reload();
  await pagina.locator('#sTitulo', {hasText: 'Online'}).waitFor();
  // The address as the browser's history kept it, in a tab of its own: the ticket is spent.
  const outra = await pagina.context().newPage();
  await outra.goto(srv.url + '/#t=' + ficha);
  await outra.locator('#banner').waitFor({state: 'visible'});
  assert.equal(await outra.locator('#banner').innerText(), 'Este link já foi usado ou passou de um minuto. Abra esta janela pelo app Tarvex.');
  assert.equal(outra.url(), srv.url + '/');
  await foto('ficha-usada', outra);
  await outra.close();
});

test('com a chave funciona, o endereço perde a chave e recarregar continua funcionando', async () => {
  const resposta = await abreUi();
  assert.equal(resposta.headers()['content-security-policy'], "default-src 'self'; script-src 'self'; style-src 'self'; img-src data:");
  await pagina.locator('#sTitulo', {hasText: 'Online'}).waitFor();
  assert.equal(pagina.url(), srv.url + '/');
  assert.equal(await pagina.title(), 'Tarvex · online');
  assert.equal(await texto('#sContador'), 'nenhuma');
  assert.equal(await texto('#sInfo'), 'Roteador 192.168.0.1   ·   Rede Casa   ·   Pasta: ~/Tarvex');
  assert.equal(await texto('#pRot'), '3 ms');
  assert.equal(await texto('#bNavegador'), 'Abrir no navegador');
  const html = await pagina.content();
  assert.ok(!html.includes(srv.chave), 'a chave não fica no documento');
  await pagina.reload();
  await pagina.locator('#sTitulo', {hasText: 'Online'}).waitFor();
  assert.equal(pagina.url(), srv.url + '/');
  assert.ok(await pagina.locator('#bNavegador').isVisible(), 'a marca da janela do app sobrevive à recarga');
  const comChave = srv.pedidos.filter((p) => p.caminho === '/api/estado');
  assert.ok(comChave.length >= 2 && comChave.every((p) => p.chave === srv.chave));
  await foto('principal-claro');
});

// The pages under a policy that runs no inline script or style: their own files load with their
// types, and what the policy refuses is reported (every test here fails on such a report).
test('as páginas rodam sob a política sem nada embutido, e a política recusa o que vier embutido', async () => {
  const arquivos = {};
  ctx.on('response', (r) => {
    const c = new URL(r.url()).pathname;
    if (/\.(js|css)$/.test(c)) arquivos[c] = r.headers();
  });
  povoa();
  await abreUi();
  await pagina.locator('#qCorpo tr').first().waitFor();
  await pagina.goto(srv.url + '/aviso');
  await pagina.locator('#bOk').waitFor();
  assert.deepEqual(Object.keys(arquivos).sort(),
    ['/acesso.js', '/aviso.css', '/aviso.js', '/formato.js', '/graficos.js', '/ui.css', '/ui.js']);
  for (const [c, h] of Object.entries(arquivos)) {
    assert.equal(h['content-type'], (c.endsWith('.js') ? 'text/javascript' : 'text/css') + '; charset=utf-8', c);
    assert.equal(h['x-content-type-options'], 'nosniff', c);
  }
  // An inline script, handler and style put in by hand: none runs or applies, each is reported.
  const efeito = await pagina.evaluate(async () => {
    const s = document.createElement('script');
    s.textContent = 'window.rodou = 1';
    document.body.append(s);
    const b = document.createElement('div');
    b.innerHTML = '<button onclick="window.rodou = 2">x</button><p style="color: rgb(1, 2, 3)">x</p>';
    document.body.append(b);
    b.querySelector('button').click();
    await new Promise((r) => setTimeout(r, 300));
    return {rodou: window.rodou || 0, cor: getComputedStyle(b.querySelector('p')).color};
  });
  assert.equal(efeito.rodou, 0);
  assert.notEqual(efeito.cor, 'rgb(1, 2, 3)');
  const recusas = errosConsole.filter((m) => m.startsWith(VIOLACAO)).map((m) => m.slice(VIOLACAO.length)).sort();
  assert.deepEqual(recusas, ['script-src-attr inline', 'script-src-elem inline', 'style-src-attr inline']);
  errosConsole = errosConsole.filter((m) => !m.startsWith(VIOLACAO) && !m.includes('Content Security Policy'));
});

test('queda ao vivo: vermelho com contador que anda no relógio do programa, depois verde com a última queda', async () => {
  srv.deslocamento = 3600000;  // the program's clock runs an hour ahead of the browser's
  await abreUi();
  await pagina.locator('#sTitulo', {hasText: 'Online'}).waitFor();
  const e = srv.estado;
  const desde = srv.agoraMs() - 65000;
  Object.assign(e, {online: false, desde, causa: 'Operadora', explica: 'Operadora: o roteador responde, mas a internet não chega.'});
  e.ping.net = -1;
  await pagina.locator('#sTitulo', {hasText: 'Sem internet'}).waitFor({timeout: 2000});
  assert.match(await texto('#sContador'), /^0:01:0[5-8]$/);
  assert.equal(await texto('#sLegenda'), 'Fora do ar há');
  assert.equal(await texto('#sDetalhe'), 'caiu às ' + hms(desde));
  assert.equal(await texto('#sSub'), 'Operadora: o roteador responde, mas a internet não chega.');
  assert.equal(await texto('#pNet'), 'sem resposta');
  const c1 = await texto('#sContador');
  await espera(1300);
  assert.notEqual(await texto('#sContador'), c1);
  assert.match(await pagina.title(), /^SEM INTERNET há 0:01:\d\d$/);
  await foto('principal-queda');

  const qs = povoa();
  Object.assign(e, {online: true, desde: 0});
  await pagina.locator('#sTitulo', {hasText: 'Online'}).waitFor({timeout: 2000});
  assert.equal(await texto('#sLegenda'), 'Última queda');
  assert.match(await texto('#sContador'), /^há 0:09:5\d$/);
  assert.equal(await texto('#sDetalhe'), 'voltou às ' + qs[0].Voltou + ' · durou 9s · Operadora');
  // the value texts of the live cells
  Object.assign(e.ping, {rot: -2, net: 0});
  await pagina.locator('#pRot', {hasText: 'não responde a ping'}).waitFor({timeout: 2000});
  assert.equal(await texto('#pNet'), '<1 ms');
  e.roteador = '—';
  await pagina.locator('#pRot', {hasText: 'sem rede'}).waitFor({timeout: 2000});
  e.verificando = true;
  await pagina.locator('#sTitulo', {hasText: 'Verificando…'}).waitFor({timeout: 2000});
  assert.equal(await texto('#pRot'), '—');
});

test('Wi-Fi retido pelo Windows: uma linha diz como permitir, abaixo das informações, e some quando ele deixa', async () => {
  await abreUi();
  await pagina.locator('#sTitulo', {hasText: 'Online'}).waitFor();
  assert.ok(!(await pagina.locator('#sWifi').isVisible()), 'sem aviso enquanto o Windows deixa');
  const aviso = 'O Windows só mostra o nome e o sinal do Wi-Fi com a localização permitida: Configurações > ' +
    'Privacidade e segurança > Localização, ligue "Serviços de localização" e "Permitir que aplicativos da área de ' +
    'trabalho acessem sua localização".';
  Object.assign(srv.estado, {avisoWifi: aviso, rede: 'Casa 2'});
  await pagina.locator('#sWifi').waitFor({state: 'visible', timeout: 2000});
  assert.equal(await texto('#sWifi'), aviso);
  const info = await pagina.locator('#sInfo').boundingBox();
  const linha = await pagina.locator('#sWifi').boundingBox();
  const painel = await pagina.locator('#sDir').boundingBox();
  assert.ok(linha.y >= info.y + info.height, 'abaixo da linha de informações');
  assert.ok(linha.x + linha.width <= painel.x + 1, 'não invade o painel da direita');
  await foto('principal-wifi-retido');
  srv.estado.avisoWifi = '';
  await pagina.locator('#sWifi').waitFor({state: 'hidden', timeout: 2000});
});

test('IPv6 caído com o IPv4 funcionando: uma linha no status, que some quando ele volta', async () => {
  await abreUi();
  await pagina.locator('#sTitulo', {hasText: 'Online'}).waitFor();
  assert.ok(!(await pagina.locator('#sIpv6').isVisible()), 'sem linha com o IPv6 funcionando');
  const desde = Date.now() - 90000;
  srv.estado.ipv6 = {desde, estado: 'caiu'};
  await pagina.locator('#sIpv6').waitFor({state: 'visible', timeout: 2000});
  const linha = await texto('#sIpv6');
  assert.ok(linha.startsWith('IPv6 fora do ar desde '), linha);
  assert.ok(linha.includes('o resto segue pelo IPv4'), linha);
  assert.equal(await texto('#sTitulo'), 'Online', 'não é uma queda da internet');
  const painel = await pagina.locator('#sDir').boundingBox();
  const caixa = await pagina.locator('#sIpv6').boundingBox();
  assert.ok(caixa.x + caixa.width <= painel.x + 1, 'não invade o painel da direita');
  await foto('principal-ipv6-caiu');
  srv.estado.ipv6 = {desde: 0, estado: 'funciona'};
  await pagina.locator('#sIpv6').waitFor({state: 'hidden', timeout: 2000});
});

test('filtros: 5 s exatos somem com "Mais de 5 segundos", VPN à parte, e a escolha sobrevive à recarga', async () => {
  const qs = povoa();
  await abreUi();
  await pagina.locator('#qCorpo tr').first().waitFor();
  assert.equal(await texto('#qHoje'), 'Hoje: 4 quedas · 29s sem internet');
  assert.equal(await texto('#qTotal'), 'Total registrado: 6 quedas');
  assert.equal(await pagina.locator('#qCorpo tr').count(), 6);
  assert.equal(await texto('#qConta'), '1 queda de VPN escondida');
  // every value is text, never markup
  assert.equal(await pagina.locator('#qCorpo img, #qCorpo b').count(), 0);
  assert.ok((await texto('#qCorpo')).includes('<img src=x onerror=alert(1)>'));
  assert.ok((await texto('#qCorpo')).includes('Casa <b>&amp;</b>'));
  assert.equal(await pagina.locator('#qCorpo td.c-op').count(), 2);
  await foto('principal-tabela');

  await pagina.selectOption('#fDur', '5');
  const linhas = await texto('#qCorpo');
  assert.ok(!linhas.includes(qs[2].Caiu), 'a queda de 5 s exatos some');
  assert.ok(linhas.includes(qs[3].Caiu), 'a de 6 s fica');
  assert.equal(await texto('#qConta'), 'Mostrando 5 de 7');
  await pagina.selectOption('#fCausa', {label: 'Só VPN'});
  assert.equal(await pagina.locator('#qCorpo tr').count(), 1);
  await pagina.selectOption('#fRede', {label: 'Escritório & Cia'});
  assert.equal(await texto('#qVazio'), 'Nenhuma queda com esses filtros.');

  await pagina.reload();
  await pagina.locator('#sTitulo', {hasText: 'Online'}).waitFor();
  assert.equal(await pagina.inputValue('#fDur'), '5');
  assert.equal(await pagina.inputValue('#fCausa'), 'c:VPN');
  assert.equal(await pagina.inputValue('#fRede'), 'r:Escritório & Cia');
  // a saved choice that no longer exists falls back to everything
  await pagina.evaluate(() => localStorage.setItem('filtros', JSON.stringify({fDur: '7', fCausa: 'c:Marte', fRede: 'r:Lua'})));
  await pagina.reload();
  await pagina.locator('#qCorpo tr').first().waitFor();
  assert.deepEqual([await pagina.inputValue('#fDur'), await pagina.inputValue('#fCausa'), await pagina.inputValue('#fRede')], ['all', 'all', 'all']);
  srv.estado.quedas = [];
  await pagina.locator('#qVazio', {hasText: 'Nenhuma queda registrada ainda.'}).waitFor({timeout: 2000});
});

test('flagrante: 80% de respostas do roteador é a operadora, 20% é o roteador, sem arquivo avisa', async () => {
  const qs = povoa();
  await abreUi();
  await pagina.locator('#qCorpo tr').first().waitFor();
  await pagina.locator('#qCorpo tr').nth(0).click();
  const d = pagina.locator('#dFlagrante');
  await d.locator('#fVeredito', {hasText: 'operadora'}).waitFor();
  assert.equal(await texto('#fVeredito'), 'O roteador continuou respondendo e só a internet parou: a falha foi na conexão com a operadora.');
  assert.equal(await texto('#fRotPct'), '80% respondeu');
  assert.equal(await texto('#fRotN'), '8 de 10 testes');
  assert.equal(await texto('#fNetPct'), '0% respondeu');
  assert.match(await texto('#fAntesRot'), /^roteador \d+ ms$/);
  assert.equal(await texto('#fSub'), qs[0].Data + ' · caiu ' + qs[0].Caiu + ' · voltou ' + qs[0].Voltou + ' · 9s · Operadora');
  await foto('dialogo-flagrante');
  await pagina.keyboard.press('Escape');
  await d.waitFor({state: 'hidden'});

  await pagina.locator('#qCorpo tr').nth(1).focus();
  await pagina.keyboard.press('Enter');
  await d.locator('#fVeredito', {hasText: 'também parou'}).waitFor();
  assert.equal(await texto('#fVeredito'), 'O roteador também parou de responder: ele travou ou reiniciou, ou o Wi-Fi do computador caiu.');
  assert.equal(await texto('#fRotPct'), '20% respondeu');
  await pagina.keyboard.press('Escape');

  await pagina.locator('#qCorpo tr').nth(2).click();
  await d.locator('#fMsg', {hasText: 'Não há flagrante desta queda.'}).waitFor();
  assert.equal(await d.locator('#fConteudo').isVisible(), false);
});

// With the operator's first hop in the file, the close-up says where an operator's outage broke:
// the hop silent too is the line, the hop answering most of the time is further in.
test('flagrante: o primeiro roteador da operadora separa a linha da rede da operadora', async () => {
  const qs = povoa();
  const casos = [
    {respostas: 0, pct: '0% respondeu', frase: ' Nem o primeiro roteador da operadora (100.64.0.1) respondia: a falha foi na linha ou no acesso.'},
    {respostas: 8, pct: '80% respondeu', frase: ' A rede da operadora respondia até 100.64.0.1: a falha foi mais adiante, dentro da operadora.'},
  ];
  await abreUi();
  await pagina.locator('#qCorpo tr').first().waitFor();
  const d = pagina.locator('#dFlagrante');
  for (const c of casos) {
    const det = detalhe(qs[0], 8);
    let dentro = 0;
    det.Salto = '100.64.0.1';
    det.PingSalto = det.Amostras.map((a) => (a[0] >= det.Inicio && a[0] <= det.Fim ? (dentro++ < c.respostas ? 6 : -1) : 5));
    srv.detalhes.set(qs[0].Id, det);
    await pagina.locator('#qCorpo tr').nth(0).click();
    await d.locator('#fSaltoPct', {hasText: c.pct}).waitFor();
    assert.equal(await texto('#fVeredito'), 'O roteador continuou respondendo e só a internet parou: a falha foi na conexão com a operadora.' + c.frase);
    assert.equal(await texto('#fSaltoNome'), 'Primeiro roteador da operadora (100.64.0.1)');
    assert.equal(await texto('#fSaltoN'), c.respostas + ' de 10 testes');
    if (c.respostas === 0) await foto('dialogo-flagrante-linha');
    await pagina.keyboard.press('Escape');
    await d.waitFor({state: 'hidden'});
  }
  // Without a hop in the file the figure stays hidden.
  await pagina.locator('#qCorpo tr').nth(1).click();
  await d.locator('#fVeredito', {hasText: 'também parou'}).waitFor();
  assert.equal(await d.locator('#fSalto').isVisible(), false);
});

test('histórico do ping: janelas, navegação, leitura ao passar o mouse e somas de falhas', async () => {
  await abreUi();
  await pagina.locator('#sTitulo', {hasText: 'Online'}).waitFor();
  await pagina.click('#bHistorico');
  const rodape = pagina.locator('#hRodape');
  await rodape.filter({hasText: 'até agora'}).waitFor();
  assert.ok(await pagina.locator('#hDepois').isDisabled());
  const ultimo = () => srv.pedidos.filter((p) => p.caminho === '/api/ping').pop();
  const faixa = (p) => { const q = new URLSearchParams(p.busca); return [Number(q.get('de')), Number(q.get('ate')), q.get('max')]; };
  let [de, ate, max] = faixa(ultimo());
  assert.equal(max, '450');
  assert.equal(ate - de, 600);
  await foto('dialogo-historico');

  await pagina.click('[data-jan="3600"]');
  await pagina.click('#hAntes');
  await rodape.filter({hasNotText: 'até agora'}).waitFor();
  assert.ok(!(await pagina.locator('#hDepois').isDisabled()));
  [de, ate] = faixa(ultimo());
  assert.equal(ate - de, 3600);
  assert.ok(Math.abs(ate - (Math.floor(srv.agoraMs() / 1000) + 1 - 3600)) <= 2);
  // each hour fails for 30 s on the internet and 15 s on the router
  assert.match(await rodape.innerText(), /roteador: \d+ s sem resposta · internet: \d+ s sem resposta$/);

  // a narrower window keeps the centre of the view
  const centro = ate - 1800;
  await pagina.click('[data-jan="600"]');
  await espera(300);
  [de, ate] = faixa(ultimo());
  assert.ok(Math.abs(ate - 300 - centro) <= 1);

  const caixa = await pagina.locator('#hGrafico').boundingBox();
  await pagina.mouse.move(caixa.x + caixa.width * 0.5, caixa.y + caixa.height * 0.3);
  assert.match(await texto('#hLeitura'), /roteador: .+ · internet: .+/);

  const ateAntes = ate;
  await pagina.click('#hDepois');
  await espera(300);
  [de, ate] = faixa(ultimo());
  assert.equal(ate, ateAntes + 600);
  await pagina.click('#hAgora');
  await rodape.filter({hasText: 'até agora'}).waitFor();
  await pagina.click('#hAntes');
  await rodape.filter({hasNotText: 'até agora'}).waitFor();
  await pagina.click('#hDepois');
  await rodape.filter({hasText: 'até agora'}).waitFor();
  assert.ok(await pagina.locator('#hDepois').isDisabled(), 'voltou a seguir o presente');

  // 24 h back three times reaches the oldest data held
  await pagina.click('[data-jan="86400"]');
  let voltas = 0;
  while (!(await pagina.locator('#hAntes').isDisabled()) && voltas < 5) {
    await pagina.click('#hAntes');
    voltas++;
    await espera(300);
  }
  assert.ok(voltas >= 2 && voltas <= 3, voltas + ' voltas');
  [de] = faixa(ultimo());
  assert.ok(de <= srv.inicioHist() + 1);
  await pagina.keyboard.press('Escape');
  await pagina.locator('#dHistorico').waitFor({state: 'hidden'});
  const n = srv.pedidos.filter((p) => p.caminho === '/api/ping').length;
  await espera(1500);
  assert.equal(srv.pedidos.filter((p) => p.caminho === '/api/ping').length, n, 'fechado, o diálogo para de pedir');
});

test('pessoas: 4 na sala dão 3 fichas, reaproveitadas por id, e "offline" sem AoVivo é desconectado', async () => {
  const e = srv.estado;
  const agora = srv.agoraMs();
  Object.assign(e.sala, {codigo: 'K7QDM2PX9TZA', bonito: 'K7QD-M2PX-9TZA', conectado: true});
  e.sala.pessoas = [
    pessoa('a', 'Ana & <Bia>', 'online', true),
    pessoa('b', 'Caio', 'offline', false, agora - 5000),
    pessoa('c', 'Duda', 'offline', true, agora - 125000),
    pessoa('d', 'Edu', 'dormindo', true),
  ];
  e.sala.pessoas[0].UltimaQueda = 'ontem, 2min';
  await abreUi();
  await pagina.locator('.ficha').first().waitFor();
  assert.equal(await pagina.locator('.ficha').count(), 3);
  assert.equal(await texto('#pLegenda'), 'Conectado com · 5 de 4 computadores na sala');
  const fichas = pagina.locator('.ficha');
  assert.equal(await fichas.nth(0).locator('.nome').innerText(), '● Ana & <Bia>');
  assert.equal(await fichas.nth(0).getAttribute('title'), 'Última queda de Ana & <Bia>: ontem, 2min\nversão 1.10.1');
  assert.equal(await fichas.nth(1).locator('.sit').innerText(), 'desconectado');
  assert.equal(await fichas.nth(1).locator('.nome').innerText(), '○ Caio');
  assert.match(await fichas.nth(2).locator('.sit').innerText(), /^SEM INTERNET há 0:02:0\d$/);
  assert.equal(await texto('#bSala'), 'Gerenciar conexão…');
  await foto('principal-pessoas');

  await pagina.evaluate(() => { document.querySelectorAll('.ficha').forEach((f) => { f.dataset.marca = f.querySelector('.nome').textContent; }); });
  e.sala.pessoas = [e.sala.pessoas[2], e.sala.pessoas[0]];
  await pagina.waitForFunction(() => document.querySelectorAll('.ficha').length === 2);
  assert.deepEqual(await pagina.$$eval('.ficha', (fs) => fs.map((f) => f.dataset.marca)), ['● Duda', '● Ana & <Bia>']);

  await fichas.nth(1).locator('button.som').click();
  await pagina.waitForFunction(() => document.querySelectorAll('.ficha button.som')[1].getAttribute('aria-pressed') === 'true');
  assert.ok(srv.acoes.some((a) => a.acao === 'mudo' && a.valor === 'a'.padEnd(32, '0')));
  await fichas.nth(1).locator('button.tira').click();
  await pagina.locator('#dCaixa').waitFor();
  assert.ok((await texto('#dCaixaTexto')).startsWith('Tirar Ana & <Bia> da lista?\n\nUse isto'));
  await foto('dialogo-confirmacao');
  await pagina.keyboard.press('Escape');
  await pagina.locator('#dCaixa').waitFor({state: 'hidden'});
  assert.ok(!srv.acoes.some((a) => a.acao === 'remover'), 'Escape é não');
  await fichas.nth(1).locator('button.tira').click();
  await pagina.click('#dCaixaSim');
  await pagina.waitForFunction(() => document.querySelectorAll('.ficha').length === 1);
  assert.ok(srv.acoes.some((a) => a.acao === 'remover' && a.valor === 'a'.padEnd(32, '0')));

  e.sala.conectado = false;
  await pagina.locator('#pLegenda', {hasText: 'sem conexão com o servidor'}).waitFor({timeout: 2000});
  assert.equal(await fichas.nth(0).locator('.sit').innerText(), 'sem informação agora');
  e.sala.pessoas = [];
  await pagina.locator('#pVazio', {hasText: 'Ninguém ainda. Mande o código K7QD-M2PX-9TZA para quem você quer conectar (até 3 pessoas).'}).waitFor({timeout: 2000});
});

test('diálogos da sala e dos aparelhos: teclado, foco preso, Escape e as ações', async () => {
  povoa();
  await abreUi();
  await pagina.locator('#sTitulo', {hasText: 'Online'}).waitFor();
  assert.equal(await texto('#pVazio'), 'Ninguém. Conecte com até 3 pessoas para um avisar o outro quando a internet cair.');
  await pagina.click('#bSala');
  const d = pagina.locator('#dSala');
  await d.waitFor();
  for (let i = 0; i < 12; i++) {
    await pagina.keyboard.press('Tab');
    assert.ok(await pagina.evaluate(() => !!document.activeElement.closest('#dSala')), 'o foco fica no diálogo');
  }
  await pagina.fill('#salaEntrarCodigo', 'abc');
  await pagina.press('#salaEntrarCodigo', 'Enter');
  await d.locator('#salaMsg', {hasText: 'Esse código não parece certo.'}).waitFor();
  await pagina.click('#bCriar');
  await d.locator('#salaMsg', {hasText: 'Pronto! Mande o código K7QD-M2PX-9TZA'}).waitFor();
  await d.locator('#dSalaCodigo', {hasText: 'K7QD-M2PX-9TZA'}).waitFor();
  // A relay on the home network over plain ws:// is saved only after the user's yes.
  assert.equal(await pagina.getAttribute('#salaServidor', 'placeholder'), 'wss://sala.tarvex.example');
  await pagina.fill('#salaServidor', 'ws://192.168.0.10:8765');
  await pagina.click('#bServidor');
  await pagina.locator('#dCaixa').waitFor();
  assert.ok((await texto('#dCaixaTexto')).startsWith('O servidor ws://192.168.0.10:8765 não usa conexão segura'));
  await pagina.click('#dCaixaSim');
  await d.locator('#salaMsg', {hasText: 'Servidor salvo.'}).waitFor();
  assert.ok(srv.acoes.some((a) => a.acao === 'servidorConfirmado' && a.valor === 'ws://192.168.0.10:8765'));
  await pagina.fill('#salaNome', '  Beto Novo ');
  await foto('dialogo-sala');
  await pagina.keyboard.press('Escape');
  await d.waitFor({state: 'hidden'});
  await espera(300);
  assert.ok(srv.acoes.some((a) => a.acao === 'nome' && a.valor === 'Beto Novo'), 'fechar salva o nome');

  await pagina.click('#bAparelhos');
  const ap = pagina.locator('#dAparelhos');
  await ap.waitFor();
  const linhas = ap.locator('.aparelho');
  assert.equal(await linhas.count(), 3);
  assert.ok((await linhas.nth(0).innerText()).includes('(conectado agora)'));
  assert.ok((await linhas.nth(2).innerText()).includes('roteador ainda não visto'));
  assert.equal(await linhas.nth(0).locator('select option').first().innerText(), 'Automático (Modem principal)');
  assert.equal(await linhas.nth(1).locator('input.ip').inputValue(), '10.0.0.2');
  assert.equal(await linhas.nth(0).locator('input.ip').isVisible(), false);
  await linhas.nth(0).locator('select').selectOption('repetidor');
  await ap.locator('#apMsg', {hasText: 'Salvo.'}).waitFor();
  assert.ok(await linhas.nth(0).locator('input.ip').isVisible());
  const ultimo = srv.acoes.filter((a) => a.acao === 'aparelho').pop();
  assert.deepEqual(JSON.parse(ultimo.valor), {rede: 'Casa', papel: 'repetidor', ip: ''});
  await foto('dialogo-aparelhos');
  await pagina.keyboard.press('Escape');
  await ap.waitFor({state: 'hidden'});
});

test('rodapé: chaves, relatório, atualização e a mensagem do programa na caixa da página', async () => {
  await abreUi();
  await pagina.locator('#sTitulo', {hasText: 'Online'}).waitFor();
  assert.ok(await pagina.isChecked('#swSom'));
  await pagina.click('#swSom');
  await espera(200);
  assert.ok(srv.acoes.some((a) => a.acao === 'som' && a.valor === '0'));
  await pagina.click('#swLogin');
  await pagina.locator('#aviso', {hasText: 'Não consegui mudar essa opção: acesso negado'}).waitFor();
  await pagina.click('#bAtualizar');
  await pagina.locator('#vMsg', {hasText: 'Você já está na versão mais nova.'}).waitFor();
  Object.assign(srv.estado.atualizacao, {disponivel: '1.11.0', notas: 'Mais rápido.'});
  await pagina.locator('#bAtualizar', {hasText: 'Atualizar para a versão 1.11.0'}).waitFor({timeout: 2000});
  assert.equal(await texto('#vMsg'), 'Mais rápido.');
  Object.assign(srv.estado.atualizacao, {baixando: true, progresso: 42});
  await pagina.locator('#vMsg', {hasText: 'Baixando a versão 1.11.0… 42%. O monitor fecha e abre sozinho.'}).waitFor({timeout: 2000});
  assert.equal(await pagina.locator('#bAtualizar').isVisible(), false);
  // A copy that does not update itself (no service, or the package manager's) has no button.
  Object.assign(srv.estado.atualizacao, {baixando: false, disponivel: '', desligada: 'Atualização automática desligada'});
  await pagina.locator('#vMsg', {hasText: 'Atualização automática desligada'}).waitFor({timeout: 2000});
  assert.equal(await pagina.locator('#bAtualizar').isVisible(), false);
  srv.estado.atualizacao.desligada = '';
  await pagina.click('#bRelatorio');
  await pagina.locator('#dCaixaTexto', {hasText: 'Ainda não há nenhuma queda registrada.'}).waitFor();
  await pagina.click('#dCaixaSim');
  srv.estado.mensagem = 'A sala está cheia.';
  await pagina.locator('#dCaixaTexto', {hasText: 'A sala está cheia.'}).waitFor({timeout: 2000});
  await pagina.keyboard.press('Escape');
  await pagina.click('#bEncerrar');
  await pagina.click('#dCaixaSim');
  await pagina.locator('#banner', {hasText: 'Monitor encerrado. Para voltar, abra o app Tarvex.'}).waitFor();
  assert.ok(srv.acoes.some((a) => a.acao === 'encerrar'));
});

test('três pedidos seguidos sem resposta mostram que o monitor está fechado', async () => {
  await abreUi();
  await pagina.locator('#sTitulo', {hasText: 'Online'}).waitFor();
  await pagina.route('**/api/estado', (r) => r.fulfill({status: 503, body: 'fora'}));
  await pagina.locator('#banner', {hasText: 'O monitor está fechado.'}).waitFor({timeout: 5000});
  assert.equal(await texto('#sTitulo'), 'Online', 'o último estado fica na tela');
  await pagina.unroute('**/api/estado');
  await pagina.locator('#banner').waitFor({state: 'hidden', timeout: 3000});
  errosConsole = errosConsole.filter((m) => !m.includes('503'));
});

// ---- the section "Qualidade da conexão", against the stand-in's 14 months ----
const d2 = (n) => String(n).padStart(2, '0');
// The local date k days before the stand-in's today, as the fixture counts them.
function diaAtras(k) {
  const h = new Date(srv.agoraMs());
  const t = new Date(h.getFullYear(), h.getMonth(), h.getDate() - k, 12);
  return t.getFullYear() + '-' + d2(t.getMonth() + 1) + '-' + d2(t.getDate());
}
const br = (d) => d.slice(8, 10) + '/' + d.slice(5, 7) + '/' + d.slice(0, 4);
const quadro = (d) => pagina.locator('#qlCal rect[data-dia="' + d + '"]');
const classe = async (d) => (await quadro(d).getAttribute('class')).split(' ').filter((c) => /^n[0-4m]$/.test(c)).join(' ');
async function abreQualidade() {
  await abreUi();
  await pagina.locator('#qlCal rect.d').first().waitFor();
}

test('qualidade: os quatro períodos e o calendário de 12 meses com os dias do resumo', async () => {
  await abreQualidade();
  const cartoes = pagina.locator('#qlPeriodos .periodo');
  assert.deepEqual(await cartoes.allInnerTexts(), [
    '24 horas\n99,85%\nmonitorado 92% do período\n2min 00s sem internet',
    '7 dias\n100%\nmonitorado 100% do período\nnenhum segundo sem internet',
    '30 dias\n99,25%\nmonitorado 77% do período\n4h 10min sem internet',
    '12 meses\n99,86%\nmonitorado 91% do período\n11h 06min sem internet',
  ]);

  // one square per day, today and the 364 before, none earlier
  const nDias = 365;
  assert.equal(await pagina.locator('#qlCal rect.d').count(), nDias);
  assert.equal(await pagina.locator('#qlCal rect.d').first().getAttribute('data-dia'), diaAtras(nDias - 1));
  assert.equal(await pagina.locator('#qlCal rect.d').last().getAttribute('data-dia'), srv.qualidade.hoje);
  assert.equal(await quadro(diaAtras(nDias)).count(), 0);
  // colours by the time without internet; the days absent from the summaries look apart
  assert.equal(await classe(diaAtras(10)), 'n4');   // 3 h
  assert.equal(await classe(diaAtras(20)), 'n3');   // 45 min
  assert.equal(await classe(diaAtras(35)), 'n2');   // 15 min
  assert.equal(await classe(diaAtras(100)), 'n1');  // 4 min
  for (const k of AUSENTES) assert.equal(await classe(diaAtras(k)), 'nm', 'dia ' + k);
  assert.equal(await pagina.locator('#qlCal rect.nm').count(), AUSENTES.size);
  const semana = (k) => new Date(diaAtras(k) + 'T12:00').getDay();
  const util = [1, 2, 3, 4, 5, 6, 7].find((k) => semana(k) >= 1 && semana(k) <= 5 && !PESADOS[k]);
  const fimDeSemana = [91, 92, 93, 94, 95, 96, 97].find((k) => semana(k) === 0 || semana(k) === 6);
  assert.equal(await classe(diaAtras(util)), 'n1', 'um dia útil com a queda das 8h');
  assert.equal(await classe(diaAtras(fimDeSemana)), 'n0');
  assert.match(await pagina.locator('#qlCalResumo').innerText(), new RegExp('^' + (nDias - AUSENTES.size) + ' de ' + nDias + ' dias monitorados; .*o pior dia foi ' + br(diaAtras(10)) + ', com 3h 00min sem internet'));

  // hover: the day's figures next to it
  const pesado = srv.qualidade.dias.find((x) => x.d === diaAtras(10));
  await quadro(diaAtras(10)).hover();
  const dica = pagina.locator('#qlDica');
  await dica.waitFor();
  const linhas = (await dica.innerText()).split('\n');
  assert.match(linhas[0], new RegExp('^(dom|seg|ter|qua|qui|sex|sáb), ' + br(diaAtras(10)) + '$'));
  assert.equal(linhas[1], 'disponível 87,50% · 3h 00min sem internet');
  const n = pesado.q.reduce((s, v, i) => (i === 4 ? s : s + v), 0);
  assert.ok(linhas[2].startsWith(n + (n === 1 ? ' queda (operadora ' : ' quedas (operadora ') + pesado.q[0]), linhas[2]);
  assert.equal(linhas[3], 'monitorado 24h 00min de 24h 00min');
  await quadro(diaAtras(50)).hover();
  await dica.filter({hasText: 'não monitorado'}).waitFor();
  await quadro(srv.qualidade.hoje).hover();
  await dica.filter({hasText: '(hoje, até agora)'}).waitFor();
  await pagina.mouse.move(5, 5);
  await dica.waitFor({state: 'hidden'});

  // keyboard: one tab stop (today), arrows walk weeks and days, the figures follow the focus
  await pagina.locator('#bExtrato').focus();
  await pagina.keyboard.press('Tab');
  assert.equal(await pagina.evaluate(() => document.activeElement.dataset.dia), srv.qualidade.hoje);
  await dica.waitFor();
  await pagina.keyboard.press('ArrowLeft');
  await pagina.keyboard.press('ArrowUp');
  assert.equal(await pagina.evaluate(() => document.activeElement.dataset.dia), diaAtras(8));
  assert.ok((await dica.innerText()).includes(br(diaAtras(8))));
  assert.equal(await pagina.locator('#qlCal rect[tabindex="0"]').count(), 1);
  assert.match(await pagina.evaluate(() => document.activeElement.getAttribute('aria-label')), /disponível .* sem internet\. .*monitorado/);
  await pagina.keyboard.press('Home');
  assert.equal(await pagina.evaluate(() => document.activeElement.dataset.dia), diaAtras(nDias - 1));
  await pagina.keyboard.press('Tab');
  assert.equal(await pagina.evaluate(() => !!document.activeElement.closest('#qlCal')), false, 'Tab sai do calendário');
  await pagina.keyboard.press('Shift+Tab');
  assert.equal(await pagina.evaluate(() => document.activeElement.dataset.dia), diaAtras(nDias - 1), 'e volta ao último dia visitado');
});

test('qualidade: um clique no dia filtra a tabela de quedas, e dá para tirar o filtro', async () => {
  const qs = povoa();
  await abreQualidade();
  await pagina.locator('#qCorpo tr').first().waitFor();
  const ontem = qs[5].Data;  // the outage of the day before
  const diaOntem = ontem.slice(6) + '-' + ontem.slice(3, 5) + '-' + ontem.slice(0, 2);
  await quadro(diaOntem).click();
  await pagina.locator('#qDia').waitFor();
  assert.equal(await pagina.locator('#qCorpo tr').count(), 1);
  assert.ok((await texto('#qCorpo')).includes(qs[5].Caiu));
  assert.equal(await texto('#qDiaTexto'), 'Dia ' + ontem);
  assert.equal(await texto('#qlFiltroTexto'), 'A tabela de quedas abaixo mostra só ' + ontem + ': 1 queda.');
  assert.equal(await texto('#qConta'), 'Mostrando 1 de 7');
  assert.equal(await quadro(diaOntem).getAttribute('aria-pressed'), 'true');
  await foto('principal-dia-escolhido');
  await espera(1200);  // the state's next poll keeps the filter
  assert.equal(await pagina.locator('#qCorpo tr').count(), 1);
  await pagina.click('#bLimpaDia');
  assert.equal(await pagina.locator('#qCorpo tr').count(), 6);
  assert.equal(await pagina.locator('#qDia').isVisible(), false);
  assert.equal(await pagina.locator('#qlFiltro').isVisible(), false);

  // from the keyboard: Enter chooses today, the other filters still apply (VPN hidden)
  await quadro(srv.qualidade.hoje).focus();
  await pagina.keyboard.press('Enter');
  await pagina.locator('#qDia').waitFor();
  assert.equal(await pagina.locator('#qCorpo tr').count(), 4);
  assert.equal(await texto('#qlFiltroTexto'), 'A tabela de quedas abaixo mostra só ' + br(srv.qualidade.hoje) + ': 5 quedas.');
  await pagina.selectOption('#fCausa', 'tudo');
  assert.equal(await pagina.locator('#qCorpo tr').count(), 5);
  // a day with no outage in the table says so
  await quadro(diaAtras(200)).click();
  await pagina.locator('#qVazio', {hasText: 'Nenhuma queda com esses filtros.'}).waitFor();
  await pagina.click('#bLimpaDiaCal');
  assert.equal(await pagina.evaluate(() => document.activeElement.dataset.dia), diaAtras(200), 'o foco volta ao dia');
  assert.equal(await pagina.locator('#qCorpo tr').count(), 7);
  await quadro(diaAtras(200)).focus();
  await pagina.keyboard.press(' ');
  assert.equal(await pagina.locator('#qlFiltro').isVisible(), true);
  await pagina.keyboard.press('Escape');
  assert.equal(await pagina.locator('#qlFiltro').isVisible(), false);
});

test('meia-noite: a queda das 23:59:59 é de ontem, a das 00:00:00 é de hoje, e o histórico data o que é de ontem', async () => {
  await srv.fecha();
  srv = await criaServidor('2026-03-19T00:00:30').abre();
  const meiaNoite = new Date('2026-03-19T00:00:00').getTime();
  const e = srv.estado;
  e.quedas = [queda(meiaNoite, 4, 'Operadora', 'Casa', ''), queda(meiaNoite - 1000, 1, 'DNS', 'Casa', '')];
  e.hojeN = 1; e.hojeDur = '4s'; e.total = 2;
  await abreQualidade();
  assert.equal(srv.qualidade.hoje, '2026-03-19');
  await pagina.locator('#qCorpo tr').nth(1).waitFor();
  await quadro('2026-03-18').click();
  await pagina.locator('#qDia').waitFor();
  assert.equal(await pagina.locator('#qCorpo tr').count(), 1);
  assert.ok((await texto('#qCorpo')).includes('23:59:59'));
  await pagina.click('#bLimpaDia');
  await quadro('2026-03-19').click();
  assert.equal(await texto('#qlFiltroTexto'), 'A tabela de quedas abaixo mostra só 19/03/2026: 1 queda.');
  assert.ok((await texto('#qCorpo')).includes('00:00:00'));
  await pagina.click('#bLimpaDia');

  // the last ten minutes began yesterday by the program's clock, whatever the browser's says
  await pagina.click('#bHistorico');
  const rodape = pagina.locator('#hRodape', {hasText: 'até agora'});
  await rodape.waitFor();
  assert.match(await rodape.innerText(), /^18\/03 23:50:\d\d até agora/);
});

test('qualidade: o padrão mostra o grupo das 8h, a faixa tem 30 dias e o extrato pede o mês escolhido', async () => {
  await abreQualidade();
  // the strongest cell is a weekday at 8, and so is the tallest column
  const celulas = await pagina.$$eval('#qlPadrao rect.h', (rs) => rs.map((r) => ({
    s: Number(r.dataset.semana), h: Number(r.dataset.hora), n: Number(r.dataset.n), op: Number(r.getAttribute('fill-opacity')),
  })));
  assert.equal(celulas.length, 7 * 24);
  const forte = celulas.filter((c) => c.n > 0).sort((x, y) => y.op - x.op)[0];
  assert.equal(forte.h, 8);
  assert.ok(forte.s >= 1 && forte.s <= 5);
  const fixo = srv.qualidade.padrao.quedas;
  assert.equal(forte.n, Math.max(...fixo.flat()));
  assert.equal(celulas.filter((c) => c.h === 8 && c.s >= 1 && c.s <= 5 && c.op >= 0.8).length, 5, 'os cinco dias úteis às 8h');
  assert.ok(celulas.filter((c) => c.h !== 8).every((c) => c.op === 1 ? c.n === 0 : c.op < 0.5), 'fora das 8h tudo é fraco');
  assert.match(await pagina.locator('#qlPadrao').getAttribute('aria-label'), /nos últimos 90 dias, sem contar VPN\. Hora com mais quedas: 8h, com \d+ \(\d+% do total\)\. Dia e hora com mais quedas: (segunda|terça|quarta|quinta|sexta) às 8h/);
  assert.deepEqual(await pagina.$$eval('#qlPadrao text', (ts) => ts.map((t) => t.textContent).filter((t) => t.endsWith('h'))),
    ['0h', '2h', '4h', '6h', '8h', '10h', '12h', '14h', '16h', '18h', '20h', '22h']);

  // the band: 30 days up to today, a dot per measured day, the day not measured a gap
  const dias = await pagina.$$eval('#qlLat rect.lat-dia', (rs) => rs.map((r) => r.dataset.dia));
  assert.equal(dias.length, 30);
  assert.equal(dias[0], diaAtras(29));
  assert.equal(dias[29], srv.qualidade.hoje);
  assert.equal(await pagina.locator('#qlLat circle.ponto').count(), 29);
  assert.equal(await pagina.locator('#qlLat polyline.med').count(), 2, 'a linha se parte no dia sem medição');
  assert.equal(await pagina.locator('#qlLatTabela tbody tr').count(), 30);
  const semMedida = pagina.locator('#qlLatTabela tbody tr', {hasText: br(diaAtras(SEM_LATENCIA))});
  assert.match(await semMedida.innerText(), /não medido\tnão medido/);
  const r10 = srv.qualidade.dias.find((x) => x.d === diaAtras(10));
  await pagina.locator('#qlLat rect.lat-dia[data-dia="' + diaAtras(10) + '"]').hover();
  assert.equal(await texto('#qlLatLeitura'), br(diaAtras(10)) + ' · internet: mediana ' + r10.nm + ' ms, 95% até 240 ms, perda ' +
    (r10.np / 10).toFixed(1).replace('.', ',') + '% · roteador: mediana ' + r10.rm + ' ms, perda 0,0%');
  assert.match(await pagina.locator('#qlLat').getAttribute('aria-label'), /29 dias medidos: mediana entre \d+ e \d+ ms; 95º percentil até 240 ms/);
  assert.deepEqual((await pagina.$$eval('#qlLat text', (ts) => ts.map((t) => t.textContent))).filter((t) => t.endsWith('ms')), ['0 ms', '150 ms', '300 ms']);

  // the statement: the months of the data, newest first, and the chosen one sent
  const meses = srv.qualidade.meses;
  assert.equal(await pagina.locator('#qlMes option').count(), meses.length);
  const nomes = ['janeiro', 'fevereiro', 'março', 'abril', 'maio', 'junho', 'julho', 'agosto', 'setembro', 'outubro', 'novembro', 'dezembro'];
  assert.equal(await pagina.locator('#qlMes option').first().innerText(), nomes[Number(meses[0].slice(5)) - 1] + ' de ' + meses[0].slice(0, 4));
  await pagina.selectOption('#qlMes', meses[2]);
  await pagina.click('#bExtrato');
  await espera(300);
  const pedido = srv.acoes.filter((x) => x.acao === 'extrato').pop();
  assert.deepEqual([pedido.mes, pedido.valor], [meses[2], meses[2]]);
  assert.equal(await pagina.locator('#dCaixa').isVisible(), false, 'deu certo: o programa abre o arquivo');
  srv.respostas.extrato = {ok: false, msg: 'Não consegui gerar o extrato: disco cheio'};
  await pagina.click('#bExtrato');
  await pagina.locator('#dCaixaTexto', {hasText: 'Não consegui gerar o extrato: disco cheio'}).waitFor();
  await pagina.click('#dCaixaSim');

  // asked once at load, not with every state; again when the state shows a new outage
  const pedidos = () => srv.pedidos.filter((x) => x.caminho === '/api/qualidade');
  await espera(2500);
  assert.equal(pedidos().length, 1);
  assert.ok(pedidos().every((x) => x.chave === srv.chave && x.busca === ''));
  srv.qualidade.periodos[0] = {nome: '24 horas', segundos: 86400, monitorados: 0, semInternet: 0};
  srv.estado.total += 1;
  await pagina.locator('#qlPeriodos .periodo').first().filter({hasText: 'nada monitorado no período'}).waitFor({timeout: 3000});
  assert.equal(await pagina.locator('#qlPeriodos .periodo .disp').first().innerText(), '—');
  assert.equal(pedidos().length, 2);
});

test('qualidade: fotos nos dois temas e numa janela estreita', async () => {
  for (const [tema, largura] of [['light', 1100], ['dark', 1100], ['light', 400], ['dark', 400]]) {
    await ctx.close();
    pagina = await novaPagina({colorScheme: tema, viewport: {width: largura, height: 900}});
    povoa();
    await abreQualidade();
    await espera(200);
    const nome = 'qualidade-' + (tema === 'dark' ? 'escuro' : 'claro') + (largura < 500 ? '-estreito' : '');
    const secao = pagina.locator('#qualidade');
    await secao.scrollIntoViewIfNeeded();
    await secao.screenshot({path: path.join(ARTEFATOS, nome + '.png')});
    // nothing wider than the window: the calendar scrolls inside its box, the newest weeks in view
    assert.ok(await pagina.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), nome + ': a página não passa da janela');
    const caixa = await pagina.locator('#qlCalCaixa').boundingBox();
    const hoje = await quadro(srv.qualidade.hoje).boundingBox();
    assert.ok(hoje.x >= caixa.x && hoje.x + hoje.width <= caixa.x + caixa.width + 1, nome + ': hoje à vista');
    for (const id of ['#qlPadrao', '#qlLat']) {
      const g = await pagina.locator(id).boundingBox();
      assert.ok(g.x >= caixa.x - 1 && g.x + g.width <= caixa.x + caixa.width + 1, nome + ': ' + id + ' cabe no cartão');
    }
    if (largura > 500) {
      await quadro(diaAtras(10)).hover();
      await pagina.locator('#qlDica').waitFor();
      await secao.screenshot({path: path.join(ARTEFATOS, nome + '-dica.png')});
      const d = await pagina.locator('#qlDica').boundingBox();
      const s = await secao.boundingBox();
      assert.ok(d.x >= s.x && d.x + d.width <= s.x + s.width, 'a dica fica dentro do cartão');
    }
  }
});

// The main page in a palette, with outages and a room of three (one of them offline).
async function abrePrincipalComSala(colorScheme) {
  await ctx.close();
  pagina = await novaPagina({colorScheme});
  povoa();
  Object.assign(srv.estado.sala, {codigo: 'K7QDM2PX9TZA', bonito: 'K7QD-M2PX-9TZA', conectado: true});
  srv.estado.sala.pessoas = [pessoa('a', 'Ana', 'online', true), pessoa('c', 'Duda', 'offline', true, srv.agoraMs() - 30000)];
  await abreUi();
  await pagina.locator('.ficha').first().waitFor();
  await pagina.locator('#qlCal rect.d').first().waitFor();
  await espera(300);
}

test('tema escuro: página principal e diálogo do histórico', async () => {
  await abrePrincipalComSala('dark');
  await foto('principal-escuro');
  await pagina.locator('#qCorpo tr').nth(0).click();
  await pagina.locator('#fVeredito', {hasText: 'operadora'}).waitFor();
  await foto('dialogo-flagrante-escuro');
  await pagina.keyboard.press('Escape');
  await pagina.click('#bHistorico');
  await pagina.locator('#hRodape', {hasText: 'até agora'}).waitFor();
  await foto('dialogo-historico-escuro');
});

test('aviso: volta em 1,5 s é "só um instante", fica verde e pede para fechar 8 s depois', async () => {
  await ctx.close();
  pagina = await novaPagina({viewport: TAMANHO_AVISO});
  const caiu = srv.agoraMs();
  srv.estado.alertas = [{caiu, hora: hms(caiu), nome: 'ana & <bia>', voltou: 0}];
  await pagina.goto(srv.url + '/aviso#k=' + srv.chave);
  await pagina.locator('.linha').first().waitFor();
  assert.equal(pagina.url(), srv.url + '/aviso');
  assert.equal(await texto('.avatar'), 'A');
  assert.equal(await texto('.nome'), 'ana & <bia>');
  assert.equal(await texto('.sub'), 'ficou sem internet às ' + hms(caiu).slice(0, 5));
  assert.match(await texto('.tempo'), /^0:0\d$/);
  assert.equal(await texto('#dica'), 'Se vocês estão em call, ana & <bia> talvez não esteja te ouvindo agora. Eu te aviso quando voltar.');
  assert.ok(await pagina.locator('.avatar.fora').count() === 1);
  await foto('aviso-fora');

  await espera(Math.max(0, caiu + 1500 - srv.agoraMs()));
  const voltou = srv.agoraMs();
  srv.estado.alertas[0].voltou = voltou;
  await pagina.locator('.sub', {hasText: 'voltou! foi só um instante'}).waitFor({timeout: 2000});
  assert.equal(await pagina.locator('.tempo').isVisible(), false);
  assert.equal(await texto('.avatar'), '✓');
  assert.ok(await pagina.evaluate(() => document.body.classList.contains('verde')));
  assert.equal(await texto('#dica'), 'Tudo certo de novo. Esta janela fecha sozinha.');
  await foto('aviso-voltou');
  while (!srv.acoes.some((a) => a.acao === 'fecharAviso') && srv.agoraMs() < voltou + 11000) await espera(100);
  const fechar = srv.acoes.find((a) => a.acao === 'fecharAviso');
  assert.ok(fechar, 'pediu para fechar');
  assert.ok(fechar.t >= voltou + 7900 && fechar.t <= voltou + 9500, 'fechou ' + (fechar.t - voltou) + ' ms depois');
});

test('aviso: duas pessoas, uma de volta com o tempo congelado; Escape fecha; movimento reduzido', async () => {
  await ctx.close();
  pagina = await novaPagina({reducedMotion: 'reduce', colorScheme: 'dark', viewport: TAMANHO_AVISO});
  const agora = srv.agoraMs();
  srv.estado.alertas = [
    {caiu: agora - 3725000, hora: hms(agora - 3725000), nome: 'Caio', voltou: 0},
    {caiu: agora - 95000, hora: hms(agora - 95000), nome: '', voltou: agora - 20000},
  ];
  await pagina.goto(srv.url + '/aviso#k=' + srv.chave);
  await pagina.locator('.linha').nth(1).waitFor();
  assert.ok(await pagina.evaluate(() => document.body.classList.contains('compacto')));
  assert.match(await pagina.locator('.tempo').nth(0).innerText(), /^1:02:0\d$/);
  assert.equal(await pagina.locator('.sub').nth(1).innerText(), 'voltou! ficou fora por');
  assert.equal(await pagina.locator('.tempo').nth(1).innerText(), '1:15');
  assert.equal(await pagina.locator('.nome').nth(1).innerText(), '?');
  assert.equal(await pagina.evaluate(() => getComputedStyle(document.querySelector('.avatar.fora'), '::after').animationName), 'none');
  assert.ok((await texto('#dica')).startsWith('Se vocês estão em call, Caio'));
  await foto('aviso-dois-escuro');
  await pagina.keyboard.press('Escape');
  await espera(300);
  assert.ok(srv.acoes.some((a) => a.acao === 'fecharAviso'));
  await pagina.click('text=Abrir o monitor');
  await espera(300);
  assert.ok(srv.acoes.some((a) => a.acao === 'abrirJanela'));
});

// The accessibility engine (npm's axe-core) on both pages, in both palettes, with the room and
// the outages a user sees: nothing serious or critical. Evaluated outside the pages' content
// policy, which keeps other scripts out.
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
async function violacoesGraves(p) {
  await p.evaluate(AXE);
  const r = await p.evaluate(() => window.axe.run(document, {resultTypes: ['violations']}));
  return r.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
}

for (const tema of ['light', 'dark']) {
  test('acessibilidade (' + tema + '): página principal e aviso sem violações graves', async () => {
    await abrePrincipalComSala(tema);
    assert.deepEqual(await violacoesGraves(pagina), []);
    // a computer with no route at all: nothing to ping, the router's value in grey words
    const e = srv.estado;
    const antes = {roteador: e.roteador, ping: e.ping, online: e.online, desde: e.desde, causa: e.causa};
    Object.assign(e, {roteador: '', online: false, desde: srv.agoraMs() - 5000,
                      causa: 'Wi-Fi desconectado', ping: {...antes.ping, rot: -2, net: -1}});
    await pagina.locator('#pRot', {hasText: 'sem rede'}).waitFor();
    if (tema === 'light') await foto('principal-sem-rede');
    assert.deepEqual(await violacoesGraves(pagina), []);
    Object.assign(srv.estado, antes);
    await pagina.locator('#pRot', {hasText: 'ms'}).waitFor();
    // with a day chosen in the calendar, its figures shown and the table filtered
    await quadro(diaAtras(1)).click();
    await pagina.locator('#qDia').waitFor();
    await pagina.locator('#qlDica').waitFor();
    assert.deepEqual(await violacoesGraves(pagina), []);

    await ctx.close();
    pagina = await novaPagina({colorScheme: tema, viewport: TAMANHO_AVISO});
    const caiu = srv.agoraMs();
    srv.estado.alertas = [{caiu, hora: hms(caiu), nome: 'Ana', voltou: 0}];
    await pagina.goto(srv.url + '/aviso#k=' + srv.chave);
    await pagina.locator('.linha').first().waitFor();
    assert.deepEqual(await violacoesGraves(pagina), []);
    srv.estado.alertas[0].voltou = srv.agoraMs();
    await pagina.locator('.volta').first().waitFor();
    await espera(300);
    assert.deepEqual(await violacoesGraves(pagina), []);
  });
}
