// Jumbrel Month: the Q7X grid of areas and the CJUM grid of sections by band,
// for a chosen year of each month, with sweep lines and, during a season, the
// stations on the air now (live cells that tune the radio and open the log
// entry). Reloads on season, statistics and log changes; live entries expire
// on a 30 s sweep.
import { $, el, api, initPage, clear, beacon } from '../shared';
import { ChildWindow } from '../child-window';
import { launchLogEntry } from '../logentry-launcher';
import {
  Tab, RowGroup, Q7X_GROUPS, CJUM_GROUPS, rowLabel, sweepLine, summaryLine, liveKey, LiveEntry, liveEntry, isLive,
  firstTab, windowTitle, HINT_ON, HINT_OFF, ageText, mhz, workedLines, liveTooltip, announcement, Announcer,
  reloadForLive,
} from './jum-rules';

const page = initPage('jum');
const ws = page.ws;
const frame = new ChildWindow(ws, 'jum', { manualReady: true });

// The club's official results log search of each month; the query key "callsign" names the station.
const RESULTS_URL: Record<Tab, string> = {
  q7x: 'https://velt.example.org/jum/results',
  cjum: 'https://velt.example.org/cjum/results',
};

const TABS: Tab[] = ['q7x', 'cjum'];
const state = {
  tab: 'q7x' as Tab,
  tabChosen: false,
  asked: { q7x: 0, cjum: 0 } as Record<Tab, number>,
  seasonYear: { q7x: 0, cjum: 0 } as Record<Tab, number>,
  ttl: 900,
  connected: false,
  inFlight: false,
  progress: { q7x: null, cjum: null } as Record<Tab, any>,
  station: '',
  title: '',
};
const live = new Map<string, LiveEntry>();
const cells = new Map<string, HTMLTableCellElement>();
const announcer = new Announcer();
// Ages and expiries are spans of time, so they run on the page's own clock: the program's
// clock skew may arrive after the first reply and must not move them.
const now = () => Date.now();

function panel(tab: Tab): HTMLElement {
  return el('section', { class: 'jum-panel', id: `panel-${tab}`, role: 'tabpanel', 'aria-labelledby': `tab-${tab}` },
    el('div', { class: 'jum-head' },
      el('label', { for: `year-${tab}`, text: 'Year ' }),
      el('select', { id: `year-${tab}` }),
      el('span', { class: 'jum-summary', id: `summary-${tab}` })),
    el('div', { class: 'jum-sweeps', id: `sweeps-${tab}` }),
    el('div', { class: 'table-box' }, el('table', { class: 'grid jum-grid', id: `grid-${tab}` })));
}

document.body.append(el('main', { class: 'small jum' },
  el('div', { class: 'jum-tabs', role: 'tablist' },
    el('button', { id: 'tab-q7x', role: 'tab', type: 'button', text: 'Q7X (January)' }),
    el('button', { id: 'tab-cjum', role: 'tab', type: 'button', text: 'CJUM (September)' })),
  panel('q7x'), panel('cjum'),
  el('p', { class: 'jum-hint', id: 'hint', hidden: true }),
  el('div', { class: 'jum-footer' },
    el('span', { class: 'status-line', id: 'status' }),
    el('button', { id: 'results', type: 'button', text: 'Official Results' }),
    el('button', { id: 'close', type: 'button', text: 'Close' })),
  el('div', { class: 'sr-only', id: 'announce', role: 'status', 'aria-live': 'polite' })));

function announce(text: string): void {
  const a = $('announce');
  a.textContent = '';
  setTimeout(() => { a.textContent = text; }, 50);
}
const setStatus = (s: string) => { $('status').textContent = s; };

function showTab(tab: Tab, focus = false): void {
  state.tab = tab;
  for (const t of TABS) {
    const b = $(`tab-${t}`);
    b.setAttribute('aria-selected', String(t === tab));
    b.tabIndex = t === tab ? 0 : -1;
    $(`panel-${t}`).hidden = t !== tab;
  }
  if (focus) $(`tab-${tab}`).focus();
}

// ---- one grid ----

function workedOf(tab: Tab, area: string, band: string): { call?: string; worked?: { call: string; date: string }[] } {
  const p = state.progress[tab];
  if (tab === 'q7x') return { call: p?.bySuffix?.[area]?.[band] };
  return { call: p?.bySection?.[area]?.[band], worked: p?.workedBySection?.[area]?.[band] };
}

function baseCell(td: HTMLTableCellElement): void {
  const tab = td.dataset.tab as Tab, area = td.dataset.area!, band = td.dataset.band!;
  const w = workedOf(tab, area, band);
  const lines = workedLines(tab, w.call, w.worked);
  clear(td);
  td.className = w.call ? 'worked' : 'open';
  td.textContent = w.call ? w.call : '·';
  td.title = lines.join('\n');
  td.setAttribute('aria-label', `${rowLabel(tab, area)} ${band}: ${lines.length ? lines.join(', ') : 'not worked'}`);
}

function decorate(td: HTMLTableCellElement): void {
  const key = td.dataset.key;
  const e = key ? live.get(key) : undefined;
  const t = now();
  if (!isLive(e, t)) { baseCell(td); return; }
  const tab = td.dataset.tab as Tab, area = td.dataset.area!, band = td.dataset.band!;
  const w = workedOf(tab, area, band);
  const lines = workedLines(tab, w.call, w.worked);
  const freq = mhz(e.freqKHz);
  const details = liveTooltip(e, t, lines);
  clear(td);
  td.className = `live ${w.call ? 'worked' : 'needed'}`;
  td.title = '';
  td.removeAttribute('aria-label');
  const cellName = `${rowLabel(tab, area)} ${band}: ${lines.length ? lines.join(', ') : 'not worked'}`;
  const src = e.source === 'sked' ? 'Sked' : 'RBN';
  const button = el('button', {
    type: 'button', class: 'live-call', title: details,
    'aria-label': `${e.call} is on the air. ${src}, ${ageText(t - e.seenAt)}${freq ? `, ${freq} MHz` : ''}. ${cellName}. Activate to tune and open Log Entry.`,
  });
  button.textContent = e.call;
  button.addEventListener('click', () => {
    void launchLogEntry(ws, { call: e.call, freq: freq || undefined, jumMarker: tab === 'q7x' ? rowLabel('q7x', area) : undefined, tune: !!freq }, setStatus);
  });
  td.append(button);
}

function renderGrid(tab: Tab): void {
  const p = state.progress[tab];
  const select = $<HTMLSelectElement>(`year-${tab}`);
  clear(select);
  for (const y of Array.isArray(p?.years) ? p.years : []) {
    const o = el('option', { value: String(y), text: String(y) });
    o.selected = y === p.year;
    select.append(o);
  }
  $(`summary-${tab}`).textContent = p ? summaryLine(tab, p) : '';
  $(`sweeps-${tab}`).textContent = sweepLine(p?.sweeps);
  const bands: string[] = Array.isArray(p?.bands) ? p.bands : [];
  const showsSeason = state.seasonYear[tab] > 0 && p?.year === state.seasonYear[tab];
  const groups: RowGroup[] = tab === 'q7x' ? Q7X_GROUPS : CJUM_GROUPS;
  for (const [k, td] of cells) if (td.dataset.tab === tab) cells.delete(k);
  const table = $(`grid-${tab}`);
  clear(table);
  table.append(el('thead', {}, el('tr', {}, el('th', { scope: 'col', text: tab === 'q7x' ? 'Area' : 'Section' }),
    ...bands.map((b) => el('th', { scope: 'col', text: b })))));
  const body = el('tbody');
  for (const g of groups) {
    body.append(el('tr', { class: 'group' }, el('th', { colspan: bands.length + 1, scope: 'colgroup', text: g.label })));
    for (const area of g.rows) {
      const tr = el('tr', {}, el('th', { scope: 'row', text: rowLabel(tab, area) }));
      for (const band of bands) {
        const td = el('td', {});
        td.dataset.tab = tab;
        td.dataset.area = area;
        td.dataset.band = band;
        if (showsSeason) {
          const key = liveKey(tab, area, band);
          td.dataset.key = key;
          cells.set(key, td);
        }
        baseCell(td);
        tr.append(td);
      }
      body.append(tr);
    }
  }
  table.append(body);
}

function redrawLive(): void {
  const t = now();
  for (const [k, e] of live) if (!isLive(e, t)) live.delete(k);
  for (const td of cells.values()) decorate(td);
}

function updateTitle(): void {
  const title = windowTitle(state.seasonYear.q7x, state.seasonYear.cjum, state.connected);
  const season = state.seasonYear.q7x > 0 || state.seasonYear.cjum > 0;
  document.title = title;
  const hint = $('hint');
  hint.hidden = !season;
  hint.textContent = season ? (state.connected ? HINT_ON : HINT_OFF) : '';
  if (season && state.title && state.title !== title) {
    announce(state.connected ? 'Live spots on.' : 'Live spots off. Use the Skimmer window to connect.');
  }
  state.title = title;
}

// ---- loading ----

async function load(): Promise<void> {
  const q = new URLSearchParams();
  if (state.asked.q7x) q.set('q7xYear', String(state.asked.q7x));
  if (state.asked.cjum) q.set('cjumYear', String(state.asked.cjum));
  const query = q.toString();
  state.inFlight = true;
  let r: any;
  try {
    r = await api('GET', '/jum/progress' + (query ? `?${query}` : ''));
  } catch {
    announce('Error loading Jumbrel Month progress.');
    return;
  } finally {
    state.inFlight = false;
  }
  const t = now();
  const snap = r?.live;
  live.clear();
  state.seasonYear = { q7x: Number(snap?.q7xYear) || 0, cjum: Number(snap?.cjumYear) || 0 };
  state.ttl = Number(snap?.ttlSec) || 900;
  state.connected = !!snap?.connected;
  for (const s of Array.isArray(snap?.slots) ? snap.slots : []) {
    const e = liveEntry(s, t, state.ttl);
    live.set(liveKey(e.event, e.area, e.band), e);
  }
  state.progress = { q7x: r?.q7x ?? null, cjum: r?.cjum ?? null };
  renderGrid('q7x');
  renderGrid('cjum');
  redrawLive();
  if (!state.tabChosen) {
    state.tabChosen = true;
    showTab(firstTab(r?.q7x, r?.cjum, snap));
  }
  updateTitle();
  announce(`Jumbrel Month refreshed. ${summaryLine(state.tab, state.progress[state.tab])}`);
}

// ---- messages ----

ws.on('jum-live', (d) => {
  const t = now();
  const e = liveEntry({ ...d, ageSec: 0 }, t, state.ttl);
  const key = liveKey(e.event, e.area, e.band);
  live.set(key, e);
  const td = cells.get(key);
  if (td) {
    decorate(td);
    const worked = workedOf(e.event, e.area, e.band).call;
    if (e.event === state.tab && !worked && announcer.allow(key, t)) announce(announcement(e));
    return;
  }
  if (reloadForLive(false, state.seasonYear[e.event], state.asked[e.event], state.inFlight)) void load();
});
ws.on('jum-live-retired', (d) => {
  const key = liveKey(d?.event === 'cjum' ? 'cjum' : 'q7x', String(d?.area ?? ''), String(d?.band ?? ''));
  if (!live.delete(key)) return;
  const td = cells.get(key);
  if (td) decorate(td);
});
ws.on('jum-live-cleared', () => {
  live.clear();
  redrawLive();
});
ws.on('rbn-status', (d) => {
  state.connected = !!d?.connected;
  updateTitle();
});
ws.on('jum-season-changed', () => void load());
ws.on('stats-changed', () => void load());
ws.on('log-loaded', () => {
  state.asked = { q7x: 0, cjum: 0 };
  state.tabChosen = false;
  void load();
});

// ---- controls ----

for (const t of TABS) {
  $(`tab-${t}`).addEventListener('click', () => showTab(t));
  $(`tab-${t}`).addEventListener('keydown', (ev) => {
    if (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight') return;
    ev.preventDefault();
    showTab(state.tab === 'q7x' ? 'cjum' : 'q7x', true);
  });
  $<HTMLSelectElement>(`year-${t}`).addEventListener('change', (ev) => {
    state.asked[t] = Number((ev.target as HTMLSelectElement).value) || 0;
    void load();
  });
}
$('results').addEventListener('click', () => {
  const u = new URL(RESULTS_URL[state.tab]);
  if (state.station) u.searchParams.set('callsign', state.station);
  api('POST', '/window/open-url', { url: u.toString(), system: true }).catch(() => {});
});
$('close').addEventListener('click', () => frame.closeNow());
window.addEventListener('pagehide', () => beacon('/rbn/disconnect?reason=jum-window-close', {}));
setInterval(redrawLive, 30_000);

showTab('q7x');
ws.connect();
api('GET', '/log/station-identity').then((s) => { state.station = String(s?.station ?? '').trim(); }).catch(() => {});
void load().finally(() => frame.ready());
