// Browser tests of the entry and edit windows, driven through headless Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, openUnique, breakJournal, watchText } from './harness.mjs';

let target, browser, ctx;
before(async () => {
  target = await startTarget();
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', leUsePcTime: true, leAutoFill: true, leAutoLog: true, copyVELTToComment: false });
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 820, height: 560 } });
});
after(async () => {
  await browser?.close();
  await target?.close();
});

/** prepare(page) runs before the page loads (a fake clock is installed there). */
async function openEntry(query = '', window = 'logentry', prepare = async () => {}) {
  let sent, readySent;
  const page = await openUnique(ctx, target.address(`/${window}.html${query}`), async (p) => {
    await prepare(p);
    sent = [];
    readySent = new Promise((resolve) => p.on('websocket', (ws) => ws.on('framesent', (f) => {
      let m;
      try { m = JSON.parse(f.payload); } catch { return; }  // binary
      sent.push(m);
      if (m.type === 'window-ready') resolve();
    })));
    if (process.env.DEBUG_PAGES) { p.on('pageerror', (e) => console.log('pageerror', e.message)); p.on('request', (r) => { if (r.url().includes('/api/')) console.log('req', r.method(), r.url(), (r.postData() ?? '').slice(0, 80)); }); }
  });
  await page.waitForFunction(() => document.getElementById('qso-date')?.value !== '');
  await readySent;
  // The next window of the type waits in openUnique until the program let this one go.
  page.closeAndWait = async () => {
    const closed = new Promise((r) => page.once('close', r));
    await page.close({ runBeforeUnload: true });
    await closed;
  };
  return { page, sent };
}

const openUniqueWindow = (window) => openUnique(ctx, target.address(`/${window}.html`));

test('a window opened dark at 125 % with font size 16 paints dark, zoomed, with the bigger font, and registers', async () => {
  const { page, sent } = await openEntry('?dark=1&zoom=1.25&fontSize=16');
  const look = await page.evaluate(() => {
    const root = document.documentElement, cs = getComputedStyle(root);
    return { cls: root.className, zoom: root.style.zoom, base: cs.getPropertyValue('--font-size-base').trim(),
      small: cs.getPropertyValue('--font-size-small').trim(), bg: getComputedStyle(document.body).backgroundColor };
  });
  assert.match(look.cls, /theme-dark/);
  assert.equal(look.zoom, '1.25');
  assert.equal(look.base, '16px');
  assert.equal(look.small, '14px');
  assert.equal(look.bg, 'rgb(19, 19, 32)');
  assert.ok(sent.some((m) => m.type === 'register' && m.data?.windowType === 'logentry'));
  assert.ok(sent.some((m) => m.type === 'window-ready' && m.data?.windowId === 'logentry'));
  await page.closeAndWait();
});

test('every page carries its window title as the program serves it', async () => {
  // The page table's titles; the awards window's title bar names the program and the special-event
  // month's names its tracker, as their own windows say.
  const TITLES = {
    index: 'VeltLogger v2', logentry: 'Add Log Entry', 'logentry-compact': 'Compact Log Entry', logedit: 'Edit Log Entry',
    qsotimer: 'QSO Timer', qsostats: 'QSO Stats', spcdetails: 'SPC Details', settings: 'Settings', notes: 'QSO Notes',
    recover: 'Recover Missing QSOs', recoversession: 'Recover from Session', 'member-search': 'VELT Member Search',
    'sprint-submit': 'Sprint Results', 'sprint-history': 'VELT Event History', 'event-preferences': 'Event Preferences',
    awards: 'VeltLogger v2', progress: 'Award Progress', vaunt: 'Monthly Vaunt', radiosetup: 'Radio Setup',
    skimmer: 'VELT Skimmer', jum: 'JUM Tracker', teams: 'Team', 'config-details': 'Config Details',
    accessibility: 'Accessibility Features', userguide: "User's Guide", whatsnew: "What's New",
  };
  const seen = {};
  for (const page of Object.keys(TITLES)) {
    const html = await (await fetch(target.address(`/${page}.html`))).text();
    seen[page] = /<title>([^<]*)<\/title>/.exec(html)?.[1];
  }
  assert.deepEqual(seen, TITLES);
});

test('zoom keys clamp at 3 and Ctrl+0 removes the zoom styles', async () => {
  const { page } = await openEntry();
  await page.locator('#qso-call').click();
  for (let i = 0; i < 30; i++) await page.keyboard.press('Control+=');
  assert.equal(await page.evaluate(() => document.documentElement.style.zoom), '3');
  await page.keyboard.press('Control+0');
  assert.equal(await page.evaluate(() => document.documentElement.style.zoom), '');
  await page.closeAndWait();
});

test('frequency in kHz and Tab sets the band and moves to the call; a call and Enter logs and resets', async () => {
  const { page } = await openEntry();
  const before = (await api(target.url, 'GET', '/log/qsos')).qsoCount;
  await page.fill('#qso-freq', '14025');
  await page.locator('#qso-freq').press('Tab');
  assert.equal(await page.inputValue('#qso-band'), '20M');
  assert.equal(await page.textContent('#status'), 'Band set to 20M');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'qso-call');
  await page.keyboard.type('k2xyz');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('status')?.textContent?.startsWith('Added QSO with K2XYZ'));
  assert.equal(await page.inputValue('#qso-call'), '');
  assert.equal(await page.inputValue('#qso-band'), '20M');
  assert.equal((await api(target.url, 'GET', '/log/qsos')).qsoCount, before + 1);
  await page.closeAndWait();
});

test('a QSO with the own call asks before logging; No logs nothing and keeps the form', async () => {
  const { page } = await openEntry();
  const before = (await api(target.url, 'GET', '/log/qsos')).qsoCount;
  await page.fill('#qso-freq', '7.030');
  await page.fill('#qso-call', 'w1vlt');
  await page.focus('#qso-call');
  await page.keyboard.press('Enter');
  const dlg = page.locator('.modal');
  await dlg.waitFor();
  assert.equal(await dlg.locator('h2').textContent(), 'Warning');
  await dlg.getByRole('button', { name: 'No, Cancel' }).click();
  assert.equal(await page.inputValue('#qso-call'), 'W1VLT');
  assert.equal((await api(target.url, 'GET', '/log/qsos')).qsoCount, before);
  await page.locator('#qso-call').press('Enter');
  await page.getByRole('button', { name: 'Yes, Log Anyway' }).click();
  await page.waitForFunction(() => document.getElementById('status')?.textContent?.startsWith('Added QSO with W1VLT'));
  assert.equal((await api(target.url, 'GET', '/log/qsos')).qsoCount, before + 1);
  await page.closeAndWait();
});

test('a failed log attempt names the problem fields', async () => {
  const { page } = await openEntry();
  await page.fill('#qso-call', 'N0CALL');
  await page.fill('#qso-date', '');
  await page.focus('#qso-name');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('status')?.textContent?.startsWith('Cannot log: '), null, { timeout: 60000 })
    .catch(async (e) => { throw new Error(`${e.message}; status: ${await page.textContent('#status')}`); });
  assert.equal(await page.textContent('#status'), 'Cannot log: Date is required');
  await page.closeAndWait();
});

test('Alt+Z says why the QRZ look-up gave nothing: QRZ off, and QRZ on without a network', async () => {
  const save = async (change) => {
    const s = await api(target.url, 'GET', '/settings');
    delete s.qrzPasswordSet;
    delete s.startupNotices;
    assert.equal((await api(target.url, 'POST', '/settings', { ...s, ...change })).success, true);
  };
  const cases = [
    // Off: the look-up asks callook instead, which is out of reach here too.
    { change: { qrzEnabled: false }, want: /^QRZ look-up failed: .+\. QRZ look-ups are off; enable them in Settings$/ },
    { change: { qrzEnabled: true, qrzUsername: 'op1', qrzPassword: 'pw 1' }, want: /^QRZ look-up failed: (?!.*look-ups are off).+$/ },
  ];
  let page = null;
  try {
    for (const c of cases) {
      await save(c.change);
      ({ page } = await openEntry());
      // The check of the typed call answers first, so its text cannot cover the look-up's.
      const checked = page.waitForResponse((r) => r.url().endsWith('/api/qsos/validate'));
      await page.fill('#qso-call', 'k2abc');
      await checked;
      await page.keyboard.press('Alt+z');
      await page.waitForFunction(() => document.getElementById('status')?.textContent?.startsWith('QRZ look-up failed: '), null, { timeout: 60000 })
        .catch(async (e) => { throw new Error(`${e.message}; status: ${await page.textContent('#status')}`); });
      assert.match(await page.textContent('#status'), c.want);
      await page.closeAndWait();
      page = null;
    }
  } finally {
    // A window left open would keep the next test's entry window out as a duplicate.
    await page?.closeAndWait();
    await save({ qrzEnabled: false, qrzCredentialAction: 'forget' });
  }
});

test('a check of the empty form that answers after a call was typed does not say the call is missing', async () => {
  const { page } = await openEntry('', 'logentry', (p) => p.clock.install());
  await page.fill('#qso-freq', '14.025');
  await page.locator('#qso-freq').blur();
  await page.waitForFunction(() => document.getElementById('qso-band').value === '20M');
  // The clock's tick checks the form without a call each second: the next such check is held.
  let hold;
  const held = new Promise((r) => { hold = r; });
  await page.route('**/api/qsos/validate', (route) => {
    const checked = JSON.parse(route.request().postData() ?? '{}');
    if (hold && checked.call === '' && checked.band === '20M') {
      hold(route);
      hold = null;
    } else {
      void route.continue();
    }
  });
  const route = await held;
  // The page's timers stand still from here: the check of the typed call will be due but not sent.
  // The clock can only be stopped ahead of the page's time, which a busy machine may pass first.
  for (;;) {
    const at = await page.evaluate(() => Date.now() + 500);
    const stopped = await page.clock.pauseAt(at).then(() => true, (e) => {
      if (!String(e).includes('to the past')) throw e;
      return false;
    });
    if (stopped) break;
  }
  await page.fill('#qso-call', 'k2abc');
  const answered = page.waitForResponse((r) => r.request() === route.request());
  await route.continue();
  await (await answered).finished();
  await page.clock.resume();
  await page.waitForFunction(() => document.getElementById('qso-call').classList.contains('valid'));
  assert.doesNotMatch(await page.textContent('#status'), /Call Sign/);
  await page.closeAndWait();
});

/**
 * A page standing in for the main window: once the program accepted it as main (the
 * last one closed may still be held a moment), it sends "logedit-load" with load.
 */
async function mainStandIn(load) {
  const main = await ctx.newPage();
  await main.goto(target.address('/manifest.json'));
  await main.evaluate(async (data) => {
    for (;;) {
      const ws = new WebSocket(`ws://${location.host}/api/ws`);
      await new Promise((r) => { ws.onopen = r; });
      const answer = new Promise((r) => {
        ws.onmessage = (e) => { const { type } = JSON.parse(e.data); if (type === 'server-boot' || type === 'duplicate-window') r(type); };
      });
      ws.send(JSON.stringify({ type: 'register', data: { windowType: 'main' } }));
      if (await answer === 'server-boot') {
        ws.send(JSON.stringify({ type: 'logedit-load', data }));
        window.__ws = ws;
        return;
      }
      // Asked again once the program has closed this socket: each try waits on its round trips.
      const closed = new Promise((r) => { ws.onclose = r; });
      ws.close();
      await closed;
    }
  }, load);
  return main;
}

test('the edit window saves an edited name to the log', async () => {
  const count = (await api(target.url, 'GET', '/log/qsos')).qsoCount;
  assert.ok(count > 0);
  const row = await api(target.url, 'GET', '/qsos/0');
  const edit = await openUniqueWindow('logedit');
  const main = await mainStandIn({ index: 0, qso: row, deferSort: false });
  await edit.waitForFunction(() => document.title.startsWith('Edit Log Entry - '));
  assert.equal(await edit.inputValue('#qso-call'), row.call);
  await edit.fill('#qso-name', 'Edited Name');
  await edit.waitForFunction(() => !document.getElementById('btn-save')?.disabled);
  await edit.locator('#qso-name').press('Enter');
  await edit.waitForFunction(() => document.getElementById('status')?.textContent === `Updated QSO with ${document.getElementById('qso-call').value}`);
  const after = await api(target.url, 'GET', '/qsos/0');
  assert.equal(after.name, 'Edited Name');
  await main.close();
  await edit.close();
});

test('an edit the disk could not keep is said in red and the edit window stays open', async () => {
  const row = await api(target.url, 'GET', '/qsos/0');
  const edit = await openUniqueWindow('logedit');
  const main = await mainStandIn({ index: 0, qso: row, deferSort: false });
  await edit.waitForFunction(() => document.title.startsWith('Edit Log Entry - '));
  await edit.fill('#qso-name', 'Not Kept');
  await edit.waitForFunction(() => !document.getElementById('btn-save')?.disabled);
  await edit.evaluate(() => { window.close = () => { window.closeAsked = true; }; });
  const mend = await breakJournal(target.url);
  try {
    await edit.locator('#qso-name').press('Enter');
    await edit.waitForFunction(() => document.getElementById('status')?.textContent.includes('QSO updated but not kept on disk'), null, { timeout: 60000 })
      .catch(async (e) => { throw new Error(`${e.message}; status: ${await edit.textContent('#status')}`); });
  } finally {
    mend();
  }
  const status = edit.locator('#status');
  assert.match(await status.textContent(), /^[A-Z0-9/]+: QSO updated but not kept on disk\. The edit is in the open log but could not be written to disk \(journal: .+\)\. It is undone if the program ends before the log is saved: free some disk space, then save the log\.$/);
  assert.match(await status.getAttribute('class'), /\berror\b/);
  assert.equal((await api(target.url, 'GET', '/qsos/0')).name, 'Not Kept');
  assert.equal(await edit.evaluate(() => window.closeAsked ?? false), false);
  await main.close();
  await edit.close();
});

test('compact entry: Tab from the call selects the received report, and a roster look-up answering 501 shows no error', async () => {
  const { page } = await openEntry('', 'logentry-compact');
  await page.route('**/api/membership/lookup/**', (r) => r.fulfill({ status: 501, contentType: 'text/plain', body: 'not implemented' }));
  await page.fill('#qso-freq', '7.030');
  await page.locator('#qso-call').fill('k2tab');
  await page.locator('#qso-call').press('Tab');
  await page.waitForFunction(() => document.activeElement?.id === 'qso-rst-rcvd');
  await page.keyboard.type('579');
  assert.equal(await page.inputValue('#qso-rst-rcvd'), '579');
  assert.doesNotMatch(await page.textContent('#status'), /Error|501/);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('status')?.textContent?.startsWith('Added QSO with K2TAB'), null, { timeout: 60000 })
    .catch(async (e) => { throw new Error(`${e.message}; status: ${await page.textContent('#status')}`); });
  const all = await api(target.url, 'GET', '/log/qsos/page?offset=0&limit=1000');
  assert.equal(all.rows.find((q) => q.call === 'K2TAB')?.rstRcvd, '579');
  await page.closeAndWait();
});

test('a 2190 m QSO shows its frequency as 0.137448 in the edit window and saves an edited name', async () => {
  const added = await api(target.url, 'POST', '/qsos', { date: '2025-03-04', timeOn: '03:04:00', call: 'K1LF', freq: '0.137448', band: '2190m', mode: 'CW', rstSent: '559', rstRcvd: '449' });
  assert.ok(added.success, added.message);
  const all = await api(target.url, 'GET', '/log/qsos/page?offset=0&limit=1000');
  const index = all.rows.findIndex((q) => q.call === 'K1LF');
  const edit = await openUniqueWindow('logedit');
  const main = await mainStandIn({ index, qso: all.rows[index], deferSort: false });
  await edit.waitForFunction(() => document.title === 'Edit Log Entry - K1LF');
  assert.equal(await edit.inputValue('#qso-freq'), '0.137448');
  await edit.fill('#qso-name', 'Low Fer');
  await edit.waitForFunction(() => !document.getElementById('btn-save')?.disabled, null, { timeout: 60000 })
    .catch(async (e) => { throw new Error(`${e.message}; status: ${await edit.textContent('#status')}`); });
  await edit.locator('#qso-name').press('Enter');
  await edit.waitForFunction(() => document.getElementById('status')?.textContent === 'Updated QSO with K1LF');
  const after = await api(target.url, 'GET', `/qsos/${index}`);
  assert.deepEqual([after.name, after.freq, after.band], ['Low Fer', '0.137448', '2190m']);
  await main.close();
  await edit.close();
});

test('the edit window saves to its QSO when an earlier QSO was logged while it was open', async () => {
  const add = (call, date) => api(target.url, 'POST', '/qsos', { date, timeOn: '10:00', call, freq: '14.025', band: '20m', mode: 'CW', rstSent: '599', rstRcvd: '599' });
  for (const [call, date] of [['QX5AAA', '2025-06-01'], ['QX5BBB', '2025-06-02'], ['QX5CCC', '2025-06-03']]) assert.ok((await add(call, date)).success);
  const rows = async () => (await api(target.url, 'GET', '/log/qsos/page?offset=0&limit=1000')).rows;
  const index = (await rows()).findIndex((q) => q.call === 'QX5BBB');
  const edit = await openUniqueWindow('logedit');
  const main = await mainStandIn({ index, qso: (await rows())[index], deferSort: false });
  await edit.waitForFunction(() => document.title === 'Edit Log Entry - QX5BBB');
  // The next station is logged with an earlier time: every row from here on moves down one.
  assert.ok((await add('QX5EAR', '1990-01-01')).success);
  await edit.fill('#qso-name', 'Bea');
  await edit.waitForFunction(() => !document.getElementById('btn-save')?.disabled);
  await edit.locator('#qso-name').press('Enter');
  await edit.waitForFunction(() => document.getElementById('status')?.textContent === 'Updated QSO with QX5BBB');
  const after = await rows();
  assert.deepEqual(['QX5AAA', 'QX5BBB', 'QX5CCC'].map((c) => after.filter((q) => q.call === c).map((q) => q.name)), [[''], ['Bea'], ['']]);
  await main.close();
  await edit.close();
  for (const call of ['QX5EAR', 'QX5AAA', 'QX5BBB', 'QX5CCC']) {
    const i = (await rows()).findIndex((q) => q.call === call);
    assert.ok((await api(target.url, 'DELETE', `/qsos/${i}`)).success);
  }
});

/** Loads a roster of one member, QA1XE "Xena" 101C, from a file. */
async function loadRoster() {
  const file = join(target.data, 'roster.txt');
  writeFileSync(file, 'VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST\n'
    + '101C|QA1XE|Xena|Salem|OR||101|291|2015-03-05|2019-01-01|||||United States||Warrior\n');
  const r = await api(target.url, 'POST', '/membership/load', { path: file });
  assert.ok(r.success, r.message);
}

test('a refused log attempt is not hidden by the member check answering after it', async () => {
  await loadRoster();
  const { page } = await openEntry();
  // The earlier-QSO answer, which repeats the member's line, comes only once the refusal shows.
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/api/qsos/previous/**', async (route) => { await held; await route.continue(); });
  await page.fill('#qso-freq', '');
  await page.fill('#qso-band', '');
  await page.fill('#qso-call', 'qa1xe');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Cannot log: Band is required');
  release();
  await page.waitForFunction(() => document.getElementById('prev-empty').textContent === 'No previous QSOs found');
  assert.equal(await page.textContent('#status'), 'Cannot log: Band is required');
  // Once the entry is valid the refusal no longer holds: the member's line is back.
  await page.fill('#qso-band', '20M');
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Xena - VELT #101C');
  await page.closeAndWait();
});

test('the automatic comment follows the member fields typed after the check and is logged as shown', async () => {
  await loadRoster();
  await api(target.url, 'PATCH', '/settings', { copyVELTToComment: true });
  const { page } = await openEntry();
  try {
    await page.fill('#qso-freq', '7.030');
    await page.locator('#qso-freq').press('Tab');
    await page.keyboard.type('k7new');
    await page.locator('#qso-call').press('Tab');  // the member check: not a member
    await page.waitForFunction(() => document.getElementById('qso-comment').value === 'VELT: NONE - NoName - ');
    await page.fill('#qso-name', 'Bob');
    await page.fill('#qso-state', 'ON');
    assert.equal(await page.inputValue('#qso-comment'), 'VELT: NONE - Bob - ON');
    await page.locator('#qso-state').press('Enter');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Added QSO with K7NEW'), null, { timeout: 60000 })
      .catch(async (e) => { throw new Error(`${e.message}; status: ${await page.textContent('#status')}`); });
    const all = await api(target.url, 'GET', '/log/qsos/page?offset=0&limit=1000');
    assert.equal(all.rows.find((q) => q.call === 'K7NEW')?.comment, 'VELT: NONE - Bob - ON');
  } finally {
    await api(target.url, 'PATCH', '/settings', { copyVELTToComment: false });
    await page.closeAndWait();
  }
});

test('a member check the operator cancels logs nothing, and the next Enter asks again', async () => {
  const file = join(target.data, 'roster-past.txt');
  writeFileSync(file, 'VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST\n'
    + '3001C|QX5NEW|Pat|Town|CO|QX5OLD|3001|291|2015-03-05|2019-01-01||||United States||Last\n');
  assert.ok((await api(target.url, 'POST', '/membership/load', { path: file })).success);
  const { page } = await openEntry();
  const count = async () => (await api(target.url, 'GET', '/log/qsos')).qsoCount;
  const before = await count();
  await page.fill('#qso-freq', '7.030');
  await page.locator('#qso-freq').press('Tab');
  await page.keyboard.type('qx5old');
  await page.keyboard.press('Enter');
  const dlg = page.locator('.modal');
  await dlg.waitFor();
  assert.equal(await dlg.locator('h2').textContent(), 'Select Callsign');
  await page.keyboard.press('Escape');  // Cancel
  await dlg.waitFor({ state: 'detached' });
  assert.equal(await page.inputValue('#qso-call'), 'QX5OLD');
  assert.equal(await count(), before);
  await page.keyboard.press('Enter');
  await dlg.waitFor();
  await dlg.getByRole('button', { name: 'QX5NEW' }).click();
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Added QSO with QX5NEW');
  assert.equal(await count(), before + 1);
  const rows = (await api(target.url, 'GET', '/log/qsos/page?offset=0&limit=1000')).rows;
  assert.deepEqual(rows.filter((q) => /^QX5(NEW|OLD)$/.test(q.call)).map((q) => [q.call, q.velt]), [['QX5NEW', '3001C']]);
  await page.closeAndWait();
});

test('members typed one after another at full speed are each logged with their own number and state', async () => {
  // Twelve members, each in another state; the roster's level letters make every number distinct.
  const STATES = ['WA', 'OK', 'TX', 'MA', 'CA', 'OR', 'NY', 'FL', 'OH', 'GA', 'AZ', 'MN'];
  const members = STATES.map((st, i) => ({ call: `QX${i % 10}M${String.fromCharCode(65 + i)}`, velt: `${2001 + i}C`, name: `Op${String.fromCharCode(65 + i)}`, state: st }));
  const file = join(target.data, 'roster-sequence.txt');
  writeFileSync(file, 'VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST\n'
    + members.map((m) => `${m.velt}|${m.call}|${m.name}|Town|${m.state}||${parseInt(m.velt, 10)}|291|2015-03-05|2019-01-01||||United States||Last\n`).join(''));
  assert.ok((await api(target.url, 'POST', '/membership/load', { path: file })).success);
  await api(target.url, 'PATCH', '/settings', { copyVELTToComment: true, leResetAllFieldsOnLog: false });
  const { page } = await openEntry();
  try {
    const seen = await watchText(page, 'status');
    await page.fill('#qso-freq', '7.030');
    await page.locator('#qso-freq').press('Tab');
    // No wait between keys: the next call is typed while the last one is still being checked and logged.
    for (const [i, m] of members.entries()) {
      await page.keyboard.type(m.call.toLowerCase());
      if (i % 2 === 0) await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
    }
    const logged = async () => (await api(target.url, 'GET', '/log/qsos/page?offset=0&limit=1000')).rows.filter((q) => /^QX\dM[A-L]$/.test(q.call));
    await seen(`Added QSO with ${members.at(-1).call}`).catch(async (e) => {
      throw new Error(`${e.message}; logged: ${JSON.stringify((await logged()).map((q) => [q.call, q.velt]))}; status: ${await page.textContent('#status')}`);
    });
    assert.equal(await page.$('.modal-backdrop'), null, 'a question was left open');
    const rows = await logged();
    const of = (m) => rows.filter((q) => q.call === m.call).map((q) => ({ call: q.call, velt: q.velt, state: q.state, comment: q.comment }));
    assert.deepEqual(members.map(of), members.map((m) => [{ call: m.call, velt: m.velt, state: m.state, comment: `VELT: ${m.velt} - ${m.name} - ${m.state}` }]));
    assert.equal(rows.length, members.length);
    // The form is empty for the next station: no member field is left from the last one.
    assert.deepEqual(await page.$$eval('#qso-call, #qso-velt, #qso-name, #qso-state, #qso-qth, #qso-country', (es) => es.map((e) => e.value)), ['', '', '', '', '', '']);
  } finally {
    await api(target.url, 'PATCH', '/settings', { copyVELTToComment: false });
    await page.closeAndWait();
  }
});
