// Pure rules of the configuration-details window (no DOM): the text of each row from the replies.
import { formatWithCommas } from '../shared/format';
import { sessionsFigures, SessionsStats } from './session-rules';

export const LOADING = 'loading...';
export const UNKNOWN = 'unknown';
export const NONE = 'None';
export const SAME_AS_LOGGER = 'Same as Logger';

/** Values worth copying: not still loading, not missing and not a word in place of a path. */
export function copyable(value: string): boolean {
  return value !== '' && value !== LOADING && value !== NONE && value !== UNKNOWN && value !== SAME_AS_LOGGER;
}

export interface MemberStatus { loaded?: boolean; memberCount?: number; lastDownloaded?: string }

/** "12,345 members, updated 2026-03-01", or the notice when no roster is loaded. */
export function membersText(s: MemberStatus): string {
  const n = Number(s.memberCount ?? 0);
  if (!s.loaded || !(n > 0)) return 'No membership data loaded';
  const when = String(s.lastDownloaded ?? '').trim();
  const day = /^\d{4}-\d{2}-\d{2}T/.test(when) ? when.slice(0, 10) : when;
  return `${formatWithCommas(n)} members${day ? `, updated ${day}` : ''}`;
}

/** Hertz as MHz with six decimals grouped in threes by points, the last group left out when it is 000: 14.074.500, 7.030. */
export function radioMHz(hz: number): string {
  const whole = Math.round(hz);
  const mhz = Math.floor(whole / 1_000_000);
  const rest = String(whole % 1_000_000).padStart(6, '0');
  const khz = rest.slice(0, 3), sub = rest.slice(3);
  return sub === '000' ? `${mhz}.${khz}` : `${mhz}.${khz}.${sub}`;
}

export interface RadioStatus { connected?: boolean; freqHz?: number; band?: string; lastError?: string }
export type RadioState = 'ok' | 'warn' | 'off';

/** The radio row's text and the colour of its dot. */
export function radioText(s: RadioStatus): { text: string; state: RadioState } {
  const err = String(s.lastError ?? '').trim();
  if (s.connected) {
    if (err) return { text: `No Response: ${err}`, state: 'warn' };
    const hz = Number(s.freqHz ?? 0);
    if (hz > 0) {
      const band = String(s.band ?? '').trim();
      return { text: `Connected  ${radioMHz(hz)} MHz${band ? ` (${band})` : ''}`, state: 'ok' };
    }
    return { text: 'Connected', state: 'ok' };
  }
  return { text: err ? `Disconnected: ${err}` : 'Disconnected', state: 'off' };
}

export interface VersionInfo {
  version?: string; commitSHA?: string; commitDate?: string; logFilePath?: string; awardLogMode?: string; awardLogPath?: string;
  settingsFilePath?: string; awardApplicationsPath?: string; executablePath?: string;
}

const text = (v: unknown) => String(v ?? '').trim();
const orUnknown = (v: unknown) => (text(v) ? String(v) : UNKNOWN);

/** The rows that come from /api/version, by row id. */
export function versionRows(v: VersionInfo): Record<string, string> {
  return {
    log: text(v.logFilePath) ? String(v.logFilePath) : NONE,
    watch: v.awardLogMode === 'standalone' && text(v.awardLogPath) ? String(v.awardLogPath) : SAME_AS_LOGGER,
    settings: orUnknown(v.settingsFilePath),
    awards: orUnknown(v.awardApplicationsPath),
    program: orUnknown(v.executablePath),
    version: [v.version, v.commitSHA, v.commitDate].map(text).filter(Boolean).join(' / ') || UNKNOWN,
  };
}

/** The sessions folder and, in brackets, the main window's figures ("2 sessions, 1.5 MB", "No sessions"); the path alone is copied. */
export function sessionsText(s: SessionsStats): { text: string; path: string } {
  const path = text(s.path);
  if (!path) return { text: UNKNOWN, path: '' };
  return { text: `${path} (${sessionsFigures({ count: Number(s.count ?? 0), totalSize: Number(s.totalSize ?? 0) })})`, path };
}

/** The notice after a copy: "Log file path copied to clipboard" or "Failed to copy log file path". */
export function copyNotice(label: string, ok: boolean): string {
  return ok ? `${label} copied to clipboard` : `Failed to copy ${label.toLowerCase()}`;
}
