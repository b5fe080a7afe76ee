// Browser tests of how the windows read: muted and warning texts against their
// backgrounds in both themes, filled fields drawn as values rather than labels,
// the selected rows of the log table, and the columns that matter and the
// buttons at the size a window opens at.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startTarget, launchBrowser, api, openUnique, writeAdif } from './harness.mjs';

let target, browser;

before(async () => {
  target = await startTarget();
  // The skimmer window asks the feed and the sked page on opening: closed ports here.
  await api(target.url, 'PATCH', '/settings', {
    myCallsign: 'QX1ABC', firstRun: false, checkForUpdates: false,
    rbnHost: '127.0.0.1:9', rbnSpotterListURL: 'https://127.0.0.1:9/spotters', skedURL: 'https://127.0.0.1:9',
    skimmerConfig: { spotWindow: { enabled: false }, sked: { enabled: false } },
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await target?.close();
});

// The windows open at 750 x 600 unless they have a size of their own; the page gets the height less a title bar.
const DEFAULT_VIEW = { width: 750, height: 560 };

/**
 * Runs in the page: every shown text drawn in the muted or the warning colour, with its contrast
 * against the first opaque background behind it (WCAG's formula).
 */
function mutedAndWarningTexts() {
  const parse = (c) => { const v = c.match(/[\d.]+/g).map(Number); return { rgb: v.slice(0, 3), a: v.length > 3 ? v[3] : 1 }; };
  const lum = (rgb) => {
    const [r, g, b] = rgb.map((x) => x / 255).map((x) => (x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const colourOf = (name) => {
    const probe = document.createElement('span');
    probe.style.color = `var(${name})`;
    document.body.append(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  };
  const kinds = new Map([[colourOf('--fg-muted'), 'muted'], [colourOf('--warn'), 'warning']]);
  const backdrop = (e) => {
    for (let n = e; n; n = n.parentElement) {
      const b = parse(getComputedStyle(n).backgroundColor);
      if (b.a > 0) return b.rgb;
    }
    return [255, 255, 255];
  };
  const out = [];
  for (const e of document.querySelectorAll('body *')) {
    const text = [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
    const cs = getComputedStyle(e);
    const kind = kinds.get(cs.color);
    if (!text || !kind || e.getClientRects().length === 0 || cs.visibility === 'hidden') continue;
    const [x, y] = [lum(parse(cs.color).rgb), lum(backdrop(e))].sort((p, q) => q - p);
    out.push({ kind, text: text.slice(0, 40), ratio: (x + 0.05) / (y + 0.05) });
  }
  return out;
}

async function inTheme(page, dark) {
  await page.evaluate((d) => {
    document.documentElement.classList.toggle('theme-dark', d);
    document.documentElement.classList.toggle('theme-light', !d);
  }, dark);
}

test('muted and warning texts reach 4.5:1 in both themes; a filled settings field is drawn as a value', async () => {
  const ctx = await browser.newContext({ viewport: DEFAULT_VIEW });
  const settings = await openUnique(ctx, target.address('/settings.html'));
  await settings.waitForFunction(() => document.getElementById('set-myCallsign')?.value === 'QX1ABC');
  // The award rosters are not loaded (their address is a closed port): the progress window's footer
  // warns and the "?" cells are explained. The panel counts the member QSOs of the station's
  // member, so the roster names both.
  writeFileSync(join(target.data, 'roster.txt'), 'VELTNR|CALL|NAME|QTH|SPC|OTHER|NR|DX|JOIN|KEST|OSPR|TX8|FAL|ENTITY|STATUS|LAST\n'
    + '1234C|QX1ABC|Olive|Salem|OR||1234|291|2015-01-01|2019-01-01||||United States||Stone\n'
    + '101C|QX2AA|Xena|Boston|MA||101|291|2015-03-05|2019-01-01||||United States||Warrior\n');
  assert.ok((await api(target.url, 'POST', '/membership/load', { path: join(target.data, 'roster.txt') })).success);
  writeFileSync(join(target.data, 'progress.adi'), '<EOH>\n<CALL:5>QX2AA<QSO_DATE:8>20250110<TIME_ON:4>1200<BAND:3>20m<MODE:2>CW<VELT:4>101C<STATE:2>MA<EOR>\n');
  assert.ok((await api(target.url, 'POST', '/files/load', { path: join(target.data, 'progress.adi') })).success);
  const progress = await ctx.newPage();
  await progress.goto(target.address('/progress.html'));
  await progress.waitForSelector('#progress-overall');

  const faults = [];
  const seen = new Set();
  for (const dark of [false, true]) {
    const theme = dark ? 'dark' : 'light';
    for (const [name, page] of [['settings', settings], ['progress', progress]]) {
      await inTheme(page, dark);
      for (const t of await page.evaluate(mutedAndWarningTexts)) {
        seen.add(`${name} ${theme} ${t.kind}`);
        if (t.ratio < 4.5) faults.push(`${name}, ${theme}: ${t.kind} "${t.text}" at ${t.ratio.toFixed(2)}:1`);
      }
    }
    const [value, label] = await settings.$eval('#set-myCallsign', (i) => [getComputedStyle(i).color, getComputedStyle(i.closest('label')).color]);
    const fg = await settings.evaluate(() => { const s = document.createElement('span'); s.style.color = 'var(--fg)'; document.body.append(s); const c = getComputedStyle(s).color; s.remove(); return c; });
    assert.equal(value, fg, `${theme}: the station callsign is drawn in ${value}, its label in ${label}`);
  }
  assert.deepEqual(faults, []);
  // The check saw what it is about: the labels, and the footer's warning.
  for (const what of ['settings light muted', 'settings dark muted', 'progress light warning', 'progress dark warning']) assert.ok(seen.has(what), what);
  await ctx.close();
  await api(target.url, 'POST', '/log/close', {});
});

test('at its default size the skimmer shows the needed-for lists in full, and Manage Events fits the window', async () => {
  const ctx = await browser.newContext({ viewport: DEFAULT_VIEW });
  const page = await ctx.newPage();
  let toPage;
  await page.routeWebSocket(/\/api\/ws$/, (ws) => { ws.connectToServer(); toPage = ws; });
  await page.goto(target.address('/skimmer.html'));
  await page.waitForSelector('#sk-table');
  const spot = { callsign: 'QX2ABC', velt: '1234T', name: 'Hiram', spc: 'MA', freq: '14.0500', spotter: 'W3LPL-#', db: 25,
    bearing: 123, miles: 1234, wpm: 22, goals: ['C', 'Tx8', 'WAS-C'], targets: ['C', 'T', 'S'], notificationFlag: '' };
  toPage.send(JSON.stringify({ type: 'rbn-spot', data: spot }));
  await page.waitForSelector('#sk-rows tr[data-call="QX2ABC"]');
  const cells = await page.$$eval('#sk-rows tr[data-call="QX2ABC"] td', (tds) => tds.map((td) => {
    const text = td.classList.contains('sk-needs') ? td.firstElementChild : td;  // a needed-for list is cut in its own box
    return { col: td.classList[0], text: td.textContent, width: Math.round(td.getBoundingClientRect().width),
      cut: text.scrollWidth > text.clientWidth, right: td.getBoundingClientRect().right };
  }));
  const view = await page.evaluate(() => document.querySelector('#sk-table').closest('.sk-scroll').getBoundingClientRect().right);
  for (const col of ['col-goals', 'col-targets']) {
    const c = cells.find((x) => x.col === col);
    assert.ok(c && !c.cut && c.right <= view + 0.5, `${col}: ${JSON.stringify(c)}`);
  }
  assert.deepEqual(cells.filter((c) => c.width === 0).map((c) => c.col), []);  // every column still shows
  await page.close();

  const prefs = await openUnique(ctx, target.address('/event-preferences.html'));
  await prefs.waitForSelector('#event-rows tr');
  const over = await prefs.evaluate(() => ({
    page: document.documentElement.scrollWidth - innerWidth,
    table: document.querySelector('#event-rows').closest('table').getBoundingClientRect().right - innerWidth,
  }));
  assert.ok(over.page <= 0 && over.table <= 0.5, `Manage Events is wider than its window by ${JSON.stringify(over)} px`);
  await ctx.close();
});

/** The size the program opens a window of this type at, with no screen to grow it on. */
async function openingSize(type) {
  const d = await api(target.url, 'GET', `/window/defaults?window=${type}`);
  return { width: d.fittedWidth, height: d.fittedHeight };
}
// A window's title bar takes this much of its height on a desktop.
const TITLE_BAR = 40;

test('Jumbrel Month and the skimmer fit the size they open at: nothing below the edge, every button in sight', async () => {
  const windows = [
    { type: 'jum', ready: () => document.getElementById('summary-q7x')?.textContent !== '', grid: '#panel-q7x .table-box',
      controls: ['#tab-q7x', '#tab-cjum', '#year-q7x', '#results', '#close'] },
    { type: 'skimmer', ready: () => !!document.getElementById('sk-table'), grid: '#sk-table-box',
      controls: ['#sk-settings', '#sk-clear', '#sk-lookup-toggle', '#sk-chase', '#sk-rbn', '#sk-pause', '#sk-view', '#sk-jum', '#sk-close'] },
  ];
  const faults = [];
  for (const w of windows) {
    const size = await openingSize(w.type);
    // The page has the whole opening size, or that less a title bar.
    for (const height of [size.height, size.height - TITLE_BAR]) {
      const ctx = await browser.newContext({ viewport: { width: size.width, height } });
      const page = await openUnique(ctx, target.address(`/${w.type}.html`));
      await page.waitForFunction(w.ready);
      const m = await page.evaluate(([controls, grid]) => {
        const d = document.documentElement;
        const out = { over: [d.scrollWidth - innerWidth, d.scrollHeight - innerHeight], hidden: [], grid: document.querySelector(grid).getBoundingClientRect().height };
        for (const sel of controls) {
          const e = document.querySelector(sel);
          const r = e.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          if (r.height === 0 || r.top < 0 || r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5 || !e.contains(hit)) out.hidden.push(sel);
        }
        return out;
      }, [w.controls, w.grid]);
      const at = `${w.type} at ${size.width} x ${height}`;
      if (m.over[0] > 0 || m.over[1] > 0) faults.push(`${at}: the page is larger than the window by ${m.over.join(' x ')} px`);
      if (m.hidden.length) faults.push(`${at}: out of sight: ${m.hidden.join(', ')}`);
      if (m.grid < 150) faults.push(`${at}: the grid is only ${m.grid} px high`);
      await ctx.close();
    }
  }
  assert.deepEqual(faults, []);
});

test('needed-for lists longer than their columns are read whole: in the tooltip, and in the row with the keyboard focus', async () => {
  const ctx = await browser.newContext({ viewport: await openingSize('skimmer') });
  const page = await ctx.newPage();
  let toPage;
  await page.routeWebSocket(/\/api\/ws$/, (ws) => { ws.connectToServer(); toPage = ws; });
  await page.goto(target.address('/skimmer.html'));
  await page.waitForSelector('#sk-table');
  const goals = ['C', 'T', 'WAS-C', 'WAS-T', 'DX', 'QVR', 'TAMARACK', 'JOR-A 20m'];
  const targets = ['C', 'T', 'S', 'WAS-S', 'PV'];
  const spot = (callsign, g, t) => ({ type: 'rbn-spot', data: { callsign, velt: '1234T', name: 'Hiram', spc: 'MA', freq: '14.0500', spotter: 'W3LPL-#',
    db: 25, bearing: 123, miles: 1234, wpm: 22, goals: g, targets: t, notificationFlag: '' } });
  // The newest spot is the top row: the long lists in the top row, a short one below it.
  toPage.send(JSON.stringify(spot('QX3DEF', ['C'], ['C'])));
  toPage.send(JSON.stringify(spot('QX2ABC', goals, targets)));
  await page.waitForSelector('#sk-rows tr[data-call="QX2ABC"] + tr[data-call="QX3DEF"]');
  const lists = () => page.$$eval('#sk-rows tr[data-call="QX2ABC"] :is(td.col-goals, td.col-targets)', (tds) => tds.map((td) => {
    const box = td.closest('.sk-scroll').getBoundingClientRect();
    const t = td.firstElementChild ?? td;
    const r = t.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.bottom - 3);
    return { col: td.classList[0], text: td.textContent, title: td.title, rowHeight: Math.round(td.parentElement.getBoundingClientRect().height),
      whole: t.scrollWidth <= t.clientWidth && t.scrollHeight <= t.clientHeight && r.left >= box.left && r.right <= box.right + 0.5 && r.bottom <= box.bottom,
      onTop: t.contains(hit) };
  }));
  const full = { 'col-goals': goals.join(', '), 'col-targets': targets.join(', ') };
  const atRest = await lists();
  assert.deepEqual(atRest.map((c) => [c.col, c.text, c.title]), Object.entries(full).map(([col, text]) => [col, text, text]));
  assert.ok(atRest.some((c) => !c.whole), 'the lists fit their columns: the test shows nothing');

  // From the keyboard: Tab from the last toolbar button reaches the top row.
  await page.focus('#sk-jum');
  for (let i = 0; i < 10 && !(await page.evaluate(() => document.activeElement?.dataset.call === 'QX2ABC')); i++) await page.keyboard.press('Tab');
  const focused = await lists();
  assert.deepEqual(focused.map((c) => [c.col, c.text, c.whole, c.onTop, c.rowHeight]),
    Object.entries(full).map(([col, text]) => [col, text, true, true, atRest[0].rowHeight]));
  await ctx.close();
});

test('every cell of a selected log row reaches 4.5:1 in both themes, under the pointer too', async () => {
  // An edit left unsaved shows the modified mark, in the warning colour of an unselected row.
  await api(target.url, 'PATCH', '/settings', { immediateSaveQso: false });
  const log = writeAdif(join(target.data, 'readability.adi'), 30, { startYear: 2024 });
  assert.ok((await api(target.url, 'POST', '/files/load', { path: log })).success);
  const q = await api(target.url, 'GET', '/qsos/0');
  assert.ok((await api(target.url, 'PUT', '/qsos/0', { ...q, index: 0, name: 'Changed', txPower: '', rxPower: '', dxcc: '' })).success);
  const ctx = await browser.newContext({ viewport: await openingSize('main') });
  // The main window is left open: closing it ends the program.
  const page = await ctx.newPage();
  await page.goto(target.address('/index.html'));
  const first = '#log-table tr[data-row="0"]';
  await page.waitForSelector(`${first} td[data-col=modified]:text("*")`);
  await page.click(`${first} td[data-col=call]`);
  await page.waitForSelector(`${first}.selected`);
  const ratios = () => page.$$eval(`${first} td`, (tds) => {
    const lum = (c) => {
      const [r, g, b] = c.match(/[\d.]+/g).slice(0, 3).map((v) => Number(v) / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    return tds.map((td) => {
      const cs = getComputedStyle(td);
      const [x, y] = [lum(cs.color), lum(cs.backgroundColor)].sort((p, q) => q - p);
      return { col: td.dataset.col, text: td.textContent, ratio: (x + 0.05) / (y + 0.05), opaque: !/rgba\(.*, 0\)$/.test(cs.backgroundColor) };
    });
  });
  const faults = [];
  for (const dark of [false, true]) {
    await inTheme(page, dark);
    for (const pointer of ['over the row', 'away']) {
      if (pointer === 'away') await page.mouse.move(0, 0); else await page.hover(`${first} td[data-col=call]`);
      for (const c of await ratios()) {
        if (!c.opaque || c.ratio < 4.5) faults.push(`${dark ? 'dark' : 'light'}, pointer ${pointer}: "${c.col}" (${c.text}) at ${c.ratio.toFixed(2)}:1`);
      }
    }
  }
  assert.deepEqual(faults, []);
});
