// Browser tests of merging, exporting and station notes: the main window's File menu items and
// the notes window the entry windows ask for. A stand-in browser command records the windows the
// program asks for; they are then opened here as the real browser would. No desktop file dialog
// can be shown, so the files are chosen in the in-app file browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, readFileSync, existsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, writeAdif, standInBrowser, standInDialogs } from './harness.mjs';

let target, browser, ctx, main, standIn, dir, log, helper;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(cond, what, limitMs = 10000) {
  for (const end = Date.now() + limitMs; Date.now() < end; await sleep(100)) if (await cond()) return;
  assert.fail(what);
}
/** Opens an address the program asked the browser for, as the browser would, and waits until the window registered. */
async function openAsBrowser(url) {
  const page = await ctx.newPage();
  const ready = new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`${url}: the window did not register within 60 s`)), 60000);
    page.on('websocket', (ws) => ws.on('framesent', (f) => { if (String(f.payload).includes('"register"')) { clearTimeout(t); resolve(); } }));
  });
  await page.goto(url);
  await ready;
  return page;
}
const launched = (p) => standIn.opened().filter((u) => new URL(u).pathname.endsWith(p));
/** A page registered as a window of this type, whose websocket (window.__ws) sends what that window sends. */
async function registeredWindow(windowType) {
  const page = await ctx.newPage();
  await page.goto(target.address('/manifest.json'));
  await page.evaluate((type) => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/api/ws`);
    window.__ws = ws;
    ws.onopen = () => ws.send(JSON.stringify({ type: 'register', data: { windowType: type } }));
    ws.onmessage = (e) => { if (JSON.parse(e.data).type === 'server-boot') resolve(); };
  }), windowType);
  return page;
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velt-logtools-'));
  standIn = standInBrowser(dir);
  target = await startTarget({ browser: standIn.path, env: standInDialogs(dir).env });
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', firstRun: false, immediateSaveQso: false });
  log = writeAdif(join(dir, 'station.adi'), 20, { startYear: 2024 });
  assert.ok((await api(target.url, 'POST', '/files/load', { path: log })).success);
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 1100, height: 640 } });
  main = await ctx.newPage();
  await main.goto(target.address('/index.html'));
  await main.waitForSelector('#log-table tr[data-row="0"] td[data-col=call]:not(:empty)');
});
after(async () => {
  await browser?.close();
  await target?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** The in-app file browser: its title, the folder it shows and the name it proposes. */
async function fileBrowser(title, folder, proposed) {
  await main.waitForFunction((f) => document.getElementById('fb-folder')?.textContent === f, folder);
  assert.equal(await main.textContent('#fb-title'), title);
  if (proposed !== undefined) assert.equal(await main.inputValue('#fb-name'), proposed);
}
async function fileMenu(id) {
  await main.keyboard.press('Alt+F');
  await main.click('#' + id);
}
const statusIs = (text) => main.waitForFunction((t) => document.getElementById('status').textContent === t, text);

test('merge, save selected and delimited export from the File menu', async () => {
  const other = writeAdif(join(dir, 'other.adi'), 25, { startYear: 2024 });  // the first 20 are the log's own
  await fileMenu('m-merge');
  // The open log's folder, listed; the file is picked from the list with the keyboard.
  await fileBrowser('Merge ADIF File', dir);
  const names = await main.$$eval('#fb-list li .fb-name', (l) => l.map((e) => e.textContent));
  assert.deepEqual(names.filter((n) => n.endsWith('.adi')), ['other.adi', 'station.adi']);
  await main.focus('#fb-list');
  await main.keyboard.press('Home');
  while ((await main.inputValue('#fb-name')) !== 'other.adi') await main.keyboard.press('ArrowDown');
  await main.keyboard.press('Enter');
  await statusIs('Added 5 QSOs, skipped 20 duplicates');
  await main.waitForFunction(() => document.getElementById('qso-count').textContent === '25 QSOs');
  assert.deepEqual(await api(target.url, 'GET', '/log/changes'), { added: 5, edited: 0, deleted: 0, total: 5, hasChanges: true });

  await main.click('#log-table tr[data-row="2"] td[data-col=call]');
  const sel = join(dir, 'picked.adi');
  await fileMenu('m-save-selected');
  await fileBrowser('Save Selected As', dir, 'station_selected.adi');
  await main.fill('#fb-name', 'picked.adi');
  await main.keyboard.press('Enter');
  await statusIs('1 selected QSO saved to picked.adi');
  assert.equal((readFileSync(sel, 'utf8').match(/<EOR>/gi) ?? []).length, 1);

  await fileMenu('m-export');
  const ask = main.locator('.modal');
  await ask.getByRole('button', { name: 'Semicolon' }).click();
  const out = join(dir, 'export.txt');
  await fileBrowser('Export to Delimited Text File', dir, 'station.txt');
  // A file that exists is replaced only when the user says so.
  await main.fill('#fb-name', 'picked.adi');
  await main.keyboard.press('Enter');
  const replace = main.locator('.modal-backdrop:not(#file-browser) .modal');
  assert.equal(await replace.locator('h2').textContent(), 'Replace File');
  await replace.getByRole('button', { name: 'Cancel' }).click();
  await main.fill('#fb-name', out);
  await main.keyboard.press('Enter');
  await statusIs('Export saved to export.txt');
  const lines = readFileSync(out, 'utf8').split('\n');
  assert.ok(lines[0].startsWith('QSO_DATE;TIME_ON;TIME_OFF;CALL;'), lines[0]);
  assert.equal(lines.length, 27);  // header, 25 rows, the empty text after the last line feed
});

test('the notes window opens for the entry window, saves, and shows the note again', async () => {
  // The entry window's Notes button: a registered entry window sends "open-notes".
  helper = await registeredWindow('logentry');
  const askNotes = (callsign = 'qa1aa/p') => helper.evaluate((c) => window.__ws.send(JSON.stringify({ type: 'open-notes', data: { callsign: c, velt: '' } })), callsign);

  // Asked twice before the window is listening (a double click): it opens once, on the later
  // call. The browser process lives on meanwhile, so the program holds the window as open.
  standIn.stayOpen(true);
  const opened = () => main.waitForResponse((r) => r.url().endsWith('/api/window/open')).then((r) => r.json());
  let reply = opened();
  await askNotes('qz9zz');
  assert.equal((await reply).alreadyOpen, false);
  reply = opened();
  await askNotes();
  assert.equal((await reply).alreadyOpen, true);
  standIn.stayOpen(false);
  assert.equal(launched('/notes.html').length, 1);
  let notes = await openAsBrowser(launched('/notes.html')[0]);
  await notes.waitForFunction(() => document.getElementById('status').textContent === 'Notes loaded for QA1AA');
  assert.equal(await notes.textContent('#notes-head'), 'Notes for: QA1AA - No VELT Number');
  assert.equal(await notes.title(), 'Notes: QA1AA');
  await notes.fill('#notes-text', 'Met at the club meet.');
  await notes.click('#notes-insert-date');
  assert.match(await notes.inputValue('#notes-text'), /^Met at the club meet\. \d\d-\d\d-\d\d at \d\d:\d\d:\d\dZ $/);
  await notes.click('#notes-save');
  await notes.waitForFunction(() => document.getElementById('status').textContent === 'Notes saved');
  const saved = await notes.inputValue('#notes-text');
  assert.equal((await api(target.url, 'GET', '/notes/QA1AA')).content, saved);
  assert.deepEqual(await api(target.url, 'GET', '/notes/exists?callsign=QA1AA&velt='), { exists: true });
  await notes.close();
  standIn.closeStaying();  // the closed window's browser process ends

  // Asked again: a new window shows the saved text. While the program still holds the closed
  // window the ask goes to that one; once a new one is started no second ask may follow, as it
  // would find the new window open and not yet listening.
  for (;;) {
    const answer = main.waitForResponse((r) => r.url().endsWith('/api/window/open'));
    await askNotes();
    if (!(await (await answer).json()).alreadyOpen) break;
    await sleep(200);
  }
  await until(() => launched('/notes.html').length === 2, 'the notes window was not opened again');
  notes = await openAsBrowser(launched('/notes.html')[1]);
  await notes.waitForFunction(() => document.getElementById('status').textContent === 'Notes loaded for QA1AA');
  assert.equal(await notes.inputValue('#notes-text'), saved);

  // Delete asks first, then empties the text and the file.
  await notes.click('#notes-delete');
  await notes.locator('.modal').getByRole('button', { name: 'Yes, Delete' }).click();
  await notes.waitForFunction(() => document.getElementById('status').textContent === 'Notes deleted');
  assert.equal(await notes.inputValue('#notes-text'), '');
  assert.ok(!existsSync(join(target.data, 'Notes', 'QA1AA.txt')));
  await notes.close();
});

test('Add VELT Numbers to Log says whether the log was saved', async () => {
  const roster = join(dir, 'roster.txt');
  const dialogs = standInDialogs(dir);
  writeFileSync(roster, 'VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST\n'
    + '1001C|K1AAB|Bob|Seattle|WA||1001|291|2015-03-05|2019-01-01||||United States||Smith\n');
  assert.ok((await api(target.url, 'POST', '/membership/load', { path: roster })).success);
  // A log saved after every change is written by the tool; any other is left to the user to save.
  const CASES = [
    { immediate: false, said: '. The log is changed in memory: save it to keep the numbers.', saveAnswer: 'Log file saved (5 QSOs)' },
    { immediate: true, said: '. The log was saved.', saveAnswer: 'No changes to save' },
  ];
  for (const c of CASES) {
    await api(target.url, 'PATCH', '/settings', { immediateSaveQso: c.immediate });
    const name = `numbers-${c.immediate}.adi`;
    writeAdif(join(dir, name), 5, { startYear: 2024 });
    dialogs.answer(join(dir, name));
    await fileMenu('m-open');
    const asked = main.locator('.modal').getByRole('button', { name: 'Open Without Saving' });
    const opened = main.waitForFunction((n) => document.title === `VeltLogger v2 - ${n}`, name);
    if (await Promise.race([opened.then(() => false), asked.waitFor().then(() => true)])) await asked.click();
    await opened;
    await main.keyboard.press('Alt+T');
    await main.click('#m-add-velt');
    await main.locator('.modal').getByRole('button', { name: 'All CW QSOs' }).click();
    await statusIs('Updated 5 QSOs; suffixes: 1 C, 4 non-members' + c.said);
    assert.equal(await main.title(), `VeltLogger v2 - ${c.immediate ? '' : '*'}${name}`, `immediate save ${c.immediate}`);
    await main.keyboard.press('Control+s');
    await statusIs(c.saveAnswer);
    assert.match(readFileSync(join(dir, name), 'utf8'), /<VELT:5>1001C/);
  }
  await api(target.url, 'PATCH', '/settings', { immediateSaveQso: false });
});

test('Save Selected As writes a QSO read from a Latin-1 file byte for byte', async () => {
  // An old log written in Latin-1: "J\xf6rg" is no UTF-8, and reaches the window as "J\ufffdrg".
  const latin = join(dir, 'latin1.adi');
  writeFileSync(latin, Buffer.concat([Buffer.from('Old logger\r\n<EOH>\r\n<CALL:6>QX3LAT<QSO_DATE:8>20250101<TIME_ON:6>120000<BAND:3>20m<MODE:2>CW<NAME:4>J'),
    Buffer.from([0xf6]), Buffer.from('rg<EOR>\r\n')]));
  standInDialogs(dir).answer(latin);
  await fileMenu('m-open');
  const asked = main.locator('.modal').getByRole('button', { name: 'Open Without Saving' });
  const opened = main.waitForFunction(() => document.title === 'VeltLogger v2 - latin1.adi');
  if (await Promise.race([opened.then(() => false), asked.waitFor().then(() => true)])) await asked.click();
  await opened;
  await main.waitForFunction(() => document.querySelector('#log-table tr[data-row="0"] td[data-col=call]')?.textContent === 'QX3LAT');
  await main.click('#log-table tr[data-row="0"] td[data-col=call]');
  await fileMenu('m-save-selected');
  await fileBrowser('Save Selected As', dir, 'latin1_selected.adi');
  await main.keyboard.press('Enter');
  await statusIs('1 selected QSO saved to latin1_selected.adi');
  const saved = readFileSync(join(dir, 'latin1_selected.adi'));
  assert.ok(saved.includes(Buffer.concat([Buffer.from('<NAME:4>J'), Buffer.from([0xf6]), Buffer.from('rg\r\n')])), saved.toString('latin1'));
});

test('exports offer the name the program gives them; a row gone is refused in its words', async () => {
  // A backslash is a character of a file name here, not a folder: the name keeps it whole.
  const odd = join(dir, 'club\\day.adi');
  writeAdif(odd, 3, { startYear: 2025 });
  standInDialogs(dir).answer(odd);
  await fileMenu('m-open');
  const asked = main.locator('.modal').getByRole('button', { name: 'Open Without Saving' });
  const opened = main.waitForFunction(() => document.getElementById('qso-count').textContent === '3 QSOs');
  if (await Promise.race([opened.then(() => false), asked.waitFor().then(() => true)])) await asked.click();
  await opened;
  const first = await api(target.url, 'GET', '/qsos/0');
  await main.waitForFunction((c) => document.querySelector('#log-table tr[data-row="0"] td[data-col=call]')?.textContent === c, first.call);

  // The names the program's exports give (their replies' "filename") are the ones offered.
  const selectedName = (await api(target.url, 'POST', '/files/export-selected', { ids: [first.rowId], format: 'adif' })).filename;
  const delimitedName = (await api(target.url, 'POST', '/files/export', { format: 'delimited', delimiter: 'semicolon' })).filename;
  assert.deepEqual([selectedName, delimitedName], ['club\\day_selected.adi', 'club\\day.txt']);
  await main.click('#log-table tr[data-row="0"] td[data-col=call]');
  await fileMenu('m-save-selected');
  await fileBrowser('Save Selected As', dir, selectedName);
  await main.click('#fb-cancel');
  await fileMenu('m-export');
  await main.locator('.modal').getByRole('button', { name: 'Semicolon' }).click();
  await fileBrowser('Export to Delimited Text File', dir, delimitedName);
  await main.click('#fb-cancel');

  // An entry window asks for the edit of a row deleted meanwhile: the status line says what the
  // program answers for that row.
  assert.ok((await api(target.url, 'DELETE', `/qsos/0?rowId=${first.rowId}`)).success);
  // The refusal's text, as sent (a plain-text body ends its line).
  const refusal = (await main.evaluate((id) => fetch(`/api/qsos/0?rowId=${id}`).then((r) => r.text()), first.rowId)).trim();
  assert.ok(refusal.length > 0);
  const entry = await registeredWindow('logentry-compact');
  await entry.evaluate((id) => window.__ws.send(JSON.stringify({ type: 'open-edit-qso', data: { index: 0, rowId: id } })), first.rowId);
  await statusIs(refusal);
  await entry.close();
});
