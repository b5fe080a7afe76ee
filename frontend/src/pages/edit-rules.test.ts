import { describe, it, expect } from 'vitest';
import { tolerateUntouched, Validation } from './form-rules';
import { formatFreq, parseFreqMHz } from '../shared/format';

describe('frequencies below 1 MHz', () => {
  it.each([
    ['0.137448', 'none', 0, '0.137448'],
    ['0.4755', 'zero', 2, '0.475500'],
    ['1.8305', 'none', 0, '1.830.500'],
  ])('%s (pad %s, %d digits) shows as %s and reads back', (typed, pad, digits, shown) => {
    expect(formatFreq(typed, pad, digits)).toBe(shown);
    expect(parseFreqMHz(shown)).toBeCloseTo(parseFreqMHz(typed), 6);
  });
});

describe('edited QSO: untouched values never block saving', () => {
  const bad = (message: string) => ({ valid: false, message });
  const v: Validation = {
    valid: false,
    fields: { call: { valid: true }, freq: bad('Invalid frequency'), band: bad('Invalid band'), grid: bad('Invalid grid square format'),
      timeOn: { valid: true }, timeOff: bad('End time is before begin time') },
  };
  it.each([
    ['nothing touched', [], true, []],
    ['only the name touched', ['name'], true, []],
    ['the frequency touched: band and frequency are checked again', ['freq'], false, ['freq', 'band']],
    ['the grid touched', ['grid'], false, ['grid']],
    ['the begin time touched: the end time is checked again', ['timeOn'], false, ['timeOff']],
  ])('%s', (_, touched, valid, invalid) => {
    const r = tolerateUntouched(v, (f) => !(touched as string[]).includes(f));
    expect(r.valid).toBe(valid);
    expect(Object.keys(r.fields).filter((k) => !r.fields[k].valid)).toEqual(invalid);
  });
});
