// The program started with "--browser none" opens no window itself: a member signs a browser in
// at the address it prints, and every other window opens from that browser's main window, as a
// pop-up window of the same browser. The browser's pop-up blocker is on, as in a member's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, writeAdif } from './harness.mjs';

let target, browser, ctx, main;

/**
 * The text of the first element matching selector (null while there is none), read through the
 * DevTools DOM: no script runs in the page, so the read gives the page no user activation, which
 * a script run by the test would (and the pop-up blocker would then let the window through).
 */
async function domText(cdp, selector) {
  const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  if (!nodeId) return null;
  const { outerHTML } = await cdp.send('DOM.getOuterHTML', { nodeId });
  return outerHTML.replace(/<[^>]*>/g, '').replaceAll('&amp;', '&');
}

/** Waits until an element matches selector, reading as domText does; its text. */
async function waitForDom(cdp, selector) {
  for (const end = Date.now() + 60000; ;) {
    const text = await domText(cdp, selector);
    if (text !== null) return text;
    assert.ok(Date.now() < end, `${selector}: not there within a minute`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

before(async () => {
  target = await startTarget({ printedAddress: true });
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', firstRun: false, immediateSaveQso: false });
  const log = writeAdif(join(target.data, 'station.adi'), 20, { startYear: 2024 });
  assert.ok((await api(target.url, 'POST', '/files/load', { path: log })).success);
  browser = await launchBrowser({ popupBlocking: true });
  ctx = await browser.newContext({ viewport: { width: 1100, height: 640 } });
  main = await ctx.newPage();
  await main.goto(await target.printed());
  // Waited for without a script in the page, so that Alt+A below is the only user activation
  // the main window has when it opens the entry window.
  await waitForDom(await ctx.newCDPSession(main), '#log-table tr[data-row="0"] td[data-col=call]:not(:empty)');
});
after(async () => {
  await browser?.close();
  await target?.close();
});

/** Runs act in the main window and resolves with the window it opened, once its page is up. */
async function opens(act, page) {
  const [win] = await Promise.all([ctx.waitForEvent('page'), act()]);
  await win.waitForLoadState('domcontentloaded');
  assert.equal(new URL(win.url()).pathname, page);
  return win;
}

test('Alt+A opens the entry window in the browser signed in, and it logs a QSO', async () => {
  const entry = await opens(() => main.keyboard.press('Alt+a'), '/logentry.html');
  // The program's start-up parameters, and no token: the window signs in with the browser's cookie.
  assert.match(new URL(entry.url()).search, /^\?dark=[01]/);
  await entry.waitForFunction(() => document.getElementById('qso-date')?.value !== '');
  const before = (await api(target.url, 'GET', '/log/qsos')).qsoCount;
  await entry.fill('#qso-freq', '7.030');
  await entry.fill('#qso-call', 'k2own');
  await entry.locator('#qso-call').press('Enter');
  await entry.waitForFunction(() => document.getElementById('status')?.textContent?.startsWith('Added QSO with K2OWN'));
  assert.equal((await api(target.url, 'GET', '/log/qsos')).qsoCount, before + 1);
  await main.waitForFunction((n) => document.getElementById('qso-count')?.textContent === `${n} QSOs`, before + 1);

  // Asked again, the open window is named and nothing else opens.
  const answer = main.waitForResponse((r) => r.url().endsWith('/api/window/open'));
  await main.keyboard.press('Alt+a');
  assert.equal((await (await answer).json()).openWindowId, 'logentry');
  assert.equal(ctx.pages().length, 2);
});

test('Settings opens from its key, and the edit window gets the row it was opened for', async () => {
  const settings = await opens(() => main.keyboard.press('Control+,'), '/settings.html');
  await settings.waitForFunction(() => document.title === 'Settings');
  await settings.close();

  // The hand-off of a launched window: the edit window says it is ready, then main sends the QSO.
  const row = await api(target.url, 'GET', '/qsos/2');
  await main.click('#log-table tr[data-row="2"] td[data-col=call]');
  const edit = await opens(() => main.keyboard.press('Enter'), '/logedit.html');
  await edit.waitForFunction((call) => document.getElementById('qso-call')?.value === call, row.call);
  await edit.close();
});

test('a window the pop-up blocker refuses is named in a message that says how to go on', async () => {
  // A main window that opens the skimmer as it starts has had no click or key to open it with:
  // the browser blocks that window. (This second main window stays open to the end: closing a
  // main window ends the program.)
  assert.ok((await api(target.url, 'PATCH', '/settings', { autoLaunchSkimmer: true })).success);
  const other = await browser.newContext();
  const page = await other.newPage();
  const cdp = await other.newCDPSession(page);
  const asked = page.waitForResponse((r) => r.url().endsWith('/api/window/open'));
  await page.goto(await target.printed());
  assert.equal((await (await asked).json()).openInPage.windowId, 'skimmer');
  assert.equal(await waitForDom(cdp, '.modal h2'), 'Window Blocked');
  assert.equal(await domText(cdp, '.modal .modal-body'),
    'The browser blocked the new window: it does not let this page open pop-up windows. ' +
    `Allow pop-ups for ${target.url} (the blocked pop-up sign at the end of the address bar, or the browser's ` +
    'site settings), then try again.');
  assert.deepEqual(other.pages().map((p) => new URL(p.url()).pathname), ['/']);
  assert.ok((await api(target.url, 'PATCH', '/settings', { autoLaunchSkimmer: false })).success);
});
