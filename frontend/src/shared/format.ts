// Small formatters shared by the windows.

export const BANDS: ReadonlyArray<[string, number, number]> = [
  ['160m', 1.8, 2.0], ['80m', 3.5, 4.0], ['60m', 5.1, 5.6], ['40m', 7.0, 7.3], ['30m', 10.1, 10.15],
  ['20m', 14.0, 14.35], ['17m', 18.068, 18.168], ['15m', 21.0, 21.45], ['12m', 24.89, 24.99],
  ['10m', 28.0, 29.7], ['6m', 50.0, 54.0], ['2m', 144.0, 148.0], ['1.25m', 222.0, 225.0],
  ['70cm', 420.0, 450.0], ['33cm', 902.0, 928.0], ['23cm', 1240.0, 1300.0],
];

/** Reads a frequency text in MHz; two points (14.025.500) are allowed; above 1300 is kHz. NaN when not a number. */
export function parseFreqMHz(text: string): number {
  let t = text.trim();
  if (t === '') return NaN;
  const parts = t.split('.');
  if (parts.length === 3 && parts.every((p) => /^[0-9]+$/.test(p))) t = `${parts[0]}.${parts[1]}${parts[2]}`;
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t)) return NaN;
  let n = parseFloat(t);
  if (n > 1300) n /= 1000;
  return n;
}

/** The band of the band table a frequency lies in, or "" when none. */
export function bandForFreq(text: string): string {
  const n = parseFreqMHz(text);
  if (!Number.isFinite(n)) return '';
  for (const [b, lo, hi] of BANDS) if (n >= lo && n <= hi) return b;
  return '';
}

/**
 * Frequency display format: MHz, kHz and the digits below the kHz, from a
 * six-decimal MHz value. pad: "zero" or "space" pads a one-digit MHz part;
 * trailing 1..3 shows that many digits below the kHz, 0 shows them only when not "000".
 * Below 1 MHz (2190 m, 630 m) the value is shown as plain MHz with six
 * decimals: "0.137.448" would read as a second point of a kHz value.
 */
export function formatFreq(mhz: number | string, pad = 'none', trailing = 0): string {
  const n = typeof mhz === 'number' ? mhz : parseFreqMHz(mhz);
  if (!Number.isFinite(n)) return typeof mhz === 'string' ? mhz : '';
  if (n > 0 && n < 1) return n.toFixed(6);
  const [intPart, dec] = n.toFixed(6).split('.');
  let m = intPart;
  if (m.length === 1 && pad === 'zero') m = '0' + m;
  else if (m.length === 1 && pad === 'space') m = ' ' + m;
  const khz = dec.slice(0, 3), rest = dec.slice(3);
  const t = Math.max(0, Math.min(3, trailing | 0));
  if (t > 0) return `${m}.${khz}.${rest.slice(0, t)}`;
  return rest === '000' ? `${m}.${khz}` : `${m}.${khz}.${rest}`;
}

export const pad2 = (n: number) => String(n).padStart(2, '0');

/** UTC time as HH:MM:SS. */
export function utcTime(d: Date): string {
  return `${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}:${pad2(d.getUTCSeconds())}`;
}

/** UTC date as YYYY-MM-DD. */
export function utcISODate(d: Date): string {
  return `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
}

export type DateFormat = 'mdy' | 'dmy' | 'ymd';
export function dateFormatOf(setting: string | undefined): DateFormat {
  return setting === 'dmy' || setting === 'ymd' ? setting : 'mdy';
}
export function datePlaceholder(f: DateFormat): string {
  return f === 'ymd' ? 'YYYYMMDD' : f === 'dmy' ? 'DDMMYYYY' : 'MMDDYYYY';
}

/** YYYY-MM-DD to the display format (hyphenated). Other text stays as it is. */
export function isoToDisplayDate(iso: string, f: DateFormat): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso.trim());
  if (!m) return iso;
  if (f === 'ymd') return `${m[1]}-${m[2]}-${m[3]}`;
  if (f === 'dmy') return `${m[3]}-${m[2]}-${m[1]}`;
  return `${m[2]}-${m[3]}-${m[1]}`;
}

/** A date typed as eight digits gets hyphens in the display order. */
export function hyphenateTypedDate(text: string, f: DateFormat): string {
  const t = text.trim();
  if (!/^\d{8}$/.test(t)) return text;
  if (f === 'ymd') return `${t.slice(0, 4)}-${t.slice(4, 6)}-${t.slice(6)}`;
  return `${t.slice(0, 2)}-${t.slice(2, 4)}-${t.slice(4)}`;
}

/** A displayed date (with or without separators) to YYYY-MM-DD; "" when it cannot be read. */
export function displayDateToISO(text: string, f: DateFormat): string {
  const digits = text.trim().replace(/[-/.\s]/g, '');
  if (!/^\d{8}$/.test(digits)) return '';
  if (f === 'ymd') return `${digits.slice(0, 4)}-${digits.slice(4, 6)}-${digits.slice(6)}`;
  const a = digits.slice(0, 2), b = digits.slice(2, 4), y = digits.slice(4);
  return f === 'dmy' ? `${y}-${b}-${a}` : `${y}-${a}-${b}`;
}

/** Typed times of 3, 4 or 6 digits, or with colons, become HH:MM:SSZ; anything else stays. */
export function normaliseTypedTime(text: string): string {
  let t = text.trim().toUpperCase();
  if (t === '') return '';
  if (t.endsWith('Z')) t = t.slice(0, -1);
  let h: string, m: string, s = '00';
  if (t.includes(':')) {
    const p = t.split(':');
    if (p.length < 2 || p.length > 3 || !p.every((x) => /^\d{1,2}$/.test(x))) return text;
    [h, m] = [p[0].padStart(2, '0'), p[1].padStart(2, '0')];
    if (p[2] !== undefined) s = p[2].padStart(2, '0');
  } else if (/^\d{3}$/.test(t)) { h = '0' + t[0]; m = t.slice(1); }
  else if (/^\d{4}$/.test(t)) { h = t.slice(0, 2); m = t.slice(2); }
  else if (/^\d{6}$/.test(t)) { h = t.slice(0, 2); m = t.slice(2, 4); s = t.slice(4); }
  else return text;
  return `${h}:${m}:${s}Z`;
}

/** A shown time without its "Z". */
export function timeForServer(text: string): string {
  const t = text.trim();
  return t.toUpperCase().endsWith('Z') ? t.slice(0, -1) : t;
}

/** Locator case: first two characters upper-case, the fifth and sixth lower-case. */
export function locatorCase(g: string): string {
  const t = g.trim();
  return t.slice(0, 2).toUpperCase() + t.slice(2, 4) + t.slice(4, 6).toLowerCase() + t.slice(6);
}

/** First letter of every word upper-case. */
export function titleCaseWords(s: string): string {
  return s.replace(/(^|\s)(\S)/g, (_, sp: string, c: string) => sp + c.toUpperCase());
}

export function ordinal(n: number): string {
  const v = n % 100;
  if (v >= 11 && v <= 13) return `${n}th`;
  return n + (['th', 'st', 'nd', 'rd'][n % 10] ?? 'th');
}

/** Labels joined as "A", "A and B", or "A, B, and C". */
export function joinLabels(labels: string[]): string {
  if (labels.length <= 1) return labels.join('');
  if (labels.length === 2) return `${labels[0]} and ${labels[1]}`;
  return `${labels.slice(0, -1).join(', ')}, and ${labels[labels.length - 1]}`;
}

export function formatWithCommas(n: number): string {
  return n.toLocaleString('en-US');
}
