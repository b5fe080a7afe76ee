// The rules of the Jumbrel Month window that need no page: row tables, labels,
// summary and sweep lines, live entries with their expiry, the first tab,
// tooltips, the title and the announcement limit.
import { formatWithCommas } from '../shared/format';
import type { JUMLiveSlot } from '../shared/replies';

export type Tab = 'q7x' | 'cjum';

export interface RowGroup { label: string; rows: string[] }

export const Q7X_GROUPS: RowGroup[] = [
  { label: 'US Call Areas', rows: ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9'] },
  { label: 'US Possessions', rows: ['KH6', 'KL7', 'KP4'] },
  { label: 'DX', rows: ['AF', 'AS', 'EU', 'NA', 'OC', 'SA'] },
];

export const CJUM_GROUPS: RowGroup[] = [
  { label: 'Provinces', rows: ['VE1', 'VE2', 'VE3', 'VE4', 'VE5', 'VE6', 'VE7', 'VE9', 'VO1', 'VO2', 'VY2'] },
  { label: 'Territories', rows: ['VE8', 'VY0', 'VY1'] },
  { label: 'Bonus Sections', rows: ['VE0', 'VY9'] },
];

const DX = new Set(Q7X_GROUPS[2].rows);

/** The row label, also the log marker of a Q7X row: "Q7X/3", "JUM-EU", "VE3". */
export function rowLabel(tab: Tab, area: string): string {
  if (tab === 'cjum') return area;
  return DX.has(area) ? `JUM-${area}` : `Q7X/${area}`;
}

export interface Sweep { label: string; worked: number; total: number; need?: string[] | null }

/** "US Sweep: 3 of 10 (need 1, 2)"; the need list only for one to five missing groups. */
export function sweepLine(sweeps: Sweep[] | null | undefined): string {
  return (sweeps ?? []).map((s) => {
    const need = s.need ?? [];
    const tail = need.length >= 1 && need.length <= 5 ? ` (need ${need.join(', ')})` : '';
    return `${s.label}: ${s.worked} of ${s.total}${tail}`;
  }).join('   |   ');
}

export function summaryLine(tab: Tab, p: { year: number; slotsWorked: number; areasWorked?: number; sectionsWorked?: number }): string {
  const slots = formatWithCommas(Number(p?.slotsWorked) || 0);
  if (tab === 'q7x') return `JUM ${p?.year}: ${Number(p?.areasWorked) || 0} of 13 Q7X areas worked, ${slots} slots`;
  return `CJUM ${p?.year}: ${Number(p?.sectionsWorked) || 0} of 16 sections worked, ${slots} slots`;
}

export const liveKey = (event: string, area: string, band: string): string => `${event}|${area}|${band}`;

export interface LiveEntry {
  event: Tab; area: string; band: string; call: string; realCall: boolean; source: string;
  freqKHz: number; seenAt: number; expiresAt: number;
}

/** An entry from a slot: it expires ttl minus its age after now, never before now. */
export function liveEntry(slot: JUMLiveSlot, nowMs: number, ttlSec: number): LiveEntry {
  const age = Math.max(0, Number(slot?.ageSec) || 0);
  return {
    event: slot?.event === 'cjum' ? 'cjum' : 'q7x', area: String(slot?.area ?? ''), band: String(slot?.band ?? ''),
    call: String(slot?.call ?? ''), realCall: !!slot?.realCall, source: String(slot?.source ?? ''),
    freqKHz: Number(slot?.freqKHz) || 0, seenAt: nowMs - age * 1000,
    expiresAt: nowMs + Math.max(0, ttlSec - age) * 1000,
  };
}

export const isLive = (e: LiveEntry | undefined, nowMs: number): e is LiveEntry => !!e && nowMs < e.expiresAt;

/** The first tab: CJUM in its season, or outside the Q7X season when only CJUM has worked slots. */
export function firstTab(q7x: { slotsWorked: number } | undefined, cjum: { slotsWorked: number } | undefined,
  live: { q7xYear?: number; cjumYear?: number } | undefined): Tab {
  const q7xYear = Number(live?.q7xYear) || 0;
  const cjumYear = Number(live?.cjumYear) || 0;
  if (cjumYear > 0) return 'cjum';
  if (q7xYear === 0 && (Number(cjum?.slotsWorked) || 0) > 0 && (Number(q7x?.slotsWorked) || 0) === 0) return 'cjum';
  return 'q7x';
}

export function windowTitle(q7xYear: number, cjumYear: number, connected: boolean): string {
  if (q7xYear <= 0 && cjumYear <= 0) return 'JUM Tracker';
  return `JUM Tracker - Live Spots: ${connected ? 'On' : 'Off'}`;
}

export const HINT_ON = 'Needed slots light up beige, worked slots blue. Click a station to tune and log it. Official results are updated after area coordinators process submitted JUM logs.';
export const HINT_OFF = 'Live spots are off. Use the Skimmer window to connect.';

export function ageText(ms: number): string {
  return ms < 60_000 ? 'just now' : `${Math.floor(ms / 60_000)} min ago`;
}

export const mhz = (kHz: number): string => (kHz > 0 ? (kHz / 1000).toFixed(4) : '');

/** The lines listing a slot's worked calls: "VE3AA worked on 2026-09-03" (CJUM) or "Q7X/3 worked". */
export function workedLines(tab: Tab, call: string | undefined, worked: { call: string; date: string }[] | undefined): string[] {
  if (tab === 'cjum' && worked && worked.length) return worked.map((w) => `${w.call} worked on ${w.date}`);
  return call ? [`${call} worked`] : [];
}

export function liveTooltip(e: LiveEntry, nowMs: number, worked: string[]): string {
  const src = e.source === 'sked' ? 'Sked' : 'RBN';
  const f = mhz(e.freqKHz);
  const head = `${e.call}: ${src}, ${ageText(nowMs - e.seenAt)}${f ? `, ${f} MHz` : ''}. Click to tune`;
  return [head, ...worked].join('\n');
}

export function announcement(e: LiveEntry): string {
  const what = e.event === 'cjum' ? `section ${e.area}` : rowLabel('q7x', e.area);
  return `${e.call} on the air on ${e.band}, ${what} needed.`;
}

/** At most one announcement per slot every 5 minutes. */
export class Announcer {
  private last = new Map<string, number>();
  allow(key: string, nowMs: number): boolean {
    const t = this.last.get(key);
    if (t !== undefined && nowMs - t < 300_000) return false;
    this.last.set(key, nowMs);
    return true;
  }
}

/** A "jum-live" without a cell reloads once its month's season runs and no other year is asked. */
export function reloadForLive(hasCell: boolean, seasonYear: number, askedYear: number, inFlight: boolean): boolean {
  return !hasCell && seasonYear > 0 && (askedYear === 0 || askedYear === seasonYear) && !inFlight;
}
