// Pure rules of the main window (no DOM).
import type { LogChanges, LogSearch } from '../shared/replies';

/** The counts of GET /log/changes; a window that could not read them counts none. */
export type Changes = Partial<Pick<LogChanges, 'added' | 'edited' | 'deleted'>>;

/** "3 added records and 1 edited record will not be saved." */
export function changesSentence(c: Changes): string {
  const parts: string[] = [];
  for (const [n, w] of [[c.added ?? 0, 'added'], [c.edited ?? 0, 'edited'], [c.deleted ?? 0, 'deleted']] as [number, string][]) {
    if (n > 0) parts.push(`${n} ${w} ${n === 1 ? 'record' : 'records'}`);
  }
  let s: string;
  if (parts.length <= 1) s = parts.join('');
  else if (parts.length === 2) s = `${parts[0]} and ${parts[1]}`;
  else s = `${parts[0]}, ${parts[1]}, and ${parts[2]}`;
  return `${s} will not be saved.`;
}

/** The sort request a header click sends: ascending, or descending when the column is already ascending. */
export function nextSort(cur: { field: string; order: string }, field: string): { field: string; order: string } {
  return { field, order: cur.field === field && cur.order === 'asc' ? 'desc' : 'asc' };
}

export type SearchReply = LogSearch;

/** The status text of a search reply. */
export function searchText(r: SearchReply, dir: 'next' | 'previous', startedAtEdge: boolean): string {
  if (r.found) {
    const row = (r.index ?? 0) + 1;
    return r.matchIndex && r.totalMatches ? `Match ${r.matchIndex} of ${r.totalMatches}, row ${row}` : `Found match at row ${row}`;
  }
  if (startedAtEdge) return 'Text not found';
  const head = dir === 'next' ? 'At end of log' : 'At beginning of log';
  const total = (r.totalMatches ?? 0) > 0 ? ` (${r.totalMatches} total)` : '';
  return `${head}${total}; click again to wrap`;
}

/** The window title: program title, then "*" while unsaved, then the file's base name or "Untitled". */
export function mainTitle(path: string, unsaved: boolean): string {
  const base = path ? path.split(/[\\/]/).pop() : 'Untitled';
  return `VeltLogger v2 - ${unsaved ? '*' : ''}${base}`;
}

export interface Column { id: string; label: string; sort?: string; key: (q: any) => string; ch?: number }

/** The table's columns, with the sort name each header sends. */
export const COLUMNS: Column[] = [
  { id: 'lineNum', label: '#', ch: 6, key: (q) => String(q.rowNum ?? '') },
  { id: 'stationCall', label: 'Station', sort: 'stationCall', ch: 10, key: (q) => q.stationCallsign ?? '' },
  { id: 'operatorCall', label: 'Operator', sort: 'operator', ch: 10, key: (q) => q.operator ?? '' },
  { id: 'date', label: 'Date', sort: 'date', ch: 10, key: (q) => q.date ?? '' },
  { id: 'timeOn', label: 'Begin', sort: 'timeOn', ch: 8, key: (q) => q.timeOn ?? '' },
  { id: 'call', label: 'Call', sort: 'call', ch: 11, key: (q) => q.call ?? '' },
  { id: 'timeOff', label: 'End', sort: 'timeOff', ch: 8, key: (q) => q.timeOff ?? '' },
  { id: 'name', label: 'Name', sort: 'name', ch: 16, key: (q) => q.name ?? '' },
  { id: 'freq', label: 'Freq', sort: 'freq', ch: 10, key: (q) => q.freq ?? '' },
  { id: 'band', label: 'Band', sort: 'band', ch: 6, key: (q) => q.band ?? '' },
  { id: 'mode', label: 'Mode', sort: 'mode', ch: 6, key: (q) => q.mode ?? '' },
  { id: 'rstSent', label: 'RST Tx', sort: 'rstTx', ch: 6, key: (q) => q.rstSent ?? '' },
  { id: 'rstRcvd', label: 'RST Rx', sort: 'rstRx', ch: 6, key: (q) => q.rstRcvd ?? '' },
  { id: 'velt', label: 'VELT #', sort: 'velt', ch: 8, key: (q) => q.velt ?? '' },
  { id: 'city', label: 'QTH', sort: 'city', ch: 16, key: (q) => q.qth ?? '' },
  { id: 'state', label: 'State', sort: 'state', ch: 5, key: (q) => q.state ?? '' },
  { id: 'country', label: 'Country', sort: 'country', ch: 16, key: (q) => q.country ?? '' },
  { id: 'spc', label: 'SPC', sort: 'spc', ch: 5, key: (q) => q.spc ?? '' },
  { id: 'dxcc', label: 'DXCC', sort: 'dxcc', ch: 5, key: (q) => (q.dxcc ? String(q.dxcc) : '') },
  { id: 'qsl', label: 'QSL', sort: 'qsl', ch: 4, key: (q) => q.qsl ?? '' },
  { id: 'grid', label: 'Grid', sort: 'grid', ch: 7, key: (q) => q.grid ?? '' },
  { id: 'txPower', label: 'TX Pwr', sort: 'txPwr', ch: 6, key: (q) => (q.txPower ?? '') === '' ? '' : String(q.txPower) },
  { id: 'rxPower', label: 'RX Pwr', sort: 'rxPwr', ch: 6, key: (q) => (q.rxPower ?? '') === '' ? '' : String(q.rxPower) },
  { id: 'keyType', label: 'Key', sort: 'key', ch: 5, key: (q) => q.keyType ?? '' },
  { id: 'event', label: 'Event', sort: 'event', ch: 10, key: (q) => q.veltEvent ?? q.contestId ?? '' },
  { id: 'modified', label: 'Mod', sort: 'modified', ch: 4, key: (q) => (q.modified ? '*' : '') },
  { id: 'comment', label: 'Comment', sort: 'comment', ch: 30, key: (q) => q.comment ?? '' },
];

/**
 * The fixed width of a column in pixels: a stored width, else room for its usual
 * text and its header with the sort mark (chPx: the width of one character of
 * the table's font) and the cell's padding.
 */
export function columnWidth(col: Column, chPx: number, storedPx?: number): number {
  if (storedPx && storedPx > 0) return Math.round(storedPx);
  return Math.ceil(Math.max(col.ch ?? 8, col.label.length + 3) * chPx + 17);
}

/** The columns in the stored order (unknown ids dropped, missing ones appended) with their visibility. */
export function orderedColumns(order: string[] | null | undefined, visibility: Record<string, boolean> | null | undefined): { col: Column; visible: boolean }[] {
  const byId = new Map(COLUMNS.map((c) => [c.id, c]));
  const ids = [...(order ?? []).filter((id) => byId.has(id)), ...COLUMNS.map((c) => c.id).filter((id) => !(order ?? []).includes(id))];
  return ids.map((id) => ({ col: byId.get(id)!, visible: visibility?.[id] ?? !(id === 'stationCall' || id === 'operatorCall') }));
}
