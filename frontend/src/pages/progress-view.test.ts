import { describe, expect, it } from 'vitest';
import { DEFAULT_GOALS, goalsOf, levelText, missingStatesText, selectRows } from './progress-view';
import { reply } from '../shared/reply-fixtures';
import { AwardLogInfo, FullProgress } from '../shared/replies';

/** The program's award rows of a log with one member QSO, but those the test leaves out. */
const rowsWithout = (...gone: string[]) => (reply(FullProgress, 'fullProgress').awards ?? []).filter((r) => !gone.includes(r.key));

describe('award progress view', () => {
  it('selects the rows of the goals in goal order and skips rows the reply lacks', () => {
    const rows = rowsWithout('S', 'QRPx1');
    expect(selectRows(rows, ['C', 'DX']).map((r) => r.key)).toEqual(['C', 'DXC', 'DXQ']);
    expect(selectRows(rows, ['QRP', 'S', 'nonsense']).map((r) => r.key)).toEqual(['QRPx2']);
    expect(selectRows(rowsWithout(), ['WAS-C', 'P']).map((r) => r.key)).toEqual(['WASC', 'PREFIX']);
  });
  it('follows a stored empty goal list and falls back only without one', () => {
    expect(goalsOf([])).toEqual([]);
    expect(goalsOf(null)).toEqual(DEFAULT_GOALS);
    expect(DEFAULT_GOALS).toContain('QRP');
  });
  it('writes levels as the club does', () => {
    const cases: [string, number, string][] = [
      ['T', 8, 'Tx8'], ['T', 1, 'T'], ['PREFIX', 3, 'Px3'], ['QRPx2', 3, '2xQRP x3'], ['QRPx1', 1, '1xQRP'],
      ['WASC', 2, 'WAS-C'], ['C', 0, '-'], ['S', -1, '-'],
    ];
    for (const [key, level, text] of cases) expect(levelText(key, level), `${key} ${level}`).toBe(text);
  });
  it('names up to 14 missing states, else counts them', () => {
    expect(missingStatesText(['ND', 'SD', 'WY'])).toBe('only need ND, SD, WY');
    expect(missingStatesText(Array.from({ length: 15 }, (_, i) => `S${i}`))).toBe('only need 15 more');
    expect(missingStatesText([])).toBe('');
  });
});

import { statusNumber, createSummary, callDiffersFromLog } from './awards-view';

describe('awards window rules', () => {
  it('asks the status routes with the bare member number', () => {
    for (const [v, n] of [['1234T', '1234'], ['1234Tx8', '1234'], [' 1234c ', '1234'], ['', ''], ['T', '']]) expect(statusNumber(v)).toBe(n);
  });
  it('summarises a round of applications', () => {
    expect(createSummary(2, 1, 'Palaver')).toEqual({ text: 'Created 2 applications, 1 error', warning: true });
    expect(createSummary(1, 0, 'Palaver').text).toBe('Successfully created 1 Palaver application');
    expect(createSummary(3, 0, '').text).toBe('Successfully created 3 applications');
  });
  it('asks about the callsign only when the log says another call', () => {
    const operators = (list: { call: string; count: number }[]) => reply(AwardLogInfo, 'awardLogInfo', { operators: list }).operators;
    expect(callDiffersFromLog('qx1op', operators([{ call: 'QX1OP', count: 3 }]))).toBe(false);
    expect(callDiffersFromLog('QX1OP', operators([{ call: 'QX9ZZ', count: 3 }, { call: 'QX1OP', count: 1 }]))).toBe(true);
    expect(callDiffersFromLog('QX1OP', reply(AwardLogInfo, 'awardLogInfo').operators)).toBe(false);
  });
});
