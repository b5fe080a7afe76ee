import { describe, expect, it } from 'vitest';
import { copyable, membersText, radioText, sessionsText, versionRows } from './config-details-rules';

describe('configuration details rows', () => {
  it('writes the radio status the way the row shows it', () => {
    const cases: [object, string, string][] = [
      [{ connected: true, freqHz: 14074500, band: '20m' }, 'Connected  14.074.500 MHz (20m)', 'ok'],
      [{ connected: true, freqHz: 7030000 }, 'Connected  7.030 MHz', 'ok'],
      [{ connected: true, freqHz: 3573000.4, band: '' }, 'Connected  3.573 MHz', 'ok'],
      // Connected but silent: the error wins over "Connected".
      [{ connected: true, freqHz: 14074000, lastError: 'timeout' }, 'No Response: timeout', 'warn'],
      [{ connected: true }, 'Connected', 'ok'],
      [{ connected: false, lastError: 'port busy' }, 'Disconnected: port busy', 'off'],
      [{}, 'Disconnected', 'off'],
    ];
    for (const [s, text, state] of cases) expect(radioText(s)).toEqual({ text, state });
  });
  it('fills the rows of the version reply, with None, unknown and Same as Logger where values are missing', () => {
    expect(versionRows({ version: 'v1', commitSHA: 'abc', commitDate: '2026-12-14', settingsFilePath: '/s.json', executablePath: '' }))
      .toEqual({ log: 'None', watch: 'Same as Logger', settings: '/s.json', awards: 'unknown', program: 'unknown', version: 'v1 / abc / 2026-12-14' });
    expect(versionRows({ logFilePath: '/a.adi', awardLogMode: 'standalone', awardLogPath: '/w.adi' }).watch).toBe('/w.adi');
    expect(versionRows({ awardLogMode: 'integrated', awardLogPath: '/w.adi' }).watch).toBe('Same as Logger');
    for (const v of ['None', 'unknown', 'loading...', 'Same as Logger', '']) expect(copyable(v)).toBe(false);
    expect(copyable('/a.adi')).toBe(true);
  });
  it('counts members and sessions', () => {
    expect(membersText({ loaded: true, memberCount: 23456, lastDownloaded: '2026-03-01T10:00:00Z' })).toBe('23,456 members, updated 2026-03-01');
    expect(membersText({ loaded: true, memberCount: 0 })).toBe('No membership data loaded');
    expect(sessionsText({ path: '/j', count: 1, totalSize: 1536 })).toEqual({ text: '/j (1 session, 1.5 KB)', path: '/j' });
    // The same words as the main window's sessions line.
    expect(sessionsText({ path: '/j', count: 0 })).toEqual({ text: '/j (No sessions)', path: '/j' });
  });
});
