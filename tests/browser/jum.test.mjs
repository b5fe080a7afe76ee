// The Jumbrel Month window against the real program, its clock set by the time
// anchor: out of season in March, the CJUM season in September with a live
// station (the program's own reply with one slot added, held to its schema, since
// no RBN feed runs here), a click that tunes and fills the log entry, and the 30 s expiry.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, openUnique } from './harness.mjs';
import { fulfillReply } from './replies.mjs';

let target, browser, ctx;

before(async () => {
  target = await startTarget();
  // Every outside address on a closed local port: the season's live feed tries and fails here.
  await api(target.url, 'PATCH', '/settings', {
    myCallsign: 'QX1ABC', firstRun: false, rbnHost: '127.0.0.1:9',
    rbnSpotterListURL: 'https://127.0.0.1:9/spotters', skedURL: 'https://127.0.0.1:9',
  });
  const f = (k, v) => `<${k}:${v.length}>${v}`;
  const qso = (date, call, band, comment = '') => [f('QSO_DATE', date), f('TIME_ON', '120000'), f('CALL', call), f('BAND', band),
    f('MODE', 'CW'), comment ? f('COMMENT', comment) : '', '<EOR>\n'].join('');
  const log = join(target.data, 'jum.adi');
  writeFileSync(log, 'JUM test log\n<ADIF_VER:5>3.1.4\n<EOH>\n' + qso('20260105', 'Q7X/3', '20m') +
    qso('20260106', 'QX2AB', '40m', 'JUM-EU <img src=x onerror=alert(1)>') + qso('20260907', 'VE3AA', '40m'));
  assert.ok((await api(target.url, 'POST', '/files/load', { path: log })).success);
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 900, height: 700 } });
});
after(async () => {
  await browser?.close();
  await target?.close();
});

const cell = (page, tab, row, band) => page.evaluate(([tab, row, band]) => {
  const table = document.getElementById(`grid-${tab}`);
  const bands = [...table.querySelectorAll('thead th')].map((th) => th.textContent);
  const tr = [...table.querySelectorAll('tbody tr')].find((r) => r.querySelector('th')?.textContent === row);
  const td = tr?.children[bands.indexOf(band)];
  return td ? { text: td.textContent, cls: td.className, button: !!td.querySelector('button') } : null;
}, [tab, row, band]);

test('in March the window shows the Q7X grid without live cells and the plain title', async () => {
  await api(target.url, 'POST', '/dev/time-anchor', { anchor: '2026-03-10T12:00:00Z' });
  const page = await openUnique(ctx, target.address('/jum.html'));
  await page.waitForFunction(() => document.getElementById('summary-q7x')?.textContent.startsWith('JUM 2026'));
  assert.equal(await page.getAttribute('#tab-q7x', 'aria-selected'), 'true');
  assert.equal(await page.title(), 'JUM Tracker');
  assert.equal(await page.isHidden('#hint'), true);
  assert.equal(await page.textContent('#summary-q7x'), 'JUM 2026: 1 of 13 Q7X areas worked, 2 slots');
  assert.deepEqual(await cell(page, 'q7x', 'Q7X/3', '20m'), { text: 'Q7X/3', cls: 'worked', button: false });
  // Outside text stays text.
  assert.deepEqual(await cell(page, 'q7x', 'JUM-EU', '40m'), { text: 'QX2AB', cls: 'worked', button: false });
  assert.equal(await page.$('img'), null);
  assert.ok((await page.textContent('#sweeps-q7x')).startsWith('US Sweep: 1 of 10   |   US Possessions Sweep: 0 of 3 (need KH6, KL7, KP4)'));
  assert.equal(await page.$$eval('td.live', (l) => l.length), 0);
  await page.close();
});

test('in September a live CJUM station selects CJUM, tunes and fills the log entry, and expires at the next sweep', async () => {
  await api(target.url, 'POST', '/dev/time-anchor', { anchor: '2026-09-10T12:00:00Z' });
  const page = await ctx.newPage();
  await page.clock.install();
  await page.route('**/api/jum/progress*', async (route) => {
    const reply = await route.fetch();
    const body = await reply.json();
    body.live.slots.push({ event: 'cjum', area: 'VE7', band: '20m', freqKHz: 14050, call: 'VE7XYZ', realCall: true, source: 'rbn', ageSec: 880 });
    await fulfillReply(route, 'JUMProgress', body, { response: reply });
  });
  // The entry window is open (a window registered as it), so the program answers that it is.
  const entry = await ctx.newPage();
  await entry.goto(target.address('/manifest.json'));
  await entry.evaluate(() => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/api/ws`);
    window.__ws = ws;
    ws.onopen = () => ws.send(JSON.stringify({ type: 'register', data: { windowType: 'logentry' } }));
    ws.onmessage = (e) => { if (JSON.parse(e.data).type === 'server-boot') resolve(); };
  }));
  const tuned = page.waitForRequest((r) => r.url().endsWith('/api/radio/frequency'));
  // The program's messages (its clock skew among them) are held until the first reply has been
  // drawn: live entries made before the skew arrives must still expire on time.
  let prefillFound;
  const prefill = new Promise((resolve) => { prefillFound = resolve; });
  let release = () => {};
  await page.routeWebSocket(/\/api\/ws$/, (ws) => {
    const server = ws.connectToServer();
    const held = [];
    let holding = true;
    ws.onMessage((m) => {
      if (String(m).includes('"logentry-prefill"')) prefillFound(JSON.parse(String(m)).data);
      server.send(m);
    });
    server.onMessage((m) => { if (holding) held.push(m); else ws.send(m); });
    release = () => { holding = false; for (const m of held.splice(0)) ws.send(m); };
  });
  await page.goto(target.address('/jum.html'));
  await page.waitForSelector('td.live button');
  release();
  await page.waitForFunction(() => document.title.endsWith('Live Spots: Off'));
  assert.equal(await page.getAttribute('#tab-cjum', 'aria-selected'), 'true');
  assert.equal(await page.title(), 'JUM Tracker - Live Spots: Off');
  assert.equal(await page.textContent('#hint'), 'Live spots are off. Use the Skimmer window to connect.');
  assert.deepEqual(await cell(page, 'cjum', 'VE7', '20m'), { text: 'VE7XYZ', cls: 'live needed', button: true });
  assert.deepEqual(await cell(page, 'cjum', 'VE3', '40m'), { text: 'VE3AA', cls: 'worked', button: false });

  await page.click('td.live button');
  assert.deepEqual((await tuned).postDataJSON(), { freqHz: 14050000 });
  assert.deepEqual(await prefill, { call: 'VE7XYZ', freq: '14.0500' });

  // 880 s old at load: gone 20 s later, at the 30 s sweep.
  await page.clock.runFor(30_000);
  await page.waitForFunction(() => document.querySelectorAll('td.live').length === 0);
  assert.deepEqual(await cell(page, 'cjum', 'VE7', '20m'), { text: '·', cls: 'open', button: false });
  await page.close();
  await entry.close();
});
