// The member search window's texts and choices, apart from the page so they can be checked alone.
import { formatWithCommas } from '../shared/format';
import type { Member, MemberSearch } from '../shared/replies';

export type SearchReply = MemberSearch;

/** The words of a query: runs of white space cut it; blanks alone give none. */
export function queryWords(text: string): string[] {
  return text.trim().split(/\s+/).filter(Boolean);
}

/** Enter or Tab searches exactly for one word, by words for more. */
export function exactFor(text: string): boolean {
  return queryWords(text).length === 1;
}

/** The status line after a search answered. */
export function searchStatus(r: SearchReply, exact: boolean, query: string): string {
  if (!r || r.success === false) return r?.message || 'Search failed.';
  const n = Number(r.total ?? 0);
  const listed = r.members?.length ?? 0;
  if (exact && listed === 0) return noExactMatch(query);
  let s = `Found ${formatWithCommas(n)} member${n === 1 ? '' : 's'}`;
  if (exact) s += ' (exact match)';
  else if (r.capped) s += ` (showing first ${formatWithCommas(listed)})`;
  return s;
}

export function noExactMatch(query: string): string {
  return `No exact match for "${query.trim().toUpperCase()}"`;
}

/** The call as the QRZ site knows it: a trailing "/SK" or "/EX" removed. */
export function qrzCall(call: string): string {
  return call.trim().toUpperCase().replace(/\/(SK|EX)$/, '');
}

/**
 * The parts of a cell to highlight, as [text, marked] pieces. Word mode marks every
 * occurrence of each word (ignoring case); exact mode marks the whole cell when it
 * equals the word, or, in a list of other calls, each call that equals it.
 */
export function highlight(text: string, words: string[], exact: boolean, isCallList = false): [string, boolean][] {
  if (!text || !words.length) return [[text, false]];
  if (exact) {
    const w = words[0].toLowerCase();
    if (text.trim().toLowerCase() === w) return [[text, true]];
    if (!isCallList) return [[text, false]];
    const out: [string, boolean][] = [];
    text.split(',').forEach((piece, i) => {
      if (i > 0) out.push([',', false]);
      const lead = piece.length - piece.trimStart().length;
      const core = piece.trim();
      if (core.toLowerCase() === w) {
        if (lead) out.push([piece.slice(0, lead), false]);
        out.push([core, true]);
        if (piece.length - lead > core.length) out.push([piece.slice(lead + core.length), false]);
      } else {
        out.push([piece, false]);
      }
    });
    return merge(out);
  }
  const lower = text.toLowerCase();
  const marked = new Array<boolean>(text.length).fill(false);
  for (const word of words) {
    const w = word.toLowerCase();
    if (!w) continue;
    for (let at = lower.indexOf(w); at >= 0; at = lower.indexOf(w, at + 1)) marked.fill(true, at, at + w.length);
  }
  const out: [string, boolean][] = [];
  for (let i = 0; i < text.length; i++) {
    const last = out[out.length - 1];
    if (last && last[1] === marked[i]) last[0] += text[i];
    else out.push([text[i], marked[i]]);
  }
  return out;
}

function merge(parts: [string, boolean][]): [string, boolean][] {
  const out: [string, boolean][] = [];
  for (const p of parts) {
    const last = out[out.length - 1];
    if (last && last[1] === p[1]) last[0] += p[0];
    else if (p[0] !== '') out.push([p[0], p[1]]);
  }
  return out;
}

/** The payload of "member-search-log-qso" for a member. */
export function logQSOPayload(m: Member): { call: string; name: string; velt: string; qth: string; spc: string } {
  return { call: m?.call ?? '', name: m?.name ?? '', velt: m?.velt ?? '', qth: m?.qth ?? '', spc: m?.spc ?? '' };
}

/** Whether a call sent by another window replaces the query: not while the user types, not when it is already there. */
export function acceptsUpdate(call: string, field: string, lastTypedMs: number, nowMs: number): boolean {
  const c = call.trim();
  if (!c) return false;
  if (nowMs - lastTypedMs < 3000) return false;
  return field.trim().toUpperCase() !== c.toUpperCase();
}
