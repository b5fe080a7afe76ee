// The client event log: uncaught errors and, in diagnostics mode, long tasks,
// sent in batches to /api/debug/client-log.
import { runHeaders } from './session';

let queue: Record<string, unknown>[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;
let win = '';

function flush(): void {
  if (timer) { clearTimeout(timer); timer = null; }
  if (queue.length === 0) return;
  const body = JSON.stringify({ events: queue });
  queue = [];
  fetch('/api/debug/client-log', {
    method: 'POST', body, keepalive: true, headers: { 'Content-Type': 'application/json', ...runHeaders() },
  }).catch(() => {});
}

export function logClientEvent(kind: string, fields: Record<string, unknown>): void {
  queue.push({ t: Math.round(performance.now()), win, kind, ...fields });
  if (queue.length >= 20) flush();
  else if (!timer) timer = setTimeout(flush, 2000);
}

export function initClientLog(windowType: string): void {
  win = windowType;
  const diag = new URLSearchParams(location.search).get('diag') === '1';
  window.addEventListener('error', (e) => {
    logClientEvent('error', {
      msg: e.message, src: e.filename, line: e.lineno, col: e.colno, stack: e.error?.stack ?? '',
    });
  });
  window.addEventListener('unhandledrejection', (e) => {
    const r = e.reason;
    logClientEvent('unhandledrejection', { reason: String(r?.message ?? r), stack: r?.stack ?? '' });
  });
  if (diag) {
    try {
      new PerformanceObserver((list) => {
        for (const en of list.getEntries()) {
          if (en.duration >= 50) {
            logClientEvent('longtask', { dur: Math.round(en.duration), start: Math.round(en.startTime), name: en.name });
          }
        }
      }).observe({ type: 'longtask', buffered: true });
    } catch { /* not supported */ }
    document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'hidden') flush(); });
  }
}

/** Moves a window that lies mostly off the screen back to the middle. */
export function recoverOffscreen(): void {
  const x = window.screenX, y = window.screenY, w = window.outerWidth, h = window.outerHeight;
  const sw = screen.availWidth, sh = screen.availHeight;
  const visW = Math.min(x + w, sw) - Math.max(x, 0);
  const visH = Math.min(y + h, sh) - Math.max(y, 0);
  if (visW < 100 || visH < 100) {
    try { window.moveTo(Math.max(0, (sw - w) / 2), Math.max(0, (sh - h) / 2)); } catch { return; }
    logClientEvent('offscreen-recovery', { x, y, w, h });
  }
}
