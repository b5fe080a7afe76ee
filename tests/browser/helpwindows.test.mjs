// Browser tests of the configuration-details and help windows against the real program: the
// Help menu asks the program for the window, the rows fill from the program's replies, copy
// buttons only where a value is worth copying, and Escape closes a help page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, writeAdif, standInBrowser, openUnique } from './harness.mjs';

let target, browser, ctx, standIn, dir, main;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(cond, what, limitMs = 10000) {
  for (const end = Date.now() + limitMs; Date.now() < end; await sleep(100)) if (await cond()) return;
  assert.fail(typeof what === 'function' ? await what() : what);
}

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'velt-help-'));
  standIn = standInBrowser(dir);
  target = await startTarget({ browser: standIn.path });
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', firstRun: false });
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 680, height: 380 } });
  await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: target.url });
});
after(async () => {
  await browser?.close();
  await target?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** Opens a page from the main window's script, as a window the page may close itself. */
async function openClosable(path) {
  const [page] = await Promise.all([ctx.waitForEvent('page'), main.evaluate((u) => { window.open(u, '_blank'); }, target.address(path))]);
  await page.waitForLoadState();
  return page;
}

/** The notice a copy shows, read in the check that sees it: it clears itself after 3 s. */
async function shownNotice(page) {
  return (await page.waitForFunction(() => document.getElementById('notice').textContent || null)).jsonValue();
}

/** The shown text of each row and whether its copy button is offered. */
async function rows(page) {
  await page.waitForSelector('body[data-loaded=true]');
  return page.$$eval('.cd-row', (rs) => Object.fromEntries(rs.map((r) => {
    const v = r.querySelector('.cd-value');
    const copy = r.querySelector('.cd-copy');
    return [v.id.replace(/^cd-/, ''), { text: v.textContent, copy: !!copy && !copy.classList.contains('hidden') }];
  })));
}

test('Help > Config Details opens the window; without a log the log row reads None and offers no copy', async () => {
  main = await ctx.newPage();
  await main.goto(target.address('/index.html'));
  await main.getByRole('menuitem', { name: 'Help', exact: true }).click();
  await main.click('#m-config-details');
  let address = '';
  await until(() => (address = standIn.opened().find((a) => a.includes('/config-details.html')) ?? ''),
    () => `the program did not start a window for config-details: ${standIn.opened().join(', ')}`);
  // The main window stays open: closing it ends the program.

  const page = await openUnique(ctx, target.address('/config-details.html'));
  const r = await rows(page);
  assert.deepEqual(r.log, { text: 'None', copy: false });
  assert.deepEqual(r.watch, { text: 'Same as Logger', copy: false });
  assert.deepEqual(r.members, { text: 'No membership data loaded', copy: false });
  assert.equal(r.radio.text, 'Disconnected');
  assert.ok(await page.isVisible('#cd-radio-setup'));
  assert.match(r.settings.text, /veltlogger-settings\.json$/);
  assert.equal(r.settings.copy, true);
  assert.equal(r.version.text.split(' / ').length, 3, r.version.text);
  // The sessions folder with the main window's words for its figures.
  const sessions = await api(target.url, 'GET', '/journal/sessions/stats');
  assert.equal(sessions.count, 0);
  assert.equal(r.sessions.text, `${sessions.path} (No sessions)`);
  assert.equal(await page.textContent('#announce'), 'Config details loaded');

  await page.click('#cd-settings-copy');
  assert.equal(await shownNotice(page), 'Settings file path copied to clipboard');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), r.settings.text);
  await page.close();
});

test('with a log open its path is shown and copied; Close closes the window', async () => {
  const log = writeAdif(join(target.data, 'station <b>x.adi'), 3);
  assert.ok((await api(target.url, 'POST', '/files/load', { path: log })).success);
  const page = await openClosable('/config-details.html');
  const r = await rows(page);
  assert.deepEqual(r.log, { text: log, copy: true });  // a file name with markup shows as text
  assert.equal(await page.$$eval('.cd-value b', (b) => b.length), 0);
  await page.click('#cd-log-copy');
  assert.equal(await shownNotice(page), 'Log file path copied to clipboard');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), log);
  const closed = page.waitForEvent('close');
  // The window may be gone before the click action returns; the close event is what counts.
  await page.click('#btn-close').catch(() => {});
  await closed;
});

test('Escape closes each help page, which names the program and its version', async () => {
  const version = (await api(target.url, 'GET', '/version')).version;
  for (const name of ['accessibility', 'userguide', 'whatsnew']) {
    const page = await openClosable(`/${name}.html`);
    await page.waitForFunction(() => document.getElementById('help-version')?.textContent !== '');
    assert.match(await page.textContent('.help-header h1'), /^VeltLogger v2/);
    assert.equal(await page.textContent('#help-version'), `Version ${version}`);
    if (name === 'userguide') {
      assert.equal(await page.$$eval('#help-body > section', (s) => s.length), 15);
      // The jump list brings a chapter into view, moves the focus there and clears itself.
      await page.focus('#chapter-jump');
      await page.selectOption('#chapter-jump', 'command-line');
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-labelledby') === 'command-line');
      await page.waitForFunction(() => { const t = document.getElementById('command-line').getBoundingClientRect().top; return t >= 0 && t < innerHeight; });
      assert.equal(await page.inputValue('#chapter-jump'), '');
    }
    const closed = page.waitForEvent('close');
    // The window may be gone before the key is released.
    await page.keyboard.press('Escape').catch(() => {});
    await closed;
  }
});
