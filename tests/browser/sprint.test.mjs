// Browser tests of the sprint history and submission windows against the real
// program, its clock set by the time anchor to 5 April 2026.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTarget, launchBrowser, api } from './harness.mjs';

let target, browser, ctx, dir;

/** A log of n QSOs at one minute apart from the start, all tagged with the event. */
function taggedQSOs(n, date, hhmm, tag, prefix) {
  const f = (k, v) => `<${k}:${v.length}>${v}`;
  const out = [];
  for (let i = 0; i < n; i++) {
    const m = Number(hhmm.slice(0, 2)) * 60 + Number(hhmm.slice(2)) + i;
    const time = `${String(Math.floor(m / 60)).padStart(2, '0')}${String(m % 60).padStart(2, '0')}00`;
    out.push(f('QSO_DATE', date), f('TIME_ON', time), f('CALL', `${prefix}${i}`), f('BAND', '20m'), f('MODE', 'CW'),
      f('STATE', 'MA'), f('APP_VELTLOGGER_EVENT', tag), '<EOR>\n');
  }
  return out.join('');
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velt-sprint-'));
  target = await startTarget();
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'QX1ABC', firstRun: false });
  const log = join(target.data, 'sprint.adi');
  writeFileSync(log, 'Sprint test log\n<ADIF_VER:5>3.1.4\n<EOH>\n' +
    taggedQSOs(42, '20260401', '0100', 'VELT-MIV', 'QX2A') + taggedQSOs(3, '20260314', '1300', 'VELT-ZAV', 'QX3A') +
    taggedQSOs(2, '20260325', '0030', 'VELT-JOR', 'QX4A') + taggedQSOs(1, '20260313', '2230', 'VELT-JORA', 'QX5A'));
  assert.ok((await api(target.url, 'POST', '/files/load', { path: log })).success);
  await api(target.url, 'POST', '/dev/time-anchor', { anchor: '2026-04-05T00:00:00Z' });
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 800, height: 500 } });
});
after(async () => {
  await browser?.close();
  await target?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the history window lists each sprint with its estimate; MIV shows its QSO count only', async () => {
  const page = await ctx.newPage();
  await page.goto(target.address('/sprint-history.html'));
  await page.waitForSelector('#history-rows tr[data-key="MIV-2026-04"]');
  const cells = async (key) => page.$$eval(`#history-rows tr[data-key="${key}"] td`, (tds) => tds.map((t) => t.textContent));
  assert.deepEqual((await cells('MIV-2026-04')).slice(2), ['42', '--', '--', '--', '42']);
  const zav = await cells('ZAV-2026-03');
  assert.equal(zav[2], '3');
  assert.equal(zav[3], '1');  // one SPC: MA
  const keys = await page.$$eval('#history-rows tr', (trs) => trs.map((t) => t.dataset.key));
  assert.equal(keys[0], 'MIV-2026-04');  // newest first
  await page.close();
});

test('the submission window shows each sprint, rescoring a JOR bonus call once after typing', async () => {
  const page = await ctx.newPage();
  const rescores = [];
  page.on('request', (r) => { if (r.url().includes('/api/sprint/bonus-station')) rescores.push(r.postDataJSON()); });
  await page.goto(target.address('/sprint-submit.html'));
  await page.waitForSelector('#sprint-select option[value="ZAV-2026-03"]', { state: 'attached' });
  const pick = async (key) => { await page.selectOption('#sprint-select', key); await page.waitForSelector('#sprint-view section'); };

  await pick('ZAV-2026-03');
  const entryNames = await page.$$eval('#entries th', (ths) => ths.map((t) => t.textContent));
  assert.ok(entryNames.includes('QX0VLT bands worked'), entryNames.join('|'));
  assert.ok(!entryNames.includes('Callsign'));  // a personal log has no team rows
  assert.equal(await page.$('#bonus-call'), null);

  await pick('JOR-2026-03');
  const answered = page.waitForResponse((r) => r.url().includes('/api/sprint/bonus-station'));
  // Keystrokes in one task, so a busy machine cannot space them wider than the typing pause.
  await page.evaluate(() => {
    const input = document.getElementById('bonus-call');
    for (const typed of ['q', 'qx', 'qx4', 'qx4a', 'qx4a0']) { input.value = typed; input.dispatchEvent(new Event('input', { bubbles: true })); }
  });
  await answered;
  await page.waitForFunction(() => document.querySelector('#bonus-readout')?.textContent.startsWith('Worked on 1 band'));
  assert.deepEqual(rescores, [{ sprintKey: 'JOR-2026-03', call: 'QX4A0' }]);

  await pick('JOR-A-2026-03');
  assert.ok((await page.textContent('#sprint-view')).includes('Birthday members worked (0)'));

  await pick('MIV-2026-04');
  assert.ok((await page.textContent('#sprint-view')).includes('Slow Speed Ramble Scoring'));
  assert.equal(await page.$('#breakdown'), null);

  await pick('ZAV-2026-03');
  await page.click('#btn-export');
  await page.waitForFunction(() => document.querySelector('#action-status')?.textContent.startsWith('Exported 3 QSOs to '));
  const path = (await page.textContent('#action-status')).replace('Exported 3 QSOs to ', '');
  assert.ok(existsSync(path), path);
  await page.close();
});

test('the event preferences window saves the ticked events; the year view lists the next of each', async () => {
  const prefs = await ctx.newPage();
  const registered = new Promise((resolve) => prefs.on('websocket', (ws) => ws.on('framesent', (f) => {
    const m = JSON.parse(String(f.payload));
    if (m.type === 'register') resolve(m.data?.windowType);
  })));
  await prefs.goto(target.address('/event-preferences.html'));
  assert.equal(await registered, 'event-preferences');
  await prefs.waitForSelector('#event-rows input[data-id="ZAV"]');
  await prefs.click('#btn-none');
  await prefs.check('#event-rows input[data-id="ZAV"]');
  await prefs.check('#event-rows input[data-id="MIV"]');
  await prefs.click('#btn-save');
  assert.equal(await prefs.textContent('#modal-text'), 'Save event preferences? 2 events will be enabled.');
  await prefs.click('.modal-buttons button:has-text("Save")');
  await prefs.waitForFunction(() => document.querySelector('#status')?.textContent === 'Event preferences saved.');
  assert.deepEqual((await api(target.url, 'GET', '/events/preferences')).preferences, ['MIV', 'ZAV']);  // catalogue order
  await prefs.close();

  const year = await ctx.newPage();
  await year.goto(target.address('/events.html'));
  await year.waitForSelector('#events-list .event-row');
  const keys = await year.$$eval('#events-list .event-row', (rows) => rows.map((r) => r.dataset.key.replace(/-\d+$/, '')));
  assert.deepEqual([...keys].sort(), ['MIV', 'ZAV']);
  await year.close();
});

test('the main window shows the running sprint, joins and leaves it, and joins one ahead of its start', async () => {
  // Not joined in the 15 minutes before the start, the program offers the sprint in a dialog at
  // its next check; said "Not now" to at once, the offer never covers the menus this test uses.
  assert.deepEqual(await api(target.url, 'POST', '/sprint/dismiss-notice', { key: 'ZAV-2026-03' }), { ok: true });
  await api(target.url, 'POST', '/dev/time-anchor', { anchor: '2026-03-14T12:30:00Z' });
  const main = await ctx.newPage();
  const bannerText = () => main.evaluate(() => { const b = document.querySelector('#sprint-banner'); return b && !b.hidden ? b.textContent : ''; });
  const banner = async (ok, what) => {
    const end = Date.now() + 30000;
    while (!ok(await bannerText())) {
      if (Date.now() > end) assert.fail(`banner: ${what}: ${await bannerText()}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const status = (t) => main.waitForFunction((x) => document.querySelector('#status')?.textContent === x, t);
  const sprintMenu = async (id) => { await main.getByRole('menuitem', { name: 'Sprint', exact: true }).click(); await main.click(id); };
  await main.goto(target.address('/index.html'));
  await banner((t) => t.startsWith('ZAV sprint on the air') && t.includes('not joined'), 'on the air, not joined');
  // The clock shows the program's time, which the anchor set, not the machine's.
  await main.waitForFunction(() => /^2026-03-14 12:3\dZ$/.test(document.getElementById('utc-clock')?.textContent ?? ''));
  await sprintMenu('#m-sprint-join');
  await status('Joined the ZAV sprint.');
  await banner((t) => t.startsWith('ZAV sprint on the air') && t.includes('you are taking part'), 'on the air, taking part');
  const state = await api(target.url, 'GET', '/sprint/state');
  assert.equal(state.active?.sprintType, 'ZAV');
  assert.equal(state.scoreboard?.qsoCount, 3);
  // Leaving: the sprint is still on the air, and the banner says the operator is out of it.
  await sprintMenu('#m-sprint-leave');
  await status('Left the ZAV sprint. Its QSOs keep their sprint tags.');
  await banner((t) => t.startsWith('ZAV sprint on the air') && t.includes('not joined'), 'on the air, not joined');
  assert.equal((await api(target.url, 'GET', '/sprint/state')).active, null);

  // Ten minutes before the start: joined, the banner counts down; left, the banner goes.
  await api(target.url, 'POST', '/dev/time-anchor', { anchor: '2026-03-14T11:50:00Z' });
  await sprintMenu('#m-sprint-join');
  await status('Joined the ZAV sprint. It starts at 12:00 UTC.');
  await banner((t) => t.startsWith('Joined ZAV sprint starts in'), 'counting down');
  await sprintMenu('#m-sprint-leave');
  await status('Left the ZAV sprint. Its QSOs keep their sprint tags.');
  await banner((t) => t === '', 'hidden');
  await sprintMenu('#m-sprint-leave');
  await status('No sprint is joined.');
  // Manage Events opens the event preferences page.
  const opened = main.waitForRequest((r) => r.url().endsWith('/api/window/open'));
  await main.getByRole('menuitem', { name: 'Sprint', exact: true }).click();
  await main.getByRole('menuitem', { name: 'Manage Events...' }).click();
  assert.equal((await opened).postDataJSON().path, '/event-preferences.html');
  // Last: closing the main window would end the program.
});
