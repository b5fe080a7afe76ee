import { describe, it, expect } from 'vitest';
import { minPollMs, pollWarning, parseQsy, freqDisplay, logLine, logTime } from './radiosetup-rules';
import { reply } from '../shared/reply-fixtures';
import { RadioLog, RadioLogEntry } from '../shared/replies';

describe('poll-rate warning', () => {
  it.each([
    // baud, stop bits, parity, minimum
    [9600, '1', 'none', 418],
    [4800, '2', 'none', 618],   // 11 bits: ceil(45.83) = 46
    [38400, '1', 'even', 298],  // 11 bits: ceil(5.73) = 6
    [1200, '1.5', 'odd', 1786], // 11.5 bits: ceil(191.67) = 192
  ])('%i baud, %s stop, %s parity → %i ms', (baud, stop, parity, min) => expect(minPollMs(baud, stop, parity)).toBe(min));
  it('warns below the minimum and suggests the next hundred', () => {
    expect(pollWarning(100, 9600, '1', 'none')).toBe('Below 418 ms may cause disconnects. Try 500 ms or higher.');
    expect(pollWarning(418, 9600, '1', 'none')).toBe('');
    expect(pollWarning(1000, 1200, '1.5', 'odd')).toBe('Below 1786 ms may cause disconnects. Try 1800 ms or higher.');
    expect(pollWarning(100, 0, '1', 'none')).toBe('');
  });
});

describe('QSY', () => {
  it.each([
    ['14.074.5', 14074500], ['7030', 7030000], ['3573000', 3573000], ['14.074', 14074000],
    [' 7.0305 ', 7030500], ['499.9', 499900000], ['500', 500000], ['10.1.2.3', null],
    ['0', null], ['-7', null], ['abc', null], ['', null], ['14,074', null], ['1e3', null],
  ])('%j → %j', (t, hz) => expect(parseQsy(t)).toBe(hz));
});

describe('frequency display', () => {
  it.each([
    [14074000, 'none', 0, '14.074 MHz'], [14074500, 'none', 0, '14.074.500 MHz'],
    [7030000, 'zero', 0, '07.030 MHz'], [7030000, 'space', 2, '\u00a07.030.00 MHz'], [14074560, 'none', 1, '14.074.5 MHz'],
  ])('%i %s %i', (hz, pad, t, s) => expect(freqDisplay(hz, pad, t)).toBe(s));
});

describe('protocol log lines', () => {
  const time = new Date(2026, 0, 2, 3, 4, 5, 67).toISOString();
  // The program's log of a QSY on rigctld and the next read, at a time of this machine's zone.
  const [qsy, read] = reply(RadioLog, 'radioLog');
  const entry = (e: RadioLogEntry, changes: Partial<RadioLogEntry>) => RadioLogEntry.parse({ ...e, time, ...changes });
  it('time, direction, hex, decoded, error', () => {
    expect(logLine(entry(qsy, {}))).toBe('03:04:05.067 WRITE F 7030000 → RPRT 0    Set VFO A 7.030000 MHz');
    expect(logLine(entry(read, {}))).toBe('03:04:05.067 READ  f → 7031000    VFO A 7.031000 MHz');
    expect(logLine(entry(read, { hex: 'f', decoded: 'Read VFO A', error: 'rigctld not responding' })))
      .toBe('03:04:05.067 READ  f    Read VFO A  [ERR: rigctld not responding]');
    expect(logTime('not a time')).toBe('??:??:??.???');
  });
  it('a suppressed run', () => expect(logLine(entry(read, { suppressedCount: 12 }))).toBe('... 12 identical reads suppressed ...'));
});
