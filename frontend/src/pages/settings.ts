// The settings window: edits the hand-set settings and applies them (GET, merge, POST).
import { $, el, api, errorText, messageBox, initPage, clear, locatorCase, formatFreq, utcISODate, isoToDisplayDate, dateFormatOf, appNow } from '../shared';
import { ChildWindow } from '../child-window';
import { orderedColumns } from './main-rules';

const page = initPage('settings');
const ws = page.ws;
let dirty = false;
let started = false;
let firstRun = false;
let stem = 'log';
let columnRows: { id: string; label: string; visible: boolean }[] = [];
const frame = new ChildWindow(ws, 'settings', { closeOnEscape: true, beforeClose: () => confirmClose() });
const DEFAULT_SNAPSHOT = 'Default (~/.veltlogger)';

type Kind = 'text' | 'upper' | 'check' | 'select' | 'number' | 'password';
interface F { key: string; label: string; kind: Kind; def: unknown; options?: [string, string][]; width?: string }
const CHECKS: [string, string, boolean][] = [
  ['checkForUpdates', 'Check for updates', true], ['openLastLogOnStartup', 'Open the last log at start', true],
  ['autoLaunchSkimmer', 'Launch the skimmer at start', false], ['copyVELTToComment', 'Copy the VELT number into the comment', false],
  ['leEnableNonCwModes', 'Non-CW modes', false], ['leAutoFill', 'Auto-fill', true], ['leAutoLog', 'Enter logs the QSO', true],
  ['leEndTimeWhenLogged', 'End time when logged', false], ['dupeAlertSound', 'Dupe alert sound', false],
  ['scrollToLastOnResize', 'Scroll to the last row on resize', true], ['immediateSaveQso', 'Save each QSO at once', true],
];
const FIELDS: F[] = [
  { key: 'myCallsign', label: 'Station callsign', kind: 'upper', def: '' },
  { key: 'operatorCall', label: 'Operator callsign', kind: 'upper', def: '' },
  { key: 'myGridsquare', label: 'Own grid', kind: 'text', def: '' },
  { key: 'defaultRSTRcvd', label: 'RST received', kind: 'text', def: '599' },
  { key: 'defaultRSTSent', label: 'RST sent', kind: 'text', def: '599' },
  { key: 'defaultTXPwr', label: 'TX power', kind: 'text', def: '' },
  { key: 'keyType', label: 'Key type', kind: 'select', def: 'SK', options: [['SK', 'SK'], ['BUG', 'BUG'], ['SS', 'SS'], ['', '(none)']] },
  { key: 'leLoggingMode', label: 'Logging window', kind: 'select', def: 'normal', options: [['normal', 'Full'], ['compact', 'Compact']] },
  ...CHECKS.map(([key, label, def]) => ({ key, label, kind: 'check' as Kind, def })),
  { key: 'maxRecentLogs', label: 'Recent logs kept', kind: 'number', def: 10 },
  { key: 'maxUploadMb', label: 'Upload limit (MiB)', kind: 'number', def: 50 },
  { key: 'csvDelimiter', label: 'Export delimiter', kind: 'select', def: 'comma', options: [] },
  { key: 'distanceUnits', label: 'Distance units', kind: 'select', def: 'mi', options: [['mi', 'Miles'], ['km', 'Kilometres']] },
  { key: 'qrzEnabled', label: 'QRZ look-ups', kind: 'check', def: false },
  { key: 'qrzUsername', label: 'QRZ user name', kind: 'text', def: '' },
  { key: 'fontFamily', label: 'Font', kind: 'select', def: 'IBM Plex Mono', options: [['IBM Plex Mono', 'IBM Plex Mono'], ['monospace', 'System monospace'], ['system-ui', 'System UI']] },
  { key: 'fontSize', label: 'Font size', kind: 'number', def: 14 },
  { key: 'fontBold', label: 'Bold', kind: 'check', def: false },
  { key: 'darkMode', label: 'Dark colour theme in every window', kind: 'check', def: false },
  { key: 'freqLeadingPad', label: 'Frequency padding', kind: 'select', def: 'none', options: [['none', 'None'], ['zero', 'Zero'], ['space', 'Space']] },
  { key: 'freqTrailingDigits', label: 'Digits below kHz', kind: 'select', def: '0', options: [['0', 'Auto'], ['1', '1'], ['2', '2'], ['3', '3']] },
  { key: 'dateFormat', label: 'Date format', kind: 'select', def: 'mdy', options: [['mdy', 'MM-DD-YYYY'], ['dmy', 'DD-MM-YYYY'], ['ymd', 'YYYY-MM-DD']] },
  { key: 'showClockSeconds', label: 'Clock seconds', kind: 'check', def: false },
  { key: 'snapshotDir', label: 'Journal folder', kind: 'text', def: DEFAULT_SNAPSHOT, width: '22em' },
  { key: 'sessionExpirationDays', label: 'Journal age (days)', kind: 'number', def: 90 },
];
const inputs = new Map<string, HTMLInputElement | HTMLSelectElement>();
/** What each control showed after the last fill. */
const shown = new Map<string, string>();
function control(f: F): HTMLElement {
  const id = 'set-' + f.key;
  let c: HTMLInputElement | HTMLSelectElement;
  if (f.kind === 'select') {
    c = el('select', { id });
    for (const [v, l] of f.options ?? []) c.append(el('option', { value: v, text: l }));
  } else if (f.kind === 'check') c = el('input', { type: 'checkbox', id });
  else c = el('input', { type: f.kind === 'number' ? 'number' : 'text', id, spellcheck: 'false', style: f.width ? `width:${f.width}` : undefined });
  if (f.kind === 'upper') c.addEventListener('input', () => { (c as HTMLInputElement).value = (c as HTMLInputElement).value.toUpperCase(); });
  if (f.key === 'myGridsquare') c.addEventListener('input', () => { const i = c as HTMLInputElement; const p = i.selectionStart; i.value = locatorCase(i.value); i.setSelectionRange(p, p); });
  c.addEventListener('input', markDirty);
  c.addEventListener('change', markDirty);
  inputs.set(f.key, c);
  if (f.kind === 'check') return el('label', { class: 'check', for: id }, c, f.label);
  return el('label', { class: 'field', for: id }, el('span', { text: f.label }), c);
}
const group = (legend: string, ...kids: (HTMLElement | null)[]) => el('fieldset', {}, el('legend', { text: legend }), ...kids);
const byKey = (k: string) => control(FIELDS.find((f) => f.key === k)!);
const btn = (id: string, text: string, cls = '') => el('button', { type: 'button', id, class: cls, text });
const pw = el('input', { type: 'password', id: 'set-qrzPassword', autocomplete: 'new-password', spellcheck: 'false' });
pw.addEventListener('input', markDirty);
const colList = el('ul', { class: 'columns', id: 'column-list', role: 'listbox', 'aria-label': 'Table columns' });
const announce = el('div', { class: 'sr-only', role: 'status', 'aria-live': 'polite', id: 'announce' });

document.body.append(el('main', { class: 'settings' }, el('div', { class: 'settings-body' },
  group('Station', byKey('myCallsign'), byKey('operatorCall'), byKey('myGridsquare'), btn('btn-grid', 'Lookup'), el('span', { id: 'grid-status', class: 'muted' })),
  group('Defaults', byKey('defaultRSTRcvd'), byKey('defaultRSTSent'), byKey('defaultTXPwr'), byKey('keyType'), byKey('leLoggingMode')),
  group('Behaviour', ...CHECKS.map(([k]) => byKey(k))),
  group('Files', byKey('maxRecentLogs'), byKey('maxUploadMb'), byKey('csvDelimiter'), byKey('distanceUnits'),
    byKey('snapshotDir'), btn('btn-snap-browse', 'Browse'), btn('btn-snap-reset', 'Reset'), byKey('sessionExpirationDays')),
  group('QRZ', byKey('qrzEnabled'), byKey('qrzUsername'),
    el('label', { class: 'field', for: 'set-qrzPassword' }, el('span', { text: 'QRZ password' }), pw),
    el('label', { class: 'check', for: 'pw-show' }, el('input', { type: 'checkbox', id: 'pw-show' }), 'show'),
    el('span', { id: 'pw-status', class: 'muted' }), btn('btn-pw-forget', 'Forget'), btn('btn-qrz-test', 'Test'), el('span', { id: 'qrz-test', class: 'muted' })),
  group('Display', byKey('darkMode'), byKey('fontFamily'), byKey('fontSize'), byKey('fontBold'), byKey('freqLeadingPad'), byKey('freqTrailingDigits'),
    byKey('dateFormat'), byKey('showClockSeconds'), el('div', { class: 'preview', id: 'preview' })),
  group('Table columns', colList, btn('btn-cols-reset', 'Reset'), announce),
  group('Data folder', el('span', { id: 'data-place', class: 'data' }), el('div', { id: 'first-run-place', class: 'hidden' }))),
  el('div', { class: 'settings-footer' },
    el('div', { class: 'buttons' }, btn('btn-apply', 'Apply', 'primary'), btn('btn-close', 'Close')),
    el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' }))));

const status = (t: string, kind = '') => { $('status').textContent = t; $('status').className = 'status-line' + (kind ? ' ' + kind : ''); };
function markDirty(): void {
  if (!started) return;
  dirty = true;
  document.title = '*Settings';
  $('btn-close').textContent = 'Discard Changes';
  preview();
  refreshGridButton();
}
function clean(): void { dirty = false; document.title = 'Settings'; $('btn-close').textContent = 'Close'; }

// ---- fill and read ----
function fill(s: any): void {
  const delim = inputs.get('csvDelimiter') as HTMLSelectElement;
  clear(delim);
  for (const [v, l, ext] of [['comma', 'Comma', 'csv'], ['semicolon', 'Semicolon', 'txt'], ['pipe', 'Pipe', 'txt']]) delim.append(el('option', { value: v, text: `${l} (${stem}.${ext})` }));
  for (const f of FIELDS) {
    const c = inputs.get(f.key)!;
    let v = f.key === 'distanceUnits' ? s.skimmerConfig?.distanceUnits : s[f.key];
    const emptyIsChoice = f.kind === 'select' && (f.options ?? []).some(([o]) => o === '');
    if (v === undefined || v === null || (v === '' && !emptyIsChoice)) v = f.def;
    if (f.key === 'snapshotDir' && !s.snapshotDir) v = DEFAULT_SNAPSHOT;
    if (c instanceof HTMLInputElement && c.type === 'checkbox') c.checked = !!v;
    else if (c instanceof HTMLSelectElement) showChoice(c, String(v));
    else c.value = String(v);
    shown.set(f.key, controlValue(c));
  }
  $('pw-status').textContent = s.qrzPasswordSet ? 'Password saved.' : 'No password saved.';
  columnRows = orderedColumns(s.columnOrder, s.columnVisibility).map(({ col, visible }) => ({ id: col.id, label: col.label === '#' ? 'Line #' : col.label, visible }));
  renderColumns();
  preview();
  refreshGridButton();
  applyFont();
}
/** Selects a stored value, adding it to the list when the list lacks it. */
function showChoice(sel: HTMLSelectElement, v: string): void {
  for (const o of Array.from(sel.options)) if (o.dataset.stored) o.remove();
  if (!Array.from(sel.options).some((o) => o.value === v)) {
    const o = el('option', { value: v, text: v });
    o.dataset.stored = '1';
    sel.append(o);
  }
  sel.value = v;
}
const controlValue = (c: HTMLInputElement | HTMLSelectElement): string =>
  c instanceof HTMLInputElement && c.type === 'checkbox' ? String(c.checked) : c.value;

/** The form's values over a settings record; a control left as it was filled keeps the stored value. */
export function mergeForm(base: any): any {
  const out = { ...base };
  for (const f of FIELDS) {
    const c = inputs.get(f.key)!;
    if (shown.get(f.key) === controlValue(c)) continue;
    let v: unknown = c instanceof HTMLInputElement && c.type === 'checkbox' ? c.checked : c.value.trim();
    if (f.kind === 'upper') v = String(v).toUpperCase();
    if (f.key === 'myGridsquare') v = locatorCase(String(v));
    if (f.key === 'defaultTXPwr') { const n = Number(v); v = v === '' || !Number.isFinite(n) ? null : n; }
    if (f.key === 'maxRecentLogs') { const n = parseInt(String(v), 10); v = Number.isFinite(n) ? n : 10; }
    if (f.key === 'maxUploadMb') { const n = parseInt(String(v), 10); v = Number.isFinite(n) ? n : 50; }
    if (f.key === 'sessionExpirationDays') { const n = parseInt(String(v), 10); v = Number.isFinite(n) ? n : 0; }
    if (f.key === 'fontSize') { const n = parseInt(String(v), 10); v = Number.isFinite(n) ? n : 14; }
    if (f.key === 'freqTrailingDigits') v = parseInt(String(v), 10) || 0;
    if (f.key === 'snapshotDir' && v === DEFAULT_SNAPSHOT) v = '';
    if (f.key === 'distanceUnits') { out.skimmerConfig = { ...(out.skimmerConfig ?? {}), distanceUnits: v }; continue; }
    out[f.key] = v;
  }
  out.columnOrder = columnRows.map((r) => r.id);
  out.columnVisibility = Object.fromEntries(columnRows.map((r) => [r.id, r.visible]));
  delete out.qrzPasswordSet;
  delete out.startupNotices;
  return out;
}

// ---- apply and close ----
async function apply(): Promise<boolean> {
  try {
    const current = await api('GET', '/settings');
    const rec = mergeForm(current ?? {});
    const typed = pw.value;
    if (typed) rec.qrzPassword = typed;
    await api('POST', '/settings', rec);
    for (const [k, c] of inputs) shown.set(k, controlValue(c));
    if (firstRun && (document.querySelector('input[name=place]:checked') as HTMLInputElement | null)?.value === 'executable') {
      try {
        const r = await api('POST', '/settings/relocate', { location: 'executable' });
        if (r && r.success === false) throw new Error(r.message ?? '');
        firstRun = false;
      } catch (e) {
        status('Settings saved but failed to relocate file: ' + errorText(e), 'error');
        setTimeout(() => frame.closeNow(), 1500);
        return false;
      }
    }
    clean();
    if (typed) { pw.value = ''; $('pw-status').textContent = 'Password saved.'; status('QRZ password updated.'); }
    status('Settings applied successfully');
    return true;
  } catch (e) {
    status('Failed to save settings: ' + errorText(e), 'error');
    return false;
  }
}
async function confirmClose(): Promise<boolean> {
  if (!dirty) return true;
  const a = await messageBox('Unapplied Settings', 'You have unapplied settings. What would you like to do?', ['Apply & Close', 'Discard', 'Cancel']);
  if (a === 'Cancel') return false;
  if (a === 'Apply & Close') return apply();
  return true;
}
$('btn-apply').addEventListener('click', () => void apply());
$('btn-close').addEventListener('click', () => void frame.requestClose());
window.addEventListener('beforeunload', (e) => { if (dirty) e.preventDefault(); });

// ---- QRZ ----
$('pw-show').addEventListener('change', () => { pw.type = ($('pw-show') as HTMLInputElement).checked ? 'text' : 'password'; });
$('btn-pw-forget').addEventListener('click', async () => {
  const a = await messageBox('Forget QRZ Password', 'Forget the saved QRZ password? You will need to re-enter it to use QRZ lookups again.', ['Yes, Forget', 'No, Keep']);
  if (a !== 'Yes, Forget') return;
  try {
    await api('POST', '/settings', { qrzCredentialAction: 'forget' });
    $('pw-status').textContent = 'No password saved.';
    status('QRZ credentials removed.');
  } catch (e) { status('Failed to forget QRZ credentials: ' + errorText(e), 'error'); }
});
$('btn-qrz-test').addEventListener('click', async () => {
  const out = $('qrz-test');
  if (!(inputs.get('qrzEnabled') as HTMLInputElement).checked) { out.textContent = 'Enable QRZ lookups first.'; return; }
  const user = inputs.get('qrzUsername')!.value.trim();
  if (!user) { out.textContent = 'Enter a QRZ username first.'; return; }
  out.textContent = 'Testing...';
  try {
    const r = await api('POST', '/qrz/test', pw.value ? { qrzUsername: user, qrzPassword: pw.value } : {});
    if (r?.success) out.textContent = 'Authenticated' + (r.subExp ? ` (subscription expires ${r.subExp})` : '');
    else out.textContent = 'Failed: ' + (r?.message ?? r?.error ?? '');
  } catch (e) { out.textContent = 'Failed: ' + errorText(e); }
});

// ---- own grid ----
function refreshGridButton(): void {
  const call = inputs.get('myCallsign')!.value.trim().toUpperCase();
  const b = $<HTMLButtonElement>('btn-grid');
  b.textContent = call ? `Lookup ${call}` : 'Lookup';
  b.disabled = !call;
}
$('btn-grid').addEventListener('click', async () => {
  const call = inputs.get('myCallsign')!.value.trim().toUpperCase();
  const gridIn = inputs.get('myGridsquare') as HTMLInputElement;
  const before = gridIn.value;
  const out = $('grid-status');
  out.textContent = 'Looking up...';
  try {
    const r = await api('GET', `/grid/${encodeURIComponent(call)}`);
    if (inputs.get('myCallsign')!.value.trim().toUpperCase() !== call || gridIn.value !== before) return;
    if (r?.grid) { gridIn.value = locatorCase(r.grid); out.textContent = `${locatorCase(r.grid)} from ${r.source ?? ''}`; markDirty(); }
    else out.textContent = `No grid found for ${call}`;
  } catch (e) { out.textContent = 'Lookup failed: ' + errorText(e); }
});

// ---- journal folder ----
$('btn-snap-browse').addEventListener('click', async () => {
  const b = $<HTMLButtonElement>('btn-snap-browse');
  b.textContent = 'Opening...';
  try {
    const r = await api('POST', '/files/directory-dialog', { title: 'Choose snapshot directory' });
    if (r?.path) { inputs.get('snapshotDir')!.value = r.path; markDirty(); }
  } catch (e) { status('Error: ' + errorText(e), 'error'); }
  b.textContent = 'Browse';
});
$('btn-snap-reset').addEventListener('click', () => { inputs.get('snapshotDir')!.value = DEFAULT_SNAPSHOT; markDirty(); });

// ---- columns ----
function moveColumn(i: number, to: number): void {
  if (to < 0 || to >= columnRows.length) return;
  const [r] = columnRows.splice(i, 1);
  columnRows.splice(to, 0, r);
  renderColumns();
  announce.textContent = `${r.label} moved to position ${to + 1} of ${columnRows.length}`;
  (colList.children[to]?.querySelector('input') as HTMLElement | null)?.focus();
  markDirty();
}
function renderColumns(): void {
  clear(colList);
  let dragFrom = -1;
  columnRows.forEach((r, i) => {
    const box = el('input', { type: 'checkbox', id: 'col-' + r.id, checked: r.visible });
    box.addEventListener('change', () => { r.visible = box.checked; markDirty(); });
    box.addEventListener('keydown', (e) => {
      if (e.altKey && e.key === 'ArrowUp') { e.preventDefault(); moveColumn(i, i - 1); }
      if (e.altKey && e.key === 'ArrowDown') { e.preventDefault(); moveColumn(i, i + 1); }
    });
    const up = el('button', { type: 'button', text: '\u25b2', 'aria-label': `Move ${r.label} up`, disabled: i === 0 });
    const down = el('button', { type: 'button', text: '\u25bc', 'aria-label': `Move ${r.label} down`, disabled: i === columnRows.length - 1 });
    up.addEventListener('click', () => moveColumn(i, i - 1));
    down.addEventListener('click', () => moveColumn(i, i + 1));
    const li = el('li', { draggable: 'true', role: 'option' }, box, el('label', { class: 'name', for: 'col-' + r.id, text: r.label }), up, down);
    li.addEventListener('dragstart', () => { dragFrom = i; });
    li.addEventListener('dragover', (e) => e.preventDefault());
    li.addEventListener('drop', (e) => { e.preventDefault(); if (dragFrom >= 0) moveColumn(dragFrom, i); });
    colList.append(li);
  });
}
$('btn-cols-reset').addEventListener('click', () => {
  columnRows = orderedColumns(null, null).map(({ col }) => ({ id: col.id, label: col.label === '#' ? 'Line #' : col.label, visible: true }));
  renderColumns();
  markDirty();
});

// ---- previews and font ----
function preview(): void {
  const pad = inputs.get('freqLeadingPad')!.value, tr = parseInt(inputs.get('freqTrailingDigits')!.value, 10) || 0;
  const fmt = dateFormatOf(inputs.get('dateFormat')!.value);
  $('preview').textContent = [['40m', 7.0555], ['20m', 14.06], ['15m', 21.0635]].map(([b, f]) => `${b}: ${formatFreq(f as number, pad, tr)}`).join('\n') +
    `\nToday: ${isoToDisplayDate(utcISODate(appNow()), fmt)}`;
  applyFont();
}
function applyFont(): void {
  const size = parseInt(inputs.get('fontSize')!.value, 10);
  const root = document.documentElement;
  if (size > 0) {
    const f = size / 14;
    for (const [k, v] of [['xs', 11], ['small', 12], ['sm', 13], ['lg', 16], ['large', 18]] as [string, number][]) root.style.setProperty(`--font-size-${k}`, Math.round(v * f) + 'px');
    root.style.setProperty('--font-size-base', size + 'px');
  }
  root.classList.toggle('font-bold', (inputs.get('fontBold') as HTMLInputElement).checked);
}

// ---- data folder ----
async function readStatus(): Promise<void> {
  try {
    const st = await api('GET', '/settings/status');
    firstRun = !!st?.isFirstRun;
    const place = $('data-place');
    if (firstRun) {
      place.textContent = 'Choose where the settings are kept:';
      const box = $('first-run-place');
      box.classList.remove('hidden');
      clear(box);
      const radio = (v: string, label: string, on: boolean) => el('label', { class: 'check' }, el('input', { type: 'radio', name: 'place', value: v, checked: on }), label);
      box.append(radio('home', `Home directory (${st.homeDirPath})`, true));
      if (st.execDirWritable) box.append(radio('executable', `Beside the program (${st.execDirPath})`, false));
    } else {
      const dir = String(st?.dataDir ?? '');
      const cur = String(st?.currentPath ?? '');
      const label = cur && cur === st?.execDirPath ? 'Installation directory: ' : cur && cur === st?.homeDirPath ? 'Home directory: ' : 'Custom: ';
      place.textContent = label + dir;
    }
  } catch { /* not shown */ }
}

// ---- start ----
function start(d: any): void {
  if (started) return;
  if (d?.logFilenameStem) stem = d.logFilenameStem;
  fill(d?.settings ?? {});
  started = true;
  for (const n of d?.settings?.startupNotices ?? []) { const t = typeof n === 'string' ? n : n?.message ?? ''; if (t) { status(t); void messageBox('Notice', t); } }
}
ws.on('data-response', (d) => { if (d?.type === 'settings-init') start(d); });
ws.connect();
ws.send('request-data', { requestType: 'settings-init' });
void readStatus();
setTimeout(async () => { if (!started) { try { start({ settings: await api('GET', '/settings') }); } catch (e) { status('Error: ' + errorText(e), 'error'); } } }, 500);
