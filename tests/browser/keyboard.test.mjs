// Browser test of the windows from the keyboard alone: the log's sort order from its column
// headers, a team chosen with Enter, the focus given back when a dialog closes, the list of earlier
// QSOs as one Tab stop, and a desktop opener that fails said as a failure. The program starts a
// stand-in browser command, file dialogs that fail (so the in-app file browser opens) and an
// xdg-open that fails as it does where nothing can open the path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, writeAdif, standInBrowser, standInDialogs, openUnique } from './harness.mjs';

let target, browser, ctx, dir, main;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velt-keyboard-'));
  const dialogs = standInDialogs(dir);
  writeFileSync(join(dir, 'xdg-open'), '#!/bin/sh\necho "xdg-open: no method available for opening \'$1\'" >&2\nexit 3\n', { mode: 0o755 });
  target = await startTarget({ browser: standInBrowser(dir).path, reminders: true, args: ['--time-anchor', '2026-03-04T12:00:00Z', '--relay', 'ws://127.0.0.1:9/v1/ws'], env: dialogs.env });
  // The skimmer asks its feeds on opening: closed ports here.
  await api(target.url, 'PATCH', '/settings', {
    myCallsign: 'W1VLT', firstRun: false, immediateSaveQso: false, rbnHost: '127.0.0.1:9', rbnSpotterListURL: 'https://127.0.0.1:9/spotters',
    skedURL: 'https://127.0.0.1:9', skimmerConfig: { spotWindow: { enabled: false }, sked: { enabled: false } },
  });
  assert.ok((await api(target.url, 'POST', '/files/load', { path: writeAdif(join(dir, 'station.adi'), 30, { startYear: 2024 }) })).success);
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 1100, height: 640 } });
  main = await openUnique(ctx, target.address('/index.html'));
  await main.waitForSelector('#log-table tr[data-row="2"] td[data-col=call]:not(:empty)');
});
after(async () => {
  await browser?.close();
  await target?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** The focused element as "tag#id" (with the column of a header, the row of a list). */
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return `${a.tagName.toLowerCase()}#${a.id}${a.dataset.col ? `[${a.dataset.col}]` : ''}${a.dataset.index ? `[${a.dataset.index}]` : ''}`;
});
const modalText = (page, title) => page.locator('.modal', { has: page.locator('h2', { hasText: title }) }).locator('#modal-text');

test('dialogs give the focus back: the start-up reminder, New Log\'s file browser, New Config, the skimmer\'s settings', async () => {
  // The reminder shows over the log at start; Escape closes it and Tab goes on from the log.
  await main.locator('#event-popup').waitFor();
  await main.keyboard.press('Escape');
  await main.locator('#event-popup').waitFor({ state: 'detached' });
  assert.equal(await focused(main), 'div#table-scroll');

  // New Log from a window where nothing has the focus: its two dialogs end on the log too.
  await main.evaluate(() => document.activeElement.blur());
  await main.keyboard.press('Control+n');
  await main.waitForFunction(() => document.activeElement?.id === 'prompt-station');
  await main.keyboard.press('Enter');
  await main.waitForFunction(() => document.activeElement?.id === 'fb-name');
  await main.keyboard.type(join(dir, 'new.adi'));
  await main.keyboard.press('Enter');
  await main.waitForFunction(() => document.getElementById('status').textContent.startsWith('New log created'));
  assert.equal(await focused(main), 'div#table-scroll');

  // Radio Setup: "+ New Config..." chosen in the list of configurations, a name typed, Enter.
  const rs = await openUnique(ctx, target.address('/radiosetup.html'));
  await rs.waitForSelector('#cfg-select option', { state: 'attached' });
  assert.equal(await focused(rs), 'select#cfg-select');  // the window opens with the focus there
  await rs.keyboard.press('ArrowDown');
  await rs.waitForFunction(() => document.activeElement?.id === 'prompt-name');
  await rs.keyboard.type('Bench rig');
  await rs.keyboard.press('Enter');
  await rs.waitForFunction(() => [...document.querySelectorAll('#cfg-select option')].some((o) => o.textContent === 'Bench rig'));
  assert.equal(await focused(rs), 'select#cfg-select');
  await rs.close();

  // The skimmer's settings dialog, closed with Escape, gives the focus back to its button.
  const sk = await openUnique(ctx, target.address('/skimmer.html'));
  await sk.focus('#sk-settings');
  await sk.keyboard.press('Enter');
  await sk.locator('#sd-title').waitFor();
  await sk.keyboard.press('Escape');
  await sk.locator('#sd-title').waitFor({ state: 'detached' });
  assert.equal(await focused(sk), 'button#sk-settings');
  await sk.close();
});

test('the file browser takes Escape, and keeps a typed path, while its first listing is on its way', async () => {
  // The listing is held back, as on a slow disk: the dialog shows, empty, before it comes.
  const held = [];
  await main.route('**/api/files/browse', (route) => { held.push(route); });
  await main.focus('#table-scroll');
  await main.keyboard.press('Control+Shift+S');
  await main.locator('#file-browser').waitFor();
  await main.waitForFunction(() => document.activeElement?.id === 'fb-name');
  await main.keyboard.press('Escape');
  await main.locator('#file-browser').waitFor({ state: 'detached' });
  assert.equal(await focused(main), 'div#table-scroll');
  await main.unroute('**/api/files/browse');
  for (const r of held.splice(0)) await r.continue().catch(() => {});

  // A path typed and Enter pressed before the listing comes: the late listing leaves the typed
  // path alone, and the log is saved there.
  await main.route('**/api/files/browse', (route) => { held.push(route); });
  await main.keyboard.press('Control+Shift+S');
  await main.waitForFunction(() => document.activeElement?.id === 'fb-name');
  const early = join(dir, 'typed-early.adi');
  await main.keyboard.type(early);
  await main.keyboard.press('Enter');
  await main.unroute('**/api/files/browse');
  for (const r of held.splice(0)) await r.continue().catch(() => {});
  await main.locator('#file-browser').waitFor({ state: 'detached' });
  await main.waitForFunction(() => document.getElementById('status').textContent.startsWith('Log file saved'));
  assert.ok(existsSync(early));
});

test('the log sorts from its column headers: one Tab stop, arrows between them, Enter or Space sorts', async () => {
  await main.focus('#table-scroll');
  await main.keyboard.press('Tab');
  assert.equal(await focused(main), 'th#[date]', 'the sorted column is the header row\'s stop');
  const sortRequests = [];
  main.on('request', (r) => { if (new URL(r.url()).pathname === '/api/log/sort') sortRequests.push(JSON.parse(r.postData())); });
  const ariaSort = () => main.$$eval('#log-table th[aria-sort]', (l) => l.map((th) => `${th.dataset.col}:${th.getAttribute('aria-sort')}`));

  await main.keyboard.press('ArrowRight');
  const next = await focused(main);
  assert.match(next, /^th#\[(?!date)/);
  const col = next.slice(4, -1);
  await main.keyboard.press('Enter');
  await main.waitForFunction((c) => document.querySelector(`#log-table th[data-col="${c}"]`)?.getAttribute('aria-sort') === 'ascending', col);
  assert.equal(await focused(main), `th#[${col}]`, 'the header keeps the focus after sorting');
  await main.keyboard.press(' ');
  await main.waitForFunction((c) => document.querySelector(`#log-table th[data-col="${c}"]`)?.getAttribute('aria-sort') === 'descending', col);
  assert.deepEqual(await ariaSort(), [`${col}:descending`]);
  assert.equal(sortRequests.length, 2);
  // Home goes to the first header; Enter there sorts by it and opens no edit window.
  await main.keyboard.press('Home');
  const first = await main.$eval('#log-table th.sortable', (th) => th.dataset.col);
  assert.equal(await focused(main), `th#[${first}]`);
  assert.equal(await main.$$eval('#log-table th[tabindex="0"]', (l) => l.length), 1);
  // Only one header is a Tab stop: Tab leaves the header row, Shift+Tab comes back to the log.
  await main.keyboard.press('Shift+Tab');
  assert.equal(await focused(main), 'div#table-scroll');
  await main.keyboard.press('Tab');
  await main.keyboard.press('Tab');
  assert.doesNotMatch(await focused(main), /^th/);
});

test('Team > Connect: Enter on a team in the list connects to it', async () => {
  // Two teams this logger joined before, as the program remembers them; the relay is a closed
  // port here, so the join itself fails.
  mkdirSync(join(target.data, 'Teams'), { recursive: true });
  const team = (name, station, lastUsed) => ({ tokens: { W1VLT: `token of ${name}` }, name, station, lastUsed });
  writeFileSync(join(target.data, 'Teams', 'teams.json'), JSON.stringify({ teams: {
    K7QX2M: team('Owls', 'QX7TM', '2026-03-02T20:00:00Z'), R4ZZ9P: team('Larks', 'QX8LK', '2026-03-01T20:00:00Z'),
  } }));
  const page = await ctx.newPage();
  await page.goto(target.address('/teams.html'));
  await page.waitForFunction(() => document.getElementById('t-connect') && !document.getElementById('t-connect').disabled);
  await page.focus('#t-connect');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'listbox');
  const joining = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/teams/join', { timeout: 15000 });
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.deepEqual(JSON.parse((await joining).postData()), { code: 'R4ZZ9P' });
  await page.locator('.modal-backdrop').waitFor({ state: 'detached' });
  await page.close();
});

test('the compact entry window\'s earlier QSOs are one Tab stop with the arrows inside', async () => {
  for (let i = 0; i < 6; i++) {
    const r = await api(target.url, 'POST', '/qsos', { date: '2025-02-01', timeOn: `12:0${i}:00`, call: 'QX9RPT', freq: '14.025', band: '20M', mode: 'CW', rstSent: '599', rstRcvd: '599' });
    assert.ok(r.success, r.message);
  }
  const page = await openUnique(ctx, target.address('/logentry-compact.html'));
  await page.waitForFunction(() => document.getElementById('qso-date')?.value !== '');
  await page.focus('#qso-call');
  await page.keyboard.type('QX9RPT');
  // Tab from the call checks it first and moves on once the check is done.
  await page.keyboard.press('Tab');
  await page.waitForFunction(() => document.querySelectorAll('#prev-body tr').length === 6);
  await page.waitForFunction(() => document.activeElement?.id !== 'qso-call');
  // A whole round of Tab from the call field comes back to it, through the list once.
  const stops = [];
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    const f = await focused(page);
    if (f === 'input#qso-call') break;
    stops.push(f);
  }
  assert.equal(await focused(page), 'input#qso-call', `Tab never came back to the call: ${stops.join(' ')}`);
  const rows = stops.filter((s) => s.startsWith('tr'));
  assert.equal(rows.length, 1, stops.join(' '));
  // In the list the arrows, Home and End move; the row moved to is then the list's stop.
  await page.focus('#prev-body tr:first-child');
  const at = () => page.evaluate(() => [...document.querySelectorAll('#prev-body tr')].indexOf(document.activeElement));
  for (const [key, want] of [['ArrowDown', 1], ['ArrowDown', 2], ['ArrowUp', 1], ['End', 5], ['ArrowDown', 5], ['Home', 0]]) {
    await page.keyboard.press(key);
    assert.equal(await at(), want, key);
  }
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await page.$$eval('#prev-body tr', (l) => l.map((tr) => tr.tabIndex)), [-1, 0, -1, -1, -1, -1]);
  await page.close();
});

test('an opener that fails is said: View Debug Logs names the folder, a Resources item its address', async () => {
  await main.focus('#table-scroll');
  const logDir = (await api(target.url, 'GET', '/debug/logging')).logDir;
  assert.ok(logDir);
  await main.keyboard.press('Alt+h');
  for (const key of ['End', 'ArrowUp', 'ArrowUp']) await main.keyboard.press(key);
  assert.equal(await focused(main), 'button#m-debug-logs');
  await main.keyboard.press('Enter');
  const text = modalText(main, 'View Debug Logs');
  await text.waitFor();
  assert.match(await text.textContent(), new RegExp(`^Could not open the logs folder: ${logDir.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\n.*exit status 3`));
  assert.doesNotMatch(await main.textContent('#status'), /Opened the logs folder/);
  await main.keyboard.press('Escape');
  await text.waitFor({ state: 'detached' });

  await main.keyboard.press('Alt+e');
  await main.waitForFunction(() => document.activeElement?.closest('.menu-list[aria-label="Resources"]'));
  await main.keyboard.press('Enter');  // the first item, "SKED Page"
  const res = modalText(main, 'Resources');
  await res.waitFor();
  const settings = await api(target.url, 'GET', '/settings');
  assert.match(await res.textContent(), new RegExp(`^Could not open ${(settings.skedURL || 'https://sked.veltclub.org').replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\n.*exit status 3`));
  await main.keyboard.press('Escape');
  await res.waitFor({ state: 'detached' });
  assert.equal(await focused(main), 'div#table-scroll');
});
