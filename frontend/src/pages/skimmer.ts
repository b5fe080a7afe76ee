// The skimmer window: live RBN spots of members, the sked page's members, the
// member lookup and the skimmer settings. Every text from outside (spot lines,
// calls, names, statuses) goes in with textContent.
import { $, el, api, appNow, beacon, chooseFile, clear, errorText, initPage, messageBox, notBuilt, returnFocus } from '../shared';
import { ChildWindow } from '../child-window';
import { openWindow } from '../window-manager';
import { launchLogEntry } from '../logentry-launcher';
import { beep } from '../audio';
import {
  ageClass, ageText, ALL_BANDS, bearingText, ChaseMode, CHASE_MODES, chaseMarked, classicLine, codes, COLUMNS, dashIfZero,
  distanceText, formFromSettings, GOAL_CHOICES, passesBandFilter, RateMeter, Row, settingsPatch, shouldNotify, SkimmerForm,
  spcNeeded, Spot, SpotStore, spottersTooltip, TARGET_CHOICES, tuneHz,
} from './skimmer-model';

const page = initPage('skimmer');
const ws = page.ws;
const child = new ChildWindow(ws, 'skimmer', { manualReady: true });
// Ages and expiries are spans of time, so they run on the page's own clock: the program's
// clock skew may arrive after the first reply and must not move them.
const now = () => Date.now();

type ViewMode = 'tabular' | 'classic' | 'raw';
const VIEWS: ViewMode[] = ['tabular', 'classic', 'raw'];
const UNASSISTED_TEXT = 'JOR is an unassisted event.';

const store = new SpotStore(now);
const meter = new RateMeter(now);
let settings: any = {};
let viewMode: ViewMode = (VIEWS as string[]).includes(localStorage.getItem('skimmer-display-mode') ?? '') ? localStorage.getItem('skimmer-display-mode') as ViewMode : 'tabular';
let chaseMode: ChaseMode = (CHASE_MODES as string[]).includes(localStorage.getItem('skimmer-highlight-mode') ?? '') ? localStorage.getItem('skimmer-highlight-mode') as ChaseMode : 'off';
let sprintJoined = false;
let unassisted = false;
let workedSPCs = new Set<string>();
let radioBand = '';
let units = 'mi';
let connected = false;
let userDisconnect = false;
let spotterTimer: ReturnType<typeof setInterval> | null = null;
let skedRows: any[] = [];
let lookupResult: any = null;
const flashIds = new Set<number>();

// ---- layout -------------------------------------------------------------
const btn = (id: string, text: string, title = '') => el('button', { type: 'button', id, text, title });
const colStyle = el('style', { id: 'sk-col-style' });
document.head.append(colStyle);

const thead = el('thead', {}, el('tr', {}, ...COLUMNS.map(([k, label]) => el('th', { scope: 'col', class: `col-${k}`, text: label }))));
const tbody = el('tbody', { id: 'sk-rows' });
document.body.append(el('main', { class: 'skimmer' },
  el('div', { class: 'sk-toolbar', role: 'toolbar', 'aria-label': 'Skimmer' },
    btn('sk-settings', 'Settings'), btn('sk-clear', 'Clear Spots'), btn('sk-lookup-toggle', 'Lookup'), btn('sk-chase', 'Chase: Off'),
    el('span', { class: 'sk-sep' }),
    btn('sk-rbn', 'Connect RBN'), btn('sk-sked-toggle', 'Sked'), btn('sk-pause', 'Pause'), btn('sk-mute', 'Mute'),
    btn('sk-view', 'View: Table'), btn('sk-jum', 'Jumbrel Month', 'Open the Jumbrel Month window')),
  el('div', { id: 'sk-notice', class: 'notice hidden', role: 'status' }),
  el('div', { id: 'sk-cfg-banner', class: 'notice hidden' },
    el('span', { id: 'sk-cfg-text', text: 'Settings of the club skimmer program were found. Import them?' }), ' ',
    btn('sk-cfg-import', 'Import'), ' ', btn('sk-cfg-dismiss', 'Dismiss')),
  el('div', { id: 'sk-panes', class: 'sk-panes' },
    el('section', { id: 'sk-live', class: 'sk-live', 'aria-label': 'Live spots' },
      el('p', { id: 'sk-live-unassisted', class: 'unassisted hidden', text: UNASSISTED_TEXT }),
      el('div', { id: 'sk-table-box', class: 'sk-scroll' }, el('table', { class: 'grid sk-table', id: 'sk-table' }, thead, tbody)),
      el('div', { id: 'sk-classic', class: 'sk-scroll sk-lines hidden', role: 'log' }),
      el('div', { id: 'sk-raw', class: 'sk-scroll sk-lines hidden', role: 'log' })),
    el('section', { id: 'sk-lookup', class: 'sk-lookup hidden', 'aria-label': 'Member lookup' },
      el('div', { class: 'row' },
        el('input', { id: 'sk-lookup-q', 'aria-label': 'Callsign to look up', autocomplete: 'off', spellcheck: 'false' }),
        btn('sk-lookup-go', 'Look Up')),
      el('p', { id: 'sk-lookup-unassisted', class: 'unassisted hidden', text: UNASSISTED_TEXT }),
      el('div', { id: 'sk-lookup-result' })),
    el('div', { id: 'sk-divider', class: 'sk-divider hidden', role: 'separator', tabindex: '0', 'aria-orientation': 'horizontal', 'aria-label': 'Pane divider' }),
    el('section', { id: 'sk-sked', class: 'sk-sked', 'aria-label': 'Sked page' },
      el('div', { class: 'sk-sked-head' }, el('strong', { text: 'Sked Page' }), ' ',
        el('span', { id: 'sk-sked-me' }), ' ', el('span', { id: 'sk-sked-logins', class: 'muted' }), ' ',
        el('span', { id: 'sk-sked-time', class: 'muted' })),
      el('p', { id: 'sk-sked-unassisted', class: 'unassisted hidden', text: UNASSISTED_TEXT }),
      el('div', { id: 'sk-sked-box', class: 'sk-scroll' },
        el('table', { class: 'grid sk-table', id: 'sk-sked-table' },
          el('thead', {}, el('tr', {}, ...['Call', 'VELT #', 'Name', 'SPC', 'Freq', 'Bearing', 'Distance', 'You Need Them For', 'They Need You For', 'Status']
            .map((h) => el('th', { scope: 'col', text: h })))),
          el('tbody', { id: 'sk-sked-rows' }))))),
  el('div', { class: 'sk-status status-line' },
    el('span', { id: 'sk-dot', class: 'sk-dot disconnected', 'aria-hidden': 'true' }),
    el('span', { id: 'sk-conn-text', text: 'Disconnected' }),
    el('span', { id: 'sk-nearby' }),
    el('span', { id: 'sk-count', text: '0 @ Rate of 0.0/second' }),
    el('span', { id: 'sk-pause-note' }),
    el('span', { class: 'sk-grow' }),
    btn('sk-close', 'Close')),
  el('div', { id: 'status', class: 'sr-only', role: 'status', 'aria-live': 'polite' })));

const announce = (t: string) => { $('status').textContent = t; };

// ---- rendering ----------------------------------------------------------
const trOf = new Map<number, HTMLTableRowElement>();
const lineOf = new Map<number, HTMLElement>();
let renderQueued = false;

function scheduleRender(): void {
  if (renderQueued) return;
  renderQueued = true;
  // At most four renders a second: each lays the table out once, so under a busy feed
  // one render takes a batch of spots.
  setTimeout(() => { renderQueued = false; render(); }, 250);
}

/** Whether a shown view is scrolled to its end (read before the views change, so no layout is forced). */
function followsEnd(box: HTMLElement, mode: ViewMode): boolean {
  if (viewMode !== mode || unassisted) return false;
  return box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
}

// The spot of each table row and classic line; one set of listeners on the two views serves them all.
const spotOf = new WeakMap<Element, Spot>();
function freqLink(s: Spot, text: string): HTMLElement {
  const a = el('span', { class: 'freq-link', role: 'link', tabindex: '-1', title: 'Click to tune and log', text });
  spotOf.set(a, s);
  return a;
}
/** The spot under a click or key: the row's or line's; through its frequency link also tuned. */
function spotAt(target: EventTarget | null): { spot: Spot; tune: boolean } | null {
  let link: Spot | undefined;
  for (let e = target instanceof Element ? target : null; e; e = e.parentElement) {
    const s = spotOf.get(e);
    if (!s) continue;
    if (!e.classList.contains('freq-link')) return { spot: s, tune: link !== undefined };
    link = s;
  }
  return link ? { spot: link, tune: true } : null;
}
for (const id of ['sk-live', 'sk-sked', 'sk-lookup']) {
  const pane = $(id);
  pane.addEventListener('click', (e) => { const h = spotAt(e.target); if (h) openEntry(h.spot, h.tune); });
  pane.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    const h = spotAt(e.target);
    if (h) { e.preventDefault(); openEntry(h.spot, e.shiftKey); }
  });
  pane.addEventListener('contextmenu', (e) => { if (spotAt(e.target)) explainClicks(e); });
}

/** A needed-for list: the codes joined, cut to the column at rest with the whole list in the cell's tooltip. */
function needsCell(list: unknown, cls = ''): HTMLTableCellElement {
  const text = codes(list).join(', ');
  return el('td', { class: `${cls} sk-needs`.trimStart(), title: text || undefined }, el('span', { text }));
}

function spotRow(r: Row): HTMLTableRowElement {
  const s = r.spot;
  const td = (k: string, text: string) => el('td', { class: `col-${k}`, text });
  const spotter = td('spotter', s.spotter ?? '');
  const tip = spottersTooltip(s.spotters, units);
  if (tip) spotter.title = tip;
  const freq = el('td', { class: 'col-freq' }, freqLink(s, s.freq ?? ''));
  const tr = el('tr', { tabindex: '0', 'data-call': s.callsign },
    td('age', ageText(now() - r.at)), td('call', s.callsign), td('velt', s.velt ?? ''), td('name', s.name ?? ''),
    td('spc', s.spc ?? ''), freq, spotter, td('db', dashIfZero(s.db)), td('bearing', bearingText(s.bearing, s.miles)),
    td('distance', distanceText(s.miles, units)), td('wpm', dashIfZero(s.wpm)),
    needsCell(s.goals, 'col-goals'), needsCell(s.targets, 'col-targets'));
  tr.className = ageClass(now() - r.at);
  if (s.wpmWarn) tr.classList.add('wpm-warn');
  if (s.offFrequencyWarn) tr.classList.add('off-freq');
  tr.classList.toggle('chase', chaseMarked(chaseMode, s));
  if (flashIds.delete(r.id) && !matchMedia('(prefers-reduced-motion: reduce)').matches) tr.classList.add('flash');
  spotOf.set(tr, s);
  return tr;
}

function classicDiv(r: Row): HTMLElement {
  const parts = classicLine(r.spot);
  const d = el('div', { class: 'sk-line', tabindex: '0' }, parts.before);
  if (parts.freq) d.append(parts.freq === '?' ? '?' : freqLink(r.spot, parts.freq));
  d.append(parts.after);
  d.classList.toggle('chase', chaseMarked(chaseMode, r.spot));
  spotOf.set(d, r.spot);
  return d;
}

// The table holds up to 500 rows, but only the rows in sight (and a margin) are in
// the page, between two spacer rows: a busy feed then costs the layout of a few dozen
// rows, not of the whole table.
let rowH = 22;  // measured from a shown row (zoom and font size change it)
const topPad = el('tr', { class: 'sk-pad', 'aria-hidden': 'true' });
const bottomPad = el('tr', { class: 'sk-pad', 'aria-hidden': 'true' });
tbody.append(topPad, bottomPad);
let shownFrom = 0, shownTo = 0;

function renderTable(): void {
  const boxEl = $('sk-table-box');
  const hidden = viewMode !== 'tabular' || unassisted;
  const sample = trOf.values().next().value as HTMLTableRowElement | undefined;
  if (!hidden && sample && sample.offsetHeight > 0) rowH = sample.offsetHeight;
  const top = hidden ? 0 : boxEl.scrollTop;
  const height = hidden ? 0 : boxEl.clientHeight || 600;
  const from = Math.max(0, Math.floor(top / rowH) - 10);
  const to = Math.min(store.rows.length, Math.ceil((top + height) / rowH) + 10);
  const want = new Set<number>();
  for (let i = from; i < to; i++) want.add(store.rows[i].id);
  for (const [id, tr] of trOf) if (!want.has(id)) { tr.remove(); trOf.delete(id); }
  let next: Element = bottomPad;
  for (let i = to - 1; i >= from; i--) {
    const r = store.rows[i];
    let tr = trOf.get(r.id);
    if (!tr) { tr = spotRow(r); trOf.set(r.id, tr); }
    if (tr.nextElementSibling !== next) tbody.insertBefore(tr, next);
    next = tr;
  }
  topPad.style.height = `${from * rowH}px`;
  bottomPad.style.height = `${(store.rows.length - to) * rowH}px`;
  shownFrom = from;
  shownTo = to;
}

/** Brings the views in line with the store: new rows built, gone rows removed. */
function render(): void {
  const box = $('sk-classic'), rawBox = $('sk-raw');
  const classicFollow = followsEnd(box, 'classic'), rawFollow = followsEnd(rawBox, 'raw');
  renderTable();

  // The classic and raw views are kept up only while shown; showing one catches it up.
  if (viewMode === 'classic' && !unassisted) syncClassic(box);
  if (viewMode === 'raw' && !unassisted) renderRaw();
  renderPauseNote();
  if (classicFollow) box.scrollTop = box.scrollHeight;
  if (rawFollow) rawBox.scrollTop = rawBox.scrollHeight;
}

function syncClassic(box: HTMLElement): void {
  const cids = new Set(store.classic.map((r) => r.id));
  for (const [id, d] of lineOf) if (!cids.has(id)) { d.remove(); lineOf.delete(id); }
  const lines: HTMLElement[] = [];
  for (let i = store.classic.length - 1; i >= 0; i--) {
    const r = store.classic[i];
    if (lineOf.has(r.id)) break;
    const d = classicDiv(r);
    lineOf.set(r.id, d);
    lines.push(d);
  }
  if (lines.length) box.append(...lines.reverse());
}

let rawPending = 0;  // lines at the end of store.raw not yet in the view
function renderRaw(): void {
  if (rawPending === 0) return;
  const box = $('sk-raw');
  const add = store.raw.slice(store.raw.length - Math.min(rawPending, store.raw.length));
  rawPending = 0;
  box.append(...add.map((l) => el('div', { class: 'sk-raw-line', text: l })));
  let extra = box.childElementCount - store.raw.length;
  while (extra-- > 0 && box.firstChild) box.firstChild.remove();
}

function rebuildViews(): void {
  for (const tr of trOf.values()) tr.remove();
  trOf.clear();
  for (const d of lineOf.values()) d.remove();
  lineOf.clear();
  clear($('sk-raw'));
  rawPending = store.raw.length;
  render();
}

function tickAges(): void {
  if (store.ageOut() > 0) render();
  const t = now();
  for (let i = shownFrom; i < Math.min(shownTo, store.rows.length); i++) {
    const r = store.rows[i];
    const tr = trOf.get(r.id);
    if (!tr) continue;
    const age = t - r.at;
    (tr.firstChild as HTMLElement).textContent = ageText(age);
    const cls = ageClass(age);
    if (!tr.classList.contains(cls)) {
      tr.classList.remove('fresh', 'aging', 'old');
      tr.classList.add(cls);
    }
  }
}

function renderPauseNote(): void {
  $('sk-pause-note').textContent = store.isPaused ? `Paused, ${store.paused.length} new` : '';
}

$('sk-table-box').addEventListener('scroll', () => renderTable(), { passive: true });

function applyView(): void {
  $('sk-table-box').classList.toggle('hidden', viewMode !== 'tabular' || unassisted);
  $('sk-classic').classList.toggle('hidden', viewMode !== 'classic' || unassisted);
  $('sk-raw').classList.toggle('hidden', viewMode !== 'raw' || unassisted);
  $('sk-view').textContent = `View: ${viewMode === 'tabular' ? 'Table' : viewMode === 'classic' ? 'Classic' : 'Raw'}`;
  render();
}

function applyChase(): void {
  const b = $<HTMLButtonElement>('sk-chase');
  b.disabled = !sprintJoined;
  b.textContent = `Chase: ${chaseMode === 'off' ? 'Off' : chaseMode === 'goals' ? 'Goals' : 'SPC'}`;
  b.title = sprintJoined ? 'Mark spots by goal or by needed sprint SPC' : 'Chase modes work while a sprint is joined';
  for (const r of store.rows) trOf.get(r.id)?.classList.toggle('chase', chaseMarked(chaseMode, r.spot));
  // Rows out of sight are built afresh with the new marks when they come into sight.
  for (const r of store.classic) lineOf.get(r.id)?.classList.toggle('chase', chaseMarked(chaseMode, r.spot));
  renderSked();
}

function setChase(m: ChaseMode): void {
  chaseMode = m;
  localStorage.setItem('skimmer-highlight-mode', m);
  applyChase();
}

function applyColumns(): void {
  const hidden = new Set<string>(settings?.skimmerConfig?.hiddenColumns ?? []);
  if (Array.isArray(settings?.skimmerTargets) && settings.skimmerTargets.length === 0) hidden.add('targets');
  colStyle.textContent = [...hidden].filter((h) => COLUMNS.some(([k]) => k === h)).map((h) => `#sk-table .col-${h}{display:none}`).join('\n');
}

function applyUnassisted(on: boolean): void {
  const was = unassisted;
  unassisted = on;
  for (const id of ['sk-live-unassisted', 'sk-lookup-unassisted', 'sk-sked-unassisted']) $(id).classList.toggle('hidden', !on);
  $('sk-sked-box').classList.toggle('hidden', on);
  $('sk-lookup-result').classList.toggle('hidden', on);
  $<HTMLInputElement>('sk-lookup-q').disabled = on;
  $<HTMLButtonElement>('sk-lookup-go').disabled = on;
  applyView();
  if (was && !on) {
    clearSpots(false);
    skedRows = [];
    renderSked();
    api('POST', '/sked/refresh', {}).catch(() => {});
  }
}

function applySprint(active: boolean, type: string): void {
  sprintJoined = active;
  if (!active && chaseMode !== 'off') setChase('off');
  applyChase();
  applyUnassisted(active && type.toUpperCase() === 'JOR');
}

// ---- spots --------------------------------------------------------------
function playSound(): void {
  const s = settings?.skimmerConfig?.notification?.sound ?? 'chime';
  if (s === 'none') return;
  if (s === 'beep') beep(1000, 120, 1);
  else if (s === 'alert') beep(660, 200, 3);
  else beep(880, 180, 2);
}

ws.on('rbn-spot', (d: Spot) => {
  if (!d || typeof d.callsign !== 'string' || unassisted) return;
  if (!passesBandFilter(d, settings?.skimmerConfig, radioBand)) return;
  const row = store.add(d);
  if (lookupResult?.found && lookupResult.callsign === d.callsign && d.freq) {
    lookupResult.freq = d.freq;
    renderLookup();
  }
  const notification = settings?.skimmerConfig?.notification;
  if (shouldNotify(d, notification)) {
    if (!store.isPaused) flashIds.add(row.id);
    if (!notification?.muted) playSound();
  }
  scheduleRender();
});

ws.on('rbn-raw', (d) => {
  if (unassisted) return;
  store.addRaw(d);
  rawPending = Math.min(rawPending + (Array.isArray(d) ? d.length : 1), store.raw.length);
  scheduleRender();
});

ws.on('rbn-tick', (d) => { meter.addTick(d?.count); });

function clearSpots(send: boolean): void {
  store.clear();
  meter.clear();
  meter.sample();
  flashIds.clear();
  rebuildViews();
  $('sk-count').textContent = meter.text();
  if (send) ws.send('skimmer-spots-cleared');
}

$('sk-clear').addEventListener('click', () => clearSpots(true));
$('sk-pause').addEventListener('click', () => {
  if (store.isPaused) {
    const n = store.resume();
    $('sk-pause').textContent = 'Pause';
    announce(`Resumed, ${n} spots added`);
  } else {
    store.pause();
    $('sk-pause').textContent = 'Resume';
  }
  $('sk-pause').setAttribute('aria-pressed', String(store.isPaused));
  render();
});
$('sk-view').addEventListener('click', () => {
  viewMode = VIEWS[(VIEWS.indexOf(viewMode) + 1) % VIEWS.length];
  localStorage.setItem('skimmer-display-mode', viewMode);
  applyView();
});
$('sk-chase').addEventListener('click', () => {
  if (!sprintJoined) return;
  setChase(CHASE_MODES[(CHASE_MODES.indexOf(chaseMode) + 1) % CHASE_MODES.length]);
  announce($('sk-chase').textContent ?? '');
});
$('sk-jum').addEventListener('click', () => void openWindow(ws, '/jum.html', 900, 700));
$('sk-close').addEventListener('click', () => window.close());

function explainClicks(e: Event): void {
  e.preventDefault();
  void messageBox('Spot Clicks', 'Click a spot to open the log entry with its call and frequency. Clicking the frequency also tunes the radio.\nWith the keyboard: Enter opens the log entry, Shift+Enter opens it and tunes the radio.');
}

function openEntry(s: { callsign: string; freq?: string }, tune: boolean): void {
  const hz = tuneHz(s.freq);
  void launchLogEntry(ws, { call: s.callsign, freq: hz ? s.freq : undefined, tune: tune && hz !== null }, announce);
}

// ---- connection ---------------------------------------------------------
function setConnState(state: 'connected' | 'connecting' | 'disconnected', text: string): void {
  const dot = $('sk-dot');
  dot.className = `sk-dot ${state}`;
  $('sk-conn-text').textContent = text;
  const b = $<HTMLButtonElement>('sk-rbn');
  b.textContent = state === 'connected' ? 'Disconnect RBN' : 'Connect RBN';
  b.disabled = state === 'connecting';
}

function startSpotterRefresh(): void {
  if (spotterTimer) return;
  spotterTimer = setInterval(() => { api('POST', '/rbn/refresh-spotters', {}).catch(() => {}); }, 60 * 60 * 1000);
}
function stopSpotterRefresh(): void {
  if (spotterTimer) clearInterval(spotterTimer);
  spotterTimer = null;
}

async function fetchNearby(): Promise<void> {
  try { renderNearby(await api('GET', '/rbn/nearby-spotters')); } catch { /* the bar keeps its last state */ }
}

ws.on('rbn-status', (d) => {
  const on = !!d?.connected;
  const msg = typeof d?.message === 'string' ? d.message : '';
  if (on) {
    setConnState('connected', 'Connected');
    if (!connected) { void fetchNearby(); startSpotterRefresh(); }
  } else {
    const connecting = /^(Resolving|Connecting|Authenticating|Reconnecting)/.test(msg);
    setConnState(connecting ? 'connecting' : 'disconnected', msg || 'Disconnected');
    if (connected) {
      stopSpotterRefresh();
      if (!userDisconnect) {
        const b = $('sk-rbn');
        b.classList.remove('flash');
        void b.offsetWidth;
        b.classList.add('flash');
        announce('RBN connection lost');
      }
    }
    if (!connecting) userDisconnect = false;
  }
  connected = on;
});

async function connectRBN(): Promise<void> {
  userDisconnect = false;
  setConnState('connecting', 'Connecting...');
  try {
    const r = await api('POST', '/rbn/connect', {});
    if (r?.success === false) setConnState('disconnected', r.message || 'Connection failed');
  } catch (e) {
    setConnState('disconnected', `Connection failed: ${errorText(e)}`);
  }
}

$('sk-rbn').addEventListener('click', async () => {
  if (connected) {
    userDisconnect = true;
    try { await api('POST', '/rbn/disconnect', {}); } catch (e) { announce(errorText(e)); }
  } else {
    await connectRBN();
  }
});

// ---- nearby spotters ----------------------------------------------------
let nearby: any = null;
function renderNearby(p: any): void {
  if (!p || typeof p !== 'object') return;
  nearby = p;
  units = p.units === 'km' ? 'km' : 'mi';
  const bar = $('sk-nearby');
  clear(bar);
  const list: any[] = Array.isArray(p.spotters) ? p.spotters : [];
  const count = el('button', { type: 'button', class: 'link', id: 'sk-nearby-count', text: String(list.length), title: 'Show the nearby spotters' });
  count.addEventListener('click', showNearbyList);
  bar.append('Nearby Spotters: ', count, ` within ${Number(p.radiusValue) || 0} ${units}`);
  if (!p.hasGrid) {
    const link = el('button', { type: 'button', class: 'link', id: 'sk-set-grid', text: 'set grid square' });
    link.addEventListener('click', () => void openWindow(ws, '/settings.html'));
    bar.append(' (', link, ')');
  }
}

function showNearbyList(): void {
  if (!nearby) return;
  const list: any[] = (Array.isArray(nearby.spotters) ? [...nearby.spotters] : []).sort((a, b) => (Number(a.distance) || 0) - (Number(b.distance) || 0));
  const radius = `${Number(nearby.radiusValue) || 0} ${units}`;
  const head = list.length > 0
    ? `${list.length} of ${Number(nearby.totalRbnSpotters) || 0} RBN spotters are within ${radius}.`
    : `No RBN spotter is within ${radius}.`;
  const ul = el('ul', { class: 'sk-nearby-list' }, ...list.map((s) => el('li', { text: `${s.callsign} (${s.distance} ${units})` })));
  void messageBox('Nearby Spotters', head, ['OK'], ul);
}

ws.on('rbn-nearby-spotters', renderNearby);
ws.on('rbn-nearby-spotters-error', (d) => {
  showNotice(`Nearby spotters refresh failed: ${String(d?.message ?? '')}`, 'warn');
});

function showNotice(text: string, kind = ''): void {
  const n = $('sk-notice');
  n.textContent = text;
  n.classList.toggle('warn', kind === 'warn');
  n.classList.toggle('hidden', text === '');
}
ws.on('skimmer-notice', (d) => showNotice(typeof d?.message === 'string' ? d.message : ''));

// ---- lookup -------------------------------------------------------------
const lookupInput = $<HTMLInputElement>('sk-lookup-q');
lookupInput.addEventListener('input', () => {
  const p = lookupInput.selectionStart;
  lookupInput.value = lookupInput.value.toUpperCase();
  if (p !== null) lookupInput.setSelectionRange(p, p);
});
lookupInput.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); void lookup(); } });
$('sk-lookup-go').addEventListener('click', () => void lookup());

async function lookup(): Promise<void> {
  const q = lookupInput.value.trim();
  if (!q || unassisted) return;
  const out = $('sk-lookup-result');
  try {
    const r = await api('GET', `/skimmer/lookup?q=${encodeURIComponent(q)}`);
    if (!r?.ready) {
      lookupResult = null;
      clear(out);
      out.append(el('p', { class: 'muted', text: r?.message ?? 'Lookup is not ready.' }));
      return;
    }
    lookupResult = r.result ?? null;
    renderLookup();
  } catch (e) {
    clear(out);
    out.append(el('p', { class: 'error', text: `Lookup failed: ${errorText(e)}` }));
  }
}

function renderLookup(): void {
  const out = $('sk-lookup-result');
  clear(out);
  const r = lookupResult;
  if (!r) return;
  if (!r.found) { out.append(el('p', { text: `${r.query || r.callsign} is not a member.` })); return; }
  if (r.isYou) { out.append(el('p', { text: `${r.callsign} is your own call.` })); return; }
  const name = el('td', { text: r.name ?? '' });
  if (r.inactive) name.append(' ', el('em', { text: '(inactive)' }));
  const freq = el('td', {});
  if (r.freq) freq.append(freqLink({ callsign: r.callsign, freq: r.freq }, r.freq));
  const tr = el('tr', { tabindex: '0', id: 'sk-lookup-row' },
    el('td', { text: (r.isFriend ? '★ ' : '') + r.callsign }), el('td', { text: r.velt ?? '' }), name, el('td', { text: r.spc ?? '' }), freq,
    el('td', { text: bearingText(r.bearing, r.miles) }), el('td', { text: distanceText(r.miles, units) }),
    needsCell(r.youNeed), needsCell(r.theyNeed));
  spotOf.set(tr, { callsign: r.callsign, freq: r.freq });
  out.append(el('table', { class: 'grid sk-table' },
    el('thead', {}, el('tr', {}, ...['Call', 'VELT #', 'Name', 'SPC', 'Freq', 'Bearing', 'Distance', 'You Need Them For', 'They Need You For'].map((h) => el('th', { scope: 'col', text: h })))),
    el('tbody', {}, tr)));
}

function showLookup(open: boolean, save: boolean): void {
  $('sk-lookup').classList.toggle('hidden', !open);
  $('sk-lookup-toggle').setAttribute('aria-pressed', String(open));
  if (open) lookupInput.focus();
  if (save) api('PATCH', '/settings', { skimmerLookupOpen: open }).catch(() => {});
}
$('sk-lookup-toggle').addEventListener('click', () => showLookup($('sk-lookup').classList.contains('hidden'), true));

// ---- sked pane ----------------------------------------------------------
let skedDisabled = false;
function renderSked(): void {
  const body = $('sk-sked-rows');
  clear(body);
  if (skedDisabled) {
    body.append(el('tr', {}, el('td', { colspan: 10, class: 'muted', text: 'Sked monitoring is off.' })));
    return;
  }
  if (skedRows.length === 0) {
    body.append(el('tr', {}, el('td', { colspan: 10, class: 'muted', text: 'No Sked Page Hits' })));
    return;
  }
  for (const e of skedRows) {
    const call = String(e.callsign ?? '');
    const freq = el('td', {});
    if (e.freq) freq.append(freqLink({ callsign: call, freq: e.freq }, String(e.freq)));
    const tr = el('tr', { tabindex: '0', 'data-call': call },
      el('td', { text: call }), el('td', { text: String(e.velt ?? '') }), el('td', { text: String(e.name ?? '') }),
      el('td', { text: String(e.spc ?? '') }), freq, el('td', { text: bearingText(e.bearing, e.miles) }),
      el('td', { text: distanceText(e.miles, units) }), needsCell(e.goals),
      needsCell(e.targets), el('td', { class: 'sk-status-cell', text: String(e.status ?? '') }));
    tr.classList.toggle('chase', chaseMarked(chaseMode, e));
    spotOf.set(tr, { callsign: call, freq: e.freq });
    body.append(tr);
  }
  sizeSked();
}

ws.on('sked-entries-updated', (d) => {
  if (!d || unassisted) return;
  $('sk-sked-time').textContent = `Updated ${appNow().toISOString().slice(11, 16)}Z`;
  if (d.disabled) { skedDisabled = true; skedRows = []; renderSked(); return; }
  skedDisabled = false;
  const me = $('sk-sked-me');
  if (!('myStatus' in d)) me.textContent = '';
  else if (d.myStatus === null) me.textContent = 'You: Inactive';
  else me.textContent = `You: ${String(d.myStatus) ? `Active - ${String(d.myStatus)}` : 'Active'}`;
  if (typeof d.loginCount === 'number') $('sk-sked-logins').textContent = `${d.loginCount} sked users`;
  if (d.unchanged) return;
  skedRows = Array.isArray(d.entries) ? d.entries : [];
  renderSked();
});

ws.on('spot-grid-resolved', (d) => {
  if (!d?.callsign) return;
  let hit = false;
  for (const e of skedRows) if (e.callsign === d.callsign) { e.miles = d.miles; e.bearing = d.bearing; hit = true; }
  if (hit) renderSked();
});

// Pane sizes: auto-size (at most the maximum rows) or a divider moved by hand.
const autosize = () => localStorage.getItem('skimmer-sked-autosize') !== '0';
const maxRows = () => Math.min(100, Math.max(1, parseInt(localStorage.getItem('skimmer-sked-max-rows') ?? '15', 10) || 15));
let split = Math.min(0.85, Math.max(0.15, parseFloat(localStorage.getItem('skimmer-split') ?? '0.65') || 0.65));

function sizeSked(): void {
  const sked = $('sk-sked'), live = $('sk-live'), box = $('sk-sked-box');
  $('sk-divider').classList.toggle('hidden', autosize() || sked.classList.contains('hidden'));
  if (autosize()) {
    const rowH = (box.querySelector('tbody tr') as HTMLElement | null)?.offsetHeight || 22;
    const headH = (box.querySelector('thead') as HTMLElement | null)?.offsetHeight || 22;
    box.style.maxHeight = `${headH + rowH * Math.min(maxRows(), Math.max(1, skedRows.length)) + 4}px`;
    live.style.flex = '1 1 auto';
    sked.style.flex = '0 0 auto';
  } else {
    box.style.maxHeight = '';
    live.style.flex = `${split} 1 0`;
    sked.style.flex = `${1 - split} 1 0`;
  }
}

function setSplit(v: number): void {
  split = Math.min(0.85, Math.max(0.15, v));
  localStorage.setItem('skimmer-split', String(split));
  $('sk-divider').setAttribute('aria-valuenow', String(Math.round(split * 100)));
  sizeSked();
}
$('sk-divider').addEventListener('keydown', (e) => {
  const step: Record<string, number> = { ArrowUp: -0.02, ArrowDown: 0.02, PageUp: -0.1, PageDown: 0.1 };
  if (e.key in step) setSplit(split + step[e.key]);
  else if (e.key === 'Home') setSplit(0.15);
  else if (e.key === 'End') setSplit(0.85);
  else return;
  e.preventDefault();
});
$('sk-divider').addEventListener('pointerdown', (e) => {
  const panes = $('sk-panes');
  const div = $('sk-divider');
  div.setPointerCapture(e.pointerId);
  const move = (ev: PointerEvent) => {
    const r = panes.getBoundingClientRect();
    if (r.height > 0) setSplit((ev.clientY - r.top) / r.height);
  };
  const up = () => { div.removeEventListener('pointermove', move); div.removeEventListener('pointerup', up); };
  div.addEventListener('pointermove', move);
  div.addEventListener('pointerup', up);
});

function showSked(open: boolean, save: boolean): void {
  $('sk-sked').classList.toggle('hidden', !open);
  $('sk-sked-toggle').setAttribute('aria-pressed', String(open));
  sizeSked();
  if (save) api('PATCH', '/settings', { skimmerSkedPaneOpen: open }).catch(() => {});
}
$('sk-sked-toggle').addEventListener('click', () => showSked($('sk-sked').classList.contains('hidden'), true));

// ---- settings, mute, title ---------------------------------------------
function applySettings(s: any): void {
  settings = s ?? {};
  const c = settings.skimmerConfig ?? {};
  applyColumns();
  const skedOffered = c.sked?.enabled !== false;
  $('sk-sked-toggle').classList.toggle('hidden', !skedOffered);
  showSked(skedOffered && settings.skimmerSkedPaneOpen !== false, false);
  applyMute();
}

function applyMute(): void {
  const n = settings?.skimmerConfig?.notification ?? {};
  const b = $('sk-mute');
  b.classList.toggle('hidden', !n.enabled);
  b.textContent = n.muted ? 'Unmute' : 'Mute';
  b.setAttribute('aria-pressed', String(!!n.muted));
}

$('sk-mute').addEventListener('click', async () => {
  const c = (settings.skimmerConfig ??= {});
  const n = (c.notification ??= {});
  const before = !!n.muted;
  n.muted = !before;
  applyMute();
  try {
    await api('PATCH', '/settings', { skimmerConfig: { notification: { muted: n.muted } } });
  } catch (e) {
    n.muted = before;
    applyMute();
    await messageBox('Mute', `Could not save mute state: ${errorText(e)}`);
  }
});

async function updateTitle(): Promise<void> {
  const standalone = settings?.skimmerConfig?.mode === 'standalone';
  let title = `VELT Skimmer - ${standalone ? 'Standalone Log' : 'Integrated Log'}`;
  try {
    const info = await api('GET', '/awards/log-info');
    const path = String(info?.filePath ?? '');
    const name = path.split(/[\\/]/).pop() ?? '';
    if (name) title += ` - ${name}`;
  } catch { /* title without the file */ }
  document.title = title;
}

ws.on('settings-changed', (d) => {
  if (d?.settings) applySettings(d.settings);
  if (connected) void fetchNearby();
  void updateTitle();
});
ws.on('log-loaded', () => void updateTitle());
ws.on('radio_status', (d) => { radioBand = d?.connected && d.band ? String(d.band) : ''; });

// ---- sprint -------------------------------------------------------------
async function readSprint(): Promise<void> {
  try {
    const st = await api('GET', '/sprint/state');
    applySprint(!!st?.active, String(st?.active?.sprintType ?? ''));
  } catch { /* left as it was */ }
}
ws.on('sprint-state-changed', () => void readSprint());
ws.on('sprint-active-changed', () => void readSprint());
ws.on('sprint-workedspcs-changed', (d) => {
  if (!d) return;
  if (!d.seed) {
    workedSPCs = new Set((Array.isArray(d.spcs) ? d.spcs : []).map((s: unknown) => String(s).trim().toUpperCase()));
    const active = !!d.active;
    for (const s of store.allSpots()) s.sprintSpcNeeded = spcNeeded(active, s.spc, workedSPCs);
    for (const e of skedRows) e.sprintSpcNeeded = spcNeeded(active, e.spc, workedSPCs);
  }
  applySprint(!!d.active, String(d.sprintType ?? ''));
});

// ---- settings dialog ----------------------------------------------------
const TABS = ['Goals & Targets', 'Filters', 'People', 'Behaviour', 'Columns', 'Skimmer Mode'];

function checkGroup(name: string, choices: string[], checked: string[], label: (c: string) => string = (c) => c): HTMLElement {
  return el('div', { class: 'sk-checks', role: 'group', 'aria-label': name },
    ...choices.map((c) => el('label', { class: 'check' },
      el('input', { type: 'checkbox', name, value: c, checked: checked.includes(c) }), label(c))));
}
const checkedOf = (root: HTMLElement, name: string) =>
  [...root.querySelectorAll<HTMLInputElement>(`input[name="${name}"]`)].filter((i) => i.checked).map((i) => i.value);
const field = (label: string, input: HTMLElement) => el('label', { class: 'field' }, label, input);
const select = (id: string, options: [string, string][], value: string) =>
  el('select', { id }, ...options.map(([v, t]) => el('option', { value: v, text: t, selected: v === value })));
const num = (id: string, value: number, min: number, max: number) => el('input', { id, type: 'number', value: String(value), min: String(min), max: String(max) });

export function openSettingsDialog(f: SkimmerForm, note = ''): Promise<void> {
  return new Promise((resolve) => {
    const panels: HTMLElement[] = [
      el('div', {}, el('h3', { text: 'You need them for (goals)' }), checkGroup('goal', GOAL_CHOICES, f.goals),
        el('h3', { text: 'They need you for (targets)' }), checkGroup('target', TARGET_CHOICES, f.targets)),
      el('div', {}, el('h3', { text: 'Bands' }), checkGroup('band', ALL_BANDS.map(String), f.bands.map(String), (b) => `${b}m`),
        el('label', { class: 'check' }, el('input', { type: 'checkbox', id: 'sd-monitor-band', checked: f.monitorCurrentBand }), 'Only the radio\'s current band'),
        el('div', { class: 'row' },
          field('High WPM', select('sd-wpm-action', [['always-display', 'Always display'], ['warn', 'Warn'], ['suppress', 'Suppress']], f.highWPMAction)),
          field('Above WPM', num('sd-wpm', f.highWPMThreshold, 5, 99)),
          field('Off frequency', select('sd-off-action', [['suppress', 'Suppress'], ['warn', 'Warn']], f.offFreqAction)),
          field('Tolerance kHz', num('sd-off', f.offFreqTolerance, 0, 100))),
        el('div', { class: 'row' },
          field('Spotter radius', num('sd-radius', f.spotterRadius, 1, 20000)),
          field('Units', select('sd-units', [['mi', 'miles'], ['km', 'km']], f.distanceUnits)))),
      el('div', {}, field('Friends (calls)', el('textarea', { id: 'sd-friends', rows: '4', text: f.friends.join(' ') })),
        field('Exclusions (calls)', el('textarea', { id: 'sd-exclusions', rows: '4', text: f.exclusions.join(' ') }))),
      el('div', {},
        el('label', { class: 'check' }, el('input', { type: 'checkbox', id: 'sd-notify', checked: f.notifyEnabled }), 'Notify me of needed spots'),
        checkGroup('cond', ['goals', 'targets', 'both', 'friends'], f.notifyConditions),
        el('div', { class: 'row' },
          field('Sound', select('sd-sound', [['chime', 'Chime'], ['beep', 'Beep'], ['alert', 'Alert'], ['none', 'None']], f.sound)),
          field('Re-alert after (s)', num('sd-renotify', f.renotifySeconds, 0, 3600))),
        el('label', { class: 'check' }, el('input', { type: 'checkbox', id: 'sd-aggregate', checked: f.aggregation }), 'Combine spots of one station'),
        field('Within (s)', num('sd-aggregate-s', f.aggregationSeconds, 1, 120)),
        el('label', { class: 'check' }, el('input', { type: 'checkbox', id: 'sd-sked', checked: f.skedEnabled }), 'Monitor the sked page'),
        field('Poll interval (s)', el('input', { id: 'sd-sked-s', value: f.skedSeconds, placeholder: '60', inputmode: 'numeric' }))),
      el('div', {}, el('p', { class: 'muted', text: 'Columns shown in the spot table:' }),
        checkGroup('col', COLUMNS.map(([k]) => k), COLUMNS.map(([k]) => k).filter((k) => !f.hiddenColumns.includes(k)),
          (k) => COLUMNS.find(([c]) => c === k)?.[1] ?? k)),
      el('div', {},
        el('label', { class: 'check' }, el('input', { type: 'radio', name: 'sd-mode', value: 'integrated', checked: f.mode !== 'standalone' }), 'Integrated: needs from the open log'),
        el('label', { class: 'check' }, el('input', { type: 'radio', name: 'sd-mode', value: 'standalone', checked: f.mode === 'standalone' }), 'Standalone: needs from another log file'),
        el('div', { class: 'row' }, field('Log file', el('input', { id: 'sd-watch', value: f.watchLogPath, size: '40' })),
          btn('sd-browse', 'Browse...'), btn('sd-validate', 'Check')),
        el('p', { id: 'sd-watch-status', class: 'muted' })),
    ];
    const tabs = TABS.map((t, i) => el('button', { type: 'button', role: 'tab', id: `sd-tab-${i}`, 'aria-selected': String(i === 0), text: t }));
    const err = el('p', { id: 'sd-error', role: 'alert' });
    const save = btn('sd-save', 'Save');
    save.classList.add('primary');
    const cancel = btn('sd-cancel', 'Cancel');
    const box = el('div', { class: 'modal sk-settings', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'sd-title' },
      el('h2', { id: 'sd-title', text: 'Skimmer Settings' }),
      note ? el('p', { id: 'sd-note', class: 'notice', text: note }) : null,
      el('div', { role: 'tablist', class: 'sk-tabs' }, ...tabs),
      ...panels.map((p, i) => { p.setAttribute('role', 'tabpanel'); p.id = `sd-panel-${i}`; p.classList.toggle('hidden', i !== 0); return p; }),
      err, el('div', { class: 'modal-buttons' }, save, cancel));
    const backdrop = el('div', { class: 'modal-backdrop' }, box);
    const show = (i: number) => {
      tabs.forEach((t, j) => t.setAttribute('aria-selected', String(i === j)));
      panels.forEach((p, j) => p.classList.toggle('hidden', i !== j));
    };
    tabs.forEach((t, i) => t.addEventListener('click', () => show(i)));
    const prevFocus = document.activeElement;
    const done = () => { backdrop.remove(); document.removeEventListener('keydown', onKey, true); returnFocus(prevFocus); resolve(); };
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape' && !document.querySelector('.modal-backdrop ~ .modal-backdrop')) { e.preventDefault(); done(); } };
    document.addEventListener('keydown', onKey, true);
    cancel.addEventListener('click', done);
    const q = <T extends HTMLElement>(id: string) => box.querySelector<T>(`#${id}`)!;
    q('sd-browse').addEventListener('click', async () => {
      try {
        const path = await chooseFile({ mode: 'open', filter: '*.adi;*.adif', title: 'Select ADIF Log File for the Skimmer' });
        if (path) q<HTMLInputElement>('sd-watch').value = path;
      } catch (e) { q('sd-watch-status').textContent = errorText(e); }
    });
    q('sd-validate').addEventListener('click', async () => {
      const st = q('sd-watch-status');
      try {
        const r = await api('POST', '/awards/validate-log', { filePath: q<HTMLInputElement>('sd-watch').value });
        st.textContent = r?.success ? `Valid log: ${r.qsoCount} QSOs` : String(r?.message ?? 'Not a usable log');
      } catch (e) { st.textContent = errorText(e); }
    });
    save.addEventListener('click', async () => {
      const v = (id: string) => q<HTMLInputElement>(id).value;
      const n = (id: string, d: number) => { const x = parseInt(v(id), 10); return Number.isFinite(x) ? x : d; };
      const form: SkimmerForm = {
        ...f,
        goals: checkedOf(box, 'goal'), targets: checkedOf(box, 'target'), bands: checkedOf(box, 'band').map(Number),
        monitorCurrentBand: q<HTMLInputElement>('sd-monitor-band').checked,
        highWPMAction: v('sd-wpm-action'), highWPMThreshold: n('sd-wpm', 35), offFreqAction: v('sd-off-action'), offFreqTolerance: n('sd-off', 10),
        distanceUnits: v('sd-units'), spotterRadius: n('sd-radius', 2000),
        friends: v('sd-friends').split(/\s+/), exclusions: v('sd-exclusions').split(/\s+/),
        notifyEnabled: q<HTMLInputElement>('sd-notify').checked, notifyConditions: checkedOf(box, 'cond'), sound: v('sd-sound'),
        renotifySeconds: n('sd-renotify', 30), muted: !!settings?.skimmerConfig?.notification?.muted,
        aggregation: q<HTMLInputElement>('sd-aggregate').checked, aggregationSeconds: n('sd-aggregate-s', 10),
        skedEnabled: q<HTMLInputElement>('sd-sked').checked, skedSeconds: v('sd-sked-s'),
        hiddenColumns: COLUMNS.map(([k]) => k).filter((k) => !checkedOf(box, 'col').includes(k)),
        mode: box.querySelector<HTMLInputElement>('input[name="sd-mode"]:checked')?.value ?? 'integrated', watchLogPath: v('sd-watch'),
      };
      const patch = settingsPatch(form);
      if (!patch.ok) { err.textContent = patch.error; return; }
      const old = settings?.skimmerConfig ?? {};
      try {
        await api('PATCH', '/settings', patch.body);
      } catch (e) {
        err.textContent = `Failed to save settings: ${errorText(e)}`;
        return;
      }
      const changedRadius = (old.spotterRadius || 2000) !== form.spotterRadius || (old.distanceUnits === 'km' ? 'km' : 'mi') !== form.distanceUnits;
      try { applySettings(await api('GET', '/settings')); } catch { /* "settings-changed" follows */ }
      void updateTitle();
      if (changedRadius) api('POST', '/rbn/refresh-spotters', {}).catch(() => {});
      done();
      const answer = await messageBox('Skimmer Settings', 'Settings saved. Clear the spot history and reload the sked pane so they follow the new settings?', ['Yes, Clear', 'No']);
      if (answer === 'Yes, Clear') {
        clearSpots(true);
        api('POST', '/sked/refresh', {}).catch(() => {});
      }
    });
    document.body.append(backdrop);
    tabs[0].focus();
  });
}

$('sk-settings').addEventListener('click', async () => {
  try { settings = (await api('GET', '/settings')) ?? settings; } catch { /* the last known ones */ }
  void openSettingsDialog(formFromSettings(settings));
});

// ---- cfg import banner ---------------------------------------------------
let cfgPath = '';
async function offerCfgImport(): Promise<void> {
  if (settings?.skimmerConfig?.importedFromCfg) return;
  try {
    const d = await api('GET', '/skimmer/detect-cfg');
    if (!d?.found || !d.path) return;
    cfgPath = String(d.path);
    $('sk-cfg-text').textContent = `Settings of the club skimmer program were found in ${cfgPath}. Import them?`;
    $('sk-cfg-banner').classList.remove('hidden');
  } catch (e) {
    if (!notBuilt(e)) console.warn('detect-cfg', errorText(e));
  }
}
$('sk-cfg-import').addEventListener('click', async () => {
  try {
    const r = await api('POST', '/skimmer/import-cfg', { path: cfgPath });
    $('sk-cfg-banner').classList.add('hidden');
    const merged = { ...settings, skimmerConfig: r?.skimmerConfig ?? settings.skimmerConfig, skimmerGoals: r?.skimmerGoals ?? settings.skimmerGoals, skimmerTargets: r?.skimmerTargets ?? settings.skimmerTargets };
    const skipped: string[] = Array.isArray(r?.skipped) ? r.skipped : [];
    void openSettingsDialog(formFromSettings(merged),
      `Imported from ${String(r?.path ?? cfgPath)}.` + (skipped.length ? ` Not imported: ${skipped.join(', ')}.` : ''));
  } catch (e) {
    await messageBox('Import', `Import failed: ${errorText(e)}`);
  }
});
$('sk-cfg-dismiss').addEventListener('click', async () => {
  $('sk-cfg-banner').classList.add('hidden');
  try { await api('PATCH', '/settings', { skimmerConfig: { importedFromCfg: true } }); } catch (e) { announce(errorText(e)); }
});

// ---- timers, closing, opening --------------------------------------------
const timers = [
  setInterval(tickAges, 1000),
  setInterval(() => meter.sample(), 10_000),
  setInterval(() => { $('sk-count').textContent = meter.text(); }, 2000),
];
window.addEventListener('pagehide', () => {
  for (const t of timers) clearInterval(t);
  stopSpotterRefresh();
  beacon('/rbn/disconnect?reason=window-close', {});
});

async function start(): Promise<void> {
  ws.connect();
  child.ready();
  applyView();
  applyChase();
  sizeSked();
  setConnState('disconnected', 'Disconnected');
  meter.sample();
  await readSprint();
  api('GET', '/roster/status').then((r) => {
    if (!r?.loaded || r?.stale) api('POST', '/roster/refresh', {}).catch(() => {});
  }).catch(() => {});
  try { applySettings(await api('GET', '/settings')); } catch (e) { announce(errorText(e)); }
  showLookup(!!settings.skimmerLookupOpen, false);
  try {
    const r = await api('GET', '/radio/status');
    radioBand = r?.connected && r.band ? String(r.band) : '';
  } catch { /* no radio */ }
  try {
    const st = await api('GET', '/rbn/status');
    if (st?.connected) {
      if (!connected) { connected = true; setConnState('connected', 'Connected'); void fetchNearby(); startSpotterRefresh(); }
    } else {
      await connectRBN();
    }
  } catch (e) {
    setConnState('disconnected', errorText(e));
  }
  await updateTitle();
  await offerCfgImport();
}
void start();
// Exposed for the browser tests and the benchmark.
(window as any).veltSkimmer = {
  counts: () => ({ rows: store.rows.length, classic: store.classic.length, raw: store.raw.length, paused: store.paused.length }),
};
