// The radio setup window's rules that need no page: the poll-rate warning, the QSY reading,
// the frequency display and the protocol log lines.
import { formatFreq } from '../shared/format';
import type { RadioLogEntry } from '../shared/replies';

/**
 * The shortest poll interval a serial link carries without falling behind: twenty characters
 * each way at the line's bits per character, eight times over, plus 250 ms of slack.
 */
export function minPollMs(baud: number, stopBits: string, parity: string): number {
  const stop = stopBits === '2' ? 2 : stopBits === '1.5' ? 1.5 : 1;
  const bits = 9 + stop + (parity && parity !== 'none' ? 1 : 0);
  return Math.ceil((20 * bits * 1000) / baud) * 8 + 250;
}

/** The warning for a poll rate below the minimum, or '' when it is fine or not judged. */
export function pollWarning(pollMs: number, baud: number, stopBits: string, parity: string): string {
  if (!(pollMs > 0) || !(baud > 0)) return '';
  const min = minPollMs(baud, stopBits, parity);
  if (pollMs >= min) return '';
  return `Below ${min} ms may cause disconnects. Try ${Math.ceil(min / 100) * 100} ms or higher.`;
}

/**
 * Reads the QSY field as hertz: "14.074.5" is MHz.kHz.Hz; below 500 the number is MHz, below
 * 500,000 kHz, else Hz. Null for anything that is not a positive frequency.
 */
export function parseQsy(text: string): number | null {
  let t = text.trim();
  const parts = t.split('.');
  if (parts.length === 3 && parts.every((p) => /^\d+$/.test(p))) t = `${parts[0]}.${parts[1]}${parts[2]}`;
  if (!/^(\d+\.?\d*|\.\d+)$/.test(t)) return null;
  const n = Number(t);
  if (!Number.isFinite(n)) return null;
  const hz = Math.round(n < 500 ? n * 1e6 : n < 500000 ? n * 1e3 : n);
  return hz > 0 ? hz : null;
}

/** The frequency display: MHz.kHz[.Hz] in the chosen format, then " MHz". */
export function freqDisplay(hz: number, pad = 'none', trailing = 0): string {
  let s = formatFreq(hz / 1e6, pad, trailing);
  if (pad === 'space' && s.startsWith(' ')) s = '\u00a0' + s.slice(1);
  return s + ' MHz';
}

/** One line of the protocol log, as GET /radio/log and the "radio_log" message carry it. */
export type LogEntry = RadioLogEntry;

/** Local time as HH:MM:SS.mmm, or "??:??:??.???" when the time cannot be read. */
export function logTime(iso: string | undefined): string {
  const d = new Date(iso ?? '');
  if (!iso || Number.isNaN(d.getTime())) return '??:??:??.???';
  const p = (n: number, w = 2) => String(n).padStart(w, '0');
  return `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`;
}

/** One protocol log line; a run of identical reads gives its summary line instead. */
export function logLine(e: LogEntry): string {
  if ((e.suppressedCount ?? 0) > 0) return `... ${e.suppressedCount} identical reads suppressed ...`;
  return logDetail(e) + (e.error ? `  [ERR: ${e.error}]` : '');
}

/** The full line of an entry: time, direction, hex and the decoded text. */
export function logDetail(e: LogEntry): string {
  const dir = e.direction === 'tx' ? 'WRITE' : 'READ ';
  return `${logTime(e.time)} ${dir} ${e.hex ?? ''}${e.decoded ? '    ' + e.decoded : ''}`;
}
