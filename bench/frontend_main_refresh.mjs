// Benchmark: the main window's table refresh after "qso-added" (page refetch and
// render) with a 200,000-QSO log open. Target: under 50 ms.
//   cd frontend && VELT_BINARY=../build-release/veltlogger node ../bench/frontend_main_refresh.mjs [runs]
// Use a release build of the program: the sanitizer build is several times slower.
import { join } from 'node:path';
import { startTarget, launchBrowser, api, writeAdif } from '../tests/browser/harness.mjs';

const runs = Number(process.argv[2] ?? 30);
const target = await startTarget();
const browser = await launchBrowser();
try {
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', immediateSaveQso: false });
  const r = await api(target.url, 'POST', '/files/load', { path: writeAdif(join(target.data, 'big.adi'), 200000) });
  if (!r?.success) throw new Error('load failed: ' + r?.message);
  const page = await (await browser.newContext({ viewport: { width: 1200, height: 800 } })).newPage();
  // Notes the arrival of every "qso-added" before the page's own handler runs.
  await page.addInitScript(() => {
    const Orig = window.WebSocket;
    window.WebSocket = class extends Orig {
      constructor(...a) {
        super(...a);
        this.addEventListener('message', (e) => { if (String(e.data).includes('"qso-added"')) window.__arrived = performance.now(); });
      }
    };
  });
  await page.goto(target.address('/index.html'));
  await page.waitForSelector('#log-table tr[data-row="0"] td[data-col=call]:not(:empty)');
  // Look at the middle of the log, as an operator scrolling back would.
  await page.locator('#table-scroll').evaluate((s) => { s.scrollTop = s.scrollHeight / 2; });
  await page.waitForTimeout(500);
  const times = [];
  for (let i = 0; i < runs; i++) {
    const expect = await page.evaluate(() => {
      const n = Number(document.getElementById('qso-count').textContent.replace(/\D/g, '')) + 1;
      window.__done = new Promise((resolve) => {
        const obs = new MutationObserver(() => {
          if (Number(document.getElementById('qso-count').textContent.replace(/\D/g, '')) !== n) return;
          if (!document.querySelector('#log-table tbody tr[data-row] td[data-col=call]:not(:empty)')) return;
          obs.disconnect();
          requestAnimationFrame(() => resolve(performance.now() - window.__arrived));
        });
        obs.observe(document.getElementById('log-table'), { childList: true, subtree: true });
        obs.observe(document.getElementById('qso-count'), { childList: true, characterData: true, subtree: true });
      });
      return n;
    });
    const add = await api(target.url, 'POST', '/qsos', { date: '2026-02-03', timeOn: '12:00:00', call: `N${i % 10}ZZ`, freq: '14.025', band: '20M', mode: 'CW', rstSent: '599', rstRcvd: '599' });
    if (!add?.success) throw new Error('add failed: ' + add?.message);
    times.push(await page.evaluate(() => window.__done));
    void expect;
  }
  times.sort((a, b) => a - b);
  const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(1);
  console.log(`Main table refresh after qso-added, ${200000 + runs} QSOs, ${runs} runs: median ${q(0.5)} ms, p90 ${q(0.9)} ms, max ${q(1)} ms (target < 50 ms)`);
} finally {
  await browser.close();
  await target.close();
}
