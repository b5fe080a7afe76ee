// The member search window against the real program with a loaded roster: word search with the
// cap and the total, exact search, keyboard selection, and the relays through the main window
// that fill the entry form or the log search.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, openUnique, standInBrowser } from './harness.mjs';

let target, browser, ctx, main, entry, dir;

// A few hand-made members (one a Silent Key) and 600 more in Seattle, WA, in roster order.
function roster() {
  const lines = [
    'VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST',
    '1001C|QA1AA|Bob|Seattle|WA|QA1OLD|1001|291|2015-03-05|2019-01-01||||United States||Smith',
    '1234T|QB2BB|Alice|Seattle|WA|QB2OLD, QB2X|1234|291|2018-01-01|2019-01-01|2021-01-01|||United States||Jones',
    '1500S|QC3CC|Carl|Spokane|WA||1500|291|2009-01-01|2010-01-01|2012-01-01||2014-06-01|United States||Wright',
    '100|QF6FF/SK|Frank|Boise|ID|QF6FF|100|291|1999-01-01|2001-01-01||||United States|SK|Hart',
  ];
  for (let i = 0; i < 600; i++) lines.push(`${5000 + i}|QW${i}X|Gen${i}|Seattle|WA||${5000 + i}|291|2020-01-01|||||United States||Roe`);
  return lines.join('\n') + '\n';
}

before(async () => {
  // The main window asks the program to open the entry form; the stand-in browser lets it
  // answer that the (test's) entry window is already open.
  dir = mkdtempSync(join(tmpdir(), 'velt-member-search-'));
  target = await startTarget({ browser: standInBrowser(dir).path });
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', leAutoFill: true, dateFormat: 'ymd' });
  const file = join(target.data, 'roster.txt');
  writeFileSync(file, roster());
  const loaded = await api(target.url, 'POST', '/membership/load', { path: file });
  assert.ok(loaded.success, loaded.message);
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 900, height: 600 } });
  main = await openUnique(ctx, target.address('/index.html'));
  entry = await openUnique(ctx, target.address('/logentry.html'));
});
after(async () => {
  await browser?.close();
  await target?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const statusIs = (page, text) => page.waitForFunction((t) => document.getElementById('ms-status').textContent === t, text);
const selectedCall = (page) => page.$eval('#ms-rows tr[aria-selected=true]', (tr) => tr.dataset.call);

test('a word search lists the first 500 of all matches with the total; an exact one lists every match', async () => {
  const page = await openUnique(ctx, target.address('/member-search.html'));
  assert.equal(await page.textContent('#ms-status'), 'Type to search members.');
  assert.equal(await page.getAttribute('#ms-query', 'placeholder'), 'Call, name, VELT #, city, state (e.g. WA Seattle)');

  await page.type('#ms-query', 'wa seattle');  // searched after the typing pause
  await statusIs(page, 'Found 602 members (showing first 500)');
  assert.equal(await page.locator('#ms-rows tr').count(), 500);
  assert.deepEqual(await page.$$eval('#ms-rows tr:first-child mark', (ms) => ms.map((m) => m.textContent)), ['Seattle', 'WA']);

  await page.fill('#ms-query', 'wa');
  await page.keyboard.press('Enter');  // one word: exact, no cap
  await statusIs(page, 'Found 603 members (exact match)');
  assert.equal(await page.locator('#ms-rows tr').count(), 603);

  await page.fill('#ms-query', 'qz9zz');
  await page.keyboard.press('Enter');
  await statusIs(page, 'No exact match for "QZ9ZZ"');
  assert.equal(await page.textContent('#ms-rows'), 'No exact match for "QZ9ZZ"');

  // A single result is selected; a Silent Key is marked and its status shown.
  await page.fill('#ms-query', 'boise');
  await page.keyboard.press('Enter');
  await statusIs(page, 'Found 1 member (exact match)');
  assert.equal(await page.getAttribute('#ms-rows tr', 'class'), 'silent-key');
  assert.match(await page.textContent('#ms-detail'), /StatusSilent Key/);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'ms-log');  // Enter took the focus to "Log QSO"

  await page.keyboard.press('Escape');
  await statusIs(page, 'Type to search members.');
  assert.equal(await page.inputValue('#ms-query'), '');
  await page.close();
});

test('arrow keys select, Enter on a row logs the member in the entry form; Search Log searches the log', async () => {
  const page = await openUnique(ctx, target.address('/member-search.html'));
  await page.fill('#ms-query', 'seattle smith');
  await page.keyboard.press('Tab');
  await statusIs(page, 'Found 1 member');
  await page.fill('#ms-query', 'seattle jones');
  await page.keyboard.press('Enter');
  await statusIs(page, 'Found 1 member');
  await page.fill('#ms-query', 'wa seattle');
  await page.keyboard.press('Enter');
  await statusIs(page, 'Found 602 members (showing first 500)');
  // Several results: the first row takes the focus and the selection (after the status line).
  await page.waitForFunction(() => document.activeElement?.matches('#ms-rows tr[data-idx="0"][aria-selected=true]'));
  await page.keyboard.press('ArrowDown');
  assert.equal(await selectedCall(page), 'QB2BB');
  await page.keyboard.press('ArrowUp');
  assert.equal(await selectedCall(page), 'QA1AA');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selectedCall(page), 'QB2BB');
  const detail = await page.textContent('#ms-detail');
  for (const part of ['CallQB2BB', 'NameAlice Jones', 'QTHSeattle, WA', 'Other CallsQB2OLD, QB2X', 'Joined2018-01-01', 'Osprey2021-01-01']) {
    assert.ok(detail.includes(part), `${part} missing from ${detail}`);
  }

  await page.keyboard.press('Enter');
  await entry.waitForFunction(() => document.getElementById('qso-call').value === 'QB2BB');
  await entry.waitForFunction(() => document.getElementById('qso-name').value !== '');
  assert.match(await entry.inputValue('#qso-name'), /^Alice$/i);

  await page.click('#ms-search-log');
  await main.waitForFunction(() => !document.getElementById('searchbar').classList.contains('hidden') &&
    document.getElementById('search-text').value === 'QB2BB');
  await page.close();
});
