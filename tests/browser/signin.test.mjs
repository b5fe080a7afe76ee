// Signing a window in: only the address the program gives (with its token)
// opens the API; a page opened any other way says so.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTarget, launchBrowser } from './harness.mjs';

let target, browser;
before(async () => {
  target = await startTarget();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await target?.close();
});

test('a window opened at its address signs in and drops the token from the address', async () => {
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  const registered = new Promise((resolve) => page.on('websocket', (ws) => ws.on('framereceived', (f) => {
    if (String(f.payload).includes('"server-boot"')) resolve(true);
  })));
  await page.goto(target.address('/logentry.html?dark=1'));
  await page.waitForFunction(() => document.getElementById('qso-date')?.value !== '');
  assert.equal(await registered, true);
  assert.equal(await page.evaluate(() => location.search), '?dark=1');
  assert.equal(await page.evaluate(() => document.cookie), '');
  const [cookie] = await ctx.cookies();
  assert.equal(cookie.name, `velt_token_${new URL(target.url).port}`);
  assert.equal(cookie.value, target.token);
  assert.deepEqual([cookie.httpOnly, cookie.sameSite, cookie.path, cookie.expires], [true, 'Strict', '/', -1]);
  assert.equal(await page.locator('#signed-out').count(), 0);
  await ctx.close();
});

test('a page opened without the token, or with a wrong one, says it is not signed in', async () => {
  for (const path of ['/logentry.html', `/index.html?token=${'0'.repeat(64)}`]) {
    const ctx = await browser.newContext();
    const page = await ctx.newPage();
    await page.goto(target.url + path);
    const notice = page.locator('#signed-out');
    await notice.waitFor({ timeout: 60000 });
    assert.match(await notice.textContent(), /This window is not signed in to VeltLogger\./);
    assert.equal(await notice.getAttribute('role'), 'alert');
    assert.ok(!(await page.evaluate(() => location.search)).includes('token'));
    await ctx.close();
  }
});
