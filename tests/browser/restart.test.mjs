// A main window left open while the program was killed and started again on the same address,
// in a browser that has the new run's cookie: it says the program was restarted, and closing it
// leaves the new run running.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTarget, launchBrowser } from './harness.mjs';

let browser, first, second;
before(async () => { browser = await launchBrowser(); });
after(async () => {
  await browser?.close();
  await second?.close();
  await first?.close();
});

/** Resolves when the page's websocket gets "server-boot". */
function booted(page) {
  return new Promise((resolve) => page.on('websocket', (ws) => ws.on('framereceived', (f) => {
    if (String(f.payload).includes('"server-boot"')) resolve();
  })));
}

test('a main window of a killed run says the program was restarted and cannot end the next run', async () => {
  first = await startTarget();
  const port = Number(new URL(first.url).port);
  const ctx = await browser.newContext();
  const old = await ctx.newPage();
  const oldBooted = booted(old);
  await old.goto(first.address('/index.html'));
  await oldBooted;

  // Killed; while the next run starts the window cannot reach it, then the browser holds the new
  // run's cookie (as after opening its address) before the window tries again.
  await ctx.setOffline(true);
  const gone = new Promise((r) => first.proc.once('exit', r));
  first.proc.kill('SIGKILL');
  await gone;
  second = await startTarget({ port });
  await ctx.addCookies([{ name: `velt_token_${port}`, value: second.token, url: second.url, httpOnly: true, sameSite: 'Strict' }]);
  await ctx.setOffline(false);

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
