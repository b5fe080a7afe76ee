// The skimmer window's own state and rules, free of the page: the spot lists
// with their limits and ageing, the pause buffer, chase marks, the notification
// rule, the texts of a row, the rate and the settings dialog's checks. Time
// comes from the clock passed in, so ageing is tested without waiting.

import type { Settings } from '../shared/replies';

export const LIMITS = { table: 500, classic: 2000, raw: 5000, paused: 500 } as const;
export const HOUR_MS = 60 * 60 * 1000;

export interface SpotterInfo { call: string; db?: number; miles?: number; bearing?: number }

/** An "rbn-spot" as the program sends it. */
export interface Spot {
  timestamp?: number; source?: string; freq?: string; band?: string; callsign: string;
  name?: string; velt?: string; spc?: string; db?: number; wpm?: number;
  goals?: string; targets?: string; sprintSpcNeeded?: boolean; spotter?: string;
  spotters?: SpotterInfo[]; miles?: number; bearing?: number; output?: string;
  offFrequencyWarn?: boolean; wpmWarn?: boolean; notificationFlag?: string;
}

/** A received spot with the instant it arrived (the window's clock) and a serial number. */
export interface Row { id: number; at: number; spot: Spot }

export class SpotStore {
  /** Newest first. */
  rows: Row[] = [];
  /** Oldest first. */
  classic: Row[] = [];
  raw: string[] = [];
  paused: Row[] = [];
  isPaused = false;
  private nextId = 1;

  constructor(readonly now: () => number) {}

  /** Takes a spot: into the pause buffer while paused, else into the table and the classic view. */
  add(spot: Spot): Row {
    const row: Row = { id: this.nextId++, at: this.now(), spot };
    if (this.isPaused) {
      this.paused.push(row);
      if (this.paused.length > LIMITS.paused) this.paused.splice(0, this.paused.length - LIMITS.paused);
    } else {
      this.show(row);
    }
    return row;
  }

  private show(row: Row): void {
    this.rows.unshift(row);
    if (this.rows.length > LIMITS.table) this.rows.length = LIMITS.table;
    this.classic.push(row);
    if (this.classic.length > LIMITS.classic) this.classic.splice(0, this.classic.length - LIMITS.classic);
  }

  /** Drops table rows 60 minutes old or more; returns how many left. */
  ageOut(): number {
    const limit = this.now() - HOUR_MS;
    let n = this.rows.length;
    while (n > 0 && this.rows[n - 1].at <= limit) n--;
    const gone = this.rows.length - n;
    this.rows.length = n;
    return gone;
  }

  /** Raw lines (one text is one line), oldest removed beyond the limit. */
  addRaw(data: unknown): void {
    const lines = Array.isArray(data) ? data : [data];
    for (const l of lines) if (typeof l === 'string') this.raw.push(l);
    if (this.raw.length > LIMITS.raw) this.raw.splice(0, this.raw.length - LIMITS.raw);
  }

  pause(): void { this.isPaused = true; }

  /** Ends the pause: the buffered spots younger than one hour join the views, oldest first. */
  resume(): number {
    this.isPaused = false;
    const limit = this.now() - HOUR_MS;
    const keep = this.paused.filter((r) => r.at > limit);
    this.paused = [];
    for (const r of keep) this.show(r);
    this.ageOut();
    return keep.length;
  }

  clear(): void {
    this.rows = [];
    this.classic = [];
    this.raw = [];
    this.paused = [];
  }

  /** Every shown or buffered spot (for recomputing flags). */
  *allSpots(): Iterable<Spot> {
    const seen = new Set<number>();
    for (const list of [this.rows, this.classic, this.paused]) {
      for (const r of list) {
        if (seen.has(r.id)) continue;
        seen.add(r.id);
        yield r.spot;
      }
    }
  }
}

/** "now", "42s", "3m12s", "1h5m". */
export function ageText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s <= 10) return 'now';
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m${s % 60}s`;
  return `${Math.floor(s / 3600)}h${Math.floor((s % 3600) / 60)}m`;
}

export function ageClass(ms: number): 'fresh' | 'aging' | 'old' {
  if (ms < 10 * 60 * 1000) return 'fresh';
  if (ms < 30 * 60 * 1000) return 'aging';
  return 'old';
}

/** The codes of a goals or targets text ("C,T, WAS" or a list). */
export function codes(v: unknown): string[] {
  const parts = Array.isArray(v) ? v.map(String) : typeof v === 'string' ? v.split(',') : [];
  return parts.map((c) => c.trim()).filter((c) => c !== '');
}

const SPRINT_CODES = new Set(['ZAV', 'JOR', 'JOR-A', 'JOR-E', 'MIV']);

/** A sprint code: ZAV, JOR, JOR-A, JOR-E or MIV, optionally with "-BONUS" and a band such as " 20m". */
export function isSprintCode(code: string): boolean {
  let c = code.trim().toUpperCase();
  const sp = c.lastIndexOf(' ');
  if (sp > 0) {
    const band = c.slice(sp + 1);
    if (!/^[0-9]{1,3}(\.[0-9]+)?C?M$/.test(band)) return false;
    c = c.slice(0, sp).trimEnd();
  }
  if (c.endsWith('-BONUS')) c = c.slice(0, -'-BONUS'.length);
  return SPRINT_CODES.has(c);
}

export type ChaseMode = 'off' | 'goals' | 'spc';
export const CHASE_MODES: ChaseMode[] = ['off', 'goals', 'spc'];

/** Whether a spot or sked row is marked in the chase mode. */
export function chaseMarked(mode: ChaseMode, row: { goals?: unknown; sprintSpcNeeded?: boolean }): boolean {
  if (mode === 'goals') return codes(row.goals).some((c) => !isSprintCode(c));
  if (mode === 'spc') return !!row.sprintSpcNeeded;
  return false;
}

/** The sprint-SPC flag after a "sprint-workedspcs-changed" without seed. */
export function spcNeeded(active: boolean, spc: unknown, worked: Set<string>): boolean {
  const s = String(spc ?? '').trim().toUpperCase();
  return active && s !== '' && s !== 'NONE' && !worked.has(s);
}

export const DEFAULT_CONDITIONS = ['goals', 'targets'];

/** The notification rule for a spot marked "+". */
export function shouldNotify(spot: Spot, notification: { enabled?: boolean; condition?: string[] | null } | undefined): boolean {
  if (spot.notificationFlag !== '+' || !notification?.enabled) return false;
  const cond = notification.condition ?? DEFAULT_CONDITIONS;
  const g = codes(spot.goals).length > 0, t = codes(spot.targets).length > 0;
  return (cond.includes('goals') && g) || (cond.includes('targets') && t) || (cond.includes('both') && g && t);
}

export function distanceText(miles: number | undefined, units: string): string {
  if (miles === undefined || miles === null || !Number.isFinite(miles)) return '';
  return units === 'km' ? `${Math.round(miles * 1.609344)} km` : `${miles} mi`;
}

export function bearingText(bearing: number | undefined, miles: number | undefined): string {
  if (bearing !== undefined && bearing !== null && Number.isFinite(bearing)) return `${bearing}°`;
  return miles !== undefined && miles !== null ? '--' : '';
}

export const dashIfZero = (n: number | undefined): string => (!n ? '--' : String(n));

/** The tooltip of a spot heard by several spotters: call, dB, bearing, distance, by call, in columns. */
export function spottersTooltip(list: SpotterInfo[] | undefined, units: string): string {
  if (!list || list.length < 2) return '';
  const rows = [...list].sort((a, b) => (a.call < b.call ? -1 : a.call > b.call ? 1 : 0))
    .map((s) => [s.call, `${s.db ?? 0} dB`, bearingText(s.bearing, s.miles) || '--', distanceText(s.miles, units) || '--']);
  const widths = [0, 1, 2, 3].map((i) => Math.max(...rows.map((r) => r[i].length)));
  return rows.map((r) => r.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ').trimEnd()).join('\n');
}

/** A classic-view line split around its frequency text (so that part can be clicked). */
export function classicLine(s: Spot): { before: string; freq: string; after: string } {
  if (s.output) {
    // The line may give the frequency in MHz as the spot does, or in kHz as the RBN does.
    const mhz = parseFloat(s.freq ?? '');
    const forms = [s.freq ?? '', Number.isFinite(mhz) ? (mhz * 1000).toFixed(1) : ''].filter((f) => f !== '');
    for (const f of forms) {
      const at = s.output.indexOf(f);
      if (at >= 0) return { before: s.output.slice(0, at), freq: f, after: s.output.slice(at + f.length) };
    }
    return { before: s.output, freq: '', after: '' };
  }
  let after = '';
  const g = codes(s.goals), t = codes(s.targets);
  if (g.length) after += `; YOU need them for ${g.join(',')}`;
  if (t.length) after += `; THEY need you for ${t.join(',')}`;
  return { before: `${s.callsign} on `, freq: s.freq || '?', after };
}

/** Hz to tune to for a frequency in MHz; null when not above 0. */
export function tuneHz(freqMHz: string | undefined): number | null {
  const f = parseFloat(freqMHz ?? '');
  if (!Number.isFinite(f) || f <= 0) return null;
  return Math.round(f * 1_000_000);
}

/** Spot count and rate: samples every 10 s, the last 5 minutes kept. */
export class RateMeter {
  count = 0;
  private samples: { t: number; count: number }[] = [];
  constructor(readonly now: () => number) {}
  addTick(n: unknown): void {
    const v = Number(n);
    if (Number.isFinite(v) && v > 0) this.count += v;
  }
  sample(): void {
    const t = this.now();
    this.samples.push({ t, count: this.count });
    while (this.samples.length > 0 && t - this.samples[0].t > 5 * 60 * 1000) this.samples.shift();
  }
  rate(): number {
    const first = this.samples[0];
    if (!first) return 0;
    const secs = (this.now() - first.t) / 1000;
    return secs > 0 ? (this.count - first.count) / secs : 0;
  }
  text(): string {
    const r = this.rate();
    return `${this.count} @ Rate of ${r >= 1 ? Math.round(r) : r.toFixed(1)}/second`;
  }
  clear(): void { this.count = 0; this.samples = []; }
}

export const POLL_RANGE_TEXT = 'Poll interval must be between 15 and 600 seconds.';
export const POLL_NUMBER_TEXT = 'Enter a whole number between 15 and 600 (or leave blank for the default).';

/** The sked poll interval field: empty or 0 (the default) or a whole number 15..600. */
export function checkPollInterval(text: string): { ok: true; value: number } | { ok: false; error: string } {
  const t = text.trim();
  if (t === '') return { ok: true, value: 0 };
  const n = Number(t);
  if (!Number.isFinite(n)) return { ok: false, error: POLL_NUMBER_TEXT };
  if (n === 0) return { ok: true, value: 0 };
  if (!Number.isInteger(n) || n < 15 || n > 600) return { ok: false, error: POLL_RANGE_TEXT };
  return { ok: true, value: n };
}

/** Friends and exclusions: upper-cased, only letters, digits and "/", no duplicates, sorted. */
export function callList(text: string | string[] | null | undefined): string[] {
  const words = Array.isArray(text) ? text : String(text ?? '').split(/[\s,;]+/);
  const out = new Set<string>();
  for (const w of words) {
    const c = String(w).toUpperCase().replace(/[^A-Z0-9/]/g, '');
    if (c) out.add(c);
  }
  return [...out].sort();
}

export const GOAL_CHOICES = ['C', 'T', 'S', 'WAS', 'WAS-C', 'WAS-T', 'WAS-S', 'P', 'DX', 'PV', 'QVR', 'QRP', 'VAUNT', 'Q7X', 'CJUM', 'TAMARACK'];
export const TARGET_CHOICES = ['C', 'T', 'S'];
export const ALL_BANDS = [160, 80, 60, 40, 30, 20, 17, 15, 12, 10, 6];
export const COLUMNS: [string, string][] = [
  ['age', 'Age'], ['call', 'Call'], ['velt', 'VELT #'], ['name', 'Name'], ['spc', 'SPC'], ['freq', 'Freq'],
  ['spotter', 'Spotter'], ['db', 'dB'], ['bearing', 'Bearing'], ['distance', 'Distance'], ['wpm', 'WPM'],
  ['goals', 'You Need Them For'], ['targets', 'They Need You For'],
];

/** The settings dialog's values, from the stored settings with the dialog's defaults. */
export interface SkimmerForm {
  goals: string[]; targets: string[]; bands: number[]; monitorCurrentBand: boolean;
  highWPMAction: string; highWPMThreshold: number; offFreqAction: string; offFreqTolerance: number;
  distanceUnits: string; spotterRadius: number; exclusions: string[]; friends: string[];
  notifyEnabled: boolean; notifyConditions: string[]; sound: string; renotifySeconds: number; muted: boolean;
  aggregation: boolean; aggregationSeconds: number; skedEnabled: boolean; skedSeconds: string;
  hiddenColumns: string[]; mode: string; watchLogPath: string;
}

const nonEmpty = <T>(v: T[] | null | undefined, d: T[]): T[] => (Array.isArray(v) ? v : d);
const orNum = (v: unknown, d: number): number => (typeof v === 'number' && v !== 0 ? v : d);
const orStr = (v: unknown, d: string): string => (typeof v === 'string' && v !== '' ? v : d);

type SkimmerConfig = NonNullable<Settings['skimmerConfig']>;
/** The window's settings form from the settings the program sent (GET /settings, "settings-changed"). */
export function formFromSettings(s: Partial<Settings> | undefined): SkimmerForm {
  const c: SkimmerConfig = s?.skimmerConfig ?? {};
  const bands: number[] = Array.isArray(c.bands) && c.bands.length > 0 ? c.bands : ALL_BANDS;
  const n: Partial<NonNullable<SkimmerConfig['notification']>> = c.notification ?? {};
  const sked: Partial<NonNullable<SkimmerConfig['sked']>> = c.sked ?? {};
  const win: Partial<NonNullable<SkimmerConfig['spotWindow']>> = c.spotWindow ?? {};
  return {
    goals: nonEmpty(s?.skimmerGoals, GOAL_CHOICES),
    targets: nonEmpty(s?.skimmerTargets, TARGET_CHOICES),
    bands: [...bands],
    monitorCurrentBand: !!c.monitorCurrentBand,
    highWPMAction: orStr(c.highWPM?.action, 'always-display'),
    highWPMThreshold: orNum(c.highWPM?.threshold, 35),
    offFreqAction: orStr(c.offFrequency?.action, 'suppress'),
    offFreqTolerance: orNum(c.offFrequency?.tolerance, 10),
    distanceUnits: String(c.distanceUnits ?? '').toLowerCase() === 'km' ? 'km' : 'mi',
    spotterRadius: orNum(c.spotterRadius, 2000),
    exclusions: Array.isArray(c.exclusions) ? callList(c.exclusions) : ['W1AW'],
    friends: callList(c.friends ?? []),
    notifyEnabled: !!n.enabled,
    notifyConditions: Array.isArray(n.condition) ? n.condition : ['goals', 'targets', 'friends'],
    sound: orStr(n.sound, 'chime'),
    renotifySeconds: orNum(n.renotificationDelaySeconds, 30),
    muted: !!n.muted,
    aggregation: win.enabled ?? true,
    aggregationSeconds: orNum(win.seconds, 10),
    skedEnabled: sked.enabled ?? true,
    skedSeconds: sked.checkSeconds ? String(sked.checkSeconds) : '',
    hiddenColumns: Array.isArray(c.hiddenColumns) ? c.hiddenColumns : [],
    mode: c.mode === 'standalone' ? 'standalone' : 'integrated',
    watchLogPath: String(c.watchLogPath ?? ''),
  };
}

/** The PATCH body of a save, or the error to show instead. */
export function settingsPatch(f: SkimmerForm): { ok: true; body: any } | { ok: false; error: string } {
  const poll = checkPollInterval(f.skedSeconds);
  if (!poll.ok) return poll;
  const allBands = ALL_BANDS.every((b) => f.bands.includes(b));
  const path = f.watchLogPath.trim();
  return {
    ok: true,
    body: {
      skimmerGoals: GOAL_CHOICES.filter((g) => f.goals.includes(g)),
      skimmerTargets: TARGET_CHOICES.filter((t) => f.targets.includes(t)),
      skimmerConfig: {
        spotterRadius: f.spotterRadius,
        bands: allBands ? [] : ALL_BANDS.filter((b) => f.bands.includes(b)),
        monitorCurrentBand: f.monitorCurrentBand,
        exclusions: callList(f.exclusions),
        friends: callList(f.friends),
        distanceUnits: f.distanceUnits,
        highWPM: { action: f.highWPMAction, threshold: f.highWPMThreshold },
        offFrequency: { action: f.offFreqAction, tolerance: f.offFreqTolerance },
        notification: { enabled: f.notifyEnabled, condition: f.notifyConditions, renotificationDelaySeconds: f.renotifySeconds, sound: f.sound, muted: f.muted },
        spotWindow: { enabled: f.aggregation, seconds: f.aggregationSeconds },
        sked: { enabled: f.skedEnabled, checkSeconds: poll.value },
        hiddenColumns: f.hiddenColumns,
        mode: f.mode === 'standalone' && path !== '' ? 'standalone' : 'integrated',
        watchLogPath: path,
      },
    },
  };
}

/** The band filter: with monitorCurrentBand the radio's band, else the configured bands (all when empty). */
export function passesBandFilter(spot: Spot, cfg: { monitorCurrentBand?: boolean; bands?: number[] | null } | undefined, radioBand: string): boolean {
  if (!cfg?.monitorCurrentBand) return true;
  const band = String(spot.band ?? '').toLowerCase();
  if (radioBand) return band === radioBand.toLowerCase();
  const list = cfg.bands ?? [];
  if (list.length === 0) return true;
  return list.some((b) => `${b}m` === band);
}
