// The log entry window, in its full ("logentry") and compact ("logentry-compact") layouts.
import {
  $, el, api, errorText, messageBox, initPage, appNow, bandForFreq, utcTime, utcISODate, isoToDisplayDate, normaliseTypedTime,
} from '../shared';
import { ChildWindow } from '../child-window';
import { openWindow } from '../window-manager';
import { QsoForm, MODES, KEYS, FieldSpec } from './qso-form';
import { qsyToHz, appendMarker } from './form-rules';
import { TypeAhead } from './type-ahead';
import type { MemberLookup, NotesExist, QSOChange, RadioStatus, SaveResult, Settings, SprintState, StationIdentity } from '../shared/replies';

const page = initPage();
const compact = page.windowType === 'logentry-compact';
const ws = page.ws;
const statusEl = el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' });
const form = new QsoForm(compact ? 'compact' : 'full', ws, statusEl);
const frame = new ChildWindow(ws, page.windowType, { manualReady: true });
const typeAhead = new TypeAhead();

let lastFreq = '', lastBand = '';
let stamped = false;
let logging = false;
let started = false;
let radioErrors = 0;
let radioLocked = false;
let sprintTag = '';
let hadCallText = false;
const baseTitle = compact ? 'Compact Log Entry' : 'Add Log Entry';
let titleTail = '';

type OptionKey = 'leUsePcTime' | 'leReadVfo' | 'leResetAllFieldsOnLog' | 'leShowPartialMatches' | 'leQsyAutoClear';
const OPTIONS: [OptionKey, string][] = [
  ['leUsePcTime', 'Use PC Time'], ['leReadVfo', 'Read VFO'], ['leResetAllFieldsOnLog', 'Reset Fields on Log It'],
  ['leShowPartialMatches', 'Show Partial Matches'], ['leQsyAutoClear', 'Auto Clear'],
];

// ---- layout ----
function fieldDef(key: string, label: string, size = 8, extra: Partial<FieldSpec> = {}): FieldSpec {
  return { key, label, size, ...extra };
}
const b = (spc: FieldSpec) => form.box(spc);
const nowBtn = (id: string, label: string) => el('button', { type: 'button', id, class: 'now', title: label, 'aria-label': label, text: 'Now' });

function build(): HTMLElement {
  const modeSel: FieldSpec = { key: 'mode', label: 'Mode', kind: 'select', options: MODES.map((m) => [m, m]) };
  const keySel: FieldSpec = { key: 'key', label: 'Key', kind: 'select', options: KEYS };
  const time = (key: string, label: string, now: string, title: string) =>
    el('div', { class: 'row tight' }, b(fieldDef(key, label, 9, { placeholder: 'HHMM' })), nowBtn(now, title));
  const rows: HTMLElement[] = [];
  // The compact layout keeps every field in four rows of 464 px; it has no QSY field.
  if (!compact) {
    rows.push(el('div', { class: 'row' },
      b(fieldDef('date', 'Date', 10, { cls: 'w-date' })), time('time-on', 'Begin (UTC)', 'btn-now-on', 'Set begin time to now'),
      time('time-off', 'End (UTC)', 'btn-now-off', 'Set end time to now'), b(fieldDef('freq', 'Freq (MHz)', 10)), b(fieldDef('band', 'Band', 5)), b(modeSel)));
    rows.push(el('div', { class: 'row' },
      b(fieldDef('call', 'Call', 11, { cls: 'w-call' })), b(fieldDef('velt', 'VELT #', 8)),
      b(fieldDef('rst-rcvd', 'RST Rx', 4)), b(fieldDef('rst-sent', 'RST Tx', 4)), b(fieldDef('name', 'Name', 14, { cls: 'grow' }))));
    rows.push(el('div', { class: 'row' },
      b(fieldDef('qth', 'QTH', 16, { cls: 'grow' })), b(fieldDef('state', 'State', 4)), b(fieldDef('country', 'Country', 14, { cls: 'grow' })),
      b(fieldDef('dxcc', 'DXCC', 4)), b(fieldDef('grid', 'Grid', 6))));
    rows.push(el('div', { class: 'row' },
      b(fieldDef('tx-pwr', 'TX Pwr', 5)), b(fieldDef('rx-pwr', 'RX Pwr', 5)), b(keySel), b(fieldDef('qsy', 'QSY', 10)),
      b(fieldDef('comment', 'Comment', 20, { cls: 'grow', maxLength: 200 }))));
  } else {
    rows.push(el('div', { class: 'row' },
      b(fieldDef('date', 'Date', 10, { cls: 'w-date' })), time('time-on', 'Begin (UTC)', 'btn-now-on', 'Set begin time to now'),
      time('time-off', 'End (UTC)', 'btn-now-off', 'Set end time to now'), b(fieldDef('band', 'Band', 5)), b(modeSel)));
    rows.push(el('div', { class: 'row' },
      b(fieldDef('freq', 'Freq (MHz)', 10)), b(fieldDef('call', 'Call', 11, { cls: 'w-call' })), b(fieldDef('velt', 'VELT #', 7)),
      b(fieldDef('rst-rcvd', 'RST Rx', 3)), b(fieldDef('rst-sent', 'RST Tx', 3)), b(fieldDef('spc', 'SPC', 4))));
    rows.push(el('div', { class: 'row' },
      b(fieldDef('name', 'Name', 12, { cls: 'grow' })), b(fieldDef('qth', 'QTH', 12, { cls: 'grow' })), b(fieldDef('country', 'Country', 10, { cls: 'grow' }))));
    rows.push(el('div', { class: 'row' },
      b(fieldDef('dxcc', 'DXCC', 3)), b(fieldDef('grid', 'Grid', 6)), b(fieldDef('tx-pwr', 'TX', 4)), b(fieldDef('rx-pwr', 'RX', 4)), b(keySel),
      b(fieldDef('comment', 'Comment', 10, { cls: 'grow', maxLength: 200 }))));
  }
  const opts = el('div', { class: 'options', role: 'group', 'aria-label': 'Options' },
    ...OPTIONS.filter(([k]) => !(compact && k === 'leQsyAutoClear')).map(([k, l]) => {
      const c = el('input', { type: 'checkbox', id: 'opt-' + k });
      c.addEventListener('change', () => {
        form.settings[k] = c.checked;
        api('PATCH', '/settings', { [k]: c.checked }).catch((e) => form.status('Error: ' + errorText(e), 'error'));
        if (k === 'leReadVfo') void readRadio();
        if (k === 'leShowPartialMatches') void form.loadPrevious();
      });
      return el('label', { class: 'check', for: 'opt-' + k }, c, l);
    }));
  const btn = (id: string, text: string, title: string, cls = '') => el('button', { type: 'button', id, class: cls, title, text });
  const buttons = el('div', { class: 'buttons' },
    btn('btn-log', 'Log It', 'Log the QSO (Alt+S, Enter)', 'primary'),
    btn('btn-clear', 'Clear', 'Clear all fields (Alt+C, Escape)'),
    btn('btn-mode', 'S&P', 'Toggle Run and S&P mode'),
    btn('btn-switch', 'Switch View', 'Switch layout (Alt+V)'),
    btn('btn-save', 'Save Log', 'Save the open log'),
    btn('btn-notes', 'Notes', 'Notes for this station'),
    btn('btn-timer', 'Timer', 'Open the QSO timer'),
    btn('btn-qrz', 'QRZ', 'Open the QRZ page of this station (Alt+Z looks it up)'),
    btn('btn-close', 'Close', 'Close this window'));
  return el('main', { class: 'entry ' + (compact ? 'compact' : 'full') },
    el('form', { id: 'entry-form', class: 'panel form', autocomplete: 'off', onsubmit: 'return false' }, ...rows, opts),
    buttons, form.previousPanel(), statusEl);
}

document.body.append(build());
form.wire();
const logBtn = $<HTMLButtonElement>('btn-log');
logBtn.disabled = true;
form.onValidity = (v) => { logBtn.disabled = !v; };

// ---- title, time ----
function updateTitle(): void {
  document.title = (form.val('call').trim() ? '*' : '') + baseTitle + titleTail;
}
async function readTitle(): Promise<void> {
  let station = '';
  try { station = ((await api<StationIdentity>('GET', '/log/station-identity'))?.station ?? '').trim(); } catch { /* none */ }
  if (!station) station = (form.settings.myCallsign ?? '').trim();
  titleTail = station ? ` - ${station}` : '';
  if (station) {
    try {
      const r = await api<MemberLookup>('GET', `/membership/lookup/call/${encodeURIComponent(station)}`);
      if (r?.success && r.member?.velt) titleTail += ` - VELT# ${r.member.velt}`;
    } catch { /* no number */ }
  }
  updateTitle();
}

function stampNow(which: 'time-on' | 'time-off' | 'both'): void {
  const now = appNow();
  if (which !== 'time-off') {
    form.set('date', isoToDisplayDate(utcISODate(now), form.dateFormat));
    form.set('time-on', utcTime(now) + 'Z');
  }
  if (which === 'time-off') form.set('time-off', utcTime(now) + 'Z');
  form.scheduleValidate();
}
setInterval(() => {
  if (form.settings.leUsePcTime !== false && !stamped && started) {
    const active = document.activeElement;
    if (active !== form.f.date && active !== form.f['time-on']) stampNow('time-on');
  }
}, 1000);

// ---- reset ----
function reset(full: boolean): void {
  // Every field the member check fills goes (the state with the SPC), so the next member's
  // check finds nothing of this one's to ask about.
  for (const k of ['call', 'name', 'velt', 'qsy', 'spc', 'state', 'qth', 'country', 'dxcc', 'grid', 'time-off', 'comment', 'rx-pwr']) form.set(k, '');
  for (const e of Object.values(form.f)) e.classList.remove('valid', 'invalid');
  form.lastAutoComment = '';
  form.jumMarker = '';
  form.memberStatus = '';
  form.refusePrefix = '';
  form.forgetChecks();
  form.clearPrevious();
  logBtn.disabled = true;
  if (full) {
    form.set(form.sentKey(), form.settings.defaultRSTSent ?? '599');
    form.set(form.rcvdKey(), form.settings.defaultRSTRcvd ?? '599');
    const p = form.settings.defaultTXPwr;
    form.set('tx-pwr', p === null || p === undefined ? '' : String(p));
    form.set('key', form.settings.keyType ?? '');
  }
  if (lastFreq && !radioLocked) form.set('freq', form.freqText(lastFreq));
  if (lastBand && !radioLocked) form.set('band', lastBand.toUpperCase());
  stamped = false;
  if (form.settings.leUsePcTime !== false) stampNow('time-on');
  callChanged();
}

function callChanged(): void {
  const has = form.val('call').trim() !== '';
  if (has && !stamped) stamped = true;
  if (!has) stamped = false;
  if (has !== hadCallText) { hadCallText = has; ws.send('ale-state-changed', { hasData: has }); }
  updateTitle();
}
form.f.call.addEventListener('input', () => { callChanged(); form.checkedCall = ''; void form.loadPrevious(); });
// Once written, the automatic comment follows the member fields the operator types afterwards.
for (const k of ['velt', 'name', 'spc', 'state', 'country']) {
  form.f[k]?.addEventListener('input', () => { if (form.lastAutoComment) form.applyAutoComment(); });
}

// ---- logging ----
/** Logs the entry; keys typed meanwhile go to the next one. */
function logIt(): Promise<void> {
  if (logging) return Promise.resolve();
  logging = true;
  return typeAhead.settle(async () => {
    try { return await logEntry(); } finally { logging = false; }
  });
}
/** True when the QSO was logged. */
async function logEntry(): Promise<boolean> {
  try {
    // The QSO goes with its own member's data: the check of its call, when one is still on its
    // way, is waited for; one the operator cancelled logs nothing.
    if (form.settings.leAutoFill !== false && form.val('call').trim() && await form.memberCheck() !== 'done') return false;
    if (form.settings.leEndTimeWhenLogged && form.val('time-off').trim() === '') form.set('time-off', utcTime(appNow()) + 'Z');
    const v = await form.validate(false);
    if (!v.valid) { form.refuse(form.problemsOf(v)); return false; }
    if (form.lastAutoComment) form.applyAutoComment();  // the comment names the member fields as logged
    const rec: Record<string, unknown> = { ...form.record(), name: titleCase(form.val('name').trim()), qslRcvd: '' };
    let r = await api<QSOChange>('POST', '/qsos', rec);
    if (!r?.success && r?.warning) {
      const a = await messageBox('Warning', r.warning, ['Yes, Log Anyway', 'No, Cancel']);
      if (a !== 'Yes, Log Anyway') { form.status(r.message ?? ''); return false; }
      r = await api<QSOChange>('POST', '/qsos', { ...rec, confirmSelfQSO: true });
    }
    if (!r?.success) { form.status('Error: ' + (r?.message ?? ''), 'error'); return false; }
    lastFreq = String(rec.freq || lastFreq);
    lastBand = String(rec.band || lastBand);
    reset(!!form.settings.leResetAllFieldsOnLog);
    // Logged but in no file yet (a full disk): the reply's warning says what to do.
    if (r.warning) form.status(`${rec.call}: ${r.message}. ${r.warning}`, 'error');
    else form.status(`Added QSO with ${rec.call}`);
    form.f.call.focus();
    return true;
  } catch (e) {
    form.status('Error: ' + errorText(e), 'error');
    return false;
  }
}
function titleCase(s: string): string { return s.replace(/(^|\s)(\S)/g, (_, a: string, c: string) => a + c.toUpperCase()); }

// ---- radio ----
function setLocked(lock: boolean): void {
  radioLocked = lock;
  for (const k of ['freq', 'band']) {
    const e = form.f[k] as HTMLInputElement;
    e.readOnly = lock;
    e.classList.toggle('locked', lock);
  }
}
function applyRadio(s: RadioStatus | undefined): void {
  if (!form.settings.leReadVfo || !s?.connected) {
    if (radioLocked) { setLocked(false); form.note('Frequency and band unlocked for manual entry'); }
    return;
  }
  if (s.lastError) {
    radioErrors++;
    form.note('No Response - Radio not responding', 'warn');
    if (radioErrors > 4 && radioLocked) setLocked(false);
    return;
  }
  if (radioErrors > 4) form.note('Radio connection restored');
  radioErrors = 0;
  if (!radioLocked) { setLocked(true); form.note('Frequency and band locked, reading from radio'); }
  const hz = Number(s.freqHz);
  if (hz > 0) {
    const mhz = (hz / 1e6).toFixed(6);
    form.set('freq', form.freqText(mhz));
    if (!compact && document.activeElement !== form.f.qsy) form.set('qsy', form.freqText(mhz));
  }
  if (s.band) form.set('band', String(s.band).toUpperCase());
  form.scheduleValidate();
}
async function readRadio(): Promise<void> {
  try { applyRadio(await api<RadioStatus>('GET', '/radio/status')); } catch { /* no radio */ }
}
async function sendQsy(): Promise<void> {
  const hz = qsyToHz(form.val('qsy'));
  if (!Number.isFinite(hz) || hz <= 0) return;
  try { await api('POST', '/radio/frequency', { freqHz: hz }); } catch (e) { form.status('Error: ' + errorText(e), 'error'); }
}
if (!compact) {
  const qsy = form.f.qsy as HTMLInputElement;
  let wheelTimer: ReturnType<typeof setTimeout> | null = null;
  qsy.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === 'Tab') void sendQsy(); });
  qsy.addEventListener('focus', () => { if (form.settings.leQsyAutoClear) form.set('qsy', ''); });
  qsy.addEventListener('wheel', (e) => {
    e.preventDefault();
    const hz = qsyToHz(form.val('qsy'));
    if (!Number.isFinite(hz)) return;
    const next = Math.round(hz / 100) * 100 + (e.deltaY < 0 ? 100 : -100);
    form.set('qsy', form.freqText((next / 1e6).toFixed(6)));
    if (wheelTimer) clearTimeout(wheelTimer);
    wheelTimer = setTimeout(() => void sendQsy(), 50);
  }, { passive: false });
}

// ---- run / S&P ----
function applyRunMode(): void {
  $('btn-mode').textContent = form.runMode ? 'Run' : 'S&P';
  form.applyReportLabels();
  // Run mode puts the sent report first: the first box carries the sent report.
}
$('btn-mode').addEventListener('click', () => {
  const a = form.val('rst-rcvd'), c = form.val('rst-sent');
  form.runMode = !form.runMode;
  form.set('rst-rcvd', c); form.set('rst-sent', a);
  form.settings.leRunMode = form.runMode;
  applyRunMode();
  api('PATCH', '/settings', { leRunMode: form.runMode }).catch(() => {});
  form.status(form.runMode ? 'Switched to Run mode: RST Tx first, then RST Rx' : 'Switched to S&P mode: RST Rx first, then RST Tx');
});

// ---- layout switch ----
function snapshot(): Record<string, unknown> {
  const fields: Record<string, string> = {};
  for (const [k, e] of Object.entries(form.f)) fields[k] = e.value;
  return { from: page.windowType, fields, jumMarker: form.jumMarker, autoComment: form.lastAutoComment, stamped };
}
async function switchView(): Promise<void> {
  const other = compact ? 'logentry' : 'logentry-compact';
  try {
    await api('PATCH', '/settings', { leLoggingMode: compact ? 'normal' : 'compact' });
    let readyResolve: () => void = () => {};
    const ready = new Promise<void>((r) => { readyResolve = r; });
    ws.on('window-ready', (d) => { if (d?.windowId === other) readyResolve(); });
    let ackResolve: () => void = () => {};
    const ack = new Promise<void>((r) => { ackResolve = r; });
    ws.on('logentry-switch-restore-ack', () => ackResolve());
    const res = await openWindow(ws, `/${other}.html`, 0, 0, true);
    if (!res) throw new Error('open failed');
    if (!res.alreadyOpen) {
      await Promise.race([ready, new Promise((r) => setTimeout(r, 5000))]);
      ws.send('logentry-switch-restore', snapshot());
      await Promise.race([ack, new Promise((r) => setTimeout(r, 2000))]);
    }
    ws.send('ale-state-changed', { hasData: false });
    frame.closeNow();
  } catch {
    form.status('Failed to switch view. Please try again.', 'error');
  }
}
ws.on('logentry-switch-restore', (d) => {
  if (!d || d.from === page.windowType) return;
  for (const [k, v] of Object.entries(d.fields ?? {})) if (form.has(k) && typeof v === 'string') form.set(k, v);
  form.jumMarker = d.jumMarker ?? '';
  form.lastAutoComment = d.autoComment ?? '';
  stamped = !!d.stamped || form.val('call').trim() !== '';
  callChanged();
  form.scheduleValidate();
  void form.loadPrevious();
  ws.send('logentry-switch-restore-ack');
});

// ---- prefill ----
ws.on('logentry-prefill', async (d) => {
  if (!d?.call) return;
  reset(false);
  form.jumMarker = d.jumMarker ?? '';
  form.set('call', String(d.call).toUpperCase());
  if (d.freq) {
    const band = bandForFreq(String(d.freq));
    form.set('freq', form.freqText(String(d.freq)));
    if (band) form.set('band', band.toUpperCase());
  }
  stampNow('time-on');
  stamped = true;
  callChanged();
  await form.checkCall();
  // A member picked in the member search: what the roster look-up left empty comes from the pick.
  if (d.member && typeof d.member === 'object') {
    for (const k of ['name', 'velt', 'qth', 'spc'] as const) {
      const key = k === 'spc' && !form.has('spc') ? 'state' : k;
      const v = String(d.member[k] ?? '').trim();
      if (v && form.has(key) && form.val(key).trim() === '') form.set(key, v);
    }
  }
  form.set('comment', appendMarker(form.val('comment'), form.jumMarker));
  window.focus();
});

// ---- buttons ----
logBtn.addEventListener('click', () => void logIt());
$('btn-clear').addEventListener('click', () => { reset(true); form.status(''); form.f.call.focus(); });
$('btn-now-on').addEventListener('click', () => { stampNow('time-on'); stamped = true; });
$('btn-now-off').addEventListener('click', () => { if (stamped) stampNow('time-off'); });
$('btn-switch').addEventListener('click', () => void switchView());
$('btn-save').addEventListener('click', async () => {
  try {
    const r = await api<SaveResult>('POST', '/files/save', {});
    if (r?.success) form.status(`Log file saved (${r.qsoCount} ${r.qsoCount === 1 ? 'QSO' : 'QSOs'})`);
    else form.status('Error saving: ' + (r?.message ?? ''), 'error');
  } catch (e) { form.status('Error saving: ' + errorText(e), 'error'); }
});
$('btn-notes').addEventListener('click', () => {
  const call = form.val('call').trim().toUpperCase();
  if (!call) { form.status('Enter a callsign first to open notes'); return; }
  ws.send('open-notes', { callsign: call, velt: form.val('velt').trim() });
});
$('btn-timer').addEventListener('click', () => void openWindow(ws, '/qsotimer.html'));
$('btn-qrz').addEventListener('click', () => {
  const call = form.val('call').trim().toUpperCase();
  if (call) api('POST', '/window/open-url', { url: `https://www.qrz.com/db/${encodeURIComponent(call)}`, system: true }).catch(() => {});
});
$('btn-close').addEventListener('click', async () => {
  if (form.val('call').trim()) {
    const a = await messageBox('Close', 'You have an unsaved log entry. Discard changes?', ['Yes, Discard', 'No, Cancel']);
    if (a !== 'Yes, Discard') return;
  }
  ws.send('ale-state-changed', { hasData: false });
  frame.closeNow();
});
async function notesBlink(): Promise<void> {
  const call = form.val('call').trim(), velt = form.val('velt').trim();
  const btnN = $('btn-notes');
  btnN.classList.remove('blink');
  if (!call && !velt) return;
  try {
    const r = await api<NotesExist>('GET', `/notes/exists?callsign=${encodeURIComponent(call)}&velt=${encodeURIComponent(velt)}`);
    btnN.classList.toggle('blink', !!r?.exists);
  } catch { /* no notes */ }
}

// ---- keys ----
form.f.call.addEventListener('keydown', (ev) => {
  const e = ev as KeyboardEvent;
  if (e.key === 'Tab' && !e.shiftKey && form.settings.leAutoFill !== false && form.val('call').trim()) {
    e.preventDefault();
    void typeAhead.settle(async () => {
      const r = await form.memberCheck();
      void notesBlink();
      if (r !== 'done') return false;
      // Only from where the Tab was pressed: the operator may have gone elsewhere meanwhile.
      if (document.activeElement === form.f.call) form.focusField(compact ? form.rcvdKey() : 'velt');
      return true;
    });
  }
});
form.f.call.addEventListener('change', () => {
  if (form.settings.leAutoFill !== false && form.val('call').trim() && form.checkedCall !== form.val('call').trim().toUpperCase()) {
    void form.checkCall().then(() => void notesBlink());
  }
});
document.addEventListener('keydown', (e) => {
  if (document.querySelector('.modal-backdrop')) return;
  const focusKeys: Record<string, string> = { F1: 'call', F2: 'velt', F3: compact ? 'spc' : 'state', F4: 'name', F5: 'comment', F7: 'qsy' };
  if (!e.altKey && !e.ctrlKey && !e.metaKey && focusKeys[e.key] && form.has(focusKeys[e.key])) {
    e.preventDefault(); form.f[focusKeys[e.key]].focus(); return;
  }
  if (!e.altKey && e.key === 'F6') { e.preventDefault(); void form.checkVelt(); return; }
  if (!e.altKey && e.key === 'Escape') { e.preventDefault(); reset(true); form.status(''); form.f.call.focus(); return; }
  if (e.altKey && !e.ctrlKey) {
    const k = e.code.replace(/^Key/, '');
    const act: Record<string, () => void> = {
      C: () => { reset(true); form.f.call.focus(); }, F: () => form.f.qsy?.focus(), M: () => void form.checkCall(),
      N: () => void form.checkVelt(), S: () => void logIt(), T: () => { stampNow('time-on'); stamped = true; },
      V: () => void switchView(), Z: () => void form.qrzFill(form.val('call').trim().toUpperCase(), true),
    };
    if (act[k]) { e.preventDefault(); act[k](); }
    return;
  }
  if (e.key === 'Enter' && !e.altKey && !e.ctrlKey) {
    const t = e.target as HTMLElement;
    if (t === form.f.qsy || t instanceof HTMLButtonElement || t.closest('#prev-list')) return;
    if (!(t instanceof HTMLInputElement || t instanceof HTMLSelectElement)) return;
    if (t.type === 'checkbox') return;
    if (compact || form.settings.leAutoLog !== false) { e.preventDefault(); void logIt(); }
  }
});

// ---- settings and start ----
function applySettings(s: Partial<Settings>): void {
  form.settings = { ...form.settings, ...s };
  for (const [k] of OPTIONS) {
    const c = document.getElementById('opt-' + k) as HTMLInputElement | null;
    if (c) c.checked = k === 'leUsePcTime' ? s[k] !== false : !!s[k];
  }
  form.runMode = !!s.leRunMode;
  applyRunMode();
  form.applyDisplaySettings();
}
function migrateLocalOptions(): void {
  const moved: Record<string, boolean> = {};
  for (const [k] of OPTIONS) {
    const v = localStorage.getItem(k);
    if (v === 'true' || v === 'false') { moved[k] = v === 'true'; localStorage.removeItem(k); }
  }
  if (Object.keys(moved).length) { api('PATCH', '/settings', moved).catch(() => {}); Object.assign(form.settings, moved); applySettings(form.settings); }
}
/** The start data of the "data-response" message, or the settings alone. */
interface StartData { settings?: Partial<Settings>; lastUsedFreq?: string; lastUsedBand?: string }
async function start(init: StartData): Promise<void> {
  if (started) return;
  started = true;
  applySettings(init.settings ?? {});
  lastFreq = init.lastUsedFreq ?? '';
  lastBand = init.lastUsedBand ?? '';
  migrateLocalOptions();
  reset(true);
  await readRadio();
  void readTitle();
  frame.ready();
  form.f.call.focus();
}
async function readSprintTag(): Promise<void> {
  try {
    const s = await api<SprintState>('GET', '/sprint/state');
    sprintTag = s?.active?.contestId ?? (s?.mivActive ? 'VELT-MIV' : '');
  } catch { sprintTag = ''; }
}
ws.on('data-response', (d) => {
  if (d?.type !== 'init') return;
  if (!started) { void start(d); return; }
  // The window started from the settings alone (the websocket answered late): take the last
  // used frequency and band now, unless the operator or the radio filled them meanwhile.
  lastFreq = d.lastUsedFreq || lastFreq;
  lastBand = d.lastUsedBand || lastBand;
  if (!radioLocked && !form.val('freq').trim() && !form.val('band').trim()) {
    if (lastFreq) form.set('freq', form.freqText(lastFreq));
    if (lastBand) form.set('band', lastBand.toUpperCase());
  }
});
ws.on('settings-changed', (d) => { if (d?.settings) { applySettings(d.settings); form.scheduleValidate(); } });
ws.on('radio_status', (d) => applyRadio(d));
ws.on('log-loaded', () => void readTitle());
ws.on('log-station-changed', () => void readTitle());
ws.on('sprint-state-changed', () => void readSprintTag());
ws.on('sprint-view-changed', (d) => { form.sprintView = !!(d?.active ?? d?.sprintView ?? d); void form.loadPrevious(); });
ws.on('qsotimer-begin-request', (d) => {
  const call = form.val('call').trim().toUpperCase(), date = form.dateISO(), t = form.val('time-on').trim();
  let beginMs: number | null = null;
  if (call && date && t) {
    const ms = Date.parse(`${date}T${normaliseTypedTime(t).replace('Z', '')}Z`);
    beginMs = Number.isFinite(ms) ? ms : null;
  }
  ws.send('qsotimer-begin', { id: d?.id, beginMs, call, begin: beginMs === null ? '' : t });
});
window.addEventListener('pagehide', () => ws.send('ale-state-changed', { hasData: false }));

document.title = baseTitle;
ws.connect();
void readSprintTag();
ws.send('request-data', { requestType: 'init' });
setTimeout(async () => {
  if (started) return;
  try {
    const s = await api<Settings>('GET', '/settings');
    void start({ settings: s });
  } catch (e) { form.status('Error: ' + errorText(e), 'error'); }
}, 500);
