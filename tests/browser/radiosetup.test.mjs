// Browser tests of the radio setup window against the real program and Debian's rigctld
// (dummy rig) on a free port: configurations, the poll-rate warning, connect, QSY, disconnect,
// and the window's own connect limit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTarget, launchBrowser, api, openUnique, hasRigctld, startRigctld } from './harness.mjs';

let target, browser, ctx, rigctld, rigPort;

before(async () => {
  if (hasRigctld) ({ proc: rigctld, port: rigPort } = await startRigctld());
  target = await startTarget();
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 655, height: 800 } });
});
after(async () => {
  await browser?.close();
  await target?.close();
  rigctld?.kill('SIGTERM');
});

/** Answers the next dialog's prompt field (if given) and presses the named button. */
async function answerDialog(page, button, text) {
  await page.waitForSelector('.modal-backdrop');
  if (text !== undefined) await page.fill('.modal-backdrop input', text);
  await page.click(`.modal-backdrop button:text-is("${button}")`);
}

async function openSetup() {
  const page = await openUnique(ctx, target.address('/radiosetup.html'));
  await page.waitForSelector('body[data-ready="true"]');
  return page;
}

test('radio setup: a new configuration, the poll-rate warning, connect, QSY and disconnect on rigctld', { skip: !hasRigctld && 'rigctld is not installed' }, async () => {
  const page = await openSetup();
  const status = () => page.textContent('#status-text');
  await page.click('#cfg-new');
  await answerDialog(page, 'OK', 'QMX');
  await page.waitForFunction(() => document.querySelector('#cfg-select').selectedOptions[0]?.textContent === 'QMX');
  assert.equal(await page.title(), 'Radio Setup');

  // A 9600-baud model polled every 100 ms: the warning names 418 ms and suggests 500 ms.
  await page.selectOption('#model', 'QRP Labs QMX');
  assert.equal(await page.inputValue('#baud'), '9600');
  assert.equal(await page.isVisible('#vfo-row'), true, 'a Kenwood-family model shows the VFO choice');
  assert.equal(await page.isVisible('#civ-row'), false);
  await page.fill('#poll', '100');
  assert.equal(await page.textContent('#poll-warning'), 'Below 418 ms may cause disconnects. Try 500 ms or higher.');
  assert.equal(await page.title(), '*Radio Setup');
  await page.fill('#poll', '500');
  assert.equal(await page.isVisible('#poll-warning'), false);
  await page.click('#save');
  await page.waitForFunction(() => document.title === 'Radio Setup');
  assert.equal((await api(target.url, 'GET', '/radio/configs')).configs[0].model, 'QRP Labs QMX');

  // The same configuration pointed at rigctld; Connect saves it first.
  await page.selectOption('#transport', 'rigctld');
  assert.equal(await page.isVisible('#grp-serial'), false);
  await page.fill('#rigctld-host', '127.0.0.1');
  await page.fill('#rigctld-port', String(rigPort));
  await page.click('#connect');
  await page.waitForFunction(() => document.querySelector('#status-text').textContent.startsWith('Connected  145.000 MHz'));
  assert.equal(await page.title(), 'Radio Setup', 'the connect saved the form');
  assert.equal(await page.isVisible('#lock-tip'), true);
  assert.equal(await page.isDisabled('#rigctld-port'), true, 'connection fields are locked while connected');
  const stored = (await api(target.url, 'GET', '/radio/configs')).configs;
  assert.equal(stored.length, 1);
  assert.equal(stored[0].transportType, 'rigctld');
  assert.equal(stored[0].tcpPort, rigPort);
  assert.equal(stored[0].model, 'QRP Labs QMX', 'keys the network form does not send keep their stored values');

  // QSY in each form the field takes.
  for (const [typed, hz, shown] of [['14.074.5', 14074500, '14.074.500 MHz (20m)'], ['7030', 7030000, '7.030 MHz (40m)'], ['3573000', 3573000, '3.573 MHz (80m)']]) {
    await page.fill('#qsy', typed);
    await page.press('#qsy', 'Enter');
    await page.waitForFunction((s) => document.querySelector('#status-text').textContent === `Connected  ${s}`, shown);
    assert.equal((await api(target.url, 'GET', '/radio/status')).freqHz, hz, typed);
  }
  assert.equal(await page.textContent('#freq-display'), '3.573 MHz');
  assert.match(await page.textContent('#log'), /\d\d:\d\d:\d\d\.\d{3} WRITE F 3573000/);
  await page.fill('#qsy', 'abc');
  await page.press('#qsy', 'Enter');
  // Read in the check that sees it: the banner clears itself after 5 s.
  assert.equal(await (await page.waitForFunction(() => document.querySelector('#error-banner').textContent || null)).jsonValue(), 'Invalid frequency');

  await page.click('#disconnect');
  await page.waitForFunction(() => document.querySelector('#status-text').textContent.startsWith('Disconnected'));
  assert.equal(await page.isVisible('#lock-tip'), false);
  assert.equal(await page.textContent('#freq-display'), '—.———.——— MHz');
  assert.equal((await api(target.url, 'GET', '/radio/status')).connected, false);
  assert.ok(!(await status()).includes('MHz'));
  await page.close();
});

test('radio setup: no answer within 8 s ends the wait with the timeout text and a disconnect', async () => {
  // Every real backend gives up within 2 to 5 s on a silent peer, so the connect request itself is held.
  const page = await openSetup();
  let disconnects = 0;
  await page.route('**/api/radio/connect', () => { /* never answered */ });
  page.on('request', (r) => { if (r.url().includes('/api/radio/disconnect')) disconnects++; });
  if (!(await page.inputValue('#cfg-select'))) {
    await page.click('#cfg-new');
    await answerDialog(page, 'OK', 'Quiet');
  }
  await page.selectOption('#transport', 'serial');
  await page.selectOption('#model', 'QRP Labs QMX');
  await page.selectOption('#port', '__custom__');
  await page.fill('#port-custom', '/dev/ttyQUIET0');
  await page.click('#connect');
  await page.waitForFunction(() => document.querySelector('#status-text').textContent === 'Connecting...');
  assert.equal(await page.textContent('#connect'), 'Cancel');
  await page.waitForFunction(() => /^Connecting\.\.\. \(\ds\)$/.test(document.querySelector('#status-text').textContent));
  await page.waitForFunction(() => document.querySelector('#error-banner').textContent !== '', null, { timeout: 60000 });
  assert.equal(await page.textContent('#error-banner'),
    'Connection timed out. Check the port and radio power (port: /dev/ttyQUIET0).');
  assert.equal(await page.textContent('#connect'), 'Connect');
  assert.ok((await page.textContent('#status-text')).startsWith('Disconnected'));
  for (let i = 0; i < 50 && disconnects === 0; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(disconnects, 1, 'the window asks the program to abandon the attempt');

  // Unsaved changes when closing: Cancel keeps the window and its changes.
  await page.fill('#poll', '750');
  assert.equal(await page.title(), '*Radio Setup');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal-backdrop');
  assert.equal(await page.textContent('#modal-text'), 'You have unsaved radio settings. What would you like to do?');
  await answerDialog(page, 'Cancel');
  assert.equal(await page.title(), '*Radio Setup');
  await page.close();
});

test('radio setup: the configuration bar — auto-connect, unsaved changes on a switch, reorder, delete to empty', async () => {
  for (const c of (await api(target.url, 'GET', '/radio/configs')).configs ?? []) {
    await fetch(`${target.url}/api/radio/configs/${c.id}`, { method: 'DELETE', headers: { 'X-Velt-Token': target.token } });
  }
  const page = await openSetup();
  const stored = async () => (await api(target.url, 'GET', '/radio/configs')).configs ?? [];
  for (const name of ['A', 'B']) {
    await page.click('#cfg-new');
    await answerDialog(page, 'OK', name);
    await page.waitForFunction((n) => document.querySelector('#cfg-select').selectedOptions[0]?.textContent === n, name);
    await page.check('#autoconnect');
    await page.click('#save');
    await page.waitForFunction(() => document.title === 'Radio Setup');
  }
  assert.deepEqual((await stored()).map((c) => [c.name, !!c.autoConnect]), [['A', false], ['B', true]]);

  // Back on A, its form no longer shows the auto-connect B took over.
  await page.selectOption('#cfg-select', { label: 'A' });
  await page.waitForFunction(() => document.querySelector('#cfg-select').selectedOptions[0]?.textContent === 'A');
  await page.waitForFunction(() => !document.querySelector('#autoconnect').checked, null, { timeout: 60000 });

  // An unsaved change: Cancel keeps A and the change, Discard switches and drops it.
  await page.fill('#poll', '750');
  await page.selectOption('#cfg-select', { label: 'B' });
  await page.waitForSelector('.modal-backdrop');
  assert.equal(await page.textContent('#modal-text'), 'You have unsaved changes to the current config. What would you like to do?');
  await answerDialog(page, 'Cancel');
  assert.equal(await page.$eval('#cfg-select', (s) => s.selectedOptions[0].textContent), 'A');
  assert.equal(await page.title(), '*Radio Setup');
  await page.selectOption('#cfg-select', { label: 'B' });
  await answerDialog(page, 'Discard');
  await page.waitForFunction(() => document.title === 'Radio Setup');
  assert.equal((await stored())[0].pollMs, 500);

  // B moved up; the ends disable their buttons.
  await page.click('#cfg-up');
  await page.waitForFunction(() => document.querySelector('#cfg-select').options[0].textContent === 'B');
  assert.deepEqual((await stored()).map((c) => c.name), ['B', 'A']);
  assert.equal(await page.isDisabled('#cfg-up'), true);
  assert.equal(await page.isDisabled('#cfg-down'), false);

  // Deleting: the first left becomes active; deleting the last leaves an empty form.
  await page.click('#cfg-del');
  await page.waitForSelector('.modal-backdrop');
  assert.equal(await page.textContent('#modal-text'), 'Delete radio configuration "B"?');
  await answerDialog(page, 'Yes, Delete');
  await page.waitForFunction(() => document.querySelector('#cfg-select').selectedOptions[0]?.textContent === 'A');
  await page.click('#cfg-del');
  await answerDialog(page, 'Yes, Delete');
  await page.waitForFunction(() => document.querySelector('#cfg-select').options.length === 1);
  const left = await api(target.url, 'GET', '/radio/configs');
  assert.deepEqual([left.configs ?? [], left.activeId], [[], '']);
  assert.equal(await page.inputValue('#transport'), 'serial');
  assert.equal(await page.inputValue('#model'), '');
  assert.equal(await page.isDisabled('#cfg-rename'), true);
  await page.close();
});
