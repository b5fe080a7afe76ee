// The earlier-QSO list of the entry and edit windows against the real program, for a station
// worked before on another band than the one being entered, and the answers still on their way
// when the form is emptied.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, openUnique, watchText } from './harness.mjs';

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

/** Opens the edit window with a row, handed over by a stand-in for the main window as the main window does. */
async function editWindow(data, prepare = async () => {}) {
  const edit = await openUnique(ctx, target.address('/logedit.html'), prepare);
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
  }, data);
  return { edit, main };
}

test('the edit window of a 40 m QSO lists the 20 m one', async () => {
  const added = await api(target.url, 'POST', '/qsos', { date: '2025-03-01', timeOn: '12:00:00', call: 'K4NYM', band: '40M', freq: '7.030', mode: 'CW', velt: '101C' });
  assert.ok(added.success, added.message);
  const { index, qso: row } = added;
  const { edit, main } = await editWindow({ index, qso: row, deferSort: false });
  await edit.waitForFunction(() => document.getElementById('prev-head').textContent === 'All Previous QSOs: (1)')
    .catch(async (e) => { throw new Error(`${e.message}; list: ${await edit.textContent('#prev-head')} ${await edit.textContent('#prev-empty')}`); });
  assert.deepEqual(await rows(edit), ['|2025-01-10|12:00:00|K4NYM|101C|20m||']);
  assert.equal(await edit.textContent('#prev-empty'), '');
  await main.close();
  await edit.close();
});

/**
 * Holds every earlier-QSO answer for the page back until release(), which lets them go on to the
 * program and resolves once the page has had them.
 */
async function holdEarlierQSOs(page) {
  const held = [];
  let hold = true, first;
  const asked = new Promise((r) => { first = r; });
  await page.route('**/api/qsos/previous/**', (route) => {
    if (!hold) return route.continue();
    held.push(route);
    first();
  });
  return {
    /** Resolves once an answer is held. */
    asked,
    release: async () => {
      hold = false;
      const routes = held.splice(0);
      // The page counts each earlier-QSO answer it has read, once the code that awaited it has
      // run: the count goes up in a message, a task of its own, so the promise callbacks that
      // read the answer run before it.
      await page.evaluate(() => {
        window.__previousRead = 0;
        const read = new MessageChannel();
        read.port1.onmessage = () => { window.__previousRead++; };
        const text = Response.prototype.text;
        Response.prototype.text = async function () {
          const body = await text.call(this);
          if (new URL(this.url).pathname.startsWith('/api/qsos/previous/')) read.port2.postMessage(null);
          return body;
        };
      });
      await Promise.all(routes.map((r) => r.continue()));
      await page.waitForFunction((n) => window.__previousRead >= n, routes.length);
      return routes.length;
    },
  };
}
/** Every text the element showed since watchText began watching it. */
const shown = (page, id) => page.evaluate((id) => window.__seenTexts[id], id);

test('an earlier-QSO answer still on its way when the entry is logged fills neither the list nor the status', async () => {
  const page = await openUnique(ctx, target.address('/logentry.html'));
  await page.waitForFunction(() => document.getElementById('qso-date')?.value !== '');
  const held = await holdEarlierQSOs(page);
  await page.fill('#qso-freq', '14.040');
  await page.locator('#qso-freq').press('Tab');  // the band follows the frequency
  await page.locator('#qso-call').pressSequentially('k4nym');
  await page.locator('#qso-call').press('Tab');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Xena - VELT #101C');
  await held.asked;
  await page.locator('#qso-name').press('Enter');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Added QSO with K4NYM')
    .catch(async (e) => { throw new Error(`${e.message}; status: ${await page.textContent('#status')}`); });
  await watchText(page, 'prev-head');
  await watchText(page, 'status');
  assert.ok(await held.release() > 0);
  // The 20 m QSO on the log would have made the late answer a dupe of the call just logged.
  assert.deepEqual(await shown(page, 'prev-head'), ['All Previous QSOs: (0)']);
  assert.deepEqual(await shown(page, 'status'), ['Added QSO with K4NYM']);
  assert.deepEqual(await rows(page), []);
  await page.close();
});

test('an earlier-QSO answer still on its way when the QSO being edited is deleted leaves the list empty', async () => {
  const added = await api(target.url, 'POST', '/qsos', { date: '2025-03-02', timeOn: '12:00:00', call: 'K4NYM', band: '40M', freq: '7.030', mode: 'CW', velt: '101C' });
  assert.ok(added.success, added.message);
  let held;
  const { edit, main } = await editWindow({ index: added.index, qso: added.qso, deferSort: false }, async (p) => { held = await holdEarlierQSOs(p); });
  await edit.waitForFunction(() => document.getElementById('qso-call').value === 'K4NYM');
  await held.asked;
  assert.ok((await api(target.url, 'DELETE', `/qsos/${added.index}?rowId=${added.qso.rowId}`)).success);
  await edit.waitForFunction(() => document.getElementById('status').textContent === 'The QSO being edited was deleted');
  await watchText(edit, 'prev-head');
  assert.ok(await held.release() > 0);
  assert.deepEqual(await shown(edit, 'prev-head'), ['All Previous QSOs: (0)']);
  assert.deepEqual(await rows(edit), []);
  await main.close();
  await edit.close();
});
