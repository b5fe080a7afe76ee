// Browser test of the Team window against the relay stand-in of tests/teams: the Join dialog
// offered by "#connect", a team created through the window, its roster and chat, joining the
// VAUNT window and cycling the operating status; then a teammate played by the stand-in: outside
// text shown as text, a direct message shown once, drafts per tab, and Remove in Manage; and two
// more programs in one event, whose main windows both show what one of them logs.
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
  // The fields keep no more than a code, a team name and a station call hold.
  await page.locator('#prompt-code').pressSequentially('k7qx2m12345');
  assert.equal(await page.inputValue('#prompt-code'), 'K7QX2M12');
  await dialogButton('Cancel').click();
  assert.equal(await page.locator('#t-connect').isDisabled(), true);

  await page.click('#t-create');
  await page.locator('#prompt-name').pressSequentially('N'.repeat(40));
  await page.locator('#prompt-station').pressSequentially('qx7tm/p/mm/abc');
  assert.deepEqual([await page.inputValue('#prompt-name'), await page.inputValue('#prompt-station')], ['N'.repeat(32), 'QX7TM/P/MM/A']);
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

const ctl = async (path) => {
  const r = await fetch(`http://127.0.0.1:${relayPort}${path}`);
  assert.equal(r.status, 200, path);
  return r.json();
};
const sendFrame = (frame) => ctl(`/ctl/send?frame=${encodeURIComponent(JSON.stringify(frame))}`);
const hostile = '<img src=x onerror="window.__x=1">';

test('teammates\' text stays text, a direct message shows once, drafts stay per tab, Manage removes', async () => {
  await sendFrame({ t: 'roster', members: [
    { call: 'QX1AA', nr: 1234, name: 'Al', online: true },
    { call: 'QX2BB', nr: 2, name: hostile, online: true }] });
  await page.locator('#t-roster-body td', { hasText: 'QX2BB' }).waitFor();

  await sendFrame({ t: 'dm', from: { call: 'QX2BB', nr: 2 }, to: 'QX1AA', ts: '2026-03-03T10:08:00Z',
    text: `${hostile} see https://example.org/p. not https://[bad or javascript:alert(1)` });
  const dmTab = page.locator('#t-tabs button[data-tab="QX2BB"]');
  await page.waitForFunction(() => document.querySelector('#t-tabs button[data-tab="QX2BB"]')?.textContent === 'QX2BB (1)');
  // The state carries the message too (a later state repeats it): it shows once.
  await api(target.url, 'POST', '/teams/opmode', { op: 'run' });
  await page.waitForFunction(() => document.querySelector('#t-status').textContent === 'RUN');
  await dmTab.click();
  await page.waitForFunction(() => document.querySelector('#t-tabs button[data-tab="QX2BB"]')?.textContent === 'QX2BB');
  assert.equal(await page.locator('#t-messages li').count(), 1);
  const links = await page.locator('#t-messages li a').evaluateAll((as) => as.map((a) => [a.textContent, a.getAttribute('href')]));
  assert.deepEqual(links, [['https://example.org/p', 'https://example.org/p']]);
  assert.match(await page.locator('#t-messages li').textContent(), /<img src=x onerror="window.__x=1"> see https:\/\/example.org\/p\. not https:\/\/\[bad/);

  // A team line while the DM tab is shown counts on the Team tab; each tab keeps its draft.
  await sendFrame({ t: 'chat', from: { call: 'QX2BB', nr: 2 }, text: `${hostile} on 14.040`, ts: '2026-03-03T10:09:00Z' });
  await page.waitForFunction(() => document.querySelector('#t-tabs button[data-tab="Team"]')?.textContent === 'Team (1)');
  await page.fill('#t-input', 'draft for bob');
  await page.click('#t-tabs button[data-tab="Team"]');
  assert.equal(await page.inputValue('#t-input'), '');
  await page.locator('#t-messages li', { hasText: 'on 14.040' }).waitFor();
  await dmTab.click();
  assert.equal(await page.inputValue('#t-input'), 'draft for bob');

  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.evaluate(() => window.__x), undefined);

  // Manage: the connected team with its code, and Remove for the teammate.
  const st = await api(target.url, 'GET', '/teams/state');
  await page.click('#t-manage');
  await page.locator('.modal-backdrop h3', { hasText: 'Owls (connected)' }).waitFor();
  assert.match(await page.locator('#t-manage-box').textContent(), new RegExp(`Join code: ${st.code}`));
  assert.equal(await page.locator('#t-manage-box .t-remove').count(), 1);
  await page.click('#t-manage-box .t-remove');
  await page.locator('.modal-backdrop', { hasText: 'Remove QX2BB from Owls?' }).waitFor();
  await dialogButton('Remove').click();
  const log = await ctl('/ctl/log?from=0&type=evict&wait=10000');
  const evicts = log.events.filter((e) => e.ev === 'recv' && e.frame?.t === 'evict');
  assert.equal(evicts.length, 1);
  assert.equal(evicts[0].frame.call, 'QX2BB');
  await page.waitForFunction(() => ![...document.querySelectorAll('#t-roster-body td')].some((td) => td.textContent === 'QX2BB'));
});

test('Connect leaves the live event after asking, then offers the known teams to connect again', async () => {
  await page.click('#t-connect');
  await page.locator('.modal-backdrop h2', { hasText: 'Disconnect from Owls?' }).waitFor();
  await dialogButton('Disconnect').click();
  await page.waitForFunction(() => document.querySelector('#t-connect').textContent === 'Connect');
  assert.equal((await api(target.url, 'GET', '/teams/state')).participating, false);

  await page.click('#t-connect');
  await page.locator('.modal-backdrop li[role="option"][aria-selected="true"]', { hasText: 'Owls (QX7TM)' }).waitFor();
  await dialogButton('Use Selected').click();
  await page.waitForFunction(() => document.querySelector('#t-connect').textContent === 'Connected');
});

test('in a team event both main windows show the QSO one operator logs', async () => {
  // Two more programs on the same relay, each with its main window showing a log of its own.
  const start = async (call) => {
    const t = await startTarget({ args: ['--relay', `ws://127.0.0.1:${relayPort}/v1/ws`, '--time-anchor', '2026-03-03T10:07:30Z'] });
    await api(t.url, 'PATCH', '/settings', { myCallsign: call, apMyVELT: '1234C', firstRun: false, immediateSaveQso: false });
    return t;
  };
  const progs = [await start('QX3CC'), await start('QX4DD')];
  const ctx = await browser.newContext({ viewport: { width: 1000, height: 600 } });
  try {
    const mains = [];
    for (const [i, t] of progs.entries()) {
      const main = await ctx.newPage();
      await main.goto(t.address('/index.html'));
      await main.waitForSelector('#log-table thead th');
      if (await main.locator('#setup-dialog').count()) await main.evaluate(() => document.getElementById('setup-dialog').remove());
      // The window learns its log generation from the first change it is told of.
      const own = await api(t.url, 'POST', '/qsos', { date: '2026-03-02', timeOn: '09:00', call: `QX9A${i}`, band: '20m', mode: 'CW' });
      assert.ok(own.success, own.message);
      await main.waitForFunction(() => document.getElementById('qso-count').textContent === '1 QSO');
      assert.ok((await api(t.url, 'POST', '/files/save-as', { path: join(t.data, 'own.adi') })).success);
      mains.push(main);
    }
    const [a, b] = progs;
    const created = await api(a.url, 'POST', '/teams/create', { name: 'Larks', station: 'QX8TM' });
    assert.ok(created.success, created.message);
    assert.ok((await api(b.url, 'POST', '/teams/join', { code: created.code })).success);
    for (const [i, t] of progs.entries()) {
      const j = await api(t.url, 'POST', '/teams/event/join-vaunt', {});
      assert.ok(j.success, j.message);
      // The team log replaces the own log in the window.
      await mains[i].waitForFunction(() => document.getElementById('qso-count').textContent === '0 QSOs');
    }
    const added = await api(a.url, 'POST', '/qsos', { date: '2026-03-03', timeOn: '10:00', call: 'W1AW', band: '20m', mode: 'CW' });
    assert.ok(added.success, added.message);
    for (const main of mains) {
      await main.waitForSelector('#log-table tr[data-row="0"] td[data-col=call]:text-is("W1AW")');
      assert.equal(await main.textContent('#qso-count'), '1 QSO');
    }
  } finally {
    // The programs end first: a main window that closes would end its program on its own.
    for (const t of progs) await t.close();
    await ctx.close();
  }
});
