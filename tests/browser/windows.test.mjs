// Browser tests of the windows themselves: opening child windows again, the
// main window's menus and table, and the recovery windows. The program starts
// a stand-in browser command, so the windows it asks for are seen and then
// opened here the way the real browser would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, writeAdif, standInBrowser, openUnique } from './harness.mjs';
import { fulfillReply } from './replies.mjs';

let target, browser, ctx, main, standIn, dir, log;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Waits until cond() holds, checking every 100 ms; fails with what() after limitMs. */
async function until(cond, what, limitMs = 10000) {
  for (const end = Date.now() + limitMs; Date.now() < end; await sleep(100)) if (await cond()) return;
  assert.fail(typeof what === 'function' ? await what() : what);
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velt-windows-'));
  standIn = standInBrowser(dir);
  target = await startTarget({ browser: standIn.path });
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', firstRun: false, immediateSaveQso: false });
  log = writeAdif(join(target.data, 'station.adi'), 450, { startYear: 2024 });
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

let helper;
/** Registers a bare websocket of the helper page as a window of this type, as the window's page does. */
async function registerAs(type) {
  helper ??= await ctx.newPage();
  if (!helper.url().includes('/manifest.json')) await helper.goto(target.address('/manifest.json'));
  const answer = await helper.evaluate((t) => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/api/ws`);
    window.__ws = ws;
    ws.onopen = () => ws.send(JSON.stringify({ type: 'register', data: { windowType: t } }));
    ws.onmessage = (e) => { const m = JSON.parse(e.data); if (m.type === 'server-boot' || m.type === 'duplicate-window') resolve(m.type); };
  }), type);
  assert.equal(answer, 'server-boot', `${type} was not accepted`);
}

test('a child window opens again after it was closed (entry, settings, edit, radio setup)', async () => {
  const ways = [
    { page: 'logentry.html', open: () => main.click('#btn-start') },
    { page: 'settings.html', open: () => main.keyboard.press('Control+,') },
    { page: 'logedit.html', open: async () => { await main.click('#log-table tr[data-row="1"] td[data-col=call]'); await main.keyboard.press('Enter'); } },
    { page: 'radiosetup.html', open: async () => { await main.click('.menu-top[data-menu="Radio"]'); await main.click('#m-radio-setup'); } },
  ];
  for (const w of ways) {
    const launches = () => standIn.opened().filter((u) => new URL(u).pathname.endsWith('/' + w.page));
    for (let round = 1; round <= 2; round++) {
      // Right after a close the hub may hold the window for a moment: ask again while it answers "already open".
      let reply;
      await until(async () => {
        const answer = main.waitForResponse((r) => r.url().endsWith('/api/window/open'));
        await w.open();
        reply = await (await answer).json();
        return !reply.alreadyOpen;
      }, async () => `${w.page} was not opened a ${round === 1 ? 'first' : 'second'} time: ${JSON.stringify(reply)}; main status: ${await main.textContent('#status')}`);
      await until(() => launches().length === round, `${w.page}: no launch ${round} noted`);
      // The window itself, as far as the program can tell: a registration on the hub, then its end.
      await registerAs(w.page.replace('.html', ''));
      await helper.evaluate(() => new Promise((resolve) => { window.__ws.onclose = resolve; window.__ws.close(); }));
    }
  }
});

// The sizes the program opens these windows at; the page gets the height less a title bar.
const TITLE_BAR = 40;
const FITS = [
  { page: 'logentry', size: [612, 475], inView: ['#status', '.prev', '#btn-log', '#btn-close', '#qso-comment'], roomy: '.prev' },
  { page: 'logentry-compact', size: [464, 360], inView: ['#status', '#btn-log', '#btn-close', '#qso-comment'] },
  { page: 'logedit', size: [612, 500], inView: ['#status', '.prev', '#btn-save', '#btn-close'] },
  { page: 'settings', size: [745, 611], inView: ['#btn-apply', '#btn-close', '#status'] },
  { page: 'spcdetails', size: [423, 500], inView: ['#spc-dx', '#status'],
    // Long names of other SPCs, as many as a busy log has.
    stats: { us: ['MA', 'TX'], ca: ['ON'], dxTotal: 331, dx: Array.from({ length: 40 }, (_, i) => `Federal Republic of Somewhere ${i}`) } },
  { page: 'recoversession', size: [650, 515], inView: ['#btn-close', '#status'] },
  { page: 'radiosetup', size: [655, 593], inView: ['#connect', '#status-text', '#qsy-send', '#log'] },
  { page: 'config-details', size: [680, 420], inView: ['#btn-close', '#cd-version', '#cd-settings-copy'] },
];

test('window contents fit the sizes the windows open at', async () => {
  const faults = [];
  // Two windows at a time: eight pages loading at once on a busy two-core machine can take
  // longer than a page load may.
  const queue = [...FITS];
  const next = async () => { for (let w; (w = queue.shift());) await fits(w); };
  const fits = async (w) => {
    const c = await browser.newContext({ viewport: { width: w.size[0], height: w.size[1] - TITLE_BAR } });
    // A log as busy as that would change the log the other tests here count on.
    if (w.stats) await c.route('**/api/stats/spcs', (r) => fulfillReply(r, 'SPCList', w.stats));
    const page = await openUnique(c, target.address(`/${w.page}.html`));
    await page.waitForLoadState('networkidle');
    const m = await page.evaluate((sel) => {
      const d = document.documentElement;
      const out = { overflow: [d.scrollWidth - innerWidth, d.scrollHeight - innerHeight], hidden: [], heights: {} };
      for (const s of sel) {
        const r = document.querySelector(s)?.getBoundingClientRect();
        if (!r || r.height === 0 || r.top < 0 || r.left < 0 || r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5) out.hidden.push(s);
        else out.heights[s] = r.height;
      }
      for (const e of document.querySelectorAll('main *')) {
        const cs = getComputedStyle(e);
        if (e.scrollWidth > e.clientWidth + 1 && cs.overflowX !== 'visible' && cs.overflowX !== 'hidden' && !e.matches('input, select, table, .table-scroll')) out.hidden.push(`sideways scroll in ${e.tagName}.${e.className}`);
      }
      return out;
    }, w.inView);
    if (m.overflow[0] > 0 || m.overflow[1] > 0) faults.push(`${w.page}: the page overflows by ${m.overflow[0]} x ${m.overflow[1]} px`);
    if (m.hidden.length) faults.push(`${w.page}: out of sight: ${m.hidden.join(', ')}`);
    if (w.roomy && m.heights[w.roomy] < 90) faults.push(`${w.page}: ${w.roomy} is only ${m.heights[w.roomy]} px high`);
    await c.close();
  };
  await Promise.all([next(), next()]);
  assert.deepEqual(faults.sort(), []);
});

/** The WCAG contrast ratio of two computed colours "rgb(r, g, b)". */
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => Number(v) / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

test('a primary button under the pointer and a shortcut on the menu highlight stay readable, light and dark', async () => {
  const seen = [];
  for (const dark of [false, true]) {
    await main.evaluate((d) => { document.documentElement.classList.toggle('theme-dark', d); document.documentElement.classList.toggle('theme-light', !d); }, dark);
    await main.hover('#btn-start');
    const button = await main.$eval('#btn-start', (b) => [getComputedStyle(b).color, getComputedStyle(b).backgroundColor]);
    await main.getByRole('menuitem', { name: 'File', exact: true }).click();
    await main.hover('#m-new');
    const key = await main.$eval('#m-new', (b) => [getComputedStyle(b.lastElementChild).color, getComputedStyle(b).backgroundColor]);
    await main.keyboard.press('Escape');
    seen.push([dark ? 'dark' : 'light', contrast(...button), contrast(...key)]);
  }
  await main.evaluate(() => { document.documentElement.classList.remove('theme-dark'); document.documentElement.classList.add('theme-light'); });
  await main.mouse.move(0, 300);
  for (const [theme, b, k] of seen) {
    assert.ok(b >= 4.5, `${theme}: hovered primary button contrast ${b.toFixed(2)}`);
    assert.ok(k >= 4.5, `${theme}: menu shortcut on the highlight contrast ${k.toFixed(2)}`);
  }
});

test('the menu bar is reached from the keyboard: F10, arrows, Alt and a letter, Escape', async () => {
  const focused = () => main.evaluate(() => {
    const a = document.activeElement;
    return a?.closest('.menu-list') ? `item:${a.textContent}` : a?.classList.contains('menu-top') ? `top:${a.textContent}` : a?.id ?? '';
  });
  const openMenus = () => main.$$eval('.menu-list:not(.hidden)', (l) => l.map((x) => x.getAttribute('aria-label')));
  await main.locator('#table-scroll').focus();
  await main.keyboard.press('F10');
  assert.equal(await focused(), 'top:File');
  await main.keyboard.press('ArrowRight');
  await main.keyboard.press('ArrowRight');
  assert.equal(await focused(), 'top:Tools');
  await main.keyboard.press('ArrowDown');
  assert.deepEqual(await openMenus(), ['Tools']);
  assert.equal(await focused(), 'item:Jumbrel Month...');
  await main.keyboard.press('ArrowLeft');
  assert.deepEqual(await openMenus(), ['Radio']);
  // Escape closes the menu and gives the focus back to where it was.
  await main.keyboard.press('Escape');
  assert.deepEqual(await openMenus(), []);
  assert.equal(await focused(), 'table-scroll');
  await main.keyboard.press('F10');
  assert.equal(await focused(), 'top:File');
  await main.keyboard.press('F10');
  assert.equal(await focused(), 'table-scroll');
  await main.keyboard.press('Alt+H');
  assert.deepEqual(await openMenus(), ['Help']);
  assert.equal(await focused(), "item:User's Guide");
  await main.keyboard.press('Escape');
  assert.equal(await focused(), 'table-scroll');
  // From the search field, the focus goes back there.
  await main.keyboard.press('Control+f');
  await main.keyboard.press('Alt+T');
  assert.deepEqual(await openMenus(), ['Tools']);
  await main.keyboard.press('Escape');
  assert.equal(await focused(), 'search-text');
  await main.keyboard.press('Escape');
});

test('scrolling the table reuses the row elements in view and keeps the column widths', async () => {
  const scroll = (top) => main.evaluate((t) => new Promise((resolve) => {
    const s = document.getElementById('table-scroll');
    s.scrollTop = t;
    requestAnimationFrame(() => requestAnimationFrame(resolve));
  }), top);
  const widths = () => main.$$eval('#log-table thead th', (ths) => ths.map((t) => Math.round(t.getBoundingClientRect().width)));
  await scroll(0);
  await main.waitForSelector('#log-table tr[data-row="0"] td[data-col=call]:not(:empty)');
  const before = await widths();
  // Mark the rows now shown, then scroll three rows and count the rows that came new or moved.
  await main.evaluate(() => {
    for (const tr of document.querySelectorAll('#log-table tbody tr[data-row]')) tr.seen = true;
    window.__added = 0;
    window.__obs = new MutationObserver((ms) => { for (const m of ms) window.__added += [...m.addedNodes].filter((n) => n.nodeName === 'TR').length; });
    window.__obs.observe(document.querySelector('#log-table tbody'), { childList: true });
  });
  await scroll(3 * 22);
  const step = await main.evaluate(() => {
    window.__obs.disconnect();
    const rows = [...document.querySelectorAll('#log-table tbody tr[data-row]')];
    return { added: window.__added, fresh: rows.filter((r) => !r.seen).length, rows: rows.length,
      shown: rows.slice(10, 14).map((r) => [Number(r.dataset.row), r.querySelector('td[data-col=call]').textContent]) };
  });
  assert.equal(step.fresh, 0, 'new row elements were made for a scroll of three rows');
  assert.ok(step.added <= 3, `${step.added} of ${step.rows} rows were put in again for a scroll of three rows`);
  const page = await api(target.url, 'GET', `/log/qsos/page?offset=0&limit=60`);
  for (const [i, call] of step.shown) assert.equal(call, page.rows[i].call, `row ${i}`);
  // The last rows have longer names and numbers than the first: the widths stay.
  await scroll(1e6);
  await main.waitForSelector('#log-table tr[data-row="449"] td[data-col=call]:not(:empty)');
  assert.deepEqual(await widths(), before);
  await scroll(0);
});

test('recovery: a QSO lost from the log is found and restored; a session replaces the log; the sessions line follows', async () => {
  const launched = (p) => standIn.opened().filter((u) => new URL(u).pathname.endsWith(p));
  // A QSO logged and never saved; opening the file again loses it from the log but not from the journal.
  const add = await api(target.url, 'POST', '/qsos', { date: '2024-06-01', timeOn: '12:00:00', call: 'N1REC', freq: '14.025', band: '20M', mode: 'CW', rstSent: '599', rstRcvd: '599' });
  assert.ok(add.success, add.message);
  await main.waitForFunction(() => /^1 session, /.test(document.getElementById('sessions-figures').textContent));
  assert.ok((await api(target.url, 'POST', '/files/load', { path: log })).success);
  await main.evaluate(() => window.veltMain.refreshLog());
  await main.waitForFunction(() => document.getElementById('qso-count').textContent === '450 QSOs');

  await main.keyboard.press('Alt+T');
  await main.click('#m-recover');
  await until(() => launched('/recover.html').length === 1, 'the recovery window was not opened');
  const rec = await openAsBrowser(launched('/recover.html')[0]);
  await rec.waitForFunction(() => document.getElementById('recover-head').textContent === '1 missing QSO found in safety journal:');
  assert.deepEqual(await rec.$$eval('#missing-table tbody td', (tds) => tds.slice(1).map((t) => t.textContent)), ['2024-06-01', '12:00', 'N1REC', '20m', 'CW', '']);
  await rec.click('#btn-restore');
  await rec.getByRole('button', { name: 'Yes, Restore' }).click();
  await rec.waitForFunction(() => document.getElementById('status').textContent === 'Restored 1 QSO');
  await main.waitForFunction(() => document.getElementById('qso-count').textContent === '451 QSOs');
  await rec.close();

  await main.keyboard.press('Alt+F');
  await main.click('#m-recover-session');
  await until(() => launched('/recoversession.html').length === 1, 'the session recovery window was not opened');
  const ses = await openAsBrowser(launched('/recoversession.html')[0]);
  await ses.waitForSelector('#session-table tbody tr');
  assert.equal(await ses.textContent('#recover-head'), 'Select a session to recover:');
  assert.deepEqual(await ses.$$eval('#session-table tbody tr td', (tds) => tds.slice(3, 5).map((t) => t.textContent)), ['station', '451']);
  await ses.click('#session-table tbody tr button');
  const ask = ses.locator('.modal');
  assert.match(await ask.locator('.modal-body').textContent(), /^This will replace the current log with the session "station"\. Any unsaved changes will be lost\.\n\nRecover\?$/);
  await ask.getByRole('button', { name: 'Yes, Recover' }).click();
  await ses.waitForFunction(() => document.getElementById('status').textContent === 'Recovered 451 QSOs from session');
  await main.waitForFunction(() => document.title === 'VeltLogger v2 - *station.adi' && document.getElementById('qso-count').textContent === '451 QSOs');
  await ses.close();

  // The restore (a change of the reopened log) and the recovery each began a session of their
  // own: three now; deleting them all empties the line.
  await main.waitForFunction(() => /^3 sessions, /.test(document.getElementById('sessions-figures').textContent));
  const dirs = (await api(target.url, 'GET', '/journal/sessions')).sessions.map((s) => s.dirName);
  assert.equal((await api(target.url, 'POST', '/journal/sessions/delete-batch', { dirNames: dirs })).deleted, 3);
  await main.waitForFunction(() => document.getElementById('sessions-figures').textContent === 'No sessions'
    && document.getElementById('btn-manage-sessions').classList.contains('hidden'));
});
