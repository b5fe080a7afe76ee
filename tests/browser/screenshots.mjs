// Regenerates frontend/screenshots/: every window in light and dark, against
// the program VELT_BINARY with a generated 450-QSO log.
//   cd frontend && VELT_BINARY=../build/veltlogger npm run screenshots
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, writeAdif, root } from './harness.mjs';

const out = join(root, 'frontend', 'screenshots');
mkdirSync(out, { recursive: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const target = await startTarget();
const browser = await launchBrowser();
try {
  await api(target.url, 'PATCH', '/settings', { myCallsign: 'W1VLT', operatorCall: '', firstRun: false, immediateSaveQso: false });
  const log = writeAdif(join(target.data, 'station.adi'), 450, { startYear: 2025 });
  await api(target.url, 'POST', '/files/load', { path: log });
  const row = await api(target.url, 'GET', '/qsos/3');

  // A QSO logged and lost by opening the file again: the recovery windows then have something to show.
  const loseOne = async () => {
    await api(target.url, 'POST', '/qsos', { date: '2025-02-01', timeOn: '12:00:00', call: 'N1REC', freq: '7.030', band: '40M', mode: 'CW', rstSent: '599', rstRcvd: '599' });
    await api(target.url, 'POST', '/files/load', { path: log });
  };
  // Child windows at the size they open at, less a 40 px title bar.
  const shots = [
    { name: 'logentry', path: '/logentry.html', size: [612, 435], ready: '#qso-call',
      fill: async (p) => { await p.fill('#qso-call', 'K2XYZ'); await p.fill('#qso-name', 'Ann'); await p.fill('#qso-freq', '14.025'); } },
    { name: 'logentry-compact', path: '/logentry-compact.html', size: [464, 320], ready: '#qso-call',
      fill: async (p) => { await p.fill('#qso-call', 'K2XYZ'); } },
    { name: 'logedit', path: '/logedit.html', size: [612, 460], ready: '#qso-call', edit: true },
    { name: 'main-empty', path: '/index.html', size: [1100, 640], ready: '#log-table', emptyLog: true },
    { name: 'main', path: '/index.html', size: [1100, 640], ready: '#log-table tr[data-row="0"] td[data-col=call]:not(:empty)' },
    { name: 'settings', path: '/settings.html', size: [745, 571], ready: '#set-myCallsign' },
    { name: 'qsotimer', path: '/qsotimer.html', size: [400, 230], ready: '#timer-elapsed' },
    { name: 'qsostats', path: '/qsostats.html', size: [640, 560], ready: '#stats-summary' },
    { name: 'spcdetails', path: '/spcdetails.html', size: [423, 460], ready: '#spc-us' },
    { name: 'sprint-history', path: '/sprint-history.html', size: [640, 380], ready: '#history-table' },
    { name: 'sprint-submit', path: '/sprint-submit.html', size: [640, 600], ready: '#sprint-select' },
    { name: 'events', path: '/events.html', size: [560, 460], ready: '#events-list' },
    { name: 'event-preferences', path: '/event-preferences.html', size: [640, 560], ready: '#event-rows' },
    { name: 'recover', path: '/recover.html', size: [650, 475], ready: '#missing-table', prepare: loseOne },
    { name: 'recoversession', path: '/recoversession.html', size: [650, 475], ready: '#session-table' },
    { name: 'progress', path: '/progress.html', size: [640, 560], ready: '#progress-body > *' },
    { name: 'vaunt', path: '/vaunt.html', size: [560, 462], ready: '#vaunt-table' },
    { name: 'awards', path: '/awards.html', size: [546, 502], ready: '#aw-buttons button' },
    { name: 'radiosetup', path: '/radiosetup.html', size: [655, 553], ready: 'body[data-ready="true"]' },
    { name: 'config-details', path: '/config-details.html', size: [680, 380], ready: 'body[data-loaded=true]' },
    { name: 'accessibility', path: '/accessibility.html', size: [600, 660], ready: '#help-body section' },
    { name: 'userguide', path: '/userguide.html', size: [800, 710], ready: '#help-body section' },
    { name: 'whatsnew', path: '/whatsnew.html', size: [690, 600], ready: '#help-body section' },
    { name: 'member-search', path: '/member-search.html', size: [860, 520], ready: '#ms-query',
      fill: async (p) => { await p.fill('#ms-query', 'wa seattle'); await p.keyboard.press('Enter'); await p.waitForFunction(() => document.getElementById('ms-status').textContent !== 'Type to search members.'); } },
    { name: 'skimmer', path: '/skimmer.html', size: [750, 560], ready: '#sk-sked-rows tr' },
    { name: 'jum', path: '/jum.html', size: [900, 660], ready: '#grid-q7x tbody tr' },
  ];
  const kept = [];
  for (const dark of [0, 1]) {
    for (const s of shots) {
      if (s.emptyLog) await api(target.url, 'POST', '/log/close', {});
      else await api(target.url, 'POST', '/files/load', { path: log });
      if (s.prepare) await s.prepare();
      const ctx = await browser.newContext({ viewport: { width: s.size[0], height: s.size[1] } });
      const page = await ctx.newPage();
      await page.goto(target.address(`${s.path}?dark=${dark}`));
      try { await page.waitForSelector(s.ready, { timeout: 8000 }); } catch {
        console.log(`skipped ${s.name}: not shown`);
        if (s.path === '/index.html') kept.push(ctx); else await ctx.close();
        continue;
      }
      await sleep(700);
      if (s.edit) {
        const main = await ctx.newPage();
        await main.goto(target.address('/manifest.json'));
        await main.evaluate(async (qso) => {
          const ws = new WebSocket(`ws://${location.host}/api/ws`);
          await new Promise((r) => { ws.onopen = r; });
          ws.send(JSON.stringify({ type: 'register', data: { windowType: 'main' } }));
          await new Promise((r) => setTimeout(r, 300));
          ws.send(JSON.stringify({ type: 'logedit-load', data: { index: 3, qso, deferSort: false } }));
        }, row);
        await page.waitForFunction(() => document.title.startsWith('Edit Log Entry - '));
        await sleep(300);
      }
      if (s.fill) await s.fill(page);
      await sleep(300);
      const file = join(out, `${s.name}-${dark ? 'dark' : 'light'}.png`);
      await page.screenshot({ path: file });
      console.log('wrote', file);
      // Closing a main window ends the program: those stay open until the end.
      if (s.path === '/index.html') kept.push(ctx); else await ctx.close();
      await sleep(300);
    }
  }
} finally {
  await browser.close();
  await target.close();
}
