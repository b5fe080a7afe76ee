// The QSO timer: elapsed time of the contact, optionally from the entry window's begin time.
import { $, el, initPage, appNow, pad2, utcTime, dateFormatOf, api } from '../shared';
import { ChildWindow } from '../child-window';

const page = initPage('qsotimer');
const ws = page.ws;
new ChildWindow(ws, 'qsotimer', { closeOnEscape: true });
const REF_KEY = 'qsotimer.referenceBegin';

let dateFormat = dateFormatOf(undefined);
let running = false;
let startMs = 0;       // instant the running timer counts from
let elapsedMs = 0;     // kept while stopped
let reqId = 0;

document.body.append(el('main', { class: 'small timer' },
  el('div', { class: 'timer-elapsed', id: 'timer-elapsed', 'aria-live': 'off', text: '00:00:00' }),
  el('div', { class: 'timer-clock', id: 'timer-clock' }),
  el('div', { class: 'timer-qso', id: 'timer-qso' }, el('span', { id: 'timer-call', text: 'No QSO' }), ' ', el('span', { id: 'timer-begin', text: '--' })),
  el('label', { class: 'check', for: 'timer-ref' }, el('input', { type: 'checkbox', id: 'timer-ref' }), 'Reference to QSO Begin Time'),
  el('div', { class: 'buttons' },
    el('button', { type: 'button', id: 'timer-start', class: 'primary', text: 'Start', 'data-focus-home': '' }),
    el('button', { type: 'button', id: 'timer-reset', text: 'Reset' })),
  el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' })));

const ref = $<HTMLInputElement>('timer-ref');
try { ref.checked = localStorage.getItem(REF_KEY) === '1'; } catch { /* none */ }
ref.addEventListener('change', () => { try { localStorage.setItem(REF_KEY, ref.checked ? '1' : '0'); } catch { /* none */ } });
const status = (t: string) => { $('status').textContent = t; };

function fmtElapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${pad2(Math.floor(s / 3600))}:${pad2(Math.floor(s / 60) % 60)}:${pad2(s % 60)}`;
}
function clockText(d: Date): string {
  const y = pad2(d.getUTCFullYear() % 100), m = pad2(d.getUTCMonth() + 1), day = pad2(d.getUTCDate());
  const date = dateFormat === 'ymd' ? `${y}-${m}-${day}` : dateFormat === 'dmy' ? `${day}-${m}-${y}` : `${m}-${day}-${y}`;
  return `${date}  ${utcTime(d)}Z`;
}
function paint(): void {
  const now = appNow();
  $('timer-elapsed').textContent = fmtElapsed(running ? now.getTime() - startMs : elapsedMs);
  $('timer-clock').textContent = clockText(now);
  $('timer-start').textContent = running ? 'Stop' : 'Start';
}
setInterval(paint, 1000);
document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') paint(); });

/** Asks the entry window for the begin instant; null when none came. */
function requestBegin(): Promise<number | null> {
  const id = ++reqId;
  return new Promise((resolve) => {
    let done = false;
    const finish = (v: number | null) => { if (!done) { done = true; resolve(id === reqId ? v : null); } };
    pending = (d) => {
      if (d?.id !== id) return;
      $('timer-call').textContent = d.call || 'No QSO';
      $('timer-begin').textContent = d.begin || '--';
      if (typeof d.beginMs === 'number') finish(d.beginMs);
      else setTimeout(() => finish(null), 300);
    };
    ws.send('qsotimer-begin-request', { id });
    setTimeout(() => {
      if (!done) { $('timer-call').textContent = 'No QSO'; $('timer-begin').textContent = '--'; }
      finish(null);
    }, 1500);
  });
}
let pending: ((d: any) => void) | null = null;
ws.on('qsotimer-begin', (d) => pending?.(d));

async function start(): Promise<void> {
  if (ref.checked) {
    const begin = await requestBegin();
    if (begin !== null) { startMs = begin; running = true; status('Running from the QSO begin time'); paint(); return; }
  }
  startMs = appNow().getTime() - elapsedMs;
  running = true;
  status('Running');
  paint();
}
function stop(text = ''): void {
  if (!running) return;
  elapsedMs = appNow().getTime() - startMs;
  running = false;
  if (text) status(text);
  paint();
}
$('timer-start').addEventListener('click', () => { if (running) stop('Stopped'); else void start(); });
$('timer-reset').addEventListener('click', () => { reqId++; running = false; elapsedMs = 0; status('Reset'); paint(); });
ws.on('qso-added', () => stop('Stopped, QSO logged'));

ws.connect();
paint();
void (async () => {
  try { const s = await api('GET', '/settings'); dateFormat = dateFormatOf(s?.dateFormat); paint(); } catch { /* defaults */ }
  const begin = await requestBegin();
  if (ref.checked && begin !== null) { startMs = begin; running = true; status('Running from the QSO begin time'); paint(); }
})();
