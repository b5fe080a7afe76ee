// The main window's whole-log tools against the real program: the worked grid squares,
// the log's bonus station, the sprint event tags, the award count items and the
// Resources menu's pages. A stand-in xdg-open takes the addresses the program hands the system;
// the windows the main window asks for are answered here, so that this file's own pages stand
// for them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, openUnique } from './harness.mjs';
import { fulfillReply, recordedReply } from './replies.mjs';

let target, browser, ctx, main, tools;
const opened = [];  // the addresses the page asked the program to open in the system browser
const windows = [];  // the pages the main window asked the program to open
const openReplies = {};  // by page: the program's next replies to opening it, in turn
/** The program's reply to opening a window: started, or one of the page open already. */
const started = () => recordedReply('windowOpen');
const openAlready = (id) => recordedReply('windowOpen', { alreadyOpen: true, openWindowId: id });

before(async () => {
  tools = mkdtempSync(join(tmpdir(), 'velt-tools-'));
  writeFileSync(join(tools, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  target = await startTarget({ env: { PATH: `${tools}:${process.env.PATH}` } });
  await api(target.url, 'PATCH', '/settings', {
    myCallsign: 'QX1ABC', myGridsquare: 'FN31pr', firstRun: false, clubSiteURL: 'https://club.test/velt/',
  });
  const f = (k, v) => `<${k}:${v.length}>${v}`;
  const qso = (date, time, call, grid) => [f('QSO_DATE', date), f('TIME_ON', time), f('CALL', call), f('BAND', '20m'), f('MODE', 'CW'),
    grid ? f('GRIDSQUARE', grid) : '', '<EOR>\n'].join('');
  const log = join(target.data, 'tools.adi');
  // ZAV of March 2026 runs on the 14th at 13:00 UTC: the first QSO lies in it, untagged.
  writeFileSync(log, 'tools test\n<ADIF_VER:5>3.1.4\n<EOH>\n' + qso('20260314', '130500', 'QX2AA', 'FN31') +
    qso('20260105', '120000', 'QX3BB', 'fn31') + qso('20260106', '120000', 'QX4CC', 'FN42ab') +
    qso('20260107', '120000', 'QX5DD', '') + qso('20260108', '120000', 'QX6EE', 'XX99'));
  assert.ok((await api(target.url, 'POST', '/files/load', { path: log })).success);
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  const page = await ctx.newPage();
  page.on('request', (r) => { if (r.url().endsWith('/api/window/open-url')) opened.push(r.postDataJSON()); });
  await page.route('**/api/window/open', async (route) => {
    const { path } = route.request().postDataJSON();
    windows.push(path);
    // The member search window is open already (a page of its own in these tests).
    const reply = openReplies[path]?.shift() ?? (path === '/member-search.html' ? openAlready('member-search') : started());
    await fulfillReply(route, 'WindowOpen', reply);
  });
  await page.goto(target.address('/index.html'));
  await page.waitForSelector('#log-table tbody tr[data-row]');
  main = page;
});
after(async () => {
  await browser?.close();
  await target?.close();
  if (tools) rmSync(tools, { recursive: true, force: true });
});

async function menu(name, id) {
  await main.click(`.menu-top[data-menu="${name}"]`);
  await main.click(id);
}
const dialog = () => main.locator('.modal');
async function until(ok, ms = 5000) {
  for (const end = Date.now() + ms; !ok(); await new Promise((r) => setTimeout(r, 20))) if (Date.now() > end) throw new Error('timed out');
}

test('GridSquare Details lists each normalised square once with its count and distance from the home grid', async () => {
  await menu('Tools', '#m-gridsquares');
  await dialog().waitFor();
  assert.equal(await dialog().locator('h2').textContent(), 'GridSquare Details');
  assert.match(await main.textContent('#modal-text'), /^Grid squares worked: 2\nHome grid: FN31PR/);
  const rows = await main.$$eval('#gridsquares tbody tr', (trs) => trs.map((tr) => [...tr.children].map((td) => td.textContent)));
  assert.deepEqual(rows.map((r) => r.slice(0, 2)), [['FN31', '2'], ['FN42AB', '1']]);
  assert.match(rows[1][2], /^\d+\.\d$/);
  await dialog().getByRole('button', { name: 'Close' }).click();
  await dialog().waitFor({ state: 'detached' });
});

test('the bonus station dialog stores the call and points with the log and the point values as settings', async () => {
  await menu('Tools', '#m-bonus-station');
  await main.waitForSelector('#bs-call');
  assert.equal(await main.inputValue('#bs-kest'), '5');  // a stored 0 shows its default
  await main.fill('#bs-call', ' qx0vlt ');
  await main.fill('#bs-addl', '7');
  await main.fill('#bs-bonus', '30');
  await dialog().getByRole('button', { name: 'Save' }).click();
  await main.waitForFunction(() => document.getElementById('status').textContent === 'Sprint settings saved successfully');
  const s = await api(target.url, 'GET', '/sprint/settings');
  assert.deepEqual([s.bonusStationCallsign, s.additionalBonusPoints, s.bonusStationPtsPerBand, s.kestrelPtsPerBand], ['QX0VLT', 7, 30, 5]);
});

test('Add VELT Event Tags tags the QSO inside a sprint window and reports the counts', async () => {
  await menu('Tools', '#m-event-tags');
  await dialog().getByRole('button', { name: 'Add' }).click();
  await main.waitForFunction(() => document.getElementById('status').textContent.startsWith('VELT event tags:'));
  assert.equal(await main.textContent('#status'), 'VELT event tags: 1 tagged of 5 QSOs.');
  const rows = (await api(target.url, 'GET', '/log/qsos/page?offset=0&limit=10')).rows;
  assert.deepEqual(rows.filter((r) => r.veltEvent).map((r) => [r.call, r.veltEvent]), [['QX2AA', 'VELT-ZAV']]);
  // A second run finds nothing left to tag.
  await menu('Tools', '#m-event-tags');
  await dialog().getByRole('button', { name: 'Add' }).click();
  await main.waitForFunction(() => document.getElementById('status').textContent === 'VELT event tags: 0 tagged of 5 QSOs.');
});

test('the count items open the awards window on their dialog, and Resources open the club pages from the settings', async () => {
  await menu('Tools', '#m-quiver');
  await menu('Tools', '#m-palaver');
  assert.deepEqual(windows.slice(-2), ['/awards.html?dialog=qvr', '/awards.html?dialog=palaver']);
  let urls0 = opened.length;
  for (const label of ['SKED Page', 'VELT Home Page', 'VELT Discussion Groups', 'Video Tutorials', 'DXCC Code List']) {
    await main.click('.menu-top[data-menu="Resources"]');
    await main.getByRole('menuitem', { name: label }).click();
    await until(() => opened.length === urls0 + 1);
    urls0 = opened.length;
  }
  const urls = opened.map((o) => o.url);
  assert.equal(urls.length, 5);
  assert.ok(opened.every((o) => o.system === true));
  assert.deepEqual(urls.slice(1, 4), ['https://club.test/velt/', 'https://club.test/velt/groups', 'https://club.test/velt/videos']);
  assert.match(urls[4], /^https:\/\/www\.adif\.org\/.*DXCC/);
});

test('the awards window opened for the Quiver counts shows that dialog', async () => {
  const page = await ctx.newPage();
  await page.goto(target.address('/awards.html?dialog=qvr'));
  await page.waitForSelector('#qvr-total');
  assert.match(await page.textContent('#qvr-total'), /^Total QVR Qualifying Members: \d+$/);
  await page.close();
});

test('the row menu opens on a right click and from the keyboard, and searches the members for the row\'s call', async () => {
  const search = await ctx.newPage();
  await search.goto(target.address('/member-search.html'));
  await search.waitForSelector('#ms-query');
  await main.bringToFront();
  await main.click('#log-table tbody tr[data-row="1"] td[data-col=call]', { button: 'right' });
  await main.waitForSelector('#row-menu');
  const call = await main.textContent('#log-table tbody tr[data-row="1"] td[data-col=call]');
  assert.equal(await main.textContent('#rm-members span'), `Search Members for ${call}`);
  assert.equal(await main.evaluate(() => document.activeElement?.id), 'rm-edit');
  await main.keyboard.press('ArrowDown');
  assert.equal(await main.evaluate(() => document.activeElement?.id), 'rm-delete');
  await main.keyboard.press('Escape');
  assert.equal(await main.$('#row-menu'), null);
  assert.equal(await main.evaluate(() => document.activeElement?.id), 'table-scroll');
  // Shift+F10 opens it at the selected row; the search item fills the open member search window.
  await main.keyboard.press('Shift+F10');
  await main.waitForSelector('#row-menu');
  await main.click('#rm-members');
  assert.equal(await main.$('#row-menu'), null);
  assert.equal(windows.at(-1), '/member-search.html');
  await search.waitForFunction((c) => document.getElementById('ms-query').value === c, call);
  await search.close();
});

test('the member search and edit windows asked for twice while they start show the later request', async () => {
  const cell = (row) => `#log-table tbody tr[data-row="${row}"] td[data-col=call]`;
  const isOpen = (r, path) => r.url().endsWith('/api/window/open') && r.request().postDataJSON().path === path;
  const cases = [
    { path: '/member-search.html', id: 'member-search', field: '#ms-query',
      ask: async (row) => { await main.click(cell(row), { button: 'right' }); await main.click('#rm-members'); } },
    // Edit looks its row up first; the first row's look-up is answered only after the second's,
    // so the first ask comes back last and must not take the window from the later one.
    { path: '/logedit.html', id: 'logedit', field: '#qso-call', holdFirstLookUp: true,
      ask: async (row) => { await main.click(cell(row)); await main.keyboard.press('Enter'); } },
  ];
  const lookUp = (url) => url.pathname.startsWith('/api/qsos/');
  for (const { path, id, field, ask, holdFirstLookUp } of cases) {
    // The first ask starts the window; the second finds it open, but its page is not up yet.
    openReplies[path] = [started(), openAlready(id)];
    let replies = 0;
    const asked = [main.waitForResponse((r) => isOpen(r, path) && ++replies === (holdFirstLookUp ? 1 : 2))];
    if (holdFirstLookUp) {
      let first = null, answered;
      asked.push(new Promise((resolve) => { answered = resolve; }));
      await main.route(lookUp, async (route) => {
        if (!first) { first = route; return; }
        await route.fulfill({ response: await route.fetch() });
        await first.continue();
        answered(await first.request().response());
      });
    }
    await main.bringToFront();
    await ask(1);
    await ask(2);
    await Promise.all(asked);
    if (holdFirstLookUp) await main.unroute(lookUp);
    delete openReplies[path];
    const later = (await main.textContent(cell(2))).trim().toUpperCase();
    const page = await openUnique(ctx, target.address(path));
    await page.waitForFunction(([sel, call]) => document.querySelector(sel).value.trim().toUpperCase() === call, [field, later]);
    await page.close();
  }
});
