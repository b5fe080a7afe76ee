// Browser tests of what a new user reaches from the main window's menus and keys alone: every
// window, the recent logs, the file dialogs, the member roster without internet and the dark
// theme. The program starts a stand-in browser command (it notes each window it is asked for)
// and stand-in desktop dialog tools that answer the paths the test queues.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startTarget, launchBrowser, api, writeAdif, standInBrowser, standInDialogs, openUnique } from './harness.mjs';

let target, browser, ctx, dir, standIn, dialogs, main, toMain;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const statusIs = (text) => main.waitForFunction((t) => document.getElementById('status').textContent === t, text);

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velt-menus-'));
  standIn = standInBrowser(dir);
  dialogs = standInDialogs(dir);
  target = await startTarget({ browser: standIn.path, env: dialogs.env });
  // The roster address is a closed port here: a download fails at once.
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', firstRun: false, immediateSaveQso: false, membershipURL: 'https://127.0.0.1:9/roster.txt' });
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 1100, height: 640 } });
  main = await ctx.newPage();
  // Messages the program would send can be handed to the main window as if it had.
  await main.routeWebSocket(/\/api\/ws$/, (ws) => {
    const server = ws.connectToServer();
    toMain = (m) => ws.send(JSON.stringify(m));
    ws.onMessage((m) => server.send(m));
    server.onMessage((m) => ws.send(m));
  });
  await main.goto(target.address('/index.html'));
  await main.waitForSelector('#log-table thead th');
  // The program started its own main window with the stand-in first: the windows a test opens
  // are noted after it.
  for (const end = Date.now() + 30000; standIn.opened().length === 0; await sleep(100)) {
    assert.ok(Date.now() < end, 'the program started no main window');
  }
});
after(async () => {
  await browser?.close();
  await target?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** Clicks a menu item by its label. */
async function menu(name, label) {
  const top = main.locator(`.menu-top[data-menu="${name}"]`);
  if ((await top.getAttribute('aria-expanded')) !== 'true') await top.click();
  await main.click(`.menu-list:not(.hidden) .menu-item:has(> span:text-is("${label}"))`);
}

/** The page and query a noted window address leads to, without the program's own start parameters. */
function pageOf(noted) {
  let url = noted;
  if (noted.startsWith('file:')) url = JSON.parse(/location\.replace\(("[^"]*")\)/.exec(readFileSync(fileURLToPath(noted), 'utf8'))[1]);
  const u = new URL(url);
  for (const k of ['dark', 'zoom', 'fontSize', 'fontBold', 'diag', 'token']) u.searchParams.delete(k);
  return u.pathname + u.search;
}

test('every window opens from its menu item or key', async () => {
  const ways = [
    [() => menu('File', 'Recover from Session...'), '/recoversession.html'],
    [() => menu('Radio', 'Setup...'), '/radiosetup.html'],
    [() => menu('Tools', 'Jumbrel Month...'), '/jum.html'],
    [() => menu('Tools', 'QSO Stats...'), '/qsostats.html'],
    [() => menu('Tools', 'SPC Details...'), '/spcdetails.html'],
    [() => menu('Tools', 'Team...'), '/teams.html'],
    [() => menu('Tools', 'Skimmer...'), '/skimmer.html'],
    [() => menu('Tools', 'Monthly Vaunt Counts...'), '/vaunt.html'],
    [() => menu('Tools', 'Quiver Counts...'), '/awards.html?dialog=qvr'],
    [() => menu('Tools', 'Palaver Counts...'), '/awards.html?dialog=palaver'],
    [() => menu('Tools', 'Award Applications...'), '/awards.html'],
    [() => main.keyboard.press('Control+g'), '/awards.html'],
    [() => menu('Tools', 'Award Progress...'), '/progress.html'],
    [() => menu('Tools', 'Recover Missing QSOs...'), '/recover.html'],
    [() => menu('Sprint', 'View Sprint Results...'), '/sprint-submit.html'],
    [() => menu('Sprint', 'View Previous Events'), '/sprint-history.html'],
    [() => menu('Sprint', 'View Upcoming Events...'), '/events.html'],
    [() => menu('Sprint', 'Manage Events...'), /^\/event(prefs|-preferences)\.html$/],
    [() => main.keyboard.press('Control+,'), '/settings.html'],
    [() => main.keyboard.press('Control+m'), '/member-search.html'],
    [() => main.keyboard.press('Alt+a'), '/logentry.html'],
    [() => menu('Help', "User's Guide"), '/userguide.html'],
    [() => menu('Help', "What's New"), '/whatsnew.html'],
    [() => menu('Help', 'Accessibility Features'), '/accessibility.html'],
    [() => menu('Help', 'Config Details'), '/config-details.html'],
  ];
  for (const [act, want] of ways) {
    const before = standIn.opened().length;
    // A window whose stand-in browser has just ended may still count as open for a moment.
    const end = Date.now() + 30000;
    for (;;) {
      const answer = main.waitForResponse((r) => r.url().endsWith('/api/window/open'));
      await act();
      const reply = await (await answer).json();
      assert.ok(reply.success, `${want}: ${JSON.stringify(reply)}`);
      if (!reply.alreadyOpen) break;
      assert.ok(Date.now() < end, `${want} stays open`);
      await sleep(200);
    }
    while (standIn.opened().length === before) {
      assert.ok(Date.now() < end, `${want}: no window was started`);
      await sleep(100);
    }
    const got = pageOf(standIn.opened()[before]);
    if (want instanceof RegExp) assert.match(got, want);
    else assert.equal(got, want);
  }
});

test('the File menu lists the recent logs, opens one and forgets one', async () => {
  const a = writeAdif(join(dir, 'alpha.adi'), 3);
  const b = writeAdif(join(dir, 'bravo.adi'), 4);
  for (const p of [a, b]) assert.ok((await api(target.url, 'POST', '/files/load', { path: p })).success);
  await main.evaluate(() => window.veltMain.refreshLog());
  const recent = () => main.$$eval('#recent-logs .menu-item', (l) => l.map((e) => `${e.textContent}|${e.title}`));
  await main.keyboard.press('Alt+F');
  await main.waitForFunction(() => document.querySelectorAll('#recent-logs .recent-file').length === 2);
  assert.deepEqual(await recent(), [`1 bravo.adi|${b}`, `2 alpha.adi|${a}`]);
  await main.click('#m-recent-1');
  await main.waitForFunction((p) => document.getElementById('log-path').textContent === p, a);
  assert.equal(await main.textContent('#qso-count'), '3 QSOs');

  await main.keyboard.press('Alt+F');
  await main.waitForFunction((p) => document.getElementById('m-recent-0')?.title === p, a);
  // × beside an entry, and Delete on a focused one, forget it.
  await main.click('#recent-logs .recent-row:nth-child(2) .menu-remove');
  await main.waitForFunction(() => document.querySelectorAll('#recent-logs .recent-file').length === 1);
  await main.focus('#m-recent-0');
  await main.keyboard.press('Delete');
  await main.waitForSelector('#m-recent-none');
  assert.deepEqual(await recent(), ['No recent logs|']);
  assert.deepEqual((await api(target.url, 'GET', '/files/recent')).files, []);
});

test('New Log, Open and Save As choose their files in the desktop file dialog', async () => {
  const made = join(dir, 'new log.adi');
  dialogs.answer(made);
  await menu('File', 'New Log');
  await main.locator('.modal').getByRole('button', { name: 'Next: Choose File' }).click();
  await statusIs('New log created: new log.adi');
  assert.ok(existsSync(made));
  const asked = dialogs.calls().at(-1);
  assert.match(asked, /--title=Choose where to save your new log --save /);
  assert.match(asked, /--file-filter=ADIF files \| \*\.adi \*\.adif/);

  const other = writeAdif(join(dir, 'charlie.adi'), 6);
  dialogs.answer(other);
  await main.keyboard.press('Control+o');
  await main.waitForFunction((p) => document.getElementById('log-path').textContent === p, other);
  assert.match(dialogs.calls().at(-1), /--title=Open Log --filename=.* --file-filter=ADIF files/);

  const copy = join(dir, 'copy.adi');
  dialogs.answer(copy);
  await main.keyboard.press('Control+Shift+S');
  await statusIs('Log file saved (6 QSOs)');
  assert.equal((await api(target.url, 'GET', '/log/path')).path, copy);
  // A cancelled dialog changes nothing and offers no other way to choose.
  dialogs.answer('CANCEL');
  const answer = main.waitForResponse((r) => r.url().endsWith('/api/files/dialog'));
  await main.keyboard.press('Control+Shift+S');
  assert.equal((await (await answer).json()).error, 'cancelled');
  // (Had the in-app browser come up instead, its dialog would now hold the keys.)
  const again = join(dir, 'again.adi');
  dialogs.answer(again);
  await main.keyboard.press('Control+Shift+S');
  await main.waitForFunction((p) => document.getElementById('log-path').textContent === p, again);
  assert.equal(await main.locator('.modal').count(), 0);
});

test('without internet the main window says the roster is missing and loads a roster file', async () => {
  assert.equal((await api(target.url, 'GET', '/membership/status')).loaded, false);
  toMain({ type: 'membership-download-failed', data: { message: 'Update check failed: failed to check server: connection refused' } });
  const box = main.locator('.modal');
  await box.waitFor();
  assert.equal(await box.locator('h2').textContent(), 'No Member Roster');
  assert.match(await box.locator('.modal-body').textContent(), /^The VELT member roster could not be downloaded: Update check failed: failed to check server: connection refused\n/);
  // Trying again fails the same way here and says so.
  await box.getByRole('button', { name: 'Try Again' }).click();
  await main.waitForFunction(() => /^The VELT member roster could not be downloaded: Download failed/.test(document.querySelector('.modal .modal-body')?.textContent ?? ''));
  const roster = join(dir, 'roster.txt');
  writeFileSync(roster, 'VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST\n' +
    '1000|QX1ABC|Olive|Salem|OR||1000|291|2015-01-01|||||United States||Stone\n' +
    '1001|QX2ABC|Piet|Albany|NY||1001|291|2016-01-01|||||United States||Roe\n');
  dialogs.answer(roster);
  await main.locator('.modal').getByRole('button', { name: 'Load Roster File...' }).click();
  await statusIs('Membership database loaded successfully (2 members)');
  assert.equal(await main.locator('.modal').count(), 0);
  assert.equal((await api(target.url, 'GET', '/membership/status')).memberCount, 2);
});

test('Ctrl+D and the settings window switch every window dark or light, and the choice is kept', async () => {
  const dark = (p) => p.evaluate(() => document.documentElement.classList.contains('theme-dark'));
  // A window as the program opens it while the setting is off.
  const other = await openUnique(ctx, target.address('/qsostats.html?dark=0'));
  assert.equal(await dark(other), false);
  await main.locator('#table-scroll').focus();
  await main.keyboard.press('Control+d');
  await other.waitForFunction(() => document.documentElement.classList.contains('theme-dark'));
  assert.equal(await dark(main), true);
  assert.equal((await api(target.url, 'GET', '/settings')).darkMode, true);
  // Loaded again, the window would paint dark: its address and its stored choice say so.
  assert.equal(new URL(other.url()).searchParams.get('dark'), '1');
  assert.equal(await other.evaluate(() => localStorage.getItem('velt-theme')), 'dark');

  const settings = await openUnique(ctx, target.address('/settings.html?dark=1'));
  await settings.waitForFunction(() => document.getElementById('set-darkMode')?.checked === true);
  await settings.uncheck('#set-darkMode');
  await settings.click('#btn-apply');
  await settings.waitForFunction(() => document.getElementById('status').textContent === 'Settings applied successfully');
  for (const p of [main, other, settings]) await p.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
  assert.equal((await api(target.url, 'GET', '/settings')).darkMode, false);
  await other.close();
  await settings.close();
});
