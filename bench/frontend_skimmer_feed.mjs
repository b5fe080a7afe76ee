// Benchmark: the skimmer window under a feed of about 1,000 member spots a second
// for 10 s (the RBN stand-in streaming "DX de" lines of roster members, every
// spotter near, no aggregation). Target: the table keeps 500 rows, the classic
// view 2000 and the raw view 5000 lines, and no main-thread task of the window
// takes over 50 ms. Prints the "rbn-spot" messages received, the long tasks and
// the main thread's processor time a second.
//   cd frontend && VELT_BINARY=../build-bench/veltlogger node ../bench/frontend_skimmer_feed.mjs [seconds] [rate]
// Use a release build of the program: the sanitizer build is several times slower.
import { createServer as createNetServer } from 'node:net';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { startTarget, launchBrowser, api } from '../tests/browser/harness.mjs';

const seconds = Number(process.argv[2] ?? 10);
const rate = Number(process.argv[3] ?? 1000);
const MEMBERS = 3000;

function generatedCall(i) {
  let s = 'Q';
  for (let n = i; n > 0; n = Math.floor(n / 26)) s += String.fromCharCode(65 + (n % 26));
  return `${s}${i % 10}ZZ`;
}
let roster = 'VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST\n';
for (let nr = 1; nr <= MEMBERS; nr++) roster += `${nr}|${generatedCall(nr)}|Name${nr}|Town|${nr % 2 ? 'ON' : 'CA'}||${nr}|${nr % 2 ? '1' : '291'}|05 Mar 2019|||||||\n`;
roster += `${MEMBERS + 1}|QA1AA|Ann|Town|WA||${MEMBERS + 1}|291|2015-01-01|||||||\n`;

const rosterServer = createServer((_, res) => { res.writeHead(200, { 'Content-Type': 'text/plain' }); res.end(roster); });
await new Promise((r) => rosterServer.listen(0, '127.0.0.1', r));

const target = await startTarget();
const freqs = [7030.0, 14050.0, 21040.0, 3550.0, 28050.0];
const lines = Array.from({ length: MEMBERS }, (_, i) =>
  `DX de FAR${i % 7}-#:    ${freqs[i % freqs.length].toFixed(1)}  ${generatedCall(i + 1).padEnd(12)} CW    ${10 + (i % 20)} dB  ${18 + (i % 10)} WPM  CQ      1234Z`);
// A telnet stand-in of its own that paces the lines, a batch every 10 ms (the test stand-in's
// per-line sleep cannot reach 1,000 lines a second on a loaded machine).
const clients = new Set();
const rbn = createNetServer((sock) => {
  sock.setNoDelay(true);
  sock.on('error', () => {});
  sock.write('Please enter your call: ');
  sock.once('data', () => { sock.write('\r\nHello, this is a bench RBN.\r\nQA1AA de BENCH >\r\n'); clients.add(sock); });
  sock.on('close', () => clients.delete(sock));
});
await new Promise((r) => rbn.listen(0, '127.0.0.1', r));
const port = rbn.address().port;
let sent = 0;
let feeder = null;
const startFeed = () => {
  const t0 = Date.now();
  feeder = setInterval(() => {
    const due = Math.floor((Date.now() - t0) * rate / 1000);
    let batch = '';
    for (; sent < due; sent++) batch += `${lines[sent % lines.length]}\r\n`;
    if (batch) for (const c of clients) c.write(batch);
  }, 10);
};

const browser = await launchBrowser();
try {
  await api(target.url, 'PATCH', '/settings', {
    myCallsign: 'QA1AA', firstRun: false, checkForUpdates: false,
    membershipURL: `http://127.0.0.1:${rosterServer.address().port}/roster.txt`,
    rbnHost: `127.0.0.1:${port}`, rbnSpotterListURL: 'https://127.0.0.1:1/api/spotters.php', skedURL: 'https://127.0.0.1:1',
    skimmerGoals: ['C'], skimmerConfig: { spotWindow: { enabled: false }, sked: { enabled: false } },
  });
  const loaded = await api(target.url, 'POST', '/membership/download');
  if (!loaded?.success) throw new Error('roster load failed: ' + JSON.stringify(loaded));
  const page = await (await browser.newContext({ viewport: { width: 1000, height: 700 } })).newPage();
  let spots = 0;
  page.on('websocket', (ws) => ws.on('framereceived', (f) => { if (String(f.payload).startsWith('{"type":"rbn-spot"')) spots++; }));
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
  await page.addInitScript(() => {
    window.__long = [];
    new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push(e.duration); }).observe({ type: 'longtask', buffered: true });
  });
  await page.goto(target.address('/skimmer.html'));
  await page.locator('#sk-conn-text', { hasText: 'Connected' }).waitFor({ timeout: 30000 });
  startFeed();
  await page.locator('#sk-rows tr[data-call]').first().waitFor({ timeout: 30000 });
  // Every view gets its share of the work: the table is shown, the classic and raw views fill behind it.
  await page.evaluate(() => { window.__long = []; });
  const spots0 = spots;
  const cpu0 = await threadTime();
  if (process.env.PROFILE) { await cdp.send('Profiler.enable'); await cdp.send('Profiler.start'); }
  await new Promise((r) => setTimeout(r, seconds * 1000));
  if (process.env.PROFILE) {
    const { profile } = await cdp.send('Profiler.stop');
    const self = new Map();
    const dt = profile.timeDeltas ?? [];
    profile.samples.forEach((id, i) => self.set(id, (self.get(id) ?? 0) + (dt[i] ?? 0)));
    const byName = new Map();
    for (const n of profile.nodes) {
      const k = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
      byName.set(k, (byName.get(k) ?? 0) + (self.get(n.id) ?? 0));
    }
    console.log([...byName].sort((x, y) => y[1] - x[1]).slice(0, 15).map(([k, v]) => `${(v / 1000).toFixed(0)} ms ${k}`).join('\n'));
  }
  const cpu = (await threadTime()) - cpu0;
  const got = spots - spots0;
  clearInterval(feeder);
  const m = await page.evaluate(() => ({
    rows: window.veltSkimmer.counts().rows,
    classic: window.veltSkimmer.counts().classic, shownRows: document.querySelectorAll('#sk-rows tr:not(.sk-pad)').length,
    raw: window.veltSkimmer.counts().raw,
    long: window.__long, count: document.getElementById('sk-count').textContent,
  }));
  // Showing the classic, then the raw view catches it up in one task (the feed still running).
  const switches = await page.evaluate(() => ['classic', 'raw'].map(() => {
    const t0 = performance.now();
    document.getElementById('sk-view').click();
    document.body.getBoundingClientRect();
    return performance.now() - t0;
  }));
  const worst = m.long.length ? Math.max(...m.long).toFixed(0) : '0';
  console.log(`Skimmer window, ${seconds} s of the feed at ${rate} lines/s: ${got} "rbn-spot" received (${(got / seconds).toFixed(0)}/s), count ${m.count}; `
    + `table ${m.rows} rows (limit 500; ${m.shownRows} in the page), classic ${m.classic} (2000), raw ${m.raw} (5000); `
    + `tasks over 50 ms: ${m.long.length}, longest ${worst} ms (target: none); main-thread processor time ${(cpu * 1000 / seconds).toFixed(0)} ms a second; `
    + `showing the classic view ${switches[0].toFixed(0)} ms, the raw view ${switches[1].toFixed(0)} ms (one task each)`);
} finally {
  await browser.close();
  await target.close();
  for (const c of clients) c.destroy();
  rbn.close();
  rosterServer.close();
}
