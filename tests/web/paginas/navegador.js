'use strict';
// What the page tests share: Debian's Chromium through playwright-core, and pages that note
// every request leaving 127.0.0.1, every error on their console and whatever their content policy
// refused.
const {chromium} = require('playwright-core');

// launch() gives the browser a fresh temporary profile of its own. Chromium's sandbox needs
// user namespaces that root (or a test in a namespace of its own) does not get.
// A clock faked for this process (libfaketime, in the midnight runs) is not passed on: it makes
// Chromium too slow to test; each page's clock is set from this process's instead.
function lancaNavegador(semSandbox) {
  const sem = semSandbox || (process.getuid && process.getuid() === 0);
  const env = Object.assign({}, process.env);
  delete env.LD_PRELOAD;
  delete env.FAKETIME;
  return chromium.launch({
    executablePath: process.env.TARVEX_CHROMIUM || '/usr/bin/chromium',
    env,
    headless: true,
    args: ['--disable-gpu', '--disable-background-networking', '--no-first-run',
      ...(sem ? ['--no-sandbox'] : [])],
  });
}

// What the page's content policy refused, as an error on its console.
const VIOLACAO = 'violação da política: ';

// A page in a context of its own (1100×900, pt-BR unless opcoes say otherwise).
async function paginaVigiada(navegador, opcoes, pedidosDeFora, errosConsole) {
  const ctx = await navegador.newContext(Object.assign({viewport: {width: 1100, height: 900}, locale: 'pt-BR'}, opcoes || {}));
  if (process.env.FAKETIME) await ctx.clock.setSystemTime(Date.now());
  await ctx.addInitScript((marca) => {
    document.addEventListener('securitypolicyviolation', (e) => console.error(marca + e.violatedDirective + ' ' + e.blockedURI));
  }, VIOLACAO);
  const p = await ctx.newPage();
  p.on('request', (r) => {
    const u = new URL(r.url());
    if (u.protocol !== 'data:' && u.hostname !== '127.0.0.1') pedidosDeFora.push(r.url());
  });
  p.on('console', (m) => { if (m.type() === 'error') errosConsole.push(m.text()); });
  p.on('pageerror', (e) => errosConsole.push(String(e)));
  return {ctx, p};
}

module.exports = {VIOLACAO, lancaNavegador, paginaVigiada};
