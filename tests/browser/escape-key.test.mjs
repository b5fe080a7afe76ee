// Browser test of the Escape key across the child windows: it closes the windows
// that close on it, leaves the others open, and clears the member search.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTarget, launchBrowser, api } from './harness.mjs';

let target, browser;

before(async () => {
  target = await startTarget();
  // The skimmer and Jumbrel Month windows ask the feed on opening: a closed port here.
  await api(target.url, 'PATCH', '/settings', {
    myCallsign: 'QX1ABC', firstRun: false, rbnHost: '127.0.0.1:9', rbnSpotterListURL: 'https://127.0.0.1:9/spotters',
    skedURL: 'https://127.0.0.1:9', skimmerConfig: { spotWindow: { enabled: false }, sked: { enabled: false } },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await target?.close();
});

test('Escape closes event history and the help pages only; it clears the member search', async () => {
  const CASES = [
    { page: 'sprint-history', closes: true },
    { page: 'whatsnew', closes: true },
    { page: 'sprint-submit', closes: false },
    { page: 'config-details', closes: false },
    { page: 'skimmer', closes: false },
    { page: 'jum', closes: false },
    { page: 'member-search', closes: false, typed: '#ms-query' },
  ];
  const ctx = await browser.newContext({ viewport: { width: 900, height: 660 } });
  const seen = [];
  for (const c of CASES) {
    const page = await ctx.newPage();
    await page.goto(target.address(`/${c.page}.html`));
    // The window's own close is noted instead of done, so every window is asked the same way.
    await page.evaluate(() => { window.__closeAsked = false; window.close = () => { window.__closeAsked = true; }; });
    if (c.typed) await page.fill(c.typed, 'boise');
    await page.keyboard.press('Escape');
    seen.push({ page: c.page, closes: await page.evaluate(() => window.__closeAsked) });
    if (c.typed) assert.equal(await page.inputValue(c.typed), '', `${c.page}: Escape left the search`);
    await page.close();
  }
  assert.deepEqual(seen, CASES.map((c) => ({ page: c.page, closes: c.closes })));
  await ctx.close();
});

test('each child window reached from the menus opens with its first useful control focused', async () => {
  // The control each window's keys should reach first; a window only to read gives its content
  // the focus, so the arrow keys scroll it.
  const CASES = {
    radiosetup: '#cfg-select', qsostats: 'main', spcdetails: '#spc-columns', teams: '#t-join', vaunt: '#btn-vaunt-page',
    awards: '#aw-call', progress: '#progress-body', recover: '#btn-close', 'sprint-submit': '#sprint-select', events: 'main',
    'event-preferences': '#event-rows tr:first-child input', 'sprint-history': 'main', settings: '#set-myCallsign', userguide: '#help-body',
    whatsnew: '#help-body', accessibility: '#help-body', qsotimer: '#timer-start',
  };
  const ctx = await browser.newContext({ viewport: { width: 900, height: 660 } });
  const seen = {};
  for (const [name, selector] of Object.entries(CASES)) {
    const page = await ctx.newPage();
    await page.goto(target.address(`/${name}.html`));
    // The window may move the focus along while its content arrives: the expected control, or after
    // a minute whatever has it.
    await page.waitForFunction((s) => document.activeElement?.matches(s), selector).catch(() => {});
    seen[name] = await page.evaluate((s) => (document.activeElement?.matches(s) ? s : document.activeElement?.outerHTML.slice(0, 80)), selector);
    await page.close();
  }
  assert.deepEqual(seen, CASES);
  await ctx.close();
});
