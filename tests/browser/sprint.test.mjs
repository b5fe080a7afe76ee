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
  await page.type('#bonus-call', 'qx4a0', { delay: 40 });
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
