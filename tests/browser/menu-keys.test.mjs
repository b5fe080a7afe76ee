// Browser test of the main window's menus from the keyboard alone: every menu opens with Alt and
// its letter, the arrow keys reach each item, Enter (or Space) runs it, and Escape closes the menu
// and gives the focus back; the log table's selection stays as it was all along. The program starts
// a stand-in browser command and stand-in desktop tools (file dialogs that fail, so the in-app file
// browser opens, and an xdg-open that only notes what it was asked to open).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, writeAdif, standInBrowser, standInDialogs } from './harness.mjs';

let target, browser, dir, main, log;
const sent = [];  // the websocket messages the main window sent
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velt-menu-keys-'));
  const standIn = standInBrowser(dir);
  const dialogs = standInDialogs(dir);
  writeFileSync(join(dir, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  // Every outside address the menus reach (the diagnostic check asks them all) is a closed local port.
  target = await startTarget({ browser: standIn.path, args: ['--relay', 'ws://127.0.0.1:9/v1/ws'],
    env: { ...dialogs.env, VELTLOGGER_UPDATE_MANIFEST_URL: 'https://127.0.0.1:9/manifest.json' } });
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', firstRun: false, immediateSaveQso: false, membershipURL: 'https://127.0.0.1:9/roster.txt',
    rbnSpotterListURL: 'https://127.0.0.1:9/spotters' });
  log = writeAdif(join(dir, 'station.adi'), 30, { startYear: 2024 });
  assert.ok((await api(target.url, 'POST', '/files/load', { path: log })).success);
  browser = await launchBrowser();
  const ctx = await browser.newContext({ viewport: { width: 1100, height: 640 } });
  main = await ctx.newPage();
  main.on('websocket', (ws) => ws.on('framesent', (f) => {
    try { sent.push(JSON.parse(String(f.payload)).type); } catch { /* binary */ }
  }));
  await main.goto(target.address('/index.html'));
  await main.waitForSelector('#log-table tr[data-row="2"] td[data-col=call]:not(:empty)');
});
after(async () => {
  await browser?.close();
  await target?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** A QSO added through the program: the log then has unsaved changes, so the file items ask first. */
async function makeUnsaved(n) {
  const r = await api(target.url, 'POST', '/qsos', { date: '2025-01-01', timeOn: `12:0${n}:00`, call: `N${n}KEY`, freq: '14.025', band: '20M', mode: 'CW', rstSent: '599', rstRcvd: '599' });
  assert.ok(r.success, r.message);
  await main.waitForFunction(() => document.title.includes('*'));
}

const path = (r) => new URL(r.url()).pathname;
/** What running an item shows: a window opened, a dialog, a request sent, a message sent or a status text. */
function seen(what) {
  const [kind, ...rest] = what.split(' ');
  const arg = rest.join(' ');
  const limit = { timeout: 60000 };
  switch (kind) {
    case 'window': return main.waitForRequest((r) => path(r) === '/api/window/open' && JSON.parse(r.postData() ?? '{}').path === arg, limit)
      .then((r) => r.response());
    case 'dialog': return main.waitForFunction((t) => [...document.querySelectorAll('.modal h2')].some((h) => h.textContent === t), arg, limit);
    case 'request': return main.waitForRequest((r) => `${r.method()} ${path(r)}` === arg, limit).then((r) => r.response());
    case 'status': return main.waitForFunction((t) => document.getElementById('status').textContent.startsWith(t), arg, limit);
    case 'ws': {
      const from = sent.length;
      return (async () => {
        for (const end = Date.now() + 60000; !sent.slice(from).includes(arg); await sleep(100)) assert.ok(Date.now() < end, `no ${arg} sent`);
      })();
    }
    default: throw new Error(what);
  }
}

// The debug-logging item names what it will do: "Disable" while the debug log is on.
const focused = () => main.evaluate(() => {
  const a = document.activeElement;
  return a?.closest('.menu-list') ? `item:${a.firstElementChild?.textContent}` : a?.classList.contains('menu-top') ? `top:${a.dataset.menu}` : a?.id ?? '';
}).then((f) => f.replace(/^item:Disable Debug Logging$/, 'item:Enable Debug Logging'));
const selection = () => main.$$eval('#log-table tr[aria-selected="true"]', (l) => l.map((tr) => tr.dataset.row));

// Each menu's letter and its items in order, with what running each shows. The File items that
// would replace the log ask about its unsaved changes first; Escape answers them "Cancel".
const MENUS = [
  ['F', [
    ['New Log', 'dialog Unsaved Changes'], ['Open Log...', 'dialog Unsaved Changes'], ['1 station.adi', 'dialog Unsaved Changes'],
    ['Close Log', 'dialog Unsaved Changes'], ['Recover from Session...', 'window /recoversession.html'],
    ['Save Log', 'status Log file saved'], ['Save Log As...', 'dialog Save Log As'], ['Save Selected As...', 'dialog Save Selected As'],
    ['Export to Delimited Text File...', 'dialog Export to Delimited Text File'], ['Merge ADIF File Into Current Log...', 'dialog Merge ADIF File'],
    ['Exit', 'dialog Unsaved Changes'],
  ]],
  ['R', [['Setup...', 'window /radiosetup.html'], ['Connect', 'window /radiosetup.html']]],
  ['T', [
    ['Jumbrel Month...', 'window /jum.html'], ['QSO Stats...', 'window /qsostats.html'], ['SPC Details...', 'window /spcdetails.html'],
    ['Team...', 'window /teams.html'], ['Skimmer...', 'window /skimmer.html'], ['GridSquare Details...', 'dialog GridSquare Details'],
    ['Monthly Vaunt Counts...', 'window /vaunt.html'], ['Quiver Counts...', 'window /awards.html?dialog=qvr'],
    ['Palaver Counts...', 'window /awards.html?dialog=palaver'], ['Award Applications...', 'window /awards.html'],
    ['Award Progress...', 'window /progress.html'], ['Show All Windows', 'ws focus-all-windows'], ['Reset Windows', 'dialog Reset Windows'],
    ['Bonus/Special Event Station Logging...', 'dialog Bonus/Special Event Station Logging'],
    ['Add VELT Numbers to Log...', 'dialog Add VELT Numbers to Log'], ['Add VELT Event Tags to Log...', 'dialog Add VELT Event Tags to Log'],
    ['Fill Grid Squares from QRZ...', 'dialog Fill Grid Squares from QRZ'], ['Recover Missing QSOs...', 'window /recover.html'],
    ['Update Membership Data', 'dialog No Member Roster'],
  ]],
  ['P', [
    ['Join Sprint', 'request POST /api/sprint/join|dialog Join Sprint'], ['Leave Sprint', 'request POST /api/sprint/leave|status No sprint is joined.'],
    ['Multi Operator', 'window /teams.html'], ['View Sprint Results...', 'window /sprint-submit.html'],
    ['View Previous Events', 'window /sprint-history.html'], ['View Upcoming Events...', 'window /events.html'],
    ['Manage Events...', 'window /event-preferences.html'],
  ]],
  ['E', ['SKED Page', 'VELT Home Page', 'VELT Discussion Groups', 'Video Tutorials', 'DXCC Code List'].map((l) => [l, 'request POST /api/window/open-url'])],
  ['S', [['Settings...', 'window /settings.html']]],
  ['H', [
    ["User's Guide", 'window /userguide.html'], ["What's New", 'window /whatsnew.html'], ['Accessibility Features', 'window /accessibility.html'],
    ['Config Details', 'window /config-details.html'], ['Run Diagnostic Check', 'dialog Diagnostic Check'],
    ['Enable Debug Logging', 'request POST /api/debug/logging'], ['View Debug Logs', 'request POST /api/debug/logs/open-folder'],
    ['Check for Updates', 'dialog Check for Updates'], ['About VeltLogger v2', 'dialog About'],
  ]],
];

test('every menu item runs from the keyboard alone and the table keeps its selection', async () => {
  await main.click('#log-table tr[data-row="2"] td[data-col=call]');
  await makeUnsaved(1);
  const selected = await selection();
  assert.deepEqual(selected, ['2']);
  let unsaved = 2;
  for (const [letter, items] of MENUS) {
    // The arrows go round the menu's items in order and come back to the first.
    await main.keyboard.press(`Alt+${letter}`);
    if (letter === 'F') await main.waitForSelector('#m-recent-0');
    const walked = [];
    for (let i = 0; i <= items.length; i++) {
      walked.push(await focused());
      await main.keyboard.press('ArrowDown');
    }
    assert.deepEqual(walked, [...items.map(([l]) => `item:${l}`), `item:${items[0][0]}`], `Alt+${letter}`);
    await main.keyboard.press('Escape');
    assert.equal(await focused(), 'table-scroll', `Escape in Alt+${letter}`);
    assert.deepEqual(await selection(), selected, `walking Alt+${letter}`);

    for (const [k, [label, what]] of items.entries()) {
      await main.keyboard.press(`Alt+${letter}`);
      if (letter === 'F') await main.waitForSelector('#m-recent-0');
      // Up from the first item goes round to the last: the items after the middle are reached that way.
      const up = k > items.length / 2;
      for (let i = 0; i < (up ? items.length - k : k); i++) await main.keyboard.press(up ? 'ArrowUp' : 'ArrowDown');
      assert.equal(await focused(), `item:${label}`);
      const shown = Promise.any(what.split('|').map(seen));
      // Space runs an item as Enter does.
      await main.keyboard.press(k === 1 ? ' ' : 'Enter');
      await shown.catch(() => assert.fail(`${label}: nothing of ${what} was seen`));
      assert.deepEqual(await main.$$eval('.menu-list:not(.hidden)', (l) => l.length), 0, `${label}: the menu stayed open`);
      // Dialogs are answered with Escape: the last button, "Cancel" where there is one.
      for (let n; (n = await main.$$eval('.modal-backdrop', (l) => l.length)) > 0;) {
        await main.keyboard.press('Escape');
        await main.waitForFunction((was) => document.querySelectorAll('.modal-backdrop').length < was, n).catch(async (e) => {
          const titles = await main.$$eval('.modal h2', (l) => l.map((h) => h.textContent).join(', '));
          const at = await main.evaluate(() => `${document.activeElement?.tagName.toLowerCase()}#${document.activeElement?.id}`);
          assert.fail(`${label}: Escape left ${titles} open (focus on ${at}): ${e.message}`);
        });
      }
      assert.deepEqual(await selection(), selected, `${label}: the table's selection moved`);
      if (label === 'Save Log') await makeUnsaved(unsaved++);
    }
  }
});
