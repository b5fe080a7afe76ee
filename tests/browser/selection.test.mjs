// The main window's selection follows the QSOs the operator chose: rows picked by click and
// Shift+click, then a QSO that sorts before them arrives; Delete, Undo Changes and Save Selected
// As act on exactly the chosen QSOs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, standInDialogs } from './harness.mjs';

let target, browser, ctx, dir, dialogs, page;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velt-selection-'));
  dialogs = standInDialogs(dir);
  target = await startTarget({ env: dialogs.env });
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', firstRun: false, immediateSaveQso: false });
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 1100, height: 640 } });
});
after(async () => {
  await browser?.close();
  await target?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const qso = (call, date, timeOn) => ({ call, date, timeOn, band: '20m', mode: 'CW', rstSent: '599', rstRcvd: '599' });
const calls = async () => (await api(target.url, 'GET', '/log/qsos/page?offset=0&limit=100')).rows.map((q) => q.call);

/** A log of QX3BBB..QX3FFF, all added since it was opened (so each can be undone), and the main window on it. */
async function setUp() {
  await api(target.url, 'POST', '/log/new', {});
  for (const [call, t] of [['QX3BBB', '10:00'], ['QX3CCC', '11:00'], ['QX3DDD', '12:00'], ['QX3EEE', '13:00'], ['QX3FFF', '14:00']])
    assert.ok((await api(target.url, 'POST', '/qsos', qso(call, '2025-01-01', t))).success);
  // The main window stays open (closing it ends the program): a reload shows the new log.
  if (!page) { page = await ctx.newPage(); await page.goto(target.address('/index.html')); } else await Promise.all([page.waitForEvent('load'), page.keyboard.press('F5')]);
  await page.waitForFunction(() => document.querySelector('#log-table tr[data-row="4"] td[data-col=call]')?.textContent === 'QX3FFF');
  return page;
}
const shownSelected = (page) => page.$$eval('#log-table tr[aria-selected=true] td[data-col=call]', (l) => l.map((e) => e.textContent));

const actions = [
  {
    name: 'Delete', left: ['QX3AAA', 'QX3BBB', 'QX3FFF'],
    run: async (page) => {
      await page.keyboard.press('Delete');
      const dlg = page.locator('.modal');
      assert.equal(await dlg.locator('.modal-body').textContent(), 'Delete 3 selected QSOs?');
      await dlg.getByRole('button', { name: 'Yes, Delete' }).click();
      await page.waitForFunction(() => document.getElementById('qso-count').textContent === '3 QSOs');
    },
  },
  {
    name: 'Undo Changes', left: ['QX3AAA', 'QX3BBB', 'QX3FFF'],
    run: async (page) => {
      await page.click('#btn-undo');
      await page.locator('.modal').getByRole('button', { name: 'Yes, Undo' }).click();
      await page.waitForFunction(() => document.getElementById('qso-count').textContent === '3 QSOs');
    },
  },
  {
    name: 'Save Selected As', left: ['QX3AAA', 'QX3BBB', 'QX3CCC', 'QX3DDD', 'QX3EEE', 'QX3FFF'],
    run: async (page) => {
      const out = join(dir, 'chosen.adi');
      dialogs.answer(out);
      await page.keyboard.press('Alt+F');
      await page.click('#m-save-selected');
      await page.waitForFunction(() => document.getElementById('status').textContent === '3 selected QSOs saved to chosen.adi');
      const saved = [...readFileSync(out, 'utf8').matchAll(/<CALL:\d+>(\w+)/gi)].map((m) => m[1]);
      assert.deepEqual(saved, ['QX3CCC', 'QX3DDD', 'QX3EEE']);
    },
  },
];

for (const a of actions) {
  test(`${a.name} acts on the chosen QSOs after an earlier QSO arrived`, async () => {
    await setUp();
    {
      await page.click('#log-table tr[data-row="1"] td[data-col=call]');
      await page.click('#log-table tr[data-row="3"] td[data-col=call]', { modifiers: ['Shift'] });
      await page.waitForFunction(() => document.querySelectorAll('#log-table tr[aria-selected=true]').length === 3);
      assert.deepEqual(await shownSelected(page), ['QX3CCC', 'QX3DDD', 'QX3EEE']);
      // A QSO that sorts before them arrives (as from the entry window or a teammate).
      assert.ok((await api(target.url, 'POST', '/qsos', qso('QX3AAA', '2024-12-31', '09:00'))).success);
      await page.waitForFunction(() => document.querySelector('#log-table tr[data-row="0"] td[data-col=call]')?.textContent === 'QX3AAA');
      await page.waitForFunction(() => document.querySelectorAll('#log-table tr[aria-selected=true]').length === 3);
      assert.deepEqual(await shownSelected(page), ['QX3CCC', 'QX3DDD', 'QX3EEE']);
      await a.run(page);
      assert.deepEqual(await calls(), a.left);
    }
  });
}

test('the edit window\'s earlier QSOs leave out the QSO being edited by its id', async () => {
  await api(target.url, 'POST', '/log/new', {});
  for (const t of ['10:00', '11:00', '12:00']) assert.ok((await api(target.url, 'POST', '/qsos', qso('QX3CCC', '2025-01-01', t))).success);
  const edited = (await api(target.url, 'GET', '/qsos/1'));
  assert.equal(edited.timeOn, '11:00:00');
  // An earlier QSO arrives: the edited row is now at position 2, its old position holds another.
  assert.ok((await api(target.url, 'POST', '/qsos', qso('QX3CCC', '2024-12-31', '09:00'))).success);
  const r = await api(target.url, 'GET', `/qsos/previous/QX3CCC?exclude=1&excludeRowId=${edited.rowId}`);
  assert.equal(r.count, 3);
  assert.ok(r.qsos.every((q) => q.rowId !== edited.rowId), JSON.stringify(r.qsos));
  assert.deepEqual(r.qsos.map((q) => q.time).sort(), ['09:00:00', '10:00:00', '12:00:00']);
  // A row named by id is found wherever it stands now.
  const byId = await api(target.url, 'GET', `/qsos/1?rowId=${edited.rowId}`);
  assert.equal(byId.masterIndex, 2);
});
