// Browser tests of the skimmer window against the real program: a roster from a
// stand-in server, the RBN telnet stand-in as the feed; the window's clock is
// Playwright's, so ageing is tested without waiting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, openUnique, startRBN } from './harness.mjs';
import { fulfillReply, recordedReply } from './replies.mjs';

let target, browser, ctx, rbn, rosterServer;

// Member i has call QG<i>A-style letters as the C++ fixture makes them; two members the test spots.
function generatedCall(i) {
  let s = 'Q';
  for (let n = i; n > 0; n = Math.floor(n / 26)) s += String.fromCharCode(65 + (n % 26));
  return `${s}${i % 10}ZZ`;
}
function roster() {
  let out = 'VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST\n';
  for (let nr = 1; nr <= 1200; nr++) {
    out += `${nr}${nr % 3 === 0 ? 'T' : nr % 3 === 1 ? 'C' : ''}|${generatedCall(nr)}|Name${nr}|Town|${nr % 2 ? 'ON' : 'CA'}|X${generatedCall(nr)}|${nr}|${nr % 2 ? '1' : '291'}|05 Mar 2019|2020-01-10||||${nr % 2 ? 'Canada' : 'United States'}||Last\n`;
  }
  return out + '1201|QA1AA|Ann|Town|WA||1201|291|2015-01-01|||||||\n1202|QB2BB|Bob|Town|ON||1202|1|2015-01-01|||||||\n';
}

before(async () => {
  rosterServer = createServer((_, res) => { res.writeHead(200, { 'Content-Type': 'text/plain' }); res.end(roster()); });
  await new Promise((r) => rosterServer.listen(0, '127.0.0.1', r));
  rbn = startRBN();
  const { port } = await rbn.wait('listening');
  target = await startTarget();
  await api(target.url, 'PATCH', '/settings', {
    myCallsign: 'QA1AA', firstRun: false, checkForUpdates: false,
    membershipURL: `http://127.0.0.1:${rosterServer.address().port}/roster.txt`,
    rbnHost: `127.0.0.1:${port}`, rbnSpotterListURL: 'https://127.0.0.1:1/api/spotters.php', skedURL: 'https://127.0.0.1:1',
    skimmerGoals: ['C'], skimmerConfig: { spotWindow: { enabled: false }, sked: { enabled: false } },
  });
  const loaded = await api(target.url, 'POST', '/membership/download');
  assert.equal(loaded?.success, true, JSON.stringify(loaded));
  browser = await launchBrowser();
  ctx = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  // The lookup answers with outside text of every kind, in the program's own reply (only the last
  // test looks up): the roster cannot carry such text in every field the lookup shows.
  const lookup = recordedReply('skimmerLookup');
  lookup.result = { ...lookup.result, query: 'QB2BB', callsign: 'QB2BB', velt: '1202', name: hostile.join(' '), spc: hostile[1], youNeed: [hostile[0]], freq: '14.0500' };
  await ctx.route(/\/api\/skimmer\/lookup\?/, (r) => fulfillReply(r, 'SkimmerLookup', lookup));
});
after(async () => {
  await browser?.close();
  await target?.close();
  rbn?.stop();
  rosterServer?.close();
});

const spotLine = (call, khz = '14050.0', spotter = 'FAR9') => `DX de ${spotter}-#:    ${khz}  ${call.padEnd(12)} CW    14 dB  22 WPM  CQ      1234Z`;

test('the window connects, shows member spots in all three views, ages them out, pauses and resumes, and leaves the feed on closing', async () => {
  const page = await ctx.newPage();
  await page.clock.install();
  await page.goto(target.address('/skimmer.html'));
  await page.locator('#sk-conn-text', { hasText: 'Connected' }).waitFor();
  await page.waitForFunction(() => document.title.startsWith('VELT Skimmer - Integrated Log'));
  await rbn.wait('login');

  rbn.send(spotLine('QB2BB'));
  const row = page.locator('#sk-rows tr[data-call="QB2BB"]');
  await row.waitFor();
  assert.equal(await row.locator('.col-freq').textContent(), '14.0500');
  assert.match(await row.locator('.col-goals').textContent(), /^C/);
  assert.equal(await row.locator('.col-age').textContent(), 'now');

  await page.click('#sk-view');  // classic
  await page.locator('#sk-classic .sk-line', { hasText: 'QB2BB' }).waitFor();
  await page.click('#sk-view');  // raw: every line, members or not
  rbn.send(spotLine('K9NONE', '7030.0'));
  await page.locator('#sk-raw .sk-raw-line', { hasText: 'K9NONE' }).waitFor();
  await page.click('#sk-view');  // back to the table

  // An hour and a minute later the row is gone; a pause of two hours keeps only the last hour.
  await page.clock.fastForward('01:01:00');
  await row.waitFor({ state: 'detached' });
  await page.click('#sk-pause');
  rbn.send(spotLine('QB2BB', '7031.0'));
  await page.locator('#sk-pause-note', { hasText: 'Paused, 1 new' }).waitFor();
  await page.clock.fastForward('01:00:01');
  rbn.send(spotLine('QB2BB', '21040.0'));
  await page.locator('#sk-pause-note', { hasText: 'Paused, 2 new' }).waitFor();
  assert.equal(await page.locator('#sk-rows tr[data-call]').count(), 0);
  await page.click('#sk-pause');
  await page.locator('#sk-rows tr[data-call] .col-freq', { hasText: '21.0400' }).waitFor();
  assert.equal(await page.locator('#sk-rows tr[data-call]').count(), 1);

  // Closing sends the "window-close" beacon: with no special-event window the feed ends.
  await page.close({ runBeforeUnload: true });
  await rbn.wait('closed');
  assert.equal((await api(target.url, 'GET', '/rbn/status'))?.connected, false);
});

test('settings refuse a poll interval of 10, save 0, and the cfg banner is dismissed for good', async (t) => {
  // The club skimmer program's settings file in the home folder: the window offers to import it.
  const cfg = join(target.data, 'velt_skimmer.cfg');
  writeFileSync(cfg, '[Settings]\n');
  const page = await openUnique(ctx, target.address('/skimmer.html'));
  // The window's closing beacon ends the feed; the next window waits until it has, or the late
  // beacon would end the feed that window opened.
  await page.locator('#sk-conn-text', { hasText: 'Connected' }).waitFor();
  const connected = rbn.mark();
  t.after(async () => {
    await page.close({ runBeforeUnload: true });
    await rbn.wait('closed', connected);
  });
  await page.locator('#sk-cfg-banner:not(.hidden)', { hasText: 'velt_skimmer.cfg' }).waitFor();
  rmSync(cfg);
  await page.click('#sk-cfg-dismiss');
  await page.waitForFunction(async () => (await (await fetch('/api/settings')).json()).skimmerConfig.importedFromCfg === true);

  assert.equal((await api(target.url, 'GET', '/settings')).skimmerConfig.sked.checkSeconds, 60);
  await page.click('#sk-settings');
  await page.click('#sd-tab-3');
  await page.fill('#sd-sked-s', '10');
  await page.click('#sd-save');
  await page.locator('#sd-error', { hasText: 'Poll interval must be between 15 and 600 seconds.' }).waitFor();
  await page.fill('#sd-sked-s', '0');
  await page.click('#sd-save');
  await page.locator('.modal-buttons button', { hasText: 'Yes, Clear' }).click();
  const s = await api(target.url, 'GET', '/settings');
  // Was 60; a zero record is left out of the settings file.
  assert.equal(s.skimmerConfig.sked?.checkSeconds ?? 0, 0);
  assert.deepEqual(s.skimmerConfig.exclusions, ['W1AW']);
  assert.deepEqual(s.skimmerGoals, ['C']);
});

const hostile = ['<img src=x onerror="window.__pwned=1">', '</script><script>window.__pwned=2</script>', '\u202Eevil\u202C', 'N'.repeat(10240)];

test('outside text shows as text: lookup names and raw lines with markup, RTL marks and 10 kB', async (t) => {
  const page = await openUnique(ctx, target.address('/skimmer.html'));
  t.after(() => page.close({ runBeforeUnload: true }));
  await page.locator('#sk-conn-text', { hasText: 'Connected' }).waitFor();
  await page.click('#sk-lookup-toggle');
  await page.fill('#sk-lookup-q', 'qb2bb');
  assert.equal(await page.inputValue('#sk-lookup-q'), 'QB2BB');
  await page.press('#sk-lookup-q', 'Enter');
  await page.locator('#sk-lookup-row').waitFor();
  await page.click('#sk-view');
  await page.click('#sk-view');
  // The feed may still be coming back after the previous window's close ended it: the line is
  // sent again until the raw view shows it.
  const raw = page.locator('#sk-raw .sk-raw-line', { hasText: 'NOT A SPOT' }).first();
  for (let i = 0; ; i++) {
    rbn.send(`NOT A SPOT ${hostile[0]} ${hostile[1]} ${hostile[2]}`);
    try {
      await raw.waitFor({ timeout: 3000 });
      break;
    } catch (e) {
      if (i >= 9) throw e;
    }
  }
  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.evaluate(() => [...document.scripts].some((e) => e.textContent.includes('__pwned'))), false);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  const name = await page.locator('#sk-lookup-row td').nth(2).textContent();
  assert.ok(name.includes(hostile[0]) && name.includes(hostile[2]) && name.includes('N'.repeat(10240)));
});
