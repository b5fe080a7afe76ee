import { describe, it, expect } from 'vitest';
import { tolerateUntouched } from './form-rules';
import { reply } from '../shared/reply-fixtures';
import { Validation } from '../shared/replies';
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
  // The program's verdict on a 2190 m QSO that ended before it began.
  const v = reply(Validation, 'validateOutsideBands');
  it.each([
    ['nothing touched', [], true, []],
    ['only the name touched', ['name'], true, []],
    ['the frequency touched: band and frequency are checked again', ['freq'], false, ['band', 'freq']],
    ['the grid touched', ['grid'], false, ['grid']],
    ['the begin time touched: the end time is checked again', ['timeOn'], false, ['timeOff']],
  ])('%s', (_, touched, valid, invalid) => {
    const r = tolerateUntouched(v, (f) => !(touched as string[]).includes(f));
    expect(r.valid).toBe(valid);
    expect(Object.keys(r.fields).filter((k) => !r.fields[k].valid)).toEqual(invalid);
  });
});
