// Pure rules of the journal session windows and the sessions-folder line (no DOM).
import { formatWithCommas } from '../shared/format';
import type { Session } from '../shared/replies';

/** A session as GET /journal/sessions lists it; snapshotLost: its copy of the log was changed by another program. */
export type SessionInfo = Session;
/** The sessions folder's figures: GET /journal/sessions/stats, or why they could not be read. */
export interface SessionsStats { path?: string; count?: number; totalSize?: number; error?: string }

/** "1 session", "2 sessions": the count with thousands separators and the word in the right number. */
export function counted(n: number, word: string): string {
  return `${formatWithCommas(n)} ${n === 1 ? word : word + 's'}`;
}

/** Bytes below 1024 as a whole number and "B", larger ones with one decimal and KB, MB or GB (steps of 1024). */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${Math.max(0, Math.round(bytes))} B`;
  let v = bytes / 1024;
  for (const unit of ['KB', 'MB']) {
    if (v < 1024) return `${v.toFixed(1)} ${unit}`;
    v /= 1024;
  }
  return `${v.toFixed(1)} GB`;
}

/** The figures of the sessions-folder line: count and size, or "No sessions". */
export function sessionsFigures(s: SessionsStats): string {
  const n = s.count ?? 0;
  return n > 0 ? `${counted(n, 'session')}, ${formatSize(s.totalSize ?? 0)}` : 'No sessions';
}

/** The session table's "QSOs" cell: the count its copy of the log holds, or that the copy is lost. */
export function sessionQSOsText(s: SessionInfo): string {
  return s.snapshotLost ? 'log copy lost' : formatWithCommas(s.snapshotQSOs ?? 0);
}

/** The question before a session replaces the open log. */
export function recoverPrompt(s: SessionInfo): string {
  const lost = s.snapshotLost
    ? ' Its copy of the log was changed by another program: only the QSOs it recorded can be recovered.'
    : '';
  return `This will replace the current log with the session "${s.logName}".${lost} Any unsaved changes will be lost.\n\nRecover?`;
}

/** "2026-03-01T14:05:09" as its date and its time. */
export function splitStamp(timestamp: string): [string, string] {
  const t = timestamp.indexOf('T');
  return t < 0 ? [timestamp, ''] : [timestamp.slice(0, t), timestamp.slice(t + 1)];
}

/** The days typed for "Delete Older Than": a whole number of at least 1, else null. */
export function daysFrom(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 ? n : null;
}
