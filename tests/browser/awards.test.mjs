// Browser tests of the award windows against the real program: the progress
// window's tables for a constructed panel, and the monthly counts of a log. A stand-in xdg-open
// opens the addresses the program hands the system: it fails for the club's default site, as
// where nothing can open it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTarget, launchBrowser, api } from './harness.mjs';
import { fulfillReply, recordedReply } from './replies.mjs';

let target, browser, ctx, tools;

before(async () => {
  tools = mkdtempSync(join(tmpdir(), 'velt-awards-'));
  writeFileSync(join(tools, 'xdg-open'), `#!/bin/sh
case "$1" in *velt.example.org*) echo "xdg-open: no method available for opening '$1'" >&2; exit 3;; esac
exit 0
`, { mode: 0o755 });
  target = await startTarget({ args: ['--time-anchor', '2026-03-15T12:00:00Z'], env: { PATH: `${tools}:${process.env.PATH}` } });
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'QX1OP', firstRun: false, immediateSaveQso: false });
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 760, height: 900 } });
});
after(async () => {
  await browser?.close();
  await target?.close();
  if (tools) rmSync(tools, { recursive: true, force: true });
});

const band = (b, progress, q, a, next, need) =>
  ({ band: b, progress, target: 100, qualifiedLevel: q, awardedLevel: a, nextLevel: next, nextRequired: need, remaining: Math.max(0, need - progress), isNew: a < q && q > 0 });
const STATES = ['AK', 'AL', 'AR', 'AZ', 'CA', 'CO', 'CT', 'DE', 'FL', 'GA', 'HI', 'IA', 'ID', 'IL', 'IN'];
const panel = (goals) => ({
  success: true, message: 'Award progress calculated',
  awards: [
    { award: 'Kestrel', key: 'C', bands: [band('20m', 150, 1, 0, 2, 200)], overall: band('ALL', 150, 1, 0, 2, 200), baseUnit: 100 },
    { award: 'Osprey', key: 'T', bands: null, overall: band('ALL', 10, 0, 0, 1, 50), baseUnit: 50 },
    { award: 'WAS', key: 'WAS', bands: null, overall: band('ALL', 35, 0, 0, 1, 50), baseUnit: 50, missingStates: STATES },
    { award: 'WAS-C', key: 'WASC', bands: null, overall: band('ALL', 47, 0, 0, 1, 50), baseUnit: 50, missingStates: ['ND', 'SD', 'WY'] },
    { award: 'DXC', key: 'DXC', bands: null, overall: band('ALL', 24, 10, 10, 25, 25), baseUnit: 10 },
    { award: 'DXQ', key: 'DXQ', bands: null, overall: band('ALL', 3, 0, 0, 10, 10), baseUnit: 10 },
  ],
  tamarack: { tiers: [{ tier: 'Yellow', progress: 10, target: 10, toGo: 0, achieved: true, awarded: false },
    { tier: 'Orange', progress: 0, target: 10, toGo: 10, achieved: false, awarded: false }],
  missingEntities: ['NU', 'YT'], entityTotal: 16 },
  vaunt: { months: [{ name: 'March', year: 2026, count: 1234 }] },
  goals, rosterLoaded: true, rosterStale: false,
});

async function progressWith(reply) {
  const page = await ctx.newPage();
  await page.route('**/api/awards/full-progress', (r) => fulfillReply(r, 'FullProgress', reply));
  await page.goto(target.address('/progress.html'));
  await page.waitForSelector('#progress-body > *');
  return page;
}
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));

/** An application's reply as the program writes it: one made, or one refused. */
const made = () => recordedReply('kofApplication');
const refused = () => recordedReply('kofApplication', { success: false, message: 'No qualifying QSOs found for this award', filePath: undefined, qsoCount: 0 });

/**
 * Opens the awards window with the application routes answered by answer(body) (an empty log makes
 * none) and the requests recorded.
 */
async function awardsWindow(answer) {
  const page = await ctx.newPage();
  const seen = { status: [], apps: [] };
  page.on('request', (r) => { if (/\/api\/awards\/(kof|dx|palaver)\?/.test(r.url())) seen.status.push(r.url()); });
  await page.route('**/api/awards/*/application', (r) => {
    const body = JSON.parse(r.request().postData());
    seen.apps.push(body);
    return fulfillReply(r, 'Application', answer(body));
  });
  await page.goto(target.address('/awards.html'));
  await page.waitForFunction(() => document.querySelector('#aw-call-status')?.textContent.includes('VELT#'));
  return { page, seen };
}
// The titles of the dialogs that follow one another up to the closing guide. Each is waited for
// as long as any other step (a loaded machine may be slow to show it); after the guide a short
// look catches one more, which can only be missed, never wrongly reported.
async function dialogTexts(page) {
  const out = [];
  for (;;) {
    const last = out.at(-1) === 'Next Step Guide';
    const box = await page.waitForSelector('.modal', last ? { timeout: 2000 } : {}).catch((e) => {
      if (last) return null;
      throw new Error(`${e.message}; dialogs so far: ${JSON.stringify(out)}`);
    });
    if (!box) return out;
    out.push(await page.textContent('#modal-title'));
    await page.click('.modal-buttons button:last-child');
    await page.waitForFunction((b) => !b.isConnected, box);
  }
}

test('awards window: the bare number, one request per ticked row, the summary and the two dialogs', async () => {
  await api(target.url, 'PATCH', '/settings', { apMyVELT: '1234Tx8', apMyFirstName: 'Olive', hideAwardEmailReminder: false });
  let calls = 0;
  const { page, seen } = await awardsWindow(() => (++calls === 2 ? refused() : made()));
  await page.click('button[data-award="kof"]');
  await page.waitForSelector('.award-dialog [data-key="kestrel"] input[data-band="20m"]');
  assert.match(seen.status.at(-1), /\/api\/awards\/kof\?velt=1234$/);
  assert.equal(await page.$eval('.award-dialog .primary', (b) => b.disabled), true);
  await page.check('.award-dialog [data-key="kestrel"] input[data-band="20m"]');
  await page.check('.award-dialog [data-key="osprey"] input[data-band="40m"]');
  await page.check('.award-dialog [data-key="falcon"] input[data-band="ALL"]');
  await page.click('.award-dialog .primary');
  const first = await page.waitForSelector('.modal');
  assert.equal(await page.textContent('#modal-text'), 'Created 2 applications, 1 error');
  assert.ok(first);
  const titles = await dialogTexts(page);
  assert.deepEqual(titles, ['Warning', 'Award Application Reminder', 'Next Step Guide']);
  assert.deepEqual(seen.apps.map((b) => `${b.awardType}/${b.band}`).sort(), ['C/20m', 'S/ALL', 'T/40m']);
  assert.equal(seen.apps[0].velt, '1234Tx8');

  // With the reminder off only the guide follows.
  await api(target.url, 'PATCH', '/settings', { hideAwardEmailReminder: true });
  await page.reload();
  await page.waitForFunction(() => document.querySelector('#aw-call-status')?.textContent.includes('VELT#'));
  // The DX status is asked for entity 291 when the applicant has none; its refusal shows inside the dialog.
  await page.click('button[data-award="dx"]');
  await page.waitForSelector('.award-dialog .error');
  assert.match(seen.status.at(-1), /dx\?velt=1234&dxcc=291$/);
  assert.equal(await page.textContent('.award-dialog .error'), 'Error: No log file loaded');
  await page.click('.award-dialog button:text("Close")');
  await page.click('button[data-award="prefix"]');
  await page.waitForSelector('.award-dialog [data-key="prefix"] input[data-band="20m"]');
  await page.check('.award-dialog [data-key="prefix"] input[data-band="20m"]');
  await page.click('.award-dialog .primary');
  const next = await page.waitForSelector('.modal');
  assert.equal(await page.textContent('#modal-text'), 'Successfully created 1 Prefix application');
  assert.ok(next);
  assert.deepEqual(await dialogTexts(page), ['Award Applications', 'Next Step Guide']);
  await page.click('.award-dialog button:text("Close")');

  // The empty log's Palaver status: nothing to tick, nothing to create.
  await page.click('button[data-award="palaver"]');
  await page.waitForSelector('.award-dialog .palaver-rows input[data-band="ALL"]');
  assert.equal(await page.$eval('.award-dialog .palaver-rows input[data-band="ALL"]', (c) => c.disabled && !c.checked), true);
  assert.equal(await page.$eval('.award-dialog .primary', (b) => b.disabled), true);
  await page.close();
});

test('every award dialog opened from the keys takes the focus; Escape closes it and the focus is back on its button', async () => {
  await api(target.url, 'PATCH', '/settings', { apMyVELT: '1234' });
  const { page } = await awardsWindow(made);
  const ids = await page.$$eval('button[data-award]', (bs) => bs.map((b) => b.dataset.award));
  assert.deepEqual(ids, ['kof', 'dx', 'prefix', 'qrp', 'palaver', 'qvr', 'was', 'wast', 'tamarack']);
  const seen = [];
  for (const id of ids) {
    await page.focus(`button[data-award="${id}"]`);
    await page.keyboard.press('Enter');
    // Once the status is in, the focus is on a control of the dialog (not on the button behind it).
    const inside = await page.waitForFunction((id) => {
      const d = document.querySelector(`.award-dialog[data-dialog="${id}"]`);
      const a = document.activeElement;
      return d && !d.textContent.includes('Loading...') && a !== d && d.contains(a) && a.matches('input, button') && `${a.tagName} ${a.textContent || a.dataset.band || ''}`.trim();
    }, id).then((h) => h.jsonValue());
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.award-dialog'));
    seen.push([id, await page.evaluate(() => document.activeElement?.dataset.award ?? document.activeElement?.tagName)]);
    assert.ok(inside, id);
  }
  assert.deepEqual(seen, ids.map((id) => [id, id]));
  await page.close();
});

test('the QRP dialog says why its ALL row and its Total differ', async () => {
  await api(target.url, 'PATCH', '/settings', { apMyVELT: '1234' });
  const { page } = await awardsWindow(made);
  // Two of the 70 members were worked on both bands: ALL counts them once, Total once per band.
  const b = (band, qsoCount, points) => ({ band, qsoCount, points, achieved: qsoCount > 0 });
  await page.route(/\/api\/awards\/qrp\?/, (r) => fulfillReply(r, 'QRPStatus', {
    success: true, message: 'QRP award status calculated successfully',
    qrpx1: { ALL: b('ALL', 70, 94), '20m': b('20m', 50, 50), '40m': b('40m', 22, 44) }, qrpx2: {},
    x1TotalQSOs: 72, x1TotalPts: 94, x2TotalQSOs: 0, x2TotalPts: 0,
  }));
  await page.click('button[data-award="qrp"]');
  await page.waitForSelector('.award-dialog [data-key="qrpx1"] .total');
  const rows = await page.$$eval('.award-dialog [data-key="qrpx1"] .band-row', (rs) => rs.map((r) => [r.firstElementChild.textContent.trim(), r.lastElementChild.textContent]));
  assert.deepEqual([rows.find(([b]) => b === 'ALL'), rows.at(-1)], [['ALL', '70 / 94.0'], ['Total:', '72 / 94.0']]);
  assert.match(await page.textContent('#qrp-all-vs-total'), /^ALL counts each member once; Total adds up the band rows/);
  await page.close();
});

test('goals choose the rows and sections', async () => {
  const page = await progressWith(panel(['C', 'DX']));
  assert.deepEqual(await texts(page, '#progress-overall tbody tr td:first-child'), ['C', 'DXC', 'DXQ']);
  assert.deepEqual(await texts(page, '#progress-bands tbody tr td:first-child'), ['C 20M']);
  for (const s of ['#progress-vaunt', '#progress-qvr', '#progress-tamarack']) assert.equal(await page.$(s), null, s);
  // 150 Kestrel members, nothing awarded: qualifies for C, ready to claim.
  assert.deepEqual(await texts(page, '#progress-overall tbody tr:first-child td'), ['C', '150', '-', 'C', 'Cx2', '200', '50']);
  assert.ok(await page.$('#progress-legend'));
  await page.close();
});

test('WAS rows name what is missing; a Tamarack tier ready to claim is highlighted', async () => {
  const page = await progressWith(panel(['WAS', 'WAS-C', 'TAMARACK', 'VAUNT']));
  const sub = await texts(page, '#progress-overall tr.sub-row');
  assert.deepEqual(sub, ['only need 15 more', 'only need ND, SD, WY']);
  assert.equal(await page.$eval('#progress-tamarack tr.tamarack-tier td.new-level', (e) => e.textContent), 'Yellow');
  assert.match(await page.textContent('#progress-tamarack'), /Canadian entities: 14 of 16 worked\.Still available: NU, YT\./);
  assert.match(await page.textContent('#progress-vaunt'), /March 2026\s*1,234/);
  assert.equal(await page.textContent('#progress-roster'), 'Roster: loaded');
  assert.equal(await page.$('#progress-unknown'), null);
  await page.close();

  // Without the roster nothing is highlighted and "Current" is unknown.
  const p2 = await progressWith({ ...panel(['TAMARACK']), rosterLoaded: false, rosterStale: true });
  assert.equal(await p2.$('td.new-level'), null);
  assert.equal(await p2.$('#progress-legend'), null);
  assert.deepEqual(await texts(p2, '#progress-tamarack tbody tr:first-child td:nth-child(3)'), ['?']);
  assert.equal(await p2.textContent('#progress-roster'), 'Roster: not loaded (awarded levels unavailable)');
  // The footer names the award rosters, and the reason for "?" stands once, not in every cell.
  assert.match(await p2.$eval('#progress-roster', (e) => e.parentElement.textContent), /the award rosters, not the member roster$/);
  assert.equal((await p2.textContent('main')).split('"?" under Current').length, 2);
  assert.match(await p2.textContent('#progress-unknown'), /^"\?" under Current: the award rosters, the club's lists of the awards it has granted, are not loaded/);
  await p2.close();

  const p3 = await progressWith(panel([]));
  assert.match(await p3.textContent('#progress-nomatch'), /^No matching award data for your configured goals\./);
  await p3.close();
});

test('the real panel of an empty log, and the monthly counts of a loaded log', async () => {
  const page = await ctx.newPage();
  await page.goto(target.address('/progress.html'));
  await page.waitForSelector('#progress-body > *');
  assert.equal(await page.textContent('#progress-body'), 'No award data available. Load a log file first.');

  const log = join(target.data, 'vaunt.adi');
  writeFileSync(log, '<EOH>\n' + ['20260301', '20260302', '20260210'].map((d, i) =>
    `<CALL:5>QX${i}AA<QSO_DATE:8>${d}<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW<VELT:4>200${i}<EOR>\n`).join(''));
  const v = await ctx.newPage();
  await v.goto(target.address('/vaunt.html'));
  await v.waitForSelector('#vaunt-body > *');
  assert.ok((await api(target.url, 'POST', '/files/load', { path: log })).success);
  // The load's statistics round replaces the table: 24 months, the current one marked.
  await v.waitForFunction(() => document.querySelectorAll('#vaunt-table tbody tr').length === 24);
  assert.deepEqual(await texts(v, '#vaunt-table tr.current-month td'), ['March 2026 (current)', '2', '2', '0', '2']);
  assert.match(await v.textContent('#vaunt-table tbody tr:nth-child(2)'), /^February 2026/);
  await v.close();
  await page.close();
});

test("the VAUNT window's button opens the club's VAUNT page of the club site setting in the system browser", async () => {
  const v = await ctx.newPage();
  let seen;
  v.on('request', (r) => { if (r.url().endsWith('/api/window/open-url')) seen?.(r.postDataJSON()); });
  await v.goto(target.address('/vaunt.html'));
  await v.waitForSelector('#vaunt-body > *');
  for (const [site, want] of [['https://127.0.0.1:9/club/', 'https://127.0.0.1:9/club/vaunt/submit'], ['', 'https://velt.example.org/vaunt/submit']]) {
    await api(target.url, 'PATCH', '/settings', { clubSiteURL: site });
    const body = new Promise((resolve) => { seen = resolve; });
    await v.click('#btn-vaunt-page');
    assert.deepEqual(await body, { url: want, system: true });
  }
  // A refusal is shown, not swallowed.
  await v.waitForFunction(() => document.getElementById('status').textContent.includes('xdg-open failed with exit status 3'));
  await v.close();
});
