'use strict';
// The quality section in Debian's Chromium against the real tarvex with 14 months of data, both
// in the lab's home. Started by lab_qualidade (through real.sh), which hands over the address,
// the key and the days to look at (TARVEX_MARCAS) in the environment.
const {test, before, after} = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const {lancaNavegador, paginaVigiada} = require('./navegador');

const URL_BASE = process.env.TARVEX_URL;
const CHAVE = process.env.TARVEX_CHAVE;
const MARCAS = JSON.parse(process.env.TARVEX_MARCAS || '{}');
const ARTEFATOS = process.env.TARVEX_ARTEFATOS || path.join(__dirname, '..', '..', '..', 'artefatos', 'paginas-real');
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const espera = (ms) => new Promise((r) => setTimeout(r, ms));
const br = (d) => d.slice(8, 10) + '/' + d.slice(5, 7) + '/' + d.slice(0, 4);

let navegador;
const pedidosDeFora = [];
const errosConsole = [];

before(async () => {
  assert.ok(URL_BASE && CHAVE && MARCAS.classes, 'rode pelo real.sh com o lab_qualidade');
  fs.mkdirSync(ARTEFATOS, {recursive: true});
  navegador = await lancaNavegador();
});
after(async () => {
  if (navegador) await navegador.close();
  assert.deepEqual(pedidosDeFora, [], 'pedidos para fora do 127.0.0.1');
  assert.deepEqual(errosConsole, [], 'erros no console');
});

async function abre(colorScheme) {
  const {ctx, p} = await paginaVigiada(navegador, {colorScheme}, pedidosDeFora, errosConsole);
  await p.goto(URL_BASE + '/#k=' + CHAVE);
  await p.locator('#qlCal rect.d').first().waitFor({timeout: 20000});
  await p.locator('#qCorpo tr').first().waitFor({timeout: 10000});
  return {ctx, p};
}
async function violacoesGraves(p) {
  await p.evaluate(AXE);
  const r = await p.evaluate(() => window.axe.run(document, {resultTypes: ['violations']}));
  return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
}

test('calendário, filtro por dia, padrão das 8h e a faixa de 30 dias a partir dos dados do programa', async () => {
  const {ctx, p} = await abre('light');
  const quadros = p.locator('#qlCal rect.d');
  assert.equal(await quadros.count(), 365);
  const hoje = await quadros.last().getAttribute('data-dia');
  const classe = async (d) => (await p.locator('#qlCal rect[data-dia="' + d + '"]').getAttribute('class'))
    .split(' ').filter((c) => /^n[0-4m]$/.test(c)).join(' ');
  for (const [d, c] of Object.entries(MARCAS.classes)) assert.equal(await classe(d), c, 'dia ' + d);
  const ausentes = Object.values(MARCAS.classes).filter((c) => c === 'nm').length;
  assert.equal(await p.locator('#qlCal rect.nm').count(), ausentes);
  assert.equal(await p.locator('#qlCal rect.n4').count(), 2);

  // the heaviest day: its figures on hover, and its outages alone in the table on a click
  const [pior] = Object.entries(MARCAS.classes).filter(([, c]) => c === 'n4').sort().reverse()[0];
  const q = p.locator('#qlCal rect[data-dia="' + pior + '"]');
  await q.hover();
  await p.locator('#qlDica').waitFor();
  const f = MARCAS.fora[pior];
  const fmt = Math.floor(f / 3600) + 'h ' + String(Math.floor((f % 3600) / 60)).padStart(2, '0') + 'min';
  assert.ok((await p.locator('#qlDica').innerText()).includes('disponível ') && (await p.locator('#qlDica').innerText()).includes(fmt + ' sem internet'));
  await q.click();
  await p.locator('#qDia').waitFor();
  const n = MARCAS.naTabela[pior];
  assert.equal(await p.locator('#qCorpo tr').count(), n);
  assert.ok((await p.locator('#qCorpo').innerText()).includes('3h 00min'));
  assert.equal(await p.locator('#qlFiltroTexto').innerText(), 'A tabela de quedas abaixo mostra só ' + br(pior) + ': ' + n + (n === 1 ? ' queda.' : ' quedas.'));
  await p.click('#bLimpaDia');
  assert.ok(await p.locator('#qCorpo tr').count() > n);

  // the pattern: the strongest cell is a weekday at 8
  const celulas = await p.$$eval('#qlPadrao rect.h', (rs) => rs.map((r) => ({
    s: Number(r.dataset.semana), h: Number(r.dataset.hora), n: Number(r.dataset.n)})));
  const forte = celulas.reduce((a, b) => (b.n > a.n ? b : a));
  assert.equal(forte.h, 8);
  assert.ok(forte.s >= 1 && forte.s <= 5 && forte.n >= 12, JSON.stringify(forte));
  assert.equal(celulas.filter((c) => c.h === 8 && c.n >= 12).length, 5, 'os cinco dias úteis às 8h');
  assert.ok(celulas.filter((c) => c.h !== 8).every((c) => c.n <= 2));

  // the band: 30 days up to today, the day without latency a gap
  const dias = await p.$$eval('#qlLat rect.lat-dia', (rs) => rs.map((r) => r.dataset.dia));
  assert.equal(dias.length, 30);
  assert.equal(dias[29], hoje);
  assert.ok(dias.includes(MARCAS.semLatencia));
  assert.ok(await p.locator('#qlLat polyline.med').count() >= 2, 'a linha se parte no dia sem medição');
  assert.match(await p.locator('#qlLatTabela tbody tr', {hasText: br(MARCAS.semLatencia)}).innerText(), /não medido\tnão medido/);

  // the periods: four cards, each with its monitored share
  const cartoes = await p.locator('#qlPeriodos .periodo').allInnerTexts();
  assert.deepEqual(cartoes.map((t) => t.split('\n')[0]), ['24 horas', '7 dias', '30 dias', '12 meses']);
  for (const t of cartoes) assert.match(t, /\n(100%|\d\d,\d\d%)\nmonitorado \d+% do período\n/);
  assert.ok((await p.locator('#qlMes option').count()) >= 14);

  const secao = p.locator('#qualidade');
  await secao.scrollIntoViewIfNeeded();
  await secao.screenshot({path: path.join(ARTEFATOS, 'qualidade-claro.png')});
  assert.deepEqual(await violacoesGraves(p), []);
  await ctx.close();
});

// The month before this one, asked from the page: the program writes the statement in the data
// folder, whose totals must be the fixture's; looked at on screen, in print and in both palettes.
test('extrato do mês passado, com os totais dos dados e a prévia de impressão', async () => {
  const e = MARCAS.extrato;
  const {ctx, p} = await abre('light');
  const arquivo = path.join(MARCAS.pasta, 'extrato-' + e.mes + '.html');
  assert.ok(!fs.existsSync(arquivo));
  await p.selectOption('#qlMes', e.mes);
  await p.click('#bExtrato');
  const fim = Date.now() + 10000;
  while (!fs.existsSync(arquivo)) {
    assert.ok(Date.now() < fim, 'o extrato não foi escrito');
    await espera(100);
  }
  await ctx.close();

  for (const esquema of ['light', 'dark']) {
    const c = await navegador.newContext({viewport: {width: 1000, height: 900}, locale: 'pt-BR', colorScheme: esquema});
    const x = await c.newPage();
    x.on('request', (r) => { if (!r.url().startsWith('file:')) pedidosDeFora.push(r.url()); });
    await x.goto('file://' + arquivo);
    const [disp, , quedas, longas] = await x.locator('.cartao .valor').allInnerTexts();
    assert.equal(disp, e.disponibilidade);
    assert.equal(quedas, String(e.quedas));
    assert.equal(longas, String(e.longas));
    assert.match(await x.locator('.cartao').nth(2).innerText(), new RegExp('total de ' + e.tempo));
    assert.equal(await x.locator('table').nth(1).locator('tbody tr').count(), e.quedas);
    assert.match(await x.locator('h1').innerText(), /^Extrato do mês/);
    assert.match(await x.locator('.meta').innerText(), /Tarvex 1\.10\.1/);
    assert.deepEqual(await violacoesGraves(x), []);
    const nome = esquema === 'light' ? 'extrato-claro' : 'extrato-escuro';
    await x.screenshot({path: path.join(ARTEFATOS, nome + '.png'), fullPage: true});
    if (esquema === 'light') {
      // What the browser's "save as PDF" gives: the print style sheet on A4.
      await x.emulateMedia({media: 'print'});
      await x.setViewportSize({width: 794, height: 1123});
      await x.screenshot({path: path.join(ARTEFATOS, 'extrato-impressao.png'), fullPage: true});
      await x.pdf({path: path.join(ARTEFATOS, 'extrato.pdf'), format: 'A4', printBackground: true});
      assert.ok(fs.statSync(path.join(ARTEFATOS, 'extrato.pdf')).size > 10000);
    }
    await c.close();
  }
});

test('tema escuro', async () => {
  const {ctx, p} = await abre('dark');
  const secao = p.locator('#qualidade');
  await secao.scrollIntoViewIfNeeded();
  await secao.screenshot({path: path.join(ARTEFATOS, 'qualidade-escuro.png')});
  assert.deepEqual(await violacoesGraves(p), []);
  await ctx.close();
});
