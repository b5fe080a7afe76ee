// The log edit window: edits one QSO of the open log, alone or as one step of a batch.
import { $, el, api, errorText, messageBox, initPage, isoToDisplayDate, locatorCase, appNow, utcTime } from '../shared';
import { ChildWindow } from '../child-window';
import { QsoForm, MODES, KEYS, FieldSpec } from './qso-form';
import { problemText, Validation } from './form-rules';
import type { QSOChange, QSORow } from '../shared/replies';

const EVENTS = ['VELT-ZAV', 'VELT-JOR', 'VELT-JORE', 'VELT-JORA', 'VELT-MIV', 'VELT-VQP'];
const page = initPage('logedit');
const ws = page.ws;
const statusEl = el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' });
const form = new QsoForm('edit', ws, statusEl);

let index = -1;
/** The row's id in the open log: the save reaches this QSO even when rows came in before it. */
let rowId = 0;
let deferSort = false;
let loaded: Record<string, string> | null = null;
/** The QSO's row as the program sent it. */
let row: QSORow | null = null;
let saving = false;

const frame = new ChildWindow(ws, 'logedit', {
  closeOnLogLoaded: true, closeOnEscape: true, manualReady: false,
  beforeClose: () => confirmLeave(),
});

const b = (key: string, label: string, size = 8, extra: Partial<FieldSpec> = {}) => form.box({ key, label, size, ...extra });

function build(): HTMLElement {
  const eventSel: FieldSpec = { key: 'event', label: 'Event', kind: 'select', options: [['', '(none)'], ...EVENTS.map((e) => [e, e] as [string, string])] };
  return el('main', { class: 'entry edit' },
    el('form', { id: 'edit-form', class: 'panel form', autocomplete: 'off', onsubmit: 'return false' },
      el('div', { class: 'row' },
        b('date', 'Date', 10), b('time-on', 'Begin (UTC)', 9), b('time-off', 'End (UTC)', 9),
        b('freq', 'Freq (MHz)', 10), b('band', 'Band', 5), form.box({ key: 'mode', label: 'Mode', kind: 'select', options: MODES.map((m) => [m, m]) })),
      el('div', { class: 'row' },
        b('call', 'Call', 11), b('velt', 'VELT #', 8), b('rst-rcvd', 'RST Rx', 4), b('rst-sent', 'RST Tx', 4), b('name', 'Name', 14, { cls: 'grow' })),
      el('div', { class: 'row' },
        b('qth', 'QTH', 14, { cls: 'grow' }), b('state', 'State', 4), b('spc', 'SPC', 4), b('country', 'Country', 12, { cls: 'grow' }),
        b('dxcc', 'DXCC', 4), b('grid', 'Grid', 6)),
      el('div', { class: 'row' },
        b('tx-pwr', 'TX Pwr', 5), b('rx-pwr', 'RX Pwr', 5), form.box({ key: 'key', label: 'Key', kind: 'select', options: KEYS }),
        b('comment', 'Comment', 30, { cls: 'grow', maxLength: 200 })),
      el('div', { class: 'row' },
        el('fieldset', { class: 'qsl' }, el('legend', { text: 'QSL' }),
          form.box({ key: 'qsl-sent', label: 'Sent', kind: 'check' }), form.box({ key: 'qsl-rcvd', label: 'Received', kind: 'check' })),
        form.box(eventSel), b('station', 'Station Call', 10), b('operator', 'Operator', 10), b('my-grid', 'My Grid', 6))),
    el('div', { class: 'buttons' },
      el('button', { type: 'button', id: 'btn-save', class: 'primary', title: 'Save changes (Alt+S, Enter)', text: 'Save Changes' }),
      el('button', { type: 'button', id: 'btn-sp', title: 'Swap the two reports', text: 'S&P' }),
      el('button', { type: 'button', id: 'btn-notes', title: 'Notes for this station', text: 'Notes' }),
      el('button', { type: 'button', id: 'btn-close', title: 'Close (Escape)', text: 'Close' })),
    form.previousPanel(), statusEl);
}
document.body.append(build());
form.wire();
const saveBtn = $<HTMLButtonElement>('btn-save');
saveBtn.disabled = true;

// ---- loaded values and change detection ----
const UPPER = new Set(['call', 'band', 'state', 'spc', 'event', 'station', 'operator']);
function current(): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, e] of Object.entries(form.f)) {
    let v = e instanceof HTMLInputElement && e.type === 'checkbox' ? (e.checked ? 'Y' : '') : e.value.trim();
    if (UPPER.has(k)) v = v.toUpperCase();
    if (k === 'grid' || k === 'my-grid') v = v ? locatorCase(v) : '';
    out[k] = v;
  }
  return out;
}
function changed(): boolean {
  if (!loaded) return false;
  const c = current();
  return Object.keys(c).some((k) => c[k] !== loaded![k]);
}

/**
 * Each box with its key in the update and the row's own text for it. A box the user left alone
 * sends that text back unchanged, so the program keeps the stored value as it is (a mode or key
 * type the lists do not hold, a state the box showed from the SPC, a frequency in another form).
 */
const num = (v: unknown): string => (v === undefined || v === null ? '' : String(v));
const FIELDS: [box: string, key: string, raw: (q: QSORow) => string][] = [
  ['date', 'date', (q) => q.date ?? ''], ['time-on', 'timeOn', (q) => q.timeOn ?? ''], ['time-off', 'timeOff', (q) => q.timeOff ?? ''],
  ['freq', 'freq', (q) => q.freq ?? ''], ['band', 'band', (q) => q.band ?? ''], ['mode', 'mode', (q) => q.mode ?? ''],
  ['call', 'call', (q) => q.call ?? ''], ['velt', 'velt', (q) => q.velt ?? ''], ['rst-sent', 'rstSent', (q) => q.rstSent ?? ''],
  ['rst-rcvd', 'rstRcvd', (q) => q.rstRcvd ?? ''], ['name', 'name', (q) => q.name ?? ''], ['qth', 'qth', (q) => q.qth ?? ''],
  ['state', 'state', (q) => q.state ?? ''], ['spc', 'spc', (q) => q.spc ?? ''], ['country', 'country', (q) => q.country ?? ''],
  ['dxcc', 'dxcc', (q) => (q.dxcc ? String(q.dxcc) : '')], ['grid', 'grid', (q) => q.grid ?? ''],
  ['tx-pwr', 'txPower', (q) => num(q.txPower)], ['rx-pwr', 'rxPower', (q) => num(q.rxPower)], ['key', 'keyType', (q) => q.keyType ?? ''],
  ['comment', 'comment', (q) => q.comment ?? ''], ['qsl-sent', 'qslSent', (q) => q.qslSent ?? ''], ['qsl-rcvd', 'qslRcvd', (q) => q.qslRcvd ?? ''],
  ['event', 'contestId', (q) => q.veltEvent || q.contestId || ''], ['station', 'stationCallsign', (q) => q.stationCallsign ?? ''],
  ['operator', 'operator', (q) => q.operator ?? ''], ['my-grid', 'myGrid', (q) => q.myGrid ?? ''],
];
const BOX_OF: Record<string, string> = Object.fromEntries(FIELDS.map(([box, key]) => [key, box]));

/** The checks of the boxes the user changed: a stored value left alone is not refused again. */
function changedFieldsCheck(v: Validation | null): Validation {
  const c = current();
  const fields: Validation['fields'] = {};
  for (const [k, f] of Object.entries(v?.fields ?? {})) {
    const box = BOX_OF[k];
    if (!box || !loaded || c[box] !== loaded[box]) fields[k] = f;
  }
  return { valid: Object.values(fields).every((f) => f.valid), fields };
}

function refreshSave(): void {
  saveBtn.disabled = !(loaded && changedFieldsCheck(form.lastValidation).valid && changed());
}
form.onValidity = () => refreshSave();
// A value left as loaded never blocks saving: a 2190 m QSO keeps a frequency outside the band table.
form.untouched = (field) => {
  const key = form.boxFor(field)?.name;
  return !!loaded && !!key && current()[key] === loaded[key];
};
for (const e of Object.values(form.f)) { e.addEventListener('input', () => refreshSave()); e.addEventListener('change', () => refreshSave()); }

/** Selects the value in a list, adding it as an extra choice when the list lacks it. */
function setChoice(key: string, v: string): void {
  const sel = form.f[key] as HTMLSelectElement;
  for (const o of Array.from(sel.options)) if (o.dataset.custom) o.remove();
  if (v && !Array.from(sel.options).some((o) => o.value === v)) {
    const o = el('option', { value: v, text: `${v} (custom)` });
    o.dataset.custom = '1';
    sel.append(o);
  }
  sel.value = v;
}

function fill(q: QSORow): void {
  const fmt = form.dateFormat;
  form.set('date', q.date ? isoToDisplayDate(q.date, fmt) : '');
  form.set('time-on', q.timeOn ? q.timeOn + 'Z' : '');
  form.set('time-off', q.timeOff ? q.timeOff + 'Z' : '');
  form.set('freq', q.freq ? form.freqText(q.freq) : '');
  form.set('band', (q.band ?? '').toUpperCase());
  setChoice('mode', q.mode || 'CW');
  form.set('call', q.call ?? '');
  form.set('velt', q.velt ?? '');
  form.set('rst-sent', q.rstSent ?? '');
  form.set('rst-rcvd', q.rstRcvd ?? '');
  form.set('qth', q.qth ?? '');
  form.set('state', q.state || q.spc || '');
  form.set('spc', q.spc ?? '');
  form.set('country', q.country ?? '');
  form.set('name', q.name ?? '');
  form.set('grid', q.grid ? locatorCase(q.grid) : '');
  form.set('dxcc', q.dxcc ? String(q.dxcc) : '');
  form.set('tx-pwr', q.txPower === undefined || q.txPower === null ? '' : String(q.txPower));
  form.set('rx-pwr', q.rxPower === undefined || q.rxPower === null ? '' : String(q.rxPower));
  setChoice('key', q.keyType ?? '');
  form.set('comment', q.comment ?? '');
  (form.f['qsl-sent'] as HTMLInputElement).checked = q.qslSent === 'Y';
  (form.f['qsl-rcvd'] as HTMLInputElement).checked = q.qslRcvd === 'Y';
  setChoice('event', (q.veltEvent || q.contestId || '').trim().toUpperCase());
  form.set('station', q.stationCallsign ?? '');
  form.set('operator', q.operator ?? '');
  form.set('my-grid', q.myGrid ? locatorCase(q.myGrid) : '');
  form.checkedCall = (q.call ?? '').toUpperCase();
  row = q;
  loaded = current();
  document.title = 'Edit Log Entry - ' + (q.call || 'QSO');
  form.excludeIndex = index;
  form.excludeRowId = rowId;
  void form.validate(false);
  void form.loadPrevious();
  refreshSave();
}

async function confirmLeave(): Promise<boolean> {
  if (!changed()) {
    if (index >= 0) ws.send('logedit-done', { action: 'cancelled', index });
    return true;
  }
  const a = await messageBox('Unsaved Changes', 'You have unsaved changes.', ['Save', 'Discard', 'Cancel']);
  if (a === 'Cancel') return false;
  if (a === 'Save') return save(false);
  ws.send('logedit-done', { action: 'cancelled', index });
  return true;
}

/** Saves the QSO; resolves true when the window may close. */
async function save(closeAfter = true): Promise<boolean> {
  if (saving || index < 0) return false;
  saving = true;
  try {
    const v = changedFieldsCheck(await form.validate(false));
    if (!v.valid) { form.status('Cannot log: ' + problemText(v, form.validationRequest()), 'error'); return false; }
    if (!changed()) {
      form.status('No changes were made');
      ws.send('logedit-done', { action: 'cancelled', index });
      if (closeAfter) frame.closeNow();
      return true;
    }
    const c = current();
    const rec: Record<string, unknown> = {
      ...form.record(), index, deferSort,
      qslSent: c['qsl-sent'], qslRcvd: c['qsl-rcvd'], contestId: c.event,
      stationCallsign: c.station, operator: c.operator, myGrid: c['my-grid'],
      rstSent: form.val('rst-sent').trim(), rstRcvd: form.val('rst-rcvd').trim(),
    };
    for (const [box, key, raw] of FIELDS) if (c[box] === loaded![box]) rec[key] = raw(row!);
    const target = `/qsos/${index}` + (rowId ? `?rowId=${rowId}` : '');
    let r = await api<QSOChange>('PUT', target, rec);
    if (!r?.success && r?.warning) {
      const a = await messageBox('Self-QSO Warning', r.warning, ['Yes, Save Anyway', 'No, Cancel']);
      if (a !== 'Yes, Save Anyway') return false;
      r = await api<QSOChange>('PUT', target, { ...rec, confirmSelfQSO: true });
    }
    if (!r?.success) { await messageBox('Error', 'Error: ' + (r?.message ?? '')); return false; }
    loaded = current();
    ws.send('logedit-done', { action: 'saved', index });
    // Edited but in no file yet (a full disk): the window stays open to say so.
    if (r.warning) { form.status(`${rec.call}: ${r.message}. ${r.warning}`, 'error'); return true; }
    form.status(`Updated QSO with ${rec.call}`);
    if (closeAfter) frame.closeNow();
    return true;
  } catch (e) {
    await messageBox('Error', 'Error: ' + errorText(e));
    return false;
  } finally {
    saving = false;
  }
}

ws.on('logedit-load', async (d) => {
  if (!d?.qso) { await messageBox('Error', `QSO data not received for index ${d?.index}`); return; }
  if (changed()) {
    const a = await messageBox('Unsaved Changes', 'You have unsaved changes.', ['Save', 'Discard', 'Cancel']);
    if (a === 'Cancel') return;
    if (a === 'Save' && !(await save(false))) return;
  }
  index = Number(d.index);
  rowId = Number(d.qso.rowId) || 0;
  deferSort = !!d.deferSort;
  fill(d.qso);
  window.focus();
  form.f.call.focus();
});
ws.on('qso-deleted', (d) => {
  if (index < 0) return;
  if (rowId && d?.rowId !== undefined ? Number(d.rowId) !== rowId : Number(d?.index) !== index) return;
  for (const [, e] of Object.entries(form.f)) {
    if (e instanceof HTMLInputElement && e.type === 'checkbox') e.checked = false; else e.value = '';
  }
  loaded = null;
  index = -1;
  rowId = 0;
  form.excludeRowId = 0;
  saveBtn.disabled = true;
  form.clearPrevious();
  form.status('The QSO being edited was deleted', 'warn');
});
ws.on('data-response', (d) => { if (d?.type === 'init') { form.settings = d.settings ?? {}; form.applyDisplaySettings(); } });
ws.on('settings-changed', (d) => { if (d?.settings) { form.settings = d.settings; form.applyDisplaySettings(); } });

saveBtn.addEventListener('click', () => void save());
$('btn-sp').addEventListener('click', () => {
  const a = form.val('rst-sent');
  form.set('rst-sent', form.val('rst-rcvd')); form.set('rst-rcvd', a);
  form.scheduleValidate(); refreshSave();
});
$('btn-notes').addEventListener('click', () => {
  const call = form.val('call').trim().toUpperCase();
  if (call) ws.send('open-notes', { callsign: call, velt: form.val('velt').trim() });
});
$('btn-close').addEventListener('click', () => void frame.requestClose());
form.f.call.addEventListener('change', () => {
  if (form.settings.leAutoFill !== false && form.val('call').trim().toUpperCase() !== form.checkedCall) void form.checkCall();
});
document.addEventListener('keydown', (e) => {
  if (document.querySelector('.modal-backdrop')) return;
  const focusKeys: Record<string, string> = { F1: 'call', F2: 'velt', F3: 'state', F4: 'name', F5: 'comment' };
  if (!e.altKey && focusKeys[e.key]) { e.preventDefault(); form.f[focusKeys[e.key]].focus(); return; }
  if (!e.altKey && e.key === 'F6') { e.preventDefault(); void form.checkVelt(); return; }
  if (e.altKey && !e.ctrlKey) {
    const k = e.code.replace(/^Key/, '');
    const act: Record<string, () => void> = {
      M: () => void form.checkCall(), N: () => void form.checkVelt(), S: () => void save(),
      T: () => { form.set('time-on', utcTime(appNow()) + 'Z'); form.scheduleValidate(); refreshSave(); },
      Z: () => void form.qrzFill(form.val('call').trim().toUpperCase(), true),
    };
    if (act[k]) { e.preventDefault(); act[k](); }
    return;
  }
  if (e.key === 'Enter' && !saveBtn.disabled) {
    const t = e.target as HTMLElement;
    if (t instanceof HTMLButtonElement || t.closest('#prev-list')) return;
    e.preventDefault(); void save();
  }
});
window.addEventListener('beforeunload', (e) => { if (changed()) { e.preventDefault(); } });

document.title = 'Edit Log Entry';
ws.connect();
ws.send('request-data', { requestType: 'init' });
