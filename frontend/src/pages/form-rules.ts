// Pure rules of the QSO forms (no DOM), shared by the entry and edit windows.
import { joinLabels, ordinal } from '../shared/format';
import type { PreviousQSOs, Validation as ValidationReply } from '../shared/replies';

export const FIELD_LABELS: Record<string, string> = {
  call: 'Call Sign', date: 'Date', timeOn: 'Begin', timeOff: 'End', freq: 'Frequency', band: 'Band',
  txPower: 'TX Power', rxPower: 'RX Power', grid: 'Grid Square', rstSent: 'RST Sent',
  rstRcvd: 'RST Received', velt: 'VELT Number', dxcc: 'DXCC Code',
};
export const CHECKED_FIELDS = Object.keys(FIELD_LABELS);
export const REQUIRED_FIELDS = new Set(['call', 'date', 'timeOn', 'band']);

/** The program's verdict on an entry (POST /qsos/validate) and on each field of it. */
export type Validation = ValidationReply;
export type FieldVerdict = Validation['fields'][string];

/**
 * The status text naming the problems of an entry: empty required fields
 * ("X is required", "X and Y are required") then other invalid fields ("is invalid").
 */
export function problemText(v: Validation, values: Record<string, string>): string {
  const missing: string[] = [], bad: string[] = [];
  for (const k of CHECKED_FIELDS) {
    const f = v.fields?.[k];
    if (!f || f.valid) continue;
    if (REQUIRED_FIELDS.has(k) && (values[k] ?? '').trim() === '') missing.push(FIELD_LABELS[k]);
    else bad.push(FIELD_LABELS[k]);
  }
  const parts: string[] = [];
  if (missing.length) parts.push(joinLabels(missing) + (missing.length === 1 ? ' is required' : ' are required'));
  if (bad.length) parts.push(joinLabels(bad) + (bad.length === 1 ? ' is invalid' : ' are invalid'));
  return parts.join(', ');
}

/** QSY text to Hz: below 500 is MHz, below 500000 kHz, else Hz. NaN when not a number. */
export function qsyToHz(text: string): number {
  const t = text.trim();
  if (!/^\d+(\.\d*)?$|^\.\d+$/.test(t)) return NaN;
  const n = parseFloat(t);
  if (n < 500) return Math.round(n * 1_000_000);
  if (n < 500000) return Math.round(n * 1000);
  return Math.round(n);
}

/** A typed band upper-cased, with "M" added to a bare number. */
export function normaliseTypedBand(text: string): string {
  const t = text.trim().toUpperCase();
  return /^[0-9.]+$/.test(t) ? t + 'M' : t;
}

export function autoCommentText(velt: string, name: string, spcOrCountry: string): string {
  return `VELT: ${velt || 'NoVELT'} - ${name || 'NoName'} - ${spcOrCountry}`;
}

/**
 * Puts the automatic comment into the comment: it replaces the automatic text
 * written before (or the same text already there), fills an empty comment, or
 * goes in front of a typed comment. It never stacks; the texts are compared
 * without the blank that ends one with no SPC or country.
 */
export function mergeAutoComment(comment: string, previousAuto: string, auto: string): string {
  const c = comment.trim();
  if (c === '') return auto;
  for (const own of [previousAuto.trim(), auto.trim()]) {
    if (own !== '' && (c === own || c.startsWith(own + ' '))) return `${auto.trim()} ${c.slice(own.length).trim()}`.trim();
  }
  return `${auto} ${c}`;
}

export function appendMarker(comment: string, marker: string): string {
  if (!marker || comment.includes(marker)) return comment;
  return comment.trim() === '' ? marker : `${comment.trim()} ${marker}`;
}

export type PreviousResult = PreviousQSOs;

/** The award level a member's number letter stands for, as the status line names a new credit. */
const LEVEL_NAMES: Record<string, string> = { C: 'Kestrel', T: 'Osprey', TX8: 'Osprey', S: 'Falcon' };

/** The status suffixes of the earlier-QSO answer for the band being entered. */
export function previousStatusSuffix(r: PreviousResult, band: string, sprintView: boolean): string {
  const dupe = (r.qsos ?? []).some((q) => q.isDupe);
  let s = '';
  if (dupe) s += ' - Potential Dupe';
  if (sprintView && r.sprintActive) {
    if (!dupe) s += ` - ${ordinal(r.sprintWorkedBands.length + 1)} Band`;
  } else {
    const level = LEVEL_NAMES[(r.newLevelCredit ?? '').toUpperCase()];
    if (level) s += ` - New ${level}`;
    const b = band.trim().toLowerCase();
    if (b && !dupe && !(r.lifetimeBands ?? []).some((x) => x.band.toLowerCase() === b)) s += ` - New Band (${band.trim().toUpperCase()})`;
  }
  if (r.sprintNewMultiplier) s += ' - New Mult';
  return s;
}

export const US_CA_STATES = new Set((
  'AK AL AR AZ CA CO CT DC DE FL GA GU HI IA ID IL IN KS KY LA MA MD ME MI MN MO MS MT NC ND NE NH NJ NM NV NY ' +
  'OH OK OR PA PR RI SC SD TN TX UT VA VI VT WA WI WV WY AB BC MB NB NL NS NT NU ON PE QC SK YT').split(' '));

/** The state implied by an SPC: the SPC itself when it is a US state or Canadian province. */
export function stateFromSPC(spc: string): string {
  const s = spc.trim().toUpperCase();
  return US_CA_STATES.has(s) ? s : '';
}

/** Verdicts that also depend on another field: band on the frequency, end time on the begin time. */
const DEPENDS_ON: Record<string, string[]> = { band: ['freq'], timeOff: ['timeOn'] };

/**
 * The validation of an edited QSO: a value the user did not touch (nor a field
 * its verdict depends on) is taken as it was loaded and never blocks saving,
 * so a QSO on a band outside the band table (2190 m, 630 m) can still be edited.
 */
export function tolerateUntouched(v: Validation, untouched: (field: string) => boolean): Validation {
  const fields: Record<string, FieldVerdict> = {};
  for (const [k, f] of Object.entries(v.fields ?? {})) {
    const keep = !f.valid && untouched(k) && (DEPENDS_ON[k] ?? []).every(untouched);
    fields[k] = keep ? { ...f, valid: true, message: '' } : f;
  }
  return { valid: Object.values(fields).every((f) => f.valid), fields };
}
