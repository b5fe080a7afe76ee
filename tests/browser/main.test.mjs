// Browser tests of the main window against the program with a generated 450-QSO log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { startTarget, launchBrowser, api, writeAdif, standInDialogs, watchText, breakJournal } from './harness.mjs';

// Closing the main window ends the program, so one main window serves the tests in turn.
let target, browser, ctx, logA, logB, main, dialogs, toolsDir;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitUntil(ok, limitMs = 30000) {
  for (const end = Date.now() + limitMs; !ok(); await sleep(20)) if (Date.now() > end) throw new Error('timed out');
}
before(async () => {
  toolsDir = mkdtempSync(join(tmpdir(), 'velt-main-tools-'));
  dialogs = standInDialogs(toolsDir);
  target = await startTarget({ env: dialogs.env });
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', immediateSaveQso: false });
  logA = writeAdif(join(target.data, 'a.adi'), 450, { startYear: 2024 });
  logB = writeAdif(join(target.data, 'b.adi'), 20, { startYear: 2023 });
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 1100, height: 640 } });
  main = await openMain();
});
after(async () => {
  await browser?.close();
  await target?.close();
  if (toolsDir) rmSync(toolsDir, { recursive: true, force: true });
});

/** Opens the main window; "inject" sends a message to the page as if the program had. */
async function openMain() {
  const page = await ctx.newPage();
  const requests = [];
  let pageFetches = 0;  // pages of rows asked for and not yet answered
  const isPageFetch = (r) => r.url().includes('/api/log/qsos/page');
  page.on('request', (r) => {
    if (r.url().includes('/api/')) requests.push(`${r.method()} ${new URL(r.url()).pathname}${new URL(r.url()).search}`);
    if (isPageFetch(r)) pageFetches++;
  });
  for (const ev of ['requestfinished', 'requestfailed']) page.on(ev, (r) => { if (isPageFetch(r)) pageFetches--; });
  let toPage = null;
  await page.routeWebSocket(/\/api\/ws$/, (ws) => {
    const server = ws.connectToServer();
    toPage = (m) => ws.send(JSON.stringify(m));
    ws.onMessage((m) => server.send(m));
    server.onMessage((m) => ws.send(m));
  });
  await page.goto(target.address('/index.html'));
  await page.waitForSelector('#log-table thead th');
  await page.waitForFunction(() => window.veltMain?.firstRunAsked());
  if (await page.locator('#setup-dialog').count()) await page.evaluate(() => document.getElementById('setup-dialog').remove());
  // Sends a notice after what was injected before it and waits until the page has shown it: the
  // messages before it have been handled by then.
  let marks = 0;
  const handled = async () => {
    const text = `mark ${++marks}`;
    toPage({ type: 'teams-notice', data: { message: text } });
    await page.waitForFunction((t) => document.getElementById('status').textContent === t, text);
  };
  return { page, requests, inject: (m) => toPage(m), handled, pageFetches: () => pageFetches };
}
/** Ctrl+O with the file dialog answering path; resolves with the question asked first, if any. */
async function openLogByPath(page, path, { discard = false } = {}) {
  await page.evaluate(() => { document.getElementById('status').textContent = ''; });
  dialogs.answer(path);
  await page.keyboard.press('Control+o');
  const loaded = () => page.waitForFunction((p) => document.getElementById('status').textContent.startsWith('Loaded ')
    && document.getElementById('log-path').textContent === p, path);
  const asked = await Promise.race([loaded().then(() => null), page.locator('.modal').waitFor().then(() => page.locator('.modal'))]);
  if (!asked) return null;
  if (!discard) return asked;
  await asked.getByRole('button', { name: 'Open Without Saving' }).click();
  await loaded();
  return null;
}
const cells = (page, col) => page.$$eval(`#log-table tbody tr[data-row] td[data-col=${col}]`, (tds) => tds.map((t) => t.textContent));

test('a 450-QSO log is fetched in pages and sorts by a header click', async () => {
  const { page, requests } = main;
  await openLogByPath(page, logA);
  await page.waitForFunction(() => document.getElementById('log-table').getAttribute('aria-rowcount') === '450');
  assert.equal(await page.textContent('#qso-count'), '450 QSOs');
  await page.locator('#table-scroll').evaluate((s) => { s.scrollTop = s.scrollHeight; });
  await page.waitForSelector('#log-table tr[data-row="449"] td[data-col=call]:not(:empty)');
  const pageReqs = requests.filter((r) => r.startsWith('GET /api/log/qsos/page'));
  assert.ok(pageReqs.every((r) => /limit=200\b/.test(r)), pageReqs.join(', '));
  assert.ok(pageReqs.some((r) => /offset=400\b/.test(r)));

  await page.locator('#table-scroll').evaluate((s) => { s.scrollTop = 0; });
  await page.click('#log-table th[data-col=call]');
  await page.waitForFunction(() => document.querySelector('#log-table th[data-col=call]').textContent.endsWith('\u25b2'));
  await page.waitForSelector('#log-table tr[data-row="0"] td[data-col=call]:not(:empty)');
  const asc = (await cells(page, 'call')).slice(0, 10);
  assert.deepEqual(asc, [...asc].sort());
  assert.equal(asc[0], (await api(target.url, 'GET', '/qsos/0')).call);
  await page.click('#log-table th[data-col=call]');
  await page.waitForFunction(() => document.querySelector('#log-table th[data-col=call]').textContent.endsWith('\u25bc'));
  await page.waitForSelector('#log-table tr[data-row="0"] td[data-col=call]:not(:empty)');
  const desc = (await cells(page, 'call')).slice(0, 10);
  assert.deepEqual(desc, [...desc].sort().reverse());
  await page.click('#log-table th[data-col=date]');
});

test('Ctrl+F finds the n-th match and selects its row', async () => {
  const { page } = main;
  await page.keyboard.press('Control+f');
  await page.fill('#search-text', 'K1A');
  for (let i = 0; i < 3; i++) await page.click('#search-next');
  await page.waitForFunction(() => /^Match 3 of \d+, row \d+$/.test(document.getElementById('search-status').textContent));
  const [, total, row] = /^Match 3 of (\d+), row (\d+)$/.exec(await page.textContent('#search-status'));
  const all = await api(target.url, 'GET', '/log/qsos/page?offset=0&limit=1000');
  const hits = all.rows.map((q, i) => [q, i]).filter(([q]) => q.call.toLowerCase().includes('k1a') || (q.velt ?? '').toLowerCase().includes('k1a'));
  assert.equal(Number(total), hits.length);
  assert.equal(Number(row), hits[2][1] + 1);
  assert.equal(await page.getAttribute(`#log-table tr[data-row="${hits[2][1]}"]`, 'aria-selected'), 'true');
  await page.fill('#search-text', 'nothing-like-this');
  await page.click('#search-next');
  await page.waitForFunction(() => document.getElementById('search-status').textContent === 'At end of log; click again to wrap');
});

test('deleting rows 2, 7 and 5 sends the deletions highest first', async () => {
  const { page, requests } = main;
  await page.click('#search-close');
  await page.waitForSelector('#log-table tr[data-row="7"] td[data-col=call]:not(:empty)');
  await page.click('#log-table tr[data-row="2"] td[data-col=call]');
  await page.click('#log-table tr[data-row="7"] td[data-col=call]', { modifiers: ['Control'] });
  await page.click('#log-table tr[data-row="5"] td[data-col=call]', { modifiers: ['Control'] });
  await page.keyboard.press('Delete');
  const dlg = page.locator('.modal');
  assert.equal(await dlg.locator('.modal-body').textContent(), 'Delete 3 selected QSOs?');
  await dlg.getByRole('button', { name: 'Yes, Delete' }).click();
  await page.waitForFunction(() => document.getElementById('qso-count').textContent === '447 QSOs');
  // Each names its row by the id the table showed too.
  const deletes = requests.filter((r) => r.startsWith('DELETE'));
  assert.deepEqual(deletes.map((r) => r.replace(/\?rowId=\d+$/, '')), ['DELETE /api/qsos/7', 'DELETE /api/qsos/5', 'DELETE /api/qsos/2']);
  assert.ok(deletes.every((r) => /\?rowId=[1-9]\d*$/.test(r)), deletes.join(', '));
});

test('a deletion the disk could not keep is said in red', async () => {
  const { page } = main;
  await page.click('#log-table tr[data-row="3"] td[data-col=call]');
  await page.keyboard.press('Delete');
  const mend = await breakJournal(target.url);
  try {
    await page.locator('.modal').getByRole('button', { name: 'Yes, Delete' }).click();
    await page.waitForFunction(() => document.getElementById('qso-count').textContent === '446 QSOs');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('QSO deleted but not kept on disk. '));
  } finally {
    mend();
  }
  assert.match(await page.textContent('#status'), /^QSO deleted but not kept on disk\. The QSO is gone from the open log but its deletion could not be written to disk \(journal: .+\)\. The QSO comes back if the program ends before the log is saved: free some disk space, then save the log\.$/);
  assert.match(await page.getAttribute('#status', 'class'), /\berror\b/);
});

test('opening another log with unsaved changes names them; a qso-added of another log changes nothing', async () => {
  const { page, requests, inject, handled, pageFetches } = main;
  await openLogByPath(page, logA, { discard: true });
  const gen = await page.evaluate(() => window.veltMain.logGen);
  assert.equal(typeof gen, 'number');
  for (const call of ['N1AAA', 'N1BBB', 'N1CCC']) {
    const r = await api(target.url, 'POST', '/qsos', { date: '2026-01-02', timeOn: '10:00:00', call, freq: '7.030', band: '40M', mode: 'CW', rstSent: '599', rstRcvd: '599' });
    assert.ok(r.success, r.message);
  }
  const q = await api(target.url, 'GET', '/qsos/0');
  assert.ok((await api(target.url, 'PUT', '/qsos/0', { ...q, index: 0, name: 'Changed', txPower: '', rxPower: '', dxcc: '' })).success);
  await page.waitForFunction(() => document.getElementById('qso-count').textContent === '453 QSOs');

  // The edit is the last change: once its row is shown and no page is on its way, the table rests.
  await page.waitForFunction(() => [...document.querySelectorAll('#log-table tbody tr[data-row] td[data-col=name]')].some((td) => td.textContent === 'Changed'));
  await page.waitForFunction(() => window.veltMain.pagesCached() > 0);
  await waitUntil(() => pageFetches() === 0);
  const before = await page.evaluate(() => document.getElementById('qso-count').textContent);
  const fetched = await page.evaluate(() => window.veltMain.pagesCached());
  const asked = requests.length;
  inject({ type: 'qso-added', data: { logGen: gen + 1, qsoCount: 9999, index: 0 } });
  await handled();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  assert.deepEqual(requests.slice(asked).filter((r) => r.startsWith('GET /api/log/')), [], 'the log was fetched again');
  assert.equal(await page.evaluate(() => document.getElementById('qso-count').textContent), before);
  assert.equal(await page.evaluate(() => window.veltMain.pagesCached()), fetched);

  const dlg = await openLogByPath(page, logB);
  assert.ok(dlg, 'no question was asked');
  assert.equal(await dlg.locator('h2').textContent(), 'Unsaved Changes');
  assert.equal(await dlg.locator('.modal-body').textContent(), 'The current log has unsaved changes. 3 added records and 1 edited record will not be saved.');
  await dlg.getByRole('button', { name: 'Open Without Saving' }).click();
  await page.waitForFunction(() => document.getElementById('qso-count').textContent === '20 QSOs');
});

test('the first-run dialog relocates the data folder to a folder picked in the dialog and stores the callsign', async () => {
  const own = await startTarget({ firstRun: true, env: dialogs.env });
  const page = await ctx.newPage();
  try {
    const st = await api(own.url, 'GET', '/settings/status');
    assert.ok(st.isFirstRun, 'the program does not report a first run');
    await page.goto(own.address('/index.html'));
    await page.waitForSelector('#setup-dialog');
    const picked = mkdtempSync(join(own.data, 'picked-'));
    dialogs.answer(picked);
    await page.click('#setup-pick');
    await page.waitForFunction((p) => document.getElementById('setup-custom').value === p, picked);
    assert.ok(await page.isChecked('input[name=place][value=custom]'));
    await page.fill('#setup-call', 'k9new');
    // The dialog closes itself a moment after saying it is done.
    const setupSaid = await watchText(page, 'setup-status');
    await page.keyboard.press('Enter');  // Enter in the callsign field is Get Started
    await setupSaid('Setup complete. Data directory configured.');
    assert.ok(existsSync(join(picked, 'veltlogger-data')), 'no data folder in the picked folder');
    assert.equal((await api(own.url, 'GET', '/settings')).myCallsign, 'K9NEW');
    assert.equal((await api(own.url, 'GET', '/settings/status')).isFirstRun, false);
  } finally {
    await page.close();
    await own.close();
  }
});

test('a new user sets up, logs three QSOs, saves, exits, and the log reopens at the next start', async () => {
  const home = mkdtempSync(join(tmpdir(), 'velt-newuser-'));
  try {
    const first = await startTarget({ firstRun: true, home });
    const page = await ctx.newPage();
    await page.goto(first.address('/index.html'));
    await page.waitForSelector('#setup-dialog');
    await page.fill('#setup-call', 'k9new');
    const setupSaid = await watchText(page, 'setup-status');
    await page.click('#setup-go');
    await setupSaid('Setup complete. Data directory configured.');
    assert.equal((await api(first.url, 'POST', '/log/new', {})).status, 'ok');
    for (const call of ['W1AW', 'K2ABC', 'N3XYZ']) {
      const r = await api(first.url, 'POST', '/qsos', { date: '2026-12-14', timeOn: '12:00', call, freq: '14.025', band: '20m', mode: 'CW', rstSent: '599', rstRcvd: '599' });
      assert.ok(r.success, r.message);
    }
    const logPath = join(home, 'mylog.adi');
    assert.ok((await api(first.url, 'POST', '/files/save-as', { path: logPath })).success);
    const exited = new Promise((r) => first.proc.once('exit', (code) => r(code)));
    await api(first.url, 'POST', '/exit', {});
    assert.equal(await exited, 0);
    await page.close();

    const second = await startTarget({ firstRun: true, home });
    const again = await ctx.newPage();
    try {
      await again.goto(second.address('/index.html'));
      await again.waitForFunction(() => document.getElementById('qso-count').textContent === '3 QSOs');
      assert.equal((await api(second.url, 'GET', '/log/path')).path, logPath);
    } finally {
      await again.close();
      await second.close();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('Tools: member numbers and the QRZ grid fill report their refusals in the status line', async () => {
  const { page } = main;
  assert.ok((await api(target.url, 'POST', '/files/load', { path: logA })).success);
  await page.keyboard.press('Alt+T');
  await page.click('#m-add-velt');
  const dlg = page.locator('.modal');
  await dlg.getByRole('button', { name: 'All CW QSOs' }).click();
  // The e2e run has no roster: nothing is changed and the tool says why.
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Membership database not loaded');

  await page.keyboard.press('Alt+T');
  await page.click('#m-fill-grids');
  await dlg.getByRole('button', { name: 'Start' }).click();
  await page.waitForFunction(() => document.getElementById('status').textContent.includes('qrz: not configured'));
});

test('an undo and the member numbers the disk could not keep are said in red', async () => {
  const { page } = main;
  const q = await api(target.url, 'GET', '/qsos/0');
  assert.ok((await api(target.url, 'PUT', '/qsos/0', { ...q, index: 0, name: 'Undo Me', txPower: '', rxPower: '', dxcc: '' })).success);
  await page.waitForFunction((call) => document.querySelector('#log-table tr[data-row="0"] td[data-col=call]')?.textContent === call, q.call);
  // A roster with the log's first calls, so the tool changes QSOs.
  const rows = (await api(target.url, 'GET', '/log/qsos/page?offset=0&limit=20')).rows;
  const roster = join(toolsDir, 'roster.txt');
  writeFileSync(roster, 'VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST\n' +
    rows.map((r, i) => `${i + 1}|${r.call.replace('/P', '')}|Name${i}|Town|ON||${i + 1}|1|05 Mar 2019|2020-01-10||||Canada||Last\n`).join(''));
  assert.ok((await api(target.url, 'POST', '/membership/load', { path: roster })).success);

  await page.click('#log-table tr[data-row="0"] td[data-col=call]');
  await page.click('#btn-undo');
  const dlg = page.locator('.modal');
  const mend = await breakJournal(target.url);
  try {
    await dlg.getByRole('button', { name: 'Yes, Undo' }).click();
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('QSO restored to original but not kept on disk. '));
    assert.match(await page.textContent('#status'), /^QSO restored to original but not kept on disk\. The QSO is restored in the open log but its restoring could not be written to disk \(journal: .+\)\. The edit comes back if the program ends before the log is saved: free some disk space, then save the log\.$/);
    assert.match(await page.getAttribute('#status', 'class'), /\berror\b/);

    await page.keyboard.press('Alt+T');
    await page.click('#m-add-velt');
    await dlg.getByRole('button', { name: 'All CW QSOs' }).click();
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('Not kept on disk: '));
  } finally {
    mend();
  }
  assert.match(await page.textContent('#status'), /Not kept on disk: The changed QSOs are in the open log but could not be written to disk \(journal: .+\)\. The changes are undone if the program ends before the log is saved/);
  assert.match(await page.getAttribute('#status', 'class'), /\berror\b/);
});

test('Exit ends the program with status 0', async () => {
  const own = await startTarget();
  const page = await ctx.newPage();
  try {
    // The window counts as the program's main window once the program greets it.
    const greeted = new Promise((r) => page.on('websocket', (ws) => ws.on('framereceived', (f) => { if (String(f.payload).includes('"server-boot"')) r(); })));
    await page.goto(own.address('/index.html'));
    await page.waitForSelector('#log-table thead th');
    await greeted;
    const exited = new Promise((r) => own.proc.once('exit', (code, signal) => r({ code, signal })));
    await page.keyboard.press('Control+q');
    // The program stops serving within a second; the sanitizer build's end after that (its leak
    // check, giving back its memory) took up to 13 s with six such tests on two busy cores.
    const res = await Promise.race([exited, sleep(60000).then(() => 'timeout')]);
    let state = null;
    if (res === 'timeout') {
      const serving = await api(own.url, 'GET', '/version').then(() => true, () => false);
      const window = page.isClosed() ? 'closed' : await page.evaluate(() => ({ modal: document.querySelector('.modal-backdrop')?.textContent ?? null, status: document.getElementById('status')?.textContent })).catch(() => null);
      state = { serving, window };
    }
    assert.deepEqual(res, { code: 0, signal: null }, `the program did not end: ${JSON.stringify(state)}`);
  } finally {
    await page.close().catch(() => {});
    await own.close();
  }
});

/** A program of its own with its main window showing a generated log of n QSOs. */
async function ownMain(n, settings = {}) {
  const own = await startTarget({ env: dialogs.env });
  await api(own.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', ...settings });
  const file = writeAdif(join(own.data, 'own.adi'), n);
  const page = await ctx.newPage();
  await page.goto(own.address('/index.html'));
  await page.waitForSelector('#log-table thead th');
  if (await page.locator('#setup-dialog').count()) await page.evaluate(() => document.getElementById('setup-dialog').remove());
  await openLogByPath(page, file);
  return { own, page, file };
}

test('a reload keeps the program and comes back with the log as it was; closing the window ends it', async () => {
  const { own, page, file } = await ownMain(5, { immediateSaveQso: false });
  try {
    const r = await api(own.url, 'POST', '/qsos', { date: '2026-01-02', timeOn: '10:00', call: 'N1NEW', band: '40M', mode: 'CW' });
    assert.ok(r.success, r.message);
    await page.waitForFunction(() => document.getElementById('qso-count').textContent === '6 QSOs' && document.title.includes('*'));
    for (const reload of [() => page.keyboard.press('F5'), () => page.evaluate(() => location.reload())]) {
      await Promise.all([page.waitForEvent('load'), reload()]);
      await page.waitForFunction((p) => document.getElementById('qso-count').textContent === '6 QSOs'
        && document.getElementById('log-path').textContent === p && document.title.includes('*'), file);
    }
    assert.equal(own.proc.exitCode, null);
    const exited = new Promise((res) => own.proc.once('exit', (code) => res(code)));
    page.on('dialog', (d) => void d.accept());
    await page.close({ runBeforeUnload: true });
    assert.equal(await exited, 0);
  } finally {
    await page.close().catch(() => {});
    await own.close();
  }
});

test('Undo Changes on an edited QSO with every change saved says there is nothing to undo and asks nothing', async () => {
  const { own, page } = await ownMain(3);  // every change is saved at once (the default)
  try {
    const added = await api(own.url, 'POST', '/qsos', { date: '2026-01-02', timeOn: '10:00', call: 'N1NEW', band: '40M', mode: 'CW' });
    assert.ok(added.success, added.message);
    const q = await api(own.url, 'GET', '/qsos/0');
    assert.ok((await api(own.url, 'PUT', `/qsos/0?rowId=${q.rowId}`, { ...q, index: 0, name: 'Edited', txPower: '', rxPower: '', dxcc: '' })).success);
    await page.waitForFunction(() => document.getElementById('qso-count').textContent === '4 QSOs' && !document.title.includes('*'));
    const rows = await api(own.url, 'GET', '/log/qsos/page?offset=0&limit=10');
    for (const rowsChosen of [[0], [0, 3]]) {  // the edited QSO; it and the added one
      await page.click(`#log-table tr[data-row="${rowsChosen[0]}"] td[data-col=call]`);
      for (const r of rowsChosen.slice(1)) await page.click(`#log-table tr[data-row="${r}"] td[data-col=call]`, { modifiers: ['Control'] });
      await page.click('#btn-undo');
      const dlg = page.locator('.modal');
      await dlg.waitFor();
      assert.equal(await dlg.locator('h2').textContent(), 'Undo Change(s)');
      assert.equal(await page.textContent('#modal-text'), `${rowsChosen.length === 1 ? 'The selected QSO has' : 'The selected QSOs have'} no unsaved changes: there is nothing to undo.`
        + ' The log is saved after every change, so each change is already in the file.');
      assert.deepEqual(await dlg.locator('button').allTextContents(), ['OK']);
      await dlg.getByRole('button', { name: 'OK' }).click();
      await dlg.waitFor({ state: 'detached' });
    }
    assert.deepEqual((await api(own.url, 'GET', '/log/qsos/page?offset=0&limit=10')).rows.map((r) => [r.call, r.name]), rows.rows.map((r) => [r.call, r.name]));
    assert.equal((await api(own.url, 'GET', '/qsos/0')).name, 'Edited');
  } finally {
    await own.close();
    await page.close().catch(() => {});
  }
});
