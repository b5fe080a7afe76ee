// Benchmark: the main window's table while scrolling a 200,000-QSO log: the time
// of one scroll step of three rows, its render and the layout it causes (rows in
// view reused, only the rows that came in rewritten). Target: under 8 ms a step.
// Also prints the main thread's processor time a step, frame painting included.
//   cd frontend && VELT_BINARY=../build-bench/veltlogger node ../bench/frontend_main_scroll.mjs [steps]
// Use a release build of the program: the sanitizer build is several times slower.
import { join } from 'node:path';
import { startTarget, launchBrowser, api, writeAdif } from '../tests/browser/harness.mjs';

const steps = Number(process.argv[2] ?? 200);
const target = await startTarget();
const browser = await launchBrowser();
try {
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', immediateSaveQso: false });
  const r = await api(target.url, 'POST', '/files/load', { path: writeAdif(join(target.data, 'big.adi'), 200000) });
  if (!r?.success) throw new Error('load failed: ' + r?.message);
  const page = await (await browser.newContext({ viewport: { width: 1200, height: 800 } })).newPage();
  // The main thread's processor time, which a loaded machine does not inflate as much as the wall clock.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
  await page.goto(target.address('/index.html'));
  await page.waitForSelector('#log-table tr[data-row="0"] td[data-col=call]:not(:empty)');
  const cpu0 = await threadTime();
  const times = await page.evaluate(async (n) => {
    const s = document.getElementById('table-scroll');
    const settle = () => new Promise((r) => setTimeout(r, 1000));
    // Start in the middle, with the pages around it fetched, as an operator scrolling back would.
    s.scrollTop = s.scrollHeight / 2;
    window.veltMain.render();
    await settle();
    const out = [];
    for (let i = 0; i < n; i++) {
      // One step: the render with the style and layout work it causes.
      const t0 = performance.now();
      s.scrollTop += 3 * 22;
      window.veltMain.render();
      document.getElementById('log-table').getBoundingClientRect();
      out.push(performance.now() - t0);
      if (i % 50 === 49) await settle(); // the next pages arrive
      else await new Promise((r) => requestAnimationFrame(() => r()));
    }
    return out;
  }, steps);
  const cpuPerStep = ((await threadTime()) - cpu0) * 1000 / steps;
  times.sort((a, b) => a - b);
  const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(2);
  console.log(`Main table scroll step (3 rows), 200,000 QSOs, ${steps} steps: render and layout median ${q(0.5)} ms, p90 ${q(0.9)} ms (target < 8 ms); `
    + `main-thread processor time with the frame's painting ${cpuPerStep.toFixed(1)} ms a step`);
} finally {
  await browser.close();
  await target.close();
}
