// Benchmark: from the Enter key in the log entry window to the reset form,
// with a 200,000-QSO log open in the program. Target: under 50 ms.
//   cd frontend && VELT_BINARY=../build-release/veltlogger node ../bench/frontend_enter_reset.mjs [runs]
// Use a release build of the program: the sanitizer build is several times slower.
import { join } from 'node:path';
import { startTarget, launchBrowser, api, writeAdif, openUnique } from '../tests/browser/harness.mjs';

const runs = Number(process.argv[2] ?? 30);
const target = await startTarget();
const browser = await launchBrowser();
try {
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', leAutoLog: true, leAutoFill: false, immediateSaveQso: false });
  const r = await api(target.url, 'POST', '/files/load', { path: writeAdif(join(target.data, 'big.adi'), Number(process.env.N ?? 200000)) });
  if (!r?.success) throw new Error('load failed: ' + r?.message);
  // A window of a type already registered is told so and closes itself: open one that registers.
  const page = await openUnique(await browser.newContext({ viewport: { width: 820, height: 560 } }), target.address('/logentry.html'));
  page.on('close', () => console.log('entry page closed'));
  if (process.env.DEBUG_PAGES) page.on('websocket', (ws) => { ws.on('framereceived', (f) => console.log('in', String(f.payload).slice(0, 120))); ws.on('close', () => console.log('ws closed')); });
  page.on('crash', () => console.log('entry page crashed'));
  await page.waitForFunction(() => document.getElementById('qso-date')?.value !== '');
  // With auto-fill off (no look-ups while timing) the band is typed too.
  await page.fill('#qso-freq', '14.025');
  await page.fill('#qso-band', '20M');
  await page.evaluate(() => { const f = window.fetch; window.__log = []; window.fetch = async (...a) => { const t = performance.now(); const r = await f(...a); window.__log.push(`${String(a[0]).slice(0, 60)} ${(performance.now() - t).toFixed(1)}`); return r; }; });
  const times = [];
  for (let i = 0; i < runs; i++) {
    const call = `N${i % 10}B${String.fromCharCode(65 + (i % 26))}${String.fromCharCode(65 + ((i / 26) | 0) % 26)}`;
    await page.fill('#qso-call', call);
    await page.waitForTimeout(150);
    await page.evaluate(() => {
      window.__done = new Promise((resolve, reject) => {
        const call = document.getElementById('qso-call');
        window.addEventListener('keydown', (e) => {
          if (e.key !== 'Enter') return;
          const t0 = performance.now();
          const obs = new MutationObserver(() => {
            const status = document.getElementById('status').textContent;
            if (/^(Cannot log|Error)/.test(status)) { obs.disconnect(); reject(new Error(status)); }
            if (status.startsWith('Added QSO with') && call.value === '') {
              obs.disconnect();
              requestAnimationFrame(() => resolve(performance.now() - t0));
            }
          });
          obs.observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true });
        }, { capture: true, once: true });
      });
    });
    await page.locator('#qso-call').press('Enter');
    times.push(await page.evaluate(() => window.__done));
    console.log(times.at(-1).toFixed(1), await page.evaluate(() => window.__log.splice(0).join(' | ')));
  }
  const count = (await api(target.url, 'GET', '/log/qsos/page?offset=0&limit=1')).total;
  times.sort((a, b) => a - b);
  const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(1);
  console.log(`Enter to reset form, ${count} QSOs in the log, ${runs} runs: median ${q(0.5)} ms, p90 ${q(0.9)} ms, max ${q(1)} ms (target < 50 ms)`);
} finally {
  await browser.close();
  await target.close();
}
