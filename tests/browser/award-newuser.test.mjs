// A new user's first award application, through the real program and its pages: set the call on
// the first run, load an award log through the file dialog, create a Kestrel application and
// open its folder. The desktop's tools are stand-ins on PATH: zenity answers the log the test
// chose, xdg-open notes what it was asked to open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, openUnique, watchText } from './harness.mjs';

let dir, target, browser, ctx;
const MEMBERS = 120;

// The operator (member 1000, joined 2015) and the members worked in the award log.
function roster() {
  const lines = ['VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST',
    '1000|QX1ABC|Olive|Salem|OR||1000|291|2015-01-01|||||United States||Stone'];
  for (let i = 0; i < MEMBERS; i++) lines.push(`${2000 + i}|QM${i}X|Gen${i}|Albany|NY||${2000 + i}|291|2012-01-01|||||United States||Roe`);
  return lines.join('\n') + '\n';
}

// One CW QSO with each member on 20m in 2020, made by QX1ABC.
function awardLog(path) {
  const f = (k, v) => `<${k}:${v.length}>${v}`;
  const parts = ['Award log\n<ADIF_VER:5>3.1.4\n<EOH>\n'];
  for (let i = 0; i < MEMBERS; i++) {
    const day = String(1 + (i % 28)).padStart(2, '0');
    parts.push(f('QSO_DATE', `202003${day}`), f('TIME_ON', String(100000 + i * 100).slice(0, 6)), f('CALL', `QM${i}X`),
      f('BAND', '20m'), f('FREQ', '14.040'), f('MODE', 'CW'), f('STATION_CALLSIGN', 'QX1ABC'), '<EOR>\n');
  }
  writeFileSync(path, parts.join(''));
  return path;
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velt-award-newuser-'));
  const log = awardLog(join(dir, 'my awards.adi'));
  writeFileSync(join(dir, 'zenity'), `#!/bin/sh\nprintf '%s\\n' '${log}'\n`, { mode: 0o755 });
  writeFileSync(join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(dir, 'opened.txt')}'\n`, { mode: 0o755 });
  target = await startTarget({ firstRun: true, args: ['--time-anchor', '2026-12-14T12:00:00Z'],
    env: { PATH: `${dir}:${process.env.PATH}`, XDG_CURRENT_DESKTOP: 'GNOME' } });
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 900, height: 800 } });
});
after(async () => {
  await browser?.close();
  await target?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** Answers the next n message boxes with their last button and returns their titles in order. */
async function dialogTitles(page, n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const box = await page.waitForSelector('.modal');
    out.push(await page.textContent('#modal-title'));
    await page.click('.modal-buttons button:last-child');
    await page.waitForFunction((b) => !b.isConnected, box);
  }
  return out;
}

test('a new user sets the call, loads an award log through the dialog, creates a Kestrel application and opens its folder', async () => {
  const main = await ctx.newPage();
  await main.goto(target.address('/index.html'));
  await main.waitForSelector('#setup-dialog');
  await main.fill('#setup-call', 'qx1abc');
  // The dialog closes itself a moment after saying it is done.
  const setupSaid = await watchText(main, 'setup-status');
  await main.click('#setup-go');
  await setupSaid('Setup complete. Data directory configured.');
  // The roster normally comes from the club's site; here it is a file the test hands over.
  const rosterFile = join(dir, 'roster.txt');
  writeFileSync(rosterFile, roster());
  const loaded = await api(target.url, 'POST', '/membership/load', { path: rosterFile });
  assert.ok(loaded.success, loaded.message);

  const page = await openUnique(ctx, target.address('/awards.html'));
  await page.waitForFunction(() => document.getElementById('aw-station').textContent === 'My Station Callsign: QX1ABC');
  await page.click('#aw-refresh');
  await page.waitForFunction(() => document.getElementById('aw-call-status').textContent === 'Olive Stone - VELT# 1000');

  await page.click('#aw-log-browse');
  await page.waitForFunction((n) => document.getElementById('aw-log-status').textContent === `Loaded alternate log: ${n} QSOs`, MEMBERS);
  await page.waitForFunction(() => document.getElementById('aw-log-count').textContent.startsWith('Using alternate log'));
  assert.equal(await page.textContent('#aw-log-path'), join(dir, 'my awards.adi'));
  assert.equal(await page.locator('.modal').count(), 0, 'the log is the station\'s own: no callsign question');

  await page.click('button[data-award="kof"]');
  const kestrelAll = '.award-column[data-key="kestrel"] input[data-type="C"][data-band="ALL"]';
  await page.waitForSelector(kestrelAll);
  const count = (sel) => page.$eval(sel, (cb) => cb.closest('.band-row').querySelector('.num').textContent);
  assert.deepEqual([await count(kestrelAll), await count(kestrelAll.replace('ALL', '20m'))], [String(MEMBERS), String(MEMBERS)]);
  await page.check(kestrelAll);
  await page.click('.award-dialog .buttons button.primary');
  assert.deepEqual(await dialogTitles(page, 3), ['Award Applications', 'Award Application Reminder', 'Next Step Guide']);

  const folder = join(target.data, 'veltlogger-data', 'AwardApplications');
  const files = readdirSync(folder);
  assert.deepEqual(files, ['QX1ABC ALL-Band Kestrel App - 2026-12-14.txt']);
  const text = readFileSync(join(folder, files[0]), 'utf8');
  assert.ok(text.includes('QM0X') && text.includes(`QM${MEMBERS - 1}X`), text.slice(0, 400));

  await page.click('.award-dialog .buttons button:not(.primary)');  // Close
  const opened = join(dir, 'opened.txt');
  await page.click('#aw-folder');
  for (let i = 0; i < 100 && !existsSync(opened); i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(readFileSync(opened, 'utf8').split('\n').filter(Boolean), [folder]);
  assert.equal(await page.locator('.modal').count(), 0, 'no error after opening the folder');
});
