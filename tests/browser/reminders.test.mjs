// The main window's start-up reminder of the coming week's club events, on the program's clock
// set to 4 March 2026 12:00 UTC (the Europe dash of 5 March is a day and a half away).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTarget, launchBrowser, api, openUnique } from './harness.mjs';

let target, browser, ctx;
before(async () => {
  target = await startTarget({ reminders: true, args: ['--time-anchor', '2026-03-04T12:00:00Z'] });
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 900, height: 700 } });
});
after(async () => {
  await browser?.close();
  await target?.close();
});

test('the popup lists the week\'s events; its check box dismisses an occurrence at once', async () => {
  const page = await openUnique(ctx, target.address('/index.html'));
  const popup = page.locator('.modal', { has: page.locator('#event-popup') });
  await popup.waitFor();
  assert.equal(await popup.locator('h2').textContent(), 'Upcoming VELT Events');
  assert.equal(await popup.locator('#event-popup > p').textContent(), 'Manage Event Reminders in Sprint > Manage Events');
  const rows = popup.locator('.event-row');
  assert.deepEqual(await rows.evaluateAll((rs) => rs.map((r) => r.dataset.key)), ['JOR-E-20260305']);
  // The relative start is counted on the program's clock (the anchor), not the machine's.
  await page.waitForFunction(() => document.querySelector('.event-row .event-when')?.textContent === '(in 1 day)');
  assert.match(await rows.first().textContent(), /^Midweek Dash Europe - JORE \(in 1 day\)Start: 2026-03-05 20:00 UTC/);

  await rows.first().locator('input[type=checkbox]').check();
  for (let i = 0; i < 50 && (await api(target.url, 'GET', '/events/upcoming')).length; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(await api(target.url, 'GET', '/events/upcoming'), []);
  assert.ok(await rows.first().locator('input[type=checkbox]').isChecked());

  await popup.getByRole('button', { name: 'Close' }).click();
  await popup.waitFor({ state: 'detached' });
  await page.close();
});
