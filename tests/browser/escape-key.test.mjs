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
