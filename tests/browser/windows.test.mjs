// Browser tests of the windows themselves: opening child windows again, the
// main window's menus and table, and the recovery windows. The program starts
// a stand-in browser command, so the windows it asks for are seen and then
// opened here the way the real browser would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, writeAdif, standInBrowser } from './harness.mjs';

let target, browser, ctx, main, standIn, dir, log;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Waits until cond() holds, checking every 100 ms; fails with what() after limitMs. */
async function until(cond, what, limitMs = 10000) {
  for (const end = Date.now() + limitMs; Date.now() < end; await sleep(100)) if (await cond()) return;
  assert.fail(typeof what === 'function' ? await what() : what);
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velt-windows-'));
  standIn = standInBrowser(dir);
  target = await startTarget({ browser: standIn.path });
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', firstRun: false, immediateSaveQso: false });
  log = writeAdif(join(target.data, 'station.adi'), 450, { startYear: 2024 });
  assert.ok((await api(target.url, 'POST', '/files/load', { path: log })).success);
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 1100, height: 640 } });
  main = await ctx.newPage();
  await main.goto(`${target.url}/index.html`);
  await main.waitForSelector('#log-table tr[data-row="0"] td[data-col=call]:not(:empty)');
});
after(async () => {
  await browser?.close();
  await target?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** Opens an address the program asked the browser for, as the browser would, and waits until the window registered. */
async function openAsBrowser(url) {
  const page = await ctx.newPage();
  const ready = new Promise((resolve) => page.on('websocket', (ws) => ws.on('framesent', (f) => {
    if (String(f.payload).includes('"window-ready"') || String(f.payload).includes('"register"')) resolve();
  })));
  await page.goto(url);
  await ready;
  return page;
}

test('a child window opens again after it was closed (entry, settings, edit)', async () => {
  const ways = [
    { page: 'logentry.html', open: () => main.click('#btn-start') },
    { page: 'settings.html', open: () => main.keyboard.press('Control+,') },
    { page: 'logedit.html', open: async () => { await main.click('#log-table tr[data-row="1"] td[data-col=call]'); await main.keyboard.press('Enter'); } },
  ];
  for (const w of ways) {
    const launches = () => standIn.opened().filter((u) => new URL(u).pathname === '/' + w.page);
    for (let round = 1; round <= 2; round++) {
      // Right after a close the hub may hold the window for a moment: ask again while it answers "already open".
      let reply;
      await until(async () => {
        const answer = main.waitForResponse((r) => r.url().endsWith('/api/window/open'));
        await w.open();
        reply = await (await answer).json();
        return !reply.alreadyOpen;
      }, async () => `${w.page} was not opened a ${round === 1 ? 'first' : 'second'} time: ${JSON.stringify(reply)}; main status: ${await main.textContent('#status')}`);
      await until(() => launches().length === round, `${w.page}: no launch ${round} noted`);
      const child = await openAsBrowser(launches()[round - 1]);
      await child.close({ runBeforeUnload: false });
    }
  }
});
