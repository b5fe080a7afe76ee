// What the award progress window shows for one panel reply: which award rows
// the goals select, the level texts and the rows of each table. Pure, so the
// rules are tested without a browser.

import type { AwardProgressRow, BandProgress } from '../shared/replies';

export type { BandProgress };
export type AwardRow = AwardProgressRow;

/** The window's own goal list, used when the reply names none. */
export const DEFAULT_GOALS = ['C', 'T', 'S', 'WAS', 'WAS-C', 'WAS-T', 'WAS-S', 'P', 'DX', 'PV', 'QVR', 'QRP', 'VAUNT', 'TAMARACK'];

const GOAL_ROWS: Record<string, string[]> = {
  C: ['C'], T: ['T'], S: ['S'], P: ['PREFIX'], WAS: ['WAS'], 'WAS-C': ['WASC'], 'WAS-T': ['WAST'], 'WAS-S': ['WASS'],
  DX: ['DXC', 'DXQ'], PV: ['PV'], QRP: ['QRPx1', 'QRPx2'],
};
export const SECTION_GOALS = ['QVR', 'VAUNT', 'TAMARACK'];

/**
 * The goal list to follow: the reply's list when it holds one (an empty stored
 * list is followed as empty), else the defaults when the reply has none.
 */
export function goalsOf(goals: string[] | null | undefined): string[] {
  return Array.isArray(goals) ? goals : DEFAULT_GOALS;
}

/** The award rows the goals select, in goal order; a row the reply lacks is skipped. */
export function selectRows(rows: AwardRow[], goals: string[]): AwardRow[] {
  const byKey = new Map(rows.map((r) => [r.key, r]));
  const out: AwardRow[] = [];
  for (const g of goals) for (const k of GOAL_ROWS[g] ?? []) {
    const r = byKey.get(k);
    if (r && !out.includes(r)) out.push(r);
  }
  return out;
}

export function rowLabel(key: string): string {
  switch (key) {
    case 'WASC': return 'WAS-C';
    case 'WAST': return 'WAS-T';
    case 'WASS': return 'WAS-S';
    case 'QRPx1': return '1xQRP';
    case 'QRPx2': return '2xQRP';
    case 'PREFIX': return 'P';
    default: return key;
  }
}

/** Tx8, Px3, 2xQRP x3, WAS; "-" for no level. */
export function levelText(key: string, level: number | null | undefined): string {
  const l = Number(level) || 0;
  if (l <= 0) return '-';
  const label = rowLabel(key);
  if (key.startsWith('WAS')) return label;
  if (key === 'QRPx1' || key === 'QRPx2') return l > 1 ? `${label} x${l}` : label;
  return l > 1 ? `${label}x${l}` : label;
}

/** The sub-row under a WAS row: the states by name up to 14, else how many. */
export function missingStatesText(states: string[] | undefined): string {
  if (!states || states.length === 0) return '';
  return states.length <= 14 ? `only need ${states.join(', ')}` : `only need ${states.length} more`;
}
