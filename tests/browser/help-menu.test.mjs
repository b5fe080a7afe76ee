// Browser tests of the main window's Help menu: the diagnostic check, the debug-logging switch, the
// logs folder and the update check, against a release manifest served by a stand-in on 127.0.0.1
// and a stand-in xdg-open that notes what the program asks it to open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { startTarget, launchBrowser, api } from './harness.mjs';

let target, browser, page, server, bin, opened;
// What the manifest stand-in answers next: [status, body].
let manifest = [404, 'not found'];

before(async () => {
  server = createServer((req, res) => {
    const [code, body] = req.url === '/latest.json' ? manifest : [404, 'not found'];
    res.writeHead(code, { 'Content-Type': 'application/json' });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  bin = mkdtempSync(join(tmpdir(), 'velt-help-bin-'));
  opened = join(bin, 'opened.txt');
  writeFileSync(opened, '');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  target = await startTarget({ env: { VELTLOGGER_UPDATE_MANIFEST_URL: `${base}/latest.json`, PATH: `${bin}:${process.env.PATH}` } });
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', membershipURL: `${base}/roster.txt`, rbnSpotterListURL: `${base}/spotters` });
  browser = await launchBrowser();
  const ctx = await browser.newContext({ viewport: { width: 1100, height: 700 } });
  await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: target.url });
  page = await ctx.newPage();
  await page.goto(target.address('/index.html'));
  await page.waitForSelector('#log-table thead th');
  if (await page.locator('#setup-dialog').count()) await page.evaluate(() => document.getElementById('setup-dialog').remove());
});
after(async () => {
  await browser?.close();
  await target?.close();
  server?.close();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

async function helpItem(id) {
  await page.click('.menu-top[data-menu=Help]');
  await page.click(`#${id}`);
}
/** Waits until the stand-in xdg-open was asked for n things; answers all it was asked for. */
async function openedSoFar(n) {
  for (let i = 0; i < 200; i++) {
    const lines = readFileSync(opened, 'utf8').split('\n').filter(Boolean);
    if (lines.length >= n) return lines;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('xdg-open was not run');
}
const dialog = () => page.locator('.modal');
async function closeDialog(name = 'Close') {
  await dialog().getByRole('button', { name, exact: true }).click();
  await dialog().waitFor({ state: 'detached' });
}

test('Run Diagnostic Check shows the run\'s report as text, copies it and opens the logs folder', async () => {
  const reply = page.waitForResponse((r) => r.url().endsWith('/api/debug/diagnostics'));
  await helpItem('m-diagnostics');
  const r = await (await reply).json();
  await dialog().waitFor();
  assert.equal(await dialog().locator('h2').textContent(), 'Diagnostic Check');
  const report = dialog().locator('#diag-report');
  assert.equal(await report.textContent(), r.text);
  assert.equal(await report.locator('*').count(), 0);
  for (const name of ['Environment', 'Update status', 'Crash records', 'Membership roster']) assert.ok(r.text.includes(name), name);
  assert.equal(r.logged, true);  // written to the log file although file logging is off
  assert.match(await dialog().locator('#modal-text').textContent(), /The report was also written to .*veltlogger\.log\./);

  await dialog().getByRole('button', { name: 'Copy Report' }).click();
  await page.waitForFunction(() => document.getElementById('modal-text')?.textContent.startsWith('Report copied to clipboard.'));
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), r.text);

  await closeDialog('Open Logs Folder');
  const [dir] = await openedSoFar(1);
  assert.equal(dir, (await api(target.url, 'GET', '/debug/logging')).logDir);
  assert.ok(readFileSync(join(dir, 'veltlogger.log'), 'utf8').includes(r.text));
});

test('the debug-logging item switches the file log and names the next switch; View Debug Logs opens its folder', async () => {
  // A tester build starts with the file log open; the item names the switch the state allows.
  const shows = (text) => page.waitForFunction((t) => document.querySelector('#m-debug-logging span').textContent === t, text);
  const state = await api(target.url, 'GET', '/debug/logging');
  await shows(state.enabled ? 'Disable Debug Logging' : 'Enable Debug Logging');
  if (state.enabled) {
    await helpItem('m-debug-logging');
    await shows('Enable Debug Logging');
    assert.equal(await page.textContent('#status'), 'Debug logging disabled');
  }
  await helpItem('m-debug-logging');
  await shows('Disable Debug Logging');
  const on = await api(target.url, 'GET', '/debug/logging');
  assert.equal(on.enabled, true);
  assert.equal(await page.textContent('#status'), `Debug logging enabled. Log folder: ${on.logDir}`);

  await helpItem('m-debug-logging');
  await shows('Enable Debug Logging');
  assert.equal((await api(target.url, 'GET', '/debug/logging')).enabled, false);
  const lines = readFileSync(join(on.logDir, 'veltlogger.log'), 'utf8').trimEnd().split('\n');
  assert.match(lines.at(-1), /Diagnostic logging disabled from Help menu$/);

  const before = (await openedSoFar(0)).length;
  await helpItem('m-debug-logs');
  assert.equal((await openedSoFar(before + 1)).at(-1), on.logDir);
  await page.waitForFunction((d) => document.getElementById('status').textContent === `Opened the logs folder: ${d}`, on.logDir);
});

test('Check for Updates: up to date, a newer release with its notes as text and the download, a failed check', async () => {
  const version = await api(target.url, 'GET', '/version');
  const notes = '<img src=x onerror="window.hacked=1"> Fixes\n\u202eRTL line';
  const cases = [
    { name: 'up to date', reply: [200, JSON.stringify({ version: 'v0.0.1', date: '1970-01-01' })], title: 'Check for Updates',
      text: `You are running the latest version of VeltLogger (${version.version}).` },
    { name: 'newer', reply: [200, JSON.stringify({ version: 'v9.9.9', date: '2999-01-01', notes, url: 'https://example.invalid/download',
      downloads: { [version.platform + (version.platformVariant ? '-' + version.platformVariant : '')]: 'https://example.invalid/pkg' } })],
      title: 'Update Available', text: 'VeltLogger v9.9.9 is available (released 2999-01-01).' },
    { name: 'not found', reply: [404, 'gone'], title: 'Check for Updates', text: 'Could not check for updates: HTTP 404' },
    { name: 'not JSON', reply: [200, '<html>'], title: 'Check for Updates', text: /^Could not check for updates: invalid manifest: / },
  ];
  for (const c of cases) {
    manifest = c.reply;
    await helpItem('m-check-updates');
    await dialog().waitFor();
    assert.equal(await dialog().locator('h2').textContent(), c.title, c.name);
    const text = await dialog().locator('#modal-text').evaluate((b) => b.firstChild.textContent);
    if (c.text instanceof RegExp) assert.match(text, c.text, c.name); else assert.equal(text, c.text, c.name);
    if (c.name !== 'newer') { await closeDialog(c.title === 'Update Available' ? 'Close' : 'OK'); continue; }
    assert.equal(await dialog().locator('#release-notes').textContent(), notes);
    assert.equal(await dialog().locator('img').count(), 0);
    assert.equal(await page.isVisible('#btn-update'), true);
    const before = (await openedSoFar(0)).length;
    await closeDialog('Download');
    assert.equal((await openedSoFar(before + 1)).at(-1), 'https://example.invalid/pkg');
    // The About box shows the same result and offers the same download.
    await helpItem('m-about');
    await dialog().waitFor();
    assert.match(await dialog().locator('#modal-text').textContent(), /VeltLogger v9\.9\.9 is available \(released 2999-01-01\)\.$/);
    await closeDialog('Download');
    assert.equal((await openedSoFar(before + 2)).at(-1), 'https://example.invalid/pkg');
  }
  assert.equal(await page.evaluate(() => window.hacked), undefined);
});
