// Award Applications: the applicant, the log the awards read, one dialog per
// award with its status per band, and the application files made from the
// ticked rows. All counting is the server's; texts go in as text.
import { $, el, api, initPage, clear, formatWithCommas, errorText, messageBox, chooseFile, modalKeys, controlsIn } from '../shared';
import { ChildWindow } from '../child-window';
import { statusNumber, createSummary, callDiffersFromLog } from './awards-view';
import type { Application, AwardLoadLog, AwardLogInfo, Constants, FolderOpen, Member, MemberLookup, Operator, Settings } from '../shared/replies';

const page = initPage('awards');
const ws = page.ws;
new ChildWindow(ws, 'awards', { closeOnEscape: false });
const n = (v: unknown) => formatWithCommas(Number(v) || 0);
const CALL_LABEL = 'Callsign to Use for Application Generation:';

interface Applicant {
  callsign: string; firstName: string; lastName: string; velt: string; qth: string; spc: string; dxcc: number;
  mbrDate: string; kestDate: string; osprDate: string; falDate: string; tx8Date: string;
}
const emptyApplicant = (call = ''): Applicant => ({ callsign: call, firstName: '', lastName: '', velt: '', qth: '', spc: '', dxcc: 0,
  mbrDate: '', kestDate: '', osprDate: '', falDate: '', tx8Date: '' });
let applicant = emptyApplicant();
let stationCall = '';
let bands: string[] = [];
let lookedUp = '';  // the field text the applicant record belongs to
let lookupSeq = 0;
let logOperators: { call: string; count: number }[] = [];
let settings: Partial<Settings> = {};

document.body.append(el('main', { class: 'small awards' },
  el('h2', { text: 'Award Applications' }),
  el('p', { id: 'aw-station' }),
  el('label', { for: 'aw-call', text: CALL_LABEL }),
  el('div', { class: 'row' }, el('input', { id: 'aw-call', type: 'text', autocomplete: 'off', spellcheck: 'false' }),
    el('button', { id: 'aw-refresh', type: 'button', text: 'Refresh' })),
  el('div', { id: 'aw-call-status', class: 'status-line', role: 'status' }),
  el('div', { id: 'aw-call-warning', class: 'notice hidden' }),
  el('label', { text: 'Log File for Award Processing:' }),
  el('div', { class: 'row' }, el('span', { id: 'aw-log-path', class: 'path' }),
    el('button', { id: 'aw-log-browse', type: 'button', text: 'Browse' }), el('button', { id: 'aw-log-clear', type: 'button', text: 'Clear' })),
  el('div', { id: 'aw-log-count', class: 'muted' }),
  el('div', { id: 'aw-log-status', class: 'status-line', role: 'status' }),
  el('div', { class: 'award-buttons', id: 'aw-buttons' }),
  el('div', { class: 'buttons' }, el('button', { id: 'aw-folder', type: 'button', text: 'Open Application Folder' }),
    el('button', { id: 'aw-close', type: 'button', text: 'Close' }))));
const callInput = $<HTMLInputElement>('aw-call');

// ---------------------------------------------------------------- applicant

function fromOperator(o: Operator): Applicant {
  return { callsign: String(o.callsign ?? '').toUpperCase(), firstName: o.firstName ?? '', lastName: o.lastName ?? '', velt: o.veltNr ?? '',
    qth: o.qth ?? '', spc: o.spc ?? '', dxcc: Number(o.dxcc) || 0, mbrDate: o.joinedDate ?? '', kestDate: o.kestrelDate ?? '',
    osprDate: o.ospreyDate ?? '', falDate: o.falconDate ?? '', tx8Date: o.tx8Date ?? '' };
}
function fromMember(m: Member): Applicant {
  return { callsign: String(m.call ?? '').toUpperCase(), firstName: m.name ?? '', lastName: m.lastName ?? '', velt: m.velt || m.veltNr || '',
    qth: m.qth ?? '', spc: m.spc ?? '', dxcc: Number(m.dxCode) || 0, mbrDate: m.joinDate ?? '', kestDate: m.kestDate ?? '',
    osprDate: m.osprDate ?? '', falDate: m.falDate ?? '', tx8Date: m.tx8Date ?? '' };
}
function showApplicant(): void {
  const s = $('aw-call-status');
  if (!callInput.value.trim()) s.textContent = 'Enter a callsign';
  else if (applicant.velt) s.textContent = `${[applicant.firstName, applicant.lastName].filter(Boolean).join(' ')} - VELT# ${applicant.velt}`;
  else s.textContent = 'Callsign not found in membership database';
  const w = $('aw-call-warning');
  const differs = !!callInput.value.trim() && !!stationCall && callInput.value.trim().toUpperCase() !== stationCall;
  w.classList.toggle('hidden', !differs);
  w.textContent = differs ? "Warning: Generating awards for a different callsign. You may be checking someone else's log for their award status." : '';
  const wast = document.querySelector<HTMLButtonElement>('button[data-award="wast"]');
  if (wast) wast.textContent = 'WAS-T / WAS-S' + (applicant.kestDate ? '' : ' (Requires Kestrel)');
}
async function lookUp(): Promise<void> {
  const text = callInput.value.trim().toUpperCase();
  const seq = ++lookupSeq;
  lookedUp = callInput.value;
  if (!text) { applicant = emptyApplicant(); showApplicant(); return; }
  $('aw-call-status').textContent = 'Looking up...';
  try {
    const r = await api<MemberLookup>('GET', `/membership/lookup/call/${encodeURIComponent(text)}`);
    if (seq !== lookupSeq) return;  // a later text was asked for meanwhile
    if (r?.success && r.member) {
      applicant = fromMember(r.member);
      callInput.value = applicant.callsign;
      lookedUp = callInput.value;
      showApplicant();
    } else {
      applicant = emptyApplicant(text);
      showApplicant();
      $('aw-call-status').textContent = 'Not found in VELT membership database';
    }
  } catch (e) {
    if (seq !== lookupSeq) return;
    applicant = emptyApplicant(text);
    $('aw-call-status').textContent = `Error: ${errorText(e)}`;
  }
}
async function lookUpIfChanged(): Promise<void> {
  if (callInput.value !== lookedUp) await lookUp();
}
$('aw-refresh').addEventListener('click', () => void lookUp());
callInput.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); void lookUp(); } });
callInput.addEventListener('change', () => void lookUpIfChanged());

// ---------------------------------------------------------------- award log

async function loadLogInfo(): Promise<void> {
  try {
    const info = await api<AwardLogInfo>('GET', '/awards/log-info');
    logOperators = info.operators ?? [];
    const path = $('aw-log-path');
    const count = $('aw-log-count');
    if (info.usingAlternate) {
      path.textContent = info.filePath;
      count.textContent = `Using alternate log (${n(info.qsoCount)} QSOs)`;
      $('aw-log-clear').removeAttribute('disabled');
    } else {
      path.textContent = 'Using currently loaded log';
      count.textContent = info.activeLogPath ? `Current log: ${n(info.activeLogQsoCount)} QSOs` : 'No log loaded';
      $('aw-log-clear').setAttribute('disabled', '');
    }
  } catch (e) {
    $('aw-log-status').textContent = `Error: ${errorText(e)}`;
  }
}
async function offerLogCall(): Promise<void> {
  const call = callInput.value.trim().toUpperCase();
  if (!callDiffersFromLog(call, logOperators) || logOperators.some((o) => o.call === call)) return;
  const top = logOperators[0].call;
  const b = await messageBox('Callsign does not match log', `This log was made by ${top}. Use ${top} as the callsign for the applications?`, ['Yes', 'No']);
  if (b === 'Yes') { callInput.value = top; await lookUp(); }
}
/** Before writing: asks when the applicant is not the log's most used station call. False to stop. */
async function confirmCallForLog(): Promise<boolean> {
  const call = callInput.value.trim().toUpperCase();
  if (!callDiffersFromLog(call, logOperators)) return true;
  const list = logOperators.slice(0, 5).map((o) => `${o.call} (${n(o.count)})`).join(', ');
  const b = await messageBox('Callsign does not match log', `The applications are for ${call}, but this log's station calls are: ${list}. Create the applications anyway?`, ['Yes, Continue', 'No, Cancel']);
  return b === 'Yes, Continue';
}
$('aw-log-browse').addEventListener('click', async () => {
  const status = $('aw-log-status');
  try {
    const path = await chooseFile({ mode: 'open', filter: '*.adi;*.adif', title: 'Select ADIF Log File for Awards' });
    if (!path) return;
    const r = await api<AwardLoadLog>('POST', '/awards/load-log', { filePath: path });
    status.textContent = r.success ? `Loaded alternate log: ${n(r.qsoCount)} QSOs` : (r.message || 'Failed to load log file');
  } catch (e) {
    status.textContent = `Error: ${errorText(e)}`;
  }
  await loadLogInfo();
  await offerLogCall();
});
$('aw-log-clear').addEventListener('click', async () => {
  try {
    await api('POST', '/awards/clear-log', {});
    $('aw-log-status').textContent = 'Reverted to currently loaded log';
  } catch (e) {
    $('aw-log-status').textContent = `Error: ${errorText(e)}`;
  }
  await loadLogInfo();
  await offerLogCall();
});
$('aw-folder').addEventListener('click', async () => {
  try {
    const r = await api<FolderOpen>('POST', '/awards/folder/open', {});
    if (!r?.success) await messageBox('Award Applications', 'Could not open folder');
  } catch (e) {
    await messageBox('Award Applications', `Error opening folder: ${errorText(e)}`);
  }
});
$('aw-close').addEventListener('click', () => window.close());

// ---------------------------------------------------------------- dialogs

interface Column { head: string; key: string; type: string; count?: 'memberCount' | 'qrp' }
interface Spec { id: string; button: string; title: string; route: string; app: string; name: string; cols: Column[]; marked?: boolean }
const SPECS: Spec[] = [
  { id: 'kof', button: 'Kestrel / Osprey / Falcon', title: 'VELT C/T/S Award Status', route: 'kof', app: 'kof', name: '',
    cols: [{ head: 'Kestrel Awards', key: 'kestrel', type: 'C' }, { head: 'Osprey Awards', key: 'osprey', type: 'T' }, { head: 'Falcon Awards', key: 'falcon', type: 'S' }] },
  { id: 'dx', button: 'DXQ / DXC', title: 'VELT DX Award Status', route: 'dx', app: 'dx', name: 'DX', marked: true,
    cols: [{ head: 'DXQ Awards', key: 'dxq', type: 'DXQ', count: 'memberCount' }, { head: 'DXC Awards', key: 'dxc', type: 'DXC', count: 'memberCount' }] },
  { id: 'prefix', button: 'Prefix', title: 'VELT PFX Award Status', route: 'prefix', app: 'prefix', name: 'Prefix',
    cols: [{ head: 'Prefix Awards', key: 'prefix', type: 'PREFIX' }] },
  { id: 'qrp', button: 'QRPx1 / QRPx2', title: 'VELT QRP Award Status', route: 'qrp', app: 'qrp', name: 'QRP',
    cols: [{ head: 'QRP x 1 (Your TX \u2264 5W)', key: 'qrpx1', type: 'QRPx1', count: 'qrp' }, { head: 'QRP x 2 (Both TX & RX \u2264 5W)', key: 'qrpx2', type: 'QRPx2', count: 'qrp' }] },
  { id: 'palaver', button: 'Palaver', title: 'VELT Palaver Award Status', route: 'palaver', app: 'palaver', name: 'Palaver', cols: [] },
  { id: 'qvr', button: 'Quiver', title: 'Quiver Award Status - Summary', route: 'qvr', app: 'qvr', name: '', cols: [] },
  { id: 'was', button: 'WAS / WAS-C', title: 'VELT WAS & WAS-C Award Status', route: 'was', app: 'was', name: '', marked: true,
    cols: [{ head: 'WAS Awards', key: 'was', type: 'WAS' }, { head: 'WAS-C Awards', key: 'wasc', type: 'WASC' }] },
  { id: 'wast', button: 'WAS-T / WAS-S', title: 'VELT WAS-T & WAS-S Award Status', route: 'was', app: 'was', name: '', marked: true,
    cols: [{ head: 'WAS-T Awards', key: 'wast', type: 'WAST' }, { head: 'WAS-S Awards', key: 'wass', type: 'WASS' }] },
  { id: 'tamarack', button: 'Canadian Tamarack', title: 'VELT Canadian Tamarack Award Status', route: 'tamarack', app: 'tamarack', name: 'Canadian Tamarack', cols: [] },
];
const TAMARACK_BANDS = ['10m', '12m', '15m', '17m', '20m', '30m', '40m', '80m', '160m'];

interface OpenDialog { spec: Spec; box: HTMLElement; body: HTMLElement; create: HTMLButtonElement; reload: () => Promise<void>; close: () => void }
const openDialogs = new Map<string, OpenDialog>();

for (const s of SPECS) {
  const b = el('button', { type: 'button', 'data-award': s.id, text: s.button });
  b.addEventListener('click', () => void openDialog(s));
  $('aw-buttons').append(b);
}

function statusQuery(spec: Spec): string {
  const velt = encodeURIComponent(statusNumber(applicant.velt));
  if (spec.route === 'dx') return `/awards/dx?velt=${velt}&dxcc=${applicant.dxcc > 0 ? applicant.dxcc : 291}`;
  return `/awards/${spec.route}?velt=${velt}`;
}

async function openDialog(spec: Spec): Promise<void> {
  await lookUpIfChanged();
  openDialogs.get(spec.id)?.close();
  const call = callInput.value.trim().toUpperCase();
  const body = el('div', { class: 'award-dialog-body' });
  const create = el('button', { type: 'button', class: 'primary', text: spec.id === 'qvr' ? 'Create Application' : 'Create Applications' });
  create.disabled = true;
  const closeBtn = el('button', { type: 'button', text: 'Close' });
  const x = el('button', { type: 'button', class: 'dialog-x', 'aria-label': 'Close', text: '\u00d7' });
  const box = el('div', { class: 'award-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-label': spec.title, tabindex: '-1', 'data-dialog': spec.id },
    el('div', { class: 'award-dialog-head' }, el('h3', { text: call ? `${spec.title} - ${call}` : spec.title }), x),
    body, el('div', { class: 'buttons' }, create, closeBtn));
  const backdrop = el('div', { class: 'modal-backdrop award-backdrop' }, box);
  let release = () => {};
  const close = () => {
    if (!backdrop.isConnected) return;
    backdrop.remove();
    if (openDialogs.get(spec.id) === d) openDialogs.delete(spec.id);
    release();
  };
  x.addEventListener('click', close);
  closeBtn.addEventListener('click', close);
  document.body.append(backdrop);
  // The dialog holds the focus while its status loads; Escape closes it and the focus goes back to its button.
  release = modalKeys(backdrop, close, box);
  const d: OpenDialog = { spec, box: backdrop, body, create, reload: async () => {}, close };
  // Once filled, the first control to choose with, unless the operator went elsewhere in the dialog.
  const settleFocus = () => {
    const shown = document.querySelectorAll('.modal-backdrop');
    if (shown[shown.length - 1] !== backdrop || (box.contains(document.activeElement) && document.activeElement !== box)) return;
    (controlsIn(body)[0] ?? (create.disabled ? closeBtn : create)).focus();
  };
  d.reload = async () => {
    clear(body);
    body.append(el('p', { class: 'muted', text: 'Loading...' }));
    try {
      const st = await api('GET', statusQuery(spec));
      clear(body);
      if (!st.success) body.append(el('p', { class: 'error', text: `Error: ${st.message}` }));
      else fill(d, st);
    } catch (e) {
      clear(body);
      body.append(el('p', { class: 'error', text: `Error: ${errorText(e)}` }));
    }
    settleFocus();
  };
  openDialogs.set(spec.id, d);
  create.addEventListener('click', () => void createFrom(d));
  await d.reload();
}

function tickBox(d: OpenDialog, label: string, data: Record<string, string>, opts: { checked?: boolean; disabled?: boolean } = {}): HTMLElement {
  const cb = el('input', { type: 'checkbox', ...Object.fromEntries(Object.entries(data).map(([k, v]) => [`data-${k}`, v])) });
  cb.checked = !!opts.checked;
  cb.disabled = !!opts.disabled;
  cb.addEventListener('change', () => { d.create.disabled = !d.body.querySelector('input[type=checkbox]:checked'); });
  return el('label', { class: 'tick' }, cb, ' ', label);
}

function fill(d: OpenDialog, st: any): void {
  const { spec, body } = d;
  if (spec.id === 'palaver') return fillPalaver(d, st);
  if (spec.id === 'qvr') return fillQVR(d, st);
  if (spec.id === 'tamarack') return fillTamarack(d, st);
  const grid = el('div', { class: 'award-columns' });
  for (const c of spec.cols) {
    const col = el('div', { class: 'award-column', 'data-key': c.key }, el('h4', { text: c.head }));
    const map = st[c.key] ?? {};
    if (c.count === 'qrp') col.append(el('div', { class: 'muted', text: 'Band / QSOs / Points' }));
    for (const b of bands) {
      const e = map[b] ?? {};
      const count = c.count === 'memberCount' ? n(e.memberCount) : c.count === 'qrp' ? `${n(e.qsoCount)} / ${(Number(e.points) || 0).toFixed(1)}` : n(e.progress);
      const row = el('div', { class: 'band-row' + (spec.marked && e.achieved ? ' achieved' : '') },
        tickBox(d, b, { type: c.type, band: b }), el('span', { class: 'num', text: count }));
      col.append(row);
    }
    if (c.count === 'qrp') {
      const x = c.key === 'qrpx1' ? 'x1' : 'x2';
      col.append(el('div', { class: 'band-row total' }, el('span', { text: 'Total:' }),
        el('span', { class: 'num', text: `${n(st[`${x}TotalQSOs`])} / ${(Number(st[`${x}TotalPts`]) || 0).toFixed(1)}` })));
    }
    grid.append(col);
  }
  body.append(grid);
  if (spec.id === 'qrp') {
    body.append(el('p', { class: 'muted', text: 'Band Point Multipliers: 160M: 4x | 80M: 3x | 60/40/30M: 2x | 20/17/15/12M: 1x | 10M: 3x | 6M: 0.5x' }),
      el('p', { class: 'muted', id: 'qrp-all-vs-total', text: 'ALL counts each member once; Total adds up the band rows, so a member worked on '
        + 'several bands counts once per band. The points are the same: every band earns its own points.' }));
  }
  d.create.disabled = true;
}

function fillPalaver(d: OpenDialog, st: any): void {
  const { body } = d;
  const lvl = (l: number) => (l > 1 ? `x${l}` : 'Basic');
  body.append(el('h4', { text: 'These Palaver QSOs Were Found in the Log' }),
    el('p', { text: `Total Minutes: ${n(st.totalMinutes)}   Level: ${lvl(Number(st.level) || 0)}` }));
  const qsos: any[] = st.qsos ?? [];
  const tbody = el('tbody', {});
  if (!st.qsoCount) tbody.append(el('tr', {}, el('td', { colspan: 8, text: 'No qualifying Palaver QSOs found (30+ minutes required)' })));
  for (const q of qsos) {
    const len = el('td', { class: 'num' + (q.longQso ? ' warn' : ''), text: (q.longQso ? '! ' : '') + String(q.minutes ?? '') });
    tbody.append(el('tr', {}, el('td', { text: q.date ?? '' }), el('td', { text: q.call ?? '' }), el('td', { text: q.name ?? '' }),
      el('td', { text: q.velt ?? '' }), el('td', { text: q.state ?? '' }), el('td', { text: q.band ?? '' }), len,
      el('td', { class: 'num', text: n(q.totalMinutes) })));
  }
  body.append(el('table', { class: 'grid palaver-qsos' },
    el('thead', {}, el('tr', {}, ...['Date', 'Callsign', 'Name', 'VELT', 'SPC', 'Band', 'Length', 'Total'].map((h) => el('th', { text: h })))), tbody));
  const long = Number(st.longQsoCount) || 0;
  if (long > 0) body.append(el('p', { class: 'notice', text: `Check before you apply: ${long} QSO${long === 1 ? '' : 's'} ran longer than 2 hours. They are marked in the Length column and are usually an end-time error to fix in the log.` }));
  const has = (Number(st.qsoCount) || 0) > 0;
  const rows = el('div', { class: 'palaver-rows' }, el('h4', { text: 'Applications to create (minutes and level)' }),
    tickBox(d, `All bands: ${n(st.totalMinutes)} minutes, ${lvl(Number(st.level) || 0)}`, { band: 'ALL' }, { checked: has, disabled: !has }));
  const totals = st.bandTotals ?? {};
  const levels = st.bandLevels ?? {};
  for (const b of bands.filter((x) => x !== 'ALL').reverse()) {
    if (!(b in totals)) continue;
    const l = Number(levels[b]) || 0;
    rows.append(l >= 1 ? tickBox(d, `${b}: ${n(totals[b])} minutes, x${l}`, { band: b })
      : tickBox(d, `${b}: ${n(totals[b])} / 300`, { band: b }, { disabled: true }));
  }
  body.append(rows);
  if (!has) body.append(el('p', { class: 'muted', text: 'No qualifying Palaver QSOs to create application' }));
  d.create.disabled = !has;
}

function fillQVR(d: OpenDialog, st: any): void {
  const rows: [string, unknown][] = [
    ['Unique Members Logged with one or more Key Type', st.uniqueMembersLogged], ['Unique BUG QSOs', st.uniqueBugMembers],
    ['Unique SK QSOs', st.uniqueSKMembers], ['Unique SS QSOs', st.uniqueSSMembers], ['QVR BUG QSOs', st.qvrBugCount],
    ['QVR SK QSOs', st.qvrSKCount], ['QVR SS QSOs', st.qvrSSCount]];
  d.body.append(el('dl', { class: 'summary' }, ...rows.flatMap(([k, v]) => [el('dt', { text: k }), el('dd', { text: n(v) })])),
    el('p', { id: 'qvr-total', text: `Total QVR Qualifying Members: ${n(st.qvrCount)}` }));
  d.create.disabled = false;
  d.create.dataset.qvrCount = String(Number(st.qvrCount) || 0);
}

function fillTamarack(d: OpenDialog, st: any): void {
  d.body.append(el('p', { text: 'Tick each award you want an application for. One file is produced per award, so review and send them individually.' }));
  const row = (label: string, t: any, data: Record<string, string>) => el('div', { class: 'band-row' + (t?.achieved ? ' achieved' : '') },
    tickBox(d, label, data), el('span', { class: 'num', text: `${n(t?.progress)} / ${n(t?.target)}` }));
  d.body.append(row('Yellow', st.yellow, { tier: 'Yellow', band: 'ALL' }));
  for (const b of TAMARACK_BANDS) d.body.append(row(`Orange ${b.toUpperCase()}`, (st.bands ?? {})[b], { tier: 'Orange', band: b }));
  d.body.append(row('Red', st.red, { tier: 'Red', band: 'ALL' }), row('Gold (QRP)', st.gold, { tier: 'Gold', band: 'ALL' }));
  d.create.disabled = true;
}

function requestBody(extra: Record<string, unknown>): Record<string, unknown> {
  const a = applicant;
  return { callsign: a.callsign || callInput.value.trim().toUpperCase(), firstName: a.firstName, lastName: a.lastName, velt: a.velt, qth: a.qth,
    spc: a.spc, mbrDate: a.mbrDate, kestDate: a.kestDate, osprDate: a.osprDate, falDate: a.falDate, tx8Date: a.tx8Date, ...extra };
}

async function createQVR(d: OpenDialog): Promise<void> {
  if (d.create.dataset.qvrCount === '0') { await messageBox('Quiver', 'No qualifying QVR members to create application'); return; }
  await lookUpIfChanged();
  if (!(await confirmCallForLog())) return;
  try {
    const r = await api<Application>('POST', '/awards/qvr/application', requestBody({}));
    if (r?.success) await messageBox('Quiver', `QVR application created: ${n(r.qsoCount)} qualifying members`);
    else await messageBox('Quiver', r?.message || 'Failed to create QVR application');
  } catch (e) {
    await messageBox('Quiver', `Error creating QVR application: ${errorText(e)}`);
  }
}

async function createFrom(d: OpenDialog): Promise<void> {
  const { spec } = d;
  if (spec.id === 'qvr') return createQVR(d);
  const ticked = [...d.body.querySelectorAll<HTMLInputElement>('input[type=checkbox]:checked')];
  if (ticked.length === 0) { await messageBox('Warning', 'Please select at least one band/award to create an application'); return; }
  await lookUpIfChanged();
  if (!(await confirmCallForLog())) return;
  if (!callInput.value.trim() || !applicant.velt) { await messageBox('Warning', 'Please set your callsign in Settings (My Station section)'); return; }
  const bodies = ticked.map((cb) => {
    const extra: Record<string, unknown> = { band: cb.dataset.band ?? 'ALL' };
    if (cb.dataset.type) extra.awardType = cb.dataset.type;
    if (cb.dataset.tier) extra.tier = cb.dataset.tier;
    if (spec.id === 'dx') extra.operatorDXCC = applicant.dxcc > 0 ? applicant.dxcc : 291;
    return requestBody(extra);
  });
  const results = await Promise.all(bodies.map((b) => api('POST', `/awards/${spec.app}/application`, b).then((r) => !!r?.success, () => false)));
  const ok = results.filter(Boolean).length;
  const summary = createSummary(ok, results.length - ok, spec.name);
  await messageBox(summary.warning ? 'Warning' : 'Award Applications', summary.text);
  if (ok === 0) return;
  if (!settings.hideAwardEmailReminder) {
    const b = await messageBox('Award Application Reminder',
      'Reminder: You must send your award applications to the appropriate Award Administrator as an attachment to an email.', ["Don't Show Again", 'Got It']);
    if (b === "Don't Show Again") {
      settings.hideAwardEmailReminder = true;
      await api('PATCH', '/settings', { hideAwardEmailReminder: true }).catch(() => undefined);
    }
  }
  await messageBox('Next Step Guide',
    `The award applications have been created and saved in the AwardApplications folder. You may create more ${spec.name || 'award'} applications or close this window.`);
}

// ---------------------------------------------------------------- start

async function start(): Promise<void> {
  try {
    settings = await api<Settings>('GET', '/settings');
    const c = await api<Constants>('GET', '/constants');
    bands = Array.isArray(c?.standardBands) ? c.standardBands : [];
    const op = await api<Operator>('GET', '/operator');
    applicant = fromOperator(op);
    stationCall = applicant.callsign;
    $('aw-station').textContent = `My Station Callsign: ${stationCall}`;
    callInput.value = applicant.callsign;
    lookedUp = callInput.value;
    showApplicant();
    if (!applicant.callsign) {
      await messageBox('Callsign Required', `Please enter your callsign in the "${CALL_LABEL}" field below, or set it in Settings.`);
      callInput.focus();
    }
  } catch (e) {
    $('aw-call-status').textContent = `Error: ${errorText(e)}`;
  }
  await loadLogInfo();
  await offerLogCall();
}
ws.on('settings-changed', () => void start());
ws.on('award-progress-changed', () => { for (const d of openDialogs.values()) if (d.spec.id !== 'tamarack') void d.reload(); });
ws.connect();
// The main window's count items open this window on one award's dialog ("?dialog=qvr").
const asked = SPECS.find((x) => x.id === new URLSearchParams(location.search).get('dialog'));
void start().then(() => { if (asked) void openDialog(asked); });
