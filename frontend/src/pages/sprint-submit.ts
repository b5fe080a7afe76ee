// Sprint submission: the values to type into the club's submission page for one
// sprint of the log, how its score is made up, the bonus station of a JOR, the
// self-scored theme item, the export of its ADIF file and the submission page.
import { $, el, api, initPage, clear, formatWithCommas } from '../shared';
import { ChildWindow } from '../child-window';

const page = initPage('sprint-submit');
const ws = page.ws;
new ChildWindow(ws, 'sprint-submit', { closeOnEscape: false });

type Entry = any;
let events: Entry[] = [];
let teamStation = '';
let selected = '';
const bonusCalls = new Map<string, string>();
const selfScores = new Map<string, { count: string; flag: boolean }>();
let usStates: string[] = [];
let caProvinces: string[] = [];
const points = { kest: 5, ospr: 10, fal: 15, bonus: 25 };

const n = (v: unknown) => formatWithCommas(Number(v ?? 0));
const plural = (k: number, one: string, many: string) => (k === 1 ? one : many);

/** The self-score points of an entry: a count above 0 times the points, or the points per QSO while the flag is ticked. */
export function selfScorePoints(s: any, entry: { count: string; flag: boolean } | undefined): number {
  const ss = s?.themeSelfScore;
  if (!ss || !entry) return 0;
  if (ss.mode === 'count') {
    const c = /^\s*\d+\s*$/.test(entry.count) ? parseInt(entry.count, 10) : 0;
    return c > 0 ? c * Number(ss.points ?? 0) : 0;
  }
  if (ss.mode === 'flag') return entry.flag ? Number(ss.points ?? 0) * Number(s.qsoCount ?? 0) : 0;
  return 0;
}

const selector = el('select', { id: 'sprint-select' });
const view = el('div', { id: 'sprint-view' });
document.body.append(el('main', { class: 'small sprint-submit' },
  el('div', { class: 'row', id: 'selector-row' }, el('label', { for: 'sprint-select', text: 'Event: ' }), selector),
  el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' }),
  view,
  el('div', { class: 'row buttons' },
    el('button', { id: 'btn-export', text: 'Export Sprint Log…' }),
    el('button', { id: 'btn-folder', text: 'Open Log Folder' }),
    el('button', { id: 'btn-submit', text: 'Open Submission Page' }),
    el('button', { id: 'btn-close', text: 'Close' })),
  el('div', { class: 'status-line', id: 'action-status', role: 'status', 'aria-live': 'polite' })));

const current = (): Entry | undefined => events.find((e) => e.sprintKey === selected);

function section(title: string, ...children: (Node | null)[]): HTMLElement {
  return el('section', {}, el('h4', { text: title }), ...children);
}
function rows(list: [string, string][], id: string): HTMLElement {
  return el('table', { class: 'grid', id }, el('tbody', {}, ...list.map(([k, v]) => el('tr', {}, el('th', { text: k }), el('td', { text: v })))));
}

function show(): void {
  clear(view);
  const e = current();
  if (!e) return;
  const s = e.scoreboard ?? {};
  const t: string = e.sprintType;
  const miv = t === 'MIV';
  const self = selfScorePoints(s, selfScores.get(e.sprintKey));
  const label: string = e.sprintLabel ?? t;

  if (!miv) {
    const strip = el('p', { id: 'score-strip' }, el('b', { text: `${label}, ${e.sprintMonth}` }));
    if (teamStation) strip.append(` as ${teamStation}`);
    strip.append(`  |  ${n(s.qsoCount)} QSOs  |  ${n(s.multiplierCount)} SPCs  |  C:${n(s.cCount)}  T:${n(s.tCount)}  S:${n(s.sCount)}  |  Raw Score: `,
      el('b', { text: n(s.total) }));
    view.append(strip);
  }
  const untagged = Number(e.untaggedInWindow ?? 0);
  if (untagged > 0) {
    view.append(el('p', { class: 'hint', id: 'untagged-hint', text: `${untagged}${plural(untagged, ' QSO', ' QSOs')} fall in this window but aren't tagged for ` +
      `${label.split(' (')[0]}, so they aren't scored here. Use Sprint > Add VELT Event Tags to Log on the main window to include them.` }));
  }

  const entries: [string, string][] = [];
  let teamLine: HTMLElement | null = null;
  if (teamStation && !miv) {
    teamLine = el('p', { text: `Multi-Op team log for ${teamStation}: submit one entry for the whole team (any member may submit).` });
    entries.push(['Callsign', teamStation]);
    entries.push(t.startsWith('JOR') ? ['Entry Category', 'Multi-Operator'] : ['Power Level', 'Multi Operator']);
  }
  entries.push(['Total QSOs', n(s.qsoCount)]);
  if (!miv) {
    entries.push(['Unique SPCs', n(s.multiplierCount)], ['Unique Kestrels', n(s.cCount)], ['Unique Ospreys', n(s.tCount)], ['Unique Falcons', n(s.sCount)]);
    if (s.bonusCall) entries.push([`${s.bonusCall} bands worked`, n((s.bonusBands ?? []).length)]);
    if (t === 'JOR-A') entries.push(['Unique /BD members worked', n(s.bdBonusMembers)]);
    if (s.themeName) {
      if (t === 'VQP') entries.push(['Unique grids worked', n((s.themeMetrics ?? []).reduce((a: number, m: any) => a + Number(m.count ?? 0), 0))]);
      else entries.push(['Theme bonus points', s.themeManualOnly ? 'score manually' : n(Number(s.themeBonusPoints ?? 0) + self)]);
    }
  }
  view.append(section('Submission Page Entries', el('p', { text: "Copy each value into the matching field on VELT's submission page." }), teamLine, rows(entries, 'entries')));

  if (t === 'JOR') {
    const typed = bonusCalls.get(e.sprintKey) ?? '';
    const input = el('input', { id: 'bonus-call', type: 'text', value: typed, autocomplete: 'off' });
    const bands: string[] = s.bonusBands ?? [];
    const readout = typed && s.bonusCall === typed
      ? (bands.length ? `Worked on ${bands.length}${plural(bands.length, ' band', ' bands')}: ${bands.join(', ')}` : 'Not worked on any band yet.') : '';
    input.addEventListener('input', () => onBonusTyped(e.sprintKey, input.value));
    view.append(section('Bonus Station', el('label', { for: 'bonus-call', text: 'Monthly bonus station call: ' }), input,
      el('p', { class: 'hint', text: s.themeHint || 'JOR designates a different VELT member as the bonus station each month. Working this month\'s station on multiple bands earns extra points.' }),
      el('p', { id: 'bonus-readout', text: readout })));
  }

  if (!miv) {
    const q = Number(s.qsoCount ?? 0), m = Number(s.multiplierCount ?? 0);
    const b: [string, string][] = [['QSOs', n(q)], ['Multipliers (SPCs)', n(m)], ['QSOs times Multipliers', n(q * m)],
      [`Kestrel bonus (${n(s.cCount)} x ${points.kest} pts)`, n(s.cPoints)], [`Osprey bonus (${n(s.tCount)} x ${points.ospr} pts)`, n(s.tPoints)],
      [`Falcon bonus (${n(s.sCount)} x ${points.fal} pts)`, n(s.sPoints)]];
    if (Number(s.bonusStationPoints ?? 0) > 0) {
      const bb: string[] = s.bonusBands ?? [];
      b.push([`Bonus Station ${s.bonusCall} (${bb.length}${plural(bb.length, ' band', ' bands')}: ${bb.join(', ')} x ${points.bonus} pts)`, n(s.bonusStationPoints)]);
    }
    if (t === 'JOR-A') b.push([`/BD Bonus (${n(s.bdBonusMembers)} members x 30 pts)`, n(s.bdBonusPoints)]);
    b.push(['C/T/S + Bonus subtotal', n(Number(s.bonusPoints ?? 0) - Number(s.themeBonusPoints ?? 0))]);
    if (s.themeName && !s.themeManualOnly && Number(s.themeBonusPoints ?? 0) > 0) b.push([`Theme Bonus (${s.themeName})`, n(s.themeBonusPoints)]);
    if (s.themeSelfScore) b.push([`Self-Score (${s.themeSelfScore.label})`, n(self)]);
    b.push(['Total', n(q * m + Number(s.bonusPoints ?? 0) + self)]);
    view.append(section('Score Breakdown', rows(b, 'breakdown')));
  }

  if (s.themeSelfScore) {
    const ss = s.themeSelfScore;
    const st = selfScores.get(e.sprintKey) ?? { count: '', flag: false };
    let field: HTMLInputElement;
    if (ss.mode === 'count') {
      field = el('input', { id: 'self-score', type: 'text', inputmode: 'numeric', value: st.count });
      field.addEventListener('input', () => { selfScores.set(e.sprintKey, { ...st, count: field.value }); keepFocus('self-score', show); });
      view.append(section('Self-Score', el('label', { for: 'self-score', text: `${ss.label}: ` }), field));
    } else {
      field = el('input', { id: 'self-score', type: 'checkbox' });
      field.checked = st.flag;
      field.addEventListener('change', () => { selfScores.set(e.sprintKey, { ...st, flag: field.checked }); show(); });
      view.append(section('Self-Score', el('label', { class: 'check' }, field, ` ${ss.label}`)));
    }
  }

  if (s.themeName) view.append(themeSection(s));
  if (t === 'JOR-A') {
    const calls: string[] = s.bdBonusCalls ?? [];
    view.append(section(`Birthday members worked (${calls.length})`, el('ul', { id: 'bd-calls' }, ...calls.map((c) => el('li', { text: `${c} /BD` })))));
  }
  if (!miv) view.append(spcSection(s));
  if (miv) {
    view.append(section('Slow Speed Ramble Scoring', el('p', { text: "MIV is not a contest. Your Report consists of just your Total Number of QSO's and gives us an insight to the level of participation in the Slow Speed Ramble." })));
  }
}

function themeSection(s: any): HTMLElement {
  const items = el('ul', { id: 'theme-summary' });
  const out = section('Theme Bonus Details');
  if (s.themeHint) out.append(el('p', { class: 'hint', text: s.themeHint }));
  out.append(items);
  if (s.themeManualOnly) {
    items.append(el('li', { text: `${s.themeName}: score manually` }));
    out.append(el('p', { text: `Theme "${s.themeName}" is scored manually from the sprint rules; enter its points on VELT's submission page.` }));
    return out;
  }
  const contribs: any[] = s.themeContribs ?? [];
  const plain = contribs.filter((c) => !c.token);
  if (plain.length) items.append(el('li', { text: `${s.themeName}: ${plain.length} QSOs · ${n(plain.reduce((a, c) => a + Number(c.value ?? 0), 0))} pts` }));
  for (const m of s.themeMetrics ?? []) items.append(el('li', { text: `${m.label}: ${n(m.count)} QSOs · ${n(m.points)} pts` }));
  for (const c of s.themeChecklists ?? []) {
    const targets: any[] = c.targets ?? [];
    const worked = targets.filter((x) => x.worked).map((x) => x.name);
    const missing = targets.filter((x) => !x.worked).map((x) => x.name);
    let stat = c.credits ? `${n(c.credits)} QSOs · ${n(c.points)} pts` : `${worked.length} of ${targets.length} · ${n(c.points)} pts`;
    if (Number(c.sweepPoints ?? 0) > 0) stat += ` (incl. ${n(c.sweepPoints)} sweep)`;
    items.append(el('li', { text: `${c.label}: ${stat}` }));
    out.append(el('p', { text: `${c.label} worked: ${worked.join(', ') || 'none'}. Needed: ${missing.join(', ') || 'none'}.` }));
  }
  if (contribs.length) {
    out.append(el('h5', { text: `Per-QSO contributions (${contribs.length})` }),
      el('ul', { id: 'theme-contribs' }, ...contribs.map((c) => el('li', { text: `${c.call} /${c.token ? c.token : c.value}` }))));
  }
  return out;
}

function spcSection(s: any): HTMLElement {
  const worked = new Set<string>((s.multipliers ?? []).map((x: string) => x.toUpperCase()));
  const grid = (codes: string[]) => el('div', { class: 'spc-grid' },
    ...codes.map((c) => { const b = el('input', { type: 'checkbox', disabled: true }); b.checked = worked.has(c); return el('label', { class: 'check' }, b, ` ${c}`); }));
  const known = new Set([...usStates, ...caProvinces]);
  const dx = [...worked].filter((c) => !known.has(c)).sort();
  return section('SPCs Worked',
    el('h5', { text: `US States & Possessions (${usStates.filter((c) => worked.has(c)).length} of ${usStates.length})` }), grid(usStates),
    el('h5', { text: `Canadian Provinces (${caProvinces.filter((c) => worked.has(c)).length} of ${caProvinces.length})` }), grid(caProvinces),
    dx.length ? el('p', { id: 'spc-dx', text: `DX (${dx.length}): ${dx.join(' · ')}` }) : null);
}

/** Redraws and puts the caret back into the field being typed in. */
function keepFocus(id: string, redraw: () => void): void {
  const f = document.getElementById(id) as HTMLInputElement | null;
  const pos = f?.selectionStart ?? null;
  redraw();
  const g = document.getElementById(id) as HTMLInputElement | null;
  if (g) { g.focus(); if (pos !== null) g.setSelectionRange(pos, pos); }
}

let bonusTimer: ReturnType<typeof setTimeout> | undefined;
function onBonusTyped(key: string, text: string): void {
  const call = text.trim().toUpperCase();
  bonusCalls.set(key, call);
  clearTimeout(bonusTimer);
  bonusTimer = setTimeout(() => void rescore(key, call), 300);
}

async function rescore(key: string, call: string): Promise<void> {
  try {
    const s = await api('POST', '/sprint/bonus-station', { sprintKey: key, call });
    // A reply that comes back after the user moved on changes nothing.
    if (selected !== key || (bonusCalls.get(key) ?? '') !== call) return;
    const e = current();
    if (e) { e.scoreboard = s; keepFocus('bonus-call', show); }
  } catch { /* the shown score stays */ }
}

function select(key: string): void {
  selected = key;
  selector.value = key;
  show();
  const e = current();
  const typed = e ? bonusCalls.get(e.sprintKey) ?? '' : '';
  if (e && e.sprintType === 'JOR' && typed && typed !== (e.scoreboard?.bonusCall ?? '')) void rescore(e.sprintKey, typed);
}

async function load(): Promise<void> {
  let reply: any;
  try {
    reply = await api('GET', '/sprint/submitlist');
  } catch {
    $('status').textContent = 'Failed to load sprint results.';
    return;
  }
  events = reply?.events ?? [];
  teamStation = reply?.teamStation ?? '';
  clear(selector);
  for (const e of events) selector.append(el('option', { value: e.sprintKey, text: `${e.sprintLabel}, ${e.sprintMonth}` }));
  $('selector-row').hidden = events.length === 0;
  $('status').textContent = events.length ? '' : 'No sprint-tagged QSOs found in this log.';
  if (!events.length) { selected = ''; clear(view); return; }
  select(events.some((e) => e.sprintKey === selected) ? selected : events[0].sprintKey);
}

selector.addEventListener('change', () => select(selector.value));
$('btn-export').addEventListener('click', async () => {
  const e = current();
  if (!e) { $('action-status').textContent = 'No event selected.'; return; }
  try {
    const r = await api('POST', '/sprint/export', { sprintKey: e.sprintKey, path: e.suggestedExportFilename });
    $('action-status').textContent = `Exported ${r.qsoCount} QSOs to ${r.path}`;
  } catch { $('action-status').textContent = 'Export failed. Check the log for details.'; }
});
$('btn-folder').addEventListener('click', async () => {
  try { await api('POST', '/sprint/folder/open', {}); } catch { $('action-status').textContent = 'Could not open sprint log folder.'; }
});
$('btn-submit').addEventListener('click', () => {
  const e = current();
  if (e?.submitUrl) api('POST', '/window/open-url', { url: e.submitUrl, system: true }).catch(() => {});
});
$('btn-close').addEventListener('click', () => window.close());

for (const t of ['qso-added', 'qso-updated', 'qso-deleted', 'qso-reverted', 'sprint-tags-backfilled', 'log-loaded', 'team-log-updated']) ws.on(t, () => void load());
ws.connect();
void (async () => {
  try {
    const c = await api('GET', '/constants');
    usStates = c?.usStates ?? [];
    caProvinces = c?.canadianProvinces ?? [];
  } catch { /* the SPC grids stay empty */ }
  try {
    const st = await api('GET', '/settings');
    for (const [k, key] of [['kest', 'sprintKestPtsPerBand'], ['ospr', 'sprintOsprPtsPerBand'], ['fal', 'sprintFalPtsPerBand'], ['bonus', 'sprintBonusStationPtsPerBand']] as const) {
      if (typeof st?.[key] === 'number') points[k] = st[key];
    }
  } catch { /* the default points */ }
  await load();
})();
