// What the windows write back: an edit that changes one field changes only that field, the
// settings window keeps values its lists cannot show, and About names the build's version.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, root } from './harness.mjs';

const DATA = join(root, 'tests', 'data', 'adif');
let target, browser, ctx;
before(async () => {
  target = await startTarget();
  // The non-CW modes list stays off: the edit window must still send the QSO's own mode.
  await api(target.url, 'PATCH', '/settings', { immediateSaveQso: false, leEnableNonCwModes: false, leAutoFill: false });
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 900, height: 640 } });
});
after(async () => {
  await browser?.close();
  await target?.close();
});

/** The saved log without the line of the time it was written. */
async function saved(path) {
  const r = await api(target.url, 'POST', '/files/save', { force: true });
  assert.ok(r.success, r.message);
  return readFileSync(path, 'latin1').replace(/<CREATED_TIMESTAMP:\d+>\d+\r\n/, '');
}

/** A websocket that hands QSOs to the edit window as the main window does (it registers as no
 * window, so closing it does not end the program). */
async function sender() {
  const page = await ctx.newPage();
  await page.goto(target.address('/manifest.json'));
  await page.evaluate(async () => {
    const ws = new WebSocket(`ws://${location.host}/api/ws`);
    await new Promise((r) => { ws.onopen = r; });
    window.__ws = ws;
  });
  return page;
}

test('saving an edit of one field leaves every other field of varied QSOs as it was in the file', async () => {
  const edit = await ctx.newPage();
  // The window closes itself after a save; it stays here so that one window edits every QSO.
  await edit.addInitScript(() => { window.close = () => {}; });
  await edit.goto(target.address('/logedit.html'));
  const feeder = await sender();
  await edit.bringToFront();  // a page behind another one paints (and is polled) slowly

  async function editRst(index, value) {
    const q = await api(target.url, 'GET', `/qsos/${index}`);
    await edit.evaluate(() => { document.title = ''; document.getElementById('status').textContent = ''; });
    await feeder.evaluate(({ index, qso }) => window.__ws.send(JSON.stringify({ type: 'logedit-load', data: { index, qso, deferSort: false } })), { index, qso: q });
    await edit.waitForFunction(() => document.title.startsWith('Edit Log Entry'));
    const was = await edit.inputValue('#qso-rst-sent');
    await edit.fill('#qso-rst-sent', value ?? (was === '111' ? '222' : '111'));
    await edit.waitForFunction(() => !document.getElementById('btn-save').disabled, null, { timeout: 60000 })
      .catch(async (e) => { throw new Error(`${e.message}; QSO ${index} ${q.call}: ${await edit.textContent('#status')}`); });
    await edit.press('#qso-rst-sent', 'Enter');
    await edit.waitForFunction(() => /^(Updated QSO with |Cannot log)/.test(document.getElementById('status').textContent));
    assert.match(await edit.textContent('#status'), /^Updated QSO with /, `QSO ${index} ${q.call}`);
    return was;
  }

  const files = [
    { name: 'edit_roundtrip.adi', rows: null },
    // A spread of the workgroup's records; every one of them goes through the same update in app_tests.
    { name: 'ADIF_317_test_QSOs_2026_03_22.adi', rows: [0, 1500, 3000, 4500, 6196] },
  ];
  for (const f of files) {
    const path = join(target.data, f.name);
    copyFileSync(join(DATA, f.name), path);
    const load = await api(target.url, 'POST', '/files/load', { path });
    assert.ok(load.success, load.message);
    const baseline = await saved(path);
    const rows = f.rows ?? [...Array(load.qsoCount).keys()];
    for (const i of rows) {
      const was = await editRst(i, undefined);
      await editRst(i, was);
    }
    assert.ok((await saved(path)) === baseline, `${f.name}: the saved log differs from the one before the edits`);
  }
  await feeder.close();
  await edit.close();
});

test('settings Apply keeps a key type of "(none)" and a stored value its lists cannot show', async () => {
  await api(target.url, 'PATCH', '/settings', { keyType: '', csvDelimiter: 'tab' });
  const page = await ctx.newPage();
  await page.goto(target.address('/settings.html'));
  // The form shows the defaults until the stored settings arrive: the stored delimiter, which its
  // list cannot show, says they have.
  await page.waitForFunction(() => document.getElementById('set-csvDelimiter')?.value === 'tab' && document.title === 'Settings');
  assert.equal(await page.inputValue('#set-keyType'), '');
  // An unrelated change, then Apply.
  await page.fill('#set-defaultRSTSent', '579');
  await page.click('#btn-apply');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Settings applied successfully');
  const s = await api(target.url, 'GET', '/settings');
  assert.equal(s.defaultRSTSent, '579');
  assert.equal(s.keyType, '');
  assert.equal(s.csvDelimiter, 'tab');
  await page.close();
});

test('About names the version the program reports', async () => {
  const { version } = await api(target.url, 'GET', '/version');
  const page = await ctx.newPage();
  await page.goto(target.address('/index.html'));
  await page.waitForSelector('#menubar');
  if (await page.locator('#setup-dialog').count()) await page.evaluate(() => document.getElementById('setup-dialog').remove());
  await page.getByRole('menuitem', { name: 'Help' }).click();
  await page.getByRole('menuitem', { name: 'About VeltLogger v2' }).click();
  await page.locator('.modal').waitFor();
  assert.match(await page.locator('.modal').textContent(), new RegExp(`Version ${version.replace(/\./g, '\\.')}`));
});
