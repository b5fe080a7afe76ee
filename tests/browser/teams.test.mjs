// Browser test of the Team window against the relay stand-in of tests/teams: the Join dialog
// offered by "#connect", a team created through the window, its roster and chat, joining the
// VAUNT window and cycling the operating status.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, root } from './harness.mjs';

let relay, relayPort, target, browser, page;

before(async () => {
  relay = spawn('/usr/bin/python3', [join(root, 'tests', 'teams', 'relay_stub.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  relayPort = await new Promise((resolve, reject) => {
    let out = '';
    const t = setTimeout(() => reject(new Error('relay stub did not start')), 20000);
    relay.stdout.on('data', (d) => {
      out += d;
      const m = /PORT (\d+)\n/.exec(out);
      if (m) { clearTimeout(t); resolve(Number(m[1])); }
    });
  });
  target = await startTarget({ args: ['--relay', `ws://127.0.0.1:${relayPort}/v1/ws`, '--time-anchor', '2026-03-03T10:07:30Z'] });
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'QX1AA', apMyVELT: '1234C', firstRun: false, immediateSaveQso: false });
  browser = await launchBrowser();
  page = await (await browser.newContext({ viewport: { width: 1000, height: 700 } })).newPage();
});
after(async () => {
  await browser?.close();
  await target?.close();
  relay?.stdin.end();
});

const dialogButton = (text) => page.locator('.modal-backdrop button', { hasText: text });

test('the Team window creates a team, chats and joins the VAUNT window', async () => {
  // Not on any team: "#connect" offers the Join dialog.
  await page.goto(target.address('/teams.html') + '#connect');
  await page.waitForSelector('#prompt-code');
  await dialogButton('Cancel').click();
  assert.equal(await page.locator('#t-connect').isDisabled(), true);

  await page.click('#t-create');
  await page.fill('#prompt-name', 'Owls');
  await page.fill('#prompt-station', 'qx7tm');
  await dialogButton('Create').click();
  await page.locator('.modal-backdrop', { hasText: 'QX7TM' }).waitFor();
  await dialogButton('Create').click();
  await page.locator('.modal-backdrop', { hasText: 'share the join code' }).waitFor();
  await dialogButton('OK').click();

  await page.locator('#t-roster-body td', { hasText: 'QX1AA (you)' }).waitFor();
  assert.equal(await page.locator('#t-connect').textContent(), 'Connected');

  await page.fill('#t-input', 'hello team');
  await page.press('#t-input', 'Enter');
  await page.locator('#t-messages li', { hasText: 'hello team' }).waitFor();
  assert.equal(await page.inputValue('#t-input'), '');

  // The VAUNT row joins the team log; the status then cycles IDLE, RUN, S&P, IDLE.
  assert.equal(await page.locator('#t-status').isDisabled(), true);
  await page.locator('#t-vaunt-join').click();
  await page.waitForFunction(() => !document.querySelector('#t-status').disabled);
  for (const want of ['RUN', 'S&P', 'IDLE']) {
    await page.click('#t-status');
    await page.waitForFunction((w) => document.querySelector('#t-status').textContent === w, want);
  }
  const st = await api(target.url, 'GET', '/teams/state');
  assert.equal(st.participating, true);
  assert.equal(st.teamLogOpen, true);
});
