import { describe, it, expect } from 'vitest';
import { changesSentence, nextSort, searchText, mainTitle, orderedColumns } from './main-rules';
import { problemText, qsyToHz, normaliseTypedBand, mergeAutoComment, autoCommentText, previousStatusSuffix } from './form-rules';
import { reply, type ReplyName } from '../shared/reply-fixtures';
import { LogChanges, LogSearch, PreviousQSOs, Validation } from '../shared/replies';
import { parseFreqMHz, bandForFreq, formatFreq, normaliseTypedTime, displayDateToISO, ordinal } from '../shared/format';

describe('changes sentence', () => {
  it.each([
    [{}, '1 added record and 1 edited record will not be saved.'],
    [{ added: 3, edited: 1 }, '3 added records and 1 edited record will not be saved.'],
    [{ added: 0, edited: 0, deleted: 1 }, '1 deleted record will not be saved.'],
    [{ added: 1, edited: 2, deleted: 3 }, '1 added record, 2 edited records, and 3 deleted records will not be saved.'],
  ])('%j', (counts, s) => expect(changesSentence(reply(LogChanges, 'changes', counts))).toBe(s));
});

describe('main window rules', () => {
  it('a header click toggles only an ascending column to descending', () => {
    expect(nextSort({ field: 'call', order: 'asc' }, 'call')).toEqual({ field: 'call', order: 'desc' });
    expect(nextSort({ field: 'call', order: 'desc' }, 'call')).toEqual({ field: 'call', order: 'asc' });
    expect(nextSort({ field: 'date', order: 'asc' }, 'call')).toEqual({ field: 'call', order: 'asc' });
  });
  it('search texts', () => {
    const cases: [ReplyName, 'next' | 'previous', boolean, string][] = [
      ['search', 'next', false, 'Match 1 of 1, row 3'],
      ['searchPastEnd', 'next', false, 'At end of log (1 total); click again to wrap'],
      ['searchPastBeginning', 'previous', false, 'At beginning of log (1 total); click again to wrap'],
      ['searchNotFound', 'next', false, 'At end of log; click again to wrap'],
      ['searchNotFound', 'next', true, 'Text not found'],
    ];
    for (const [name, dir, edge, want] of cases) expect(searchText(reply(LogSearch, name), dir, edge), name).toBe(want);
    expect(searchText(reply(LogSearch, 'search', { matchIndex: undefined }), 'next', false)).toBe('Found match at row 3');
  });
  it('title', () => {
    expect(mainTitle('', false)).toBe('VeltLogger v2 - Untitled');
    expect(mainTitle('/home/a/logs/my.adi', true)).toBe('VeltLogger v2 - *my.adi');
  });
  it('stored column order keeps known ids and appends new ones', () => {
    const cols = orderedColumns(['call', 'bogus', 'date'], { call: false });
    expect(cols.slice(0, 2).map((c) => [c.col.id, c.visible])).toEqual([['call', false], ['date', true]]);
    expect(cols).toHaveLength(27);
    expect(cols.find((c) => c.col.id === 'stationCall')?.visible).toBe(false);
  });
});

describe('form rules', () => {
  it('names missing and invalid fields', () => {
    const empty = { call: '', date: '', timeOn: '', band: '', freq: 'x', grid: 'ZZ' };
    expect(problemText(reply(Validation, 'validateEmpty'), empty)).toBe('Call Sign, Date, Begin, and Band are required, Frequency and Grid Square are invalid');
    expect(problemText(reply(Validation, 'validateOutsideBands'), { band: '2190M', freq: '0.1375', grid: 'xx', timeOff: '09:00:00' }))
      .toBe('End, Frequency, Band, and Grid Square are invalid');
    expect(problemText(reply(Validation, 'validate'), { grid: 'xx' })).toBe('Grid Square is invalid');
  });
  it.each([['7030', 7030000], ['7.030', 7030000], ['7030000', 7030000], ['14.0255', 14025500], ['abc', NaN], ['', NaN]])('QSY %s is %d Hz', (t, hz) => {
    expect(qsyToHz(t)).toBe(hz);
  });
  it('frequency reading and bands', () => {
    expect(parseFreqMHz('14025')).toBeCloseTo(14.025);
    expect(parseFreqMHz('14.025.500')).toBeCloseTo(14.0255);
    expect(bandForFreq('14025')).toBe('20m');
    expect(bandForFreq('14.5')).toBe('');
    expect(formatFreq('7.0555', 'zero', 0)).toBe('07.055.500');
    expect(formatFreq('14.060000', 'none', 0)).toBe('14.060');
    expect(formatFreq('14.060000', 'none', 2)).toBe('14.060.00');
    expect(normaliseTypedBand('20')).toBe('20M');
  });
  it('typed times and dates', () => {
    expect(normaliseTypedTime('930')).toBe('09:30:00Z');
    expect(normaliseTypedTime('123456')).toBe('12:34:56Z');
    expect(normaliseTypedTime('12:5')).toBe('12:05:00Z');
    expect(normaliseTypedTime('12345')).toBe('12345');
    expect(displayDateToISO('12-31-2026', 'mdy')).toBe('2026-12-31');
    expect(displayDateToISO('31122026', 'dmy')).toBe('2026-12-31');
    expect(displayDateToISO('2026-1-5', 'ymd')).toBe('');
  });
  it('automatic comment replaces its own earlier text only, and never stacks', () => {
    const none = autoCommentText('', '', '');
    const cases: [comment: string, previous: string, auto: string, want: string][] = [
      ['', '', 'VELT: 1 - A - MA', 'VELT: 1 - A - MA'],
      ['VELT: 1 - A - MA tnx', 'VELT: 1 - A - MA', 'VELT: 2 - B - TX', 'VELT: 2 - B - TX tnx'],
      ['hello', '', 'VELT: 2 - B - TX', 'VELT: 2 - B - TX hello'],
      // A station with no place: its text ends in a blank that the comment box does not keep.
      [none, none, none, 'VELT: NoVELT - NoName -'],
      [none.trim(), none, none, 'VELT: NoVELT - NoName -'],
      [none.trim() + ' tnx', none, none, 'VELT: NoVELT - NoName - tnx'],
      // The window lost what it wrote (an edit, a restored window): the same text is not added twice.
      ['VELT: 1 - A - MA tnx', '', 'VELT: 1 - A - MA', 'VELT: 1 - A - MA tnx'],
    ];
    for (const [comment, previous, auto, want] of cases) expect(mergeAutoComment(comment, previous, auto)).toBe(want);
    let c = '';
    for (let i = 0; i < 3; i++) c = mergeAutoComment(c, none, none);
    expect(c).toBe('VELT: NoVELT - NoName -');
  });
  it('earlier-QSO suffixes of the answers the program gave', () => {
    expect(ordinal(11)).toBe('11th');
    expect(ordinal(22)).toBe('22nd');
    // [answer, band being entered, sprint view, suffix]
    const cases: [ReplyName, string, boolean, string][] = [
      ['previousOtherBand', '40M', false, ' - New Band (40M)'],
      ['previousOtherBand', '20m', false, ''],
      ['previousSameBand', '20M', false, ' - Potential Dupe'],
      ['previousNewLevel', '20M', false, ' - New Kestrel - New Band (20M)'],
      ['previousNone', '40M', false, ' - New Band (40M)'],
      ['previousInSprint', '40M', true, ' - 1st Band - New Mult'],
      ['previousInSprintWorked', '40M', true, ' - 2nd Band'],
      ['previousInSprintDupe', '20M', true, ' - Potential Dupe'],
      // Outside the sprint view a sprint's answer reads as any other.
      ['previousInSprint', '40M', false, ' - New Kestrel - New Mult'],
    ];
    for (const [name, band, sprint, want] of cases) expect(previousStatusSuffix(reply(PreviousQSOs, name), band, sprint), name).toBe(want);
    // Each member level names its award; a level without a credit names none.
    const levels: [string, string][] = [['C', ' - New Kestrel'], ['T', ' - New Osprey'], ['TX8', ' - New Osprey'], ['S', ' - New Falcon']];
    for (const [level, want] of levels) {
      expect(previousStatusSuffix(reply(PreviousQSOs, 'previousNewLevel', { newLevelCredit: level }), '40M', false)).toBe(want);
    }
  });
});
