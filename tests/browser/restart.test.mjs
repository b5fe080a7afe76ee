// Windows left open while the program was killed and started again on the same address, in a
// browser that has the new run's cookie: the main window says the program was restarted, closing
// it leaves the new run running, and nothing the windows ask for changes the new run's log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startTarget, launchBrowser, api } from './harness.mjs';

let browser;
const runs = [];  // closed last to first: a later run may use an earlier one's folder
before(async () => { browser = await launchBrowser(); });
after(async () => {
  await browser?.close();
  for (const run of runs.reverse()) await run.close();
});

/** Starts a run and keeps it for closing. */
async function start(opts) {
  const run = await startTarget(opts);
  runs.push(run);
  return run;
}

/** Kills the run as kill -9 does, with the context's pages unable to reach the address meanwhile. */
async function kill(run, ctx) {
  await ctx.setOffline(true);
  const gone = new Promise((r) => run.proc.once('exit', r));
  run.proc.kill('SIGKILL');
  await gone;
}

/** The browser holds the new run's cookie (as after its main window opened) and is online again. */
async function handOver(ctx, run) {
  const port = Number(new URL(run.url).port);
  await ctx.addCookies([{ name: `velt_token_${port}`, value: run.token, url: run.url, httpOnly: true, sameSite: 'Strict' }]);
  await ctx.setOffline(false);
}

/** Resolves when the page's websocket gets "server-boot". */
function booted(page) {
  return new Promise((resolve) => page.on('websocket', (ws) => ws.on('framereceived', (f) => {
    if (String(f.payload).includes('"server-boot"')) resolve();
  })));
}

test('a main window of a killed run says the program was restarted and cannot end the next run', async () => {
  const first = await start();
  const port = Number(new URL(first.url).port);
  const ctx = await browser.newContext();
  const old = await ctx.newPage();
  const oldBooted = booted(old);
  await old.goto(first.address('/index.html'));
  await oldBooted;

  // Killed; while the next run starts the window cannot reach it, then the browser holds the new
  // run's cookie (as after opening its address) before the window tries again.
  await kill(first, ctx);
  const second = await start({ port });
  await handOver(ctx, second);

  const notice = old.locator('#restarted');
  await notice.waitFor({ timeout: 60000 });
  assert.match(await notice.textContent(), /VeltLogger was restarted/);
  assert.equal(await notice.getAttribute('role'), 'alert');
  assert.equal(await old.evaluate(() => document.activeElement?.id), 'restarted-reload');

  // The new run's own main window opens, then the old one is closed the way a person closes it.
  const current = await ctx.newPage();
  const currentBooted = booted(current);
  await current.goto(second.address('/index.html'));
  await currentBooted;
  await old.close({ runBeforeUnload: true });

  // The new run goes on and its window still gets answers.
  const answer = await current.evaluate(async () => (await fetch('/api/version', { cache: 'no-store' })).status);
  assert.equal(answer, 200);
  assert.equal(second.proc.exitCode, null);
  assert.equal(await current.locator('#restarted').count(), 0);
  await ctx.close();
});

/** An ADIF log: QX3AAA to QX3FFF on the hour from 12:00. */
function writeLog(path) {
  const f = (k, v) => `<${k}:${v.length}>${v}`;
  const rows = ['AAA', 'BBB', 'CCC', 'DDD', 'EEE', 'FFF'].map((s, i) => [f('QSO_DATE', '20250101'), f('TIME_ON', `${12 + i}0000`),
    f('CALL', `QX3${s}`), f('BAND', '20m'), f('FREQ', '14.030000'), f('MODE', 'CW'), f('RST_SENT', '599'), f('RST_RCVD', '579'),
    f('COMMENT', `first comment of QX3${s}`), '<EOR>\n'].join(''));
  writeFileSync(path, `test log\n<ADIF_VER:5>3.1.4\n<EOH>\n${rows.join('')}`);
  return path;
}

const logRows = async (run) => (await api(run.url, 'GET', '/log/qsos/page?offset=0&limit=100')).rows
  .map((q) => `${q.call} ${q.timeOn} ${q.comment}`);

test('the edit and main windows of a killed run change nothing in the next run, before they hear of it', async () => {
  // Run 1: the log, a QSO logged at 11:00 (its first row, the last one given an id), and saved.
  const first = await start();
  const port = Number(new URL(first.url).port);
  await api(first.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', firstRun: false, immediateSaveQso: false, leAutoFill: false });
  const log = writeLog(join(first.data, 'club.adi'));
  assert.ok((await api(first.url, 'POST', '/files/load', { path: log })).success);
  assert.ok((await api(first.url, 'POST', '/qsos', { call: 'QX3NEW', date: '2025-01-01', timeOn: '11:00', band: '20m', mode: 'CW', rstSent: '599', rstRcvd: '599' })).success);
  assert.ok((await api(first.url, 'POST', '/files/save', { force: true })).success);

  const ctx = await browser.newContext({ viewport: { width: 1100, height: 640 } });
  const main = await ctx.newPage();
  await main.goto(first.address('/index.html'));
  await main.waitForFunction(() => document.querySelector('#log-table tr[data-row="6"] td[data-col=call]')?.textContent === 'QX3FFF');

  // The edit window holds QX3CCC with a change typed in, handed to it as the main window does.
  const edit = await ctx.newPage();
  await edit.addInitScript(() => { window.close = () => {}; });
  await edit.goto(first.address('/logedit.html'));
  const feeder = await ctx.newPage();
  await feeder.goto(first.address('/manifest.json'));
  const ccc = await api(first.url, 'GET', '/qsos/3');
  assert.equal(ccc.call, 'QX3CCC');
  await feeder.evaluate(async (qso) => {
    const ws = new WebSocket(`ws://${location.host}/api/ws`);
    await new Promise((r) => { ws.onopen = r; });
    ws.send(JSON.stringify({ type: 'logedit-load', data: { index: 3, qso, deferSort: false } }));
  }, ccc);
  await edit.waitForFunction(() => document.getElementById('qso-call')?.value === 'QX3CCC');
  await edit.fill('#qso-comment', 'typed in the edit window');
  await edit.waitForFunction(() => !document.getElementById('btn-save').disabled);
  await feeder.close();

  // Killed; the next run opens the same log. The windows' websocket stays away from it (as in the
  // seconds before it reconnects), so they have not heard of the restart when they act.
  await kill(first, ctx);
  await ctx.routeWebSocket(/\/api\/ws$/, () => {});
  const second = await start({ port, home: first.data });
  assert.ok((await api(second.url, 'POST', '/files/load', { path: log })).success);
  const before = await logRows(second);
  assert.equal(before.length, 7);
  await handOver(ctx, second);

  // Save Changes: refused, and the edit window reloads (the browser asks first, since a typed
  // change would be lost).
  edit.on('dialog', (d) => d.accept());
  const saved = Promise.race([
    edit.waitForEvent('load').then(() => 'reloaded'),
    edit.waitForFunction(() => /^Updated QSO/.test(document.getElementById('status')?.textContent ?? '')).then(() => 'saved', () => 'gone'),
  ]);
  await edit.click('#btn-save');
  const outcome = await saved;
  assert.deepEqual(await logRows(second), before);
  assert.equal(outcome, 'reloaded');

  // Delete of QX3CCC and QX3DDD in the main window: refused, and the window says the program was restarted.
  await main.bringToFront();
  await main.click('#log-table tr[data-row="3"] td[data-col=call]');
  await main.click('#log-table tr[data-row="4"] td[data-col=call]', { modifiers: ['Control'] });
  await main.waitForFunction(() => document.querySelectorAll('#log-table tr[aria-selected=true]').length === 2);
  await main.keyboard.press('Delete');
  const dlg = main.locator('.modal');
  assert.equal(await dlg.locator('.modal-body').textContent(), 'Delete 2 selected QSOs?');
  await dlg.getByRole('button', { name: 'Yes, Delete' }).click();
  await main.waitForFunction(() => document.getElementById('restarted') || document.getElementById('qso-count').textContent !== '7 QSOs');
  assert.deepEqual(await logRows(second), before);
  assert.match(await main.locator('#restarted').textContent(), /VeltLogger was restarted/);
  assert.equal(second.proc.exitCode, null);
  await ctx.close();
});
