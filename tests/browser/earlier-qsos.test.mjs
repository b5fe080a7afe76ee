// The earlier-QSO list of the entry and edit windows against the real program, for a station
// worked before on another band than the one being entered.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, openUnique } from './harness.mjs';

let target, browser, ctx;
const f = (k, v) => `<${k}:${v.length}>${v}`;
const qso = (date, band, freq) => f('QSO_DATE', date) + f('TIME_ON', '1200') + f('CALL', 'K4NYM') + f('BAND', band)
  + f('FREQ', freq) + f('MODE', 'CW') + f('VELT', '101C') + '<EOR>\n';

before(async () => {
  target = await startTarget();
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'QX1OP', firstRun: false, immediateSaveQso: false, leAutoFill: true, copyVELTToComment: false });
  writeFileSync(join(target.data, 'roster.txt'), 'VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST\n'
    + '101C|K4NYM|Xena|Atlanta|GA||101|291|2015-03-05|2019-01-01||||United States||Warrior\n');
  assert.ok((await api(target.url, 'POST', '/membership/load', { path: join(target.data, 'roster.txt') })).success);
  // K4NYM worked on 20 m only.
  writeFileSync(join(target.data, 'log.adi'), 'log\n<ADIF_VER:5>3.1.4\n<EOH>\n' + qso('20250110', '20m', '14.040'));
  assert.ok((await api(target.url, 'POST', '/files/load', { path: join(target.data, 'log.adi') })).success);
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 820, height: 560 } });
});
after(async () => {
  await browser?.close();
  await target?.close();
});

const rows = (page) => page.$$eval('#prev-body tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent).join('|')));

test('the entry window on 40 m lists the 20 m QSOs of the call and notes a new band', async () => {
  const page = await openUnique(ctx, target.address('/logentry.html'));
  await page.waitForFunction(() => document.getElementById('qso-date')?.value !== '');
  await page.fill('#qso-band', '40M');
  await page.locator('#qso-call').pressSequentially('k4nym');
  await page.locator('#qso-call').press('Tab');
  await page.waitForFunction(() => document.getElementById('status').textContent.includes(' - New Band (40M)'), null)
    .catch(async (e) => { throw new Error(`${e.message}; status: ${await page.textContent('#status')}; list: ${await page.textContent('#prev-empty')}`); });
  assert.equal(await page.textContent('#status'), 'Xena - VELT #101C - New Band (40M)');
  assert.equal(await page.textContent('#prev-head'), 'All Previous QSOs: (1)');
  assert.deepEqual(await rows(page), ['|2025-01-10|12:00:00|K4NYM|101C|20m||']);
  assert.equal(await page.textContent('#prev-empty'), '');
  await page.close();
});

test('the edit window of a 40 m QSO lists the 20 m one', async () => {
  const added = await api(target.url, 'POST', '/qsos', { date: '2025-03-01', timeOn: '12:00:00', call: 'K4NYM', band: '40M', freq: '7.030', mode: 'CW', velt: '101C' });
  assert.ok(added.success, added.message);
  const edit = await openUnique(ctx, target.address('/logedit.html'));
  const { index, qso: row } = added;
  // A stand-in for the main window hands the row over, as the main window does.
  const main = await ctx.newPage();
  await main.goto(target.address('/manifest.json'));
  await main.evaluate(async (data) => {
    for (;;) {
      const ws = new WebSocket(`ws://${location.host}/api/ws`);
      await new Promise((r) => { ws.onopen = r; });
      const answer = new Promise((r) => {
        ws.onmessage = (e) => { const { type } = JSON.parse(e.data); if (type === 'server-boot' || type === 'duplicate-window') r(type); };
      });
      ws.send(JSON.stringify({ type: 'register', data: { windowType: 'main' } }));
      if (await answer === 'server-boot') { ws.send(JSON.stringify({ type: 'logedit-load', data })); window.__ws = ws; return; }
      const closed = new Promise((r) => { ws.onclose = r; });
      ws.close();
      await closed;
    }
  }, { index, qso: row, deferSort: false });
  await edit.waitForFunction(() => document.getElementById('prev-head').textContent === 'All Previous QSOs: (1)')
    .catch(async (e) => { throw new Error(`${e.message}; list: ${await edit.textContent('#prev-head')} ${await edit.textContent('#prev-empty')}`); });
  assert.deepEqual(await rows(edit), ['|2025-01-10|12:00:00|K4NYM|101C|20m||']);
  assert.equal(await edit.textContent('#prev-empty'), '');
  await main.close();
  await edit.close();
});
