// Benchmark: what a window waits for, measured from outside the program through its HTTP API, with
// a 200,000-QSO log and a 30,000-member roster open. The in-process benchmarks time the same work
// without the HTTP round trip, the JSON reply and the request log.
//   cd frontend && VELT_BINARY=../build/veltlogger node ../bench/api_window_figures.mjs [runs]
// Use a release build of the program: the sanitizer build is several times slower.
import { writeFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startTarget, api, writeAdif } from '../tests/browser/harness.mjs';

const runs = Number(process.argv[2] ?? 20);
const pct = (xs, p) => xs[Math.min(xs.length - 1, Math.floor(p * xs.length))];
async function timed(fn) {
  const t0 = performance.now();
  await fn();
  return performance.now() - t0;
}
async function series(n, fn) {
  const xs = [];
  for (let i = 0; i < n; i++) xs.push(await timed(() => fn(i)));
  return xs.sort((a, b) => a - b);
}
const ms = (x) => (x >= 100 ? x.toFixed(0) : x.toFixed(1)) + ' ms';

function roster() {
  const lines = [];
  for (let i = 0; i < 30000; i++) {
    const call = `K${i % 10}${String.fromCharCode(65 + (i >> 10) % 26)}${String.fromCharCode(65 + (i >> 5) % 26)}${String.fromCharCode(65 + i % 26)}`;
    lines.push(`${1 + i}|${call}|Name${i}|Town${i % 500}|${['MA', 'TX', 'CA', 'ON'][i % 4]}||${1 + i}|291|2010-01-01|||||United States||Last${i % 900}`);
  }
  return lines.join('\n') + '\n';
}

const target = await startTarget();
try {
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', immediateSaveQso: false });
  const rosterFile = join(target.data, 'roster.txt');
  writeFileSync(rosterFile, roster());
  const loaded = await api(target.url, 'POST', '/membership/load', { path: rosterFile });
  if (!loaded?.success) throw new Error('roster load failed: ' + loaded?.message);
  const r = await api(target.url, 'POST', '/files/load', { path: writeAdif(join(target.data, 'big.adi'), 200000) });
  if (!r?.success) throw new Error('log load failed: ' + r?.message);

  for (const award of ['kof', 'dx']) {
    const first = await timed(() => api(target.url, 'GET', `/awards/${award}?velt=1`));
    const later = await series(Math.min(runs, 7), () => api(target.url, 'GET', `/awards/${award}?velt=1`));
    console.log(`${award.toUpperCase()} status: first after opening ${ms(first)}, later median ${ms(pct(later, 0.5))}`);
  }
  for (const format of ['adif', 'csv']) {
    const out = join(target.data, `export.${format}`);
    const xs = await series(Math.min(runs, 7), async () => {
      const e = await api(target.url, 'POST', '/files/export', { format, path: out });
      if (!e?.success) throw new Error(`export ${format} failed: ${e?.message}`);
    });
    console.log(`export 200,000 QSOs as ${format} to a file: median ${ms(pct(xs, 0.5))}, max ${ms(pct(xs, 1))} (${(statSync(out).size / 1e6).toFixed(1)} MB)`);
  }
  let xs = await series(runs * 5, () => api(target.url, 'GET', '/time/current'));
  console.log(`trivial GET (the round trip alone): median ${ms(pct(xs, 0.5))}, p99 ${ms(pct(xs, 0.99))}`);
  xs = await series(runs * 5, (i) => api(target.url, 'GET', `/qsos/previous/K${i % 10}AAA`));
  console.log(`previous QSOs of a call: median ${ms(pct(xs, 0.5))}, p99 ${ms(pct(xs, 0.99))}`);
  xs = await series(runs * 5, (i) => api(target.url, 'GET', `/membership/search?q=${['K1', 'Name12', 'Town7', 'K3ABC'][i % 4]}`));
  console.log(`member search in 30,000 members: median ${ms(pct(xs, 0.5))}, p99 ${ms(pct(xs, 0.99))}`);
  xs = await series(runs * 10, async (i) => {
    const a = await api(target.url, 'POST', '/qsos', { date: '2026-02-03', timeOn: '12:00:00', call: `N${i % 10}ZZ`, freq: '14.025', band: '20M', mode: 'CW', rstSent: '599', rstRcvd: '599' });
    if (!a?.success) throw new Error('add failed: ' + a?.message);
  });
  console.log(`AddQSO at 200,000 QSOs: p50 ${ms(pct(xs, 0.5))}, p99 ${ms(pct(xs, 0.99))}`);
} finally {
  await target.close();
}
