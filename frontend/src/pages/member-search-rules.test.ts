import { describe, it, expect } from 'vitest';
import { searchStatus, exactFor, qrzCall, highlight, acceptsUpdate } from './member-search-rules';
import { reply, type ReplyName } from '../shared/reply-fixtures';
import { MemberSearch } from '../shared/replies';

describe('member search status line', () => {
  // The program's answers: one member by words, one exactly, none, and no roster loaded.
  const member = reply(MemberSearch, 'memberSearch').members[0];
  it.each<[ReplyName, Partial<MemberSearch>, boolean, string, string]>([
    ['memberSearch', { members: new Array(500).fill(member), capped: true, total: 1234 }, false, 'wa', 'Found 1,234 members (showing first 500)'],
    ['memberSearch', {}, false, 'boston', 'Found 1 member'],
    ['memberSearchExact', { members: [member, member], total: 2 }, true, 'wa', 'Found 2 members (exact match)'],
    ['memberSearchNone', {}, true, 'qa9zz', 'No exact match for "QA9ZZ"'],
    ['memberSearchNone', {}, false, 'qa9 x', 'Found 0 members'],
    ['memberSearchNoRoster', {}, false, 'x', 'Membership database not loaded'],
    ['memberSearchNoRoster', { message: '' }, true, 'x', 'Search failed.'],
  ])('%s %j exact=%s %s', (name, changes, exact, q, want) => expect(searchStatus(reply(MemberSearch, name, changes), exact, q)).toBe(want));
});

describe('member search choices', () => {
  it('one word searches exactly, more by words', () => {
    expect(exactFor('  qa1aa ')).toBe(true);
    expect(exactFor('wa  seattle')).toBe(false);
  });
  it('the QRZ call drops a trailing /SK or /EX only', () => {
    expect(qrzCall('qa1aa/sk')).toBe('QA1AA');
    expect(qrzCall('QA1AA/EX')).toBe('QA1AA');
    expect(qrzCall('QA1AA/P')).toBe('QA1AA/P');
    expect(qrzCall('SK/QA1AA')).toBe('SK/QA1AA');
  });
  it('an update from another window waits 3 s after typing and skips the same call', () => {
    expect(acceptsUpdate('qa1aa', '', 0, 10_000)).toBe(true);
    expect(acceptsUpdate('qa1aa', '', 8_000, 10_000)).toBe(false);
    expect(acceptsUpdate('qa1aa', 'QA1AA', 0, 10_000)).toBe(false);
    expect(acceptsUpdate(' ', '', 0, 10_000)).toBe(false);
  });
});

describe('member search highlighting', () => {
  const marked = (parts: [string, boolean][]) => parts.filter(([, m]) => m).map(([t]) => t);
  it('word mode marks every occurrence of each word, ignoring case, and keeps the text whole', () => {
    const parts = highlight('Seattle, WA (Washington)', ['wa', 'sea'], false);
    expect(parts.map(([t]) => t).join('')).toBe('Seattle, WA (Washington)');
    expect(marked(parts)).toEqual(['Sea', 'WA', 'Wa']);
  });
  it('exact mode marks whole fields, or single calls of a list', () => {
    expect(marked(highlight('WA', ['wa'], true))).toEqual(['WA']);
    expect(marked(highlight('WAX', ['wa'], true))).toEqual([]);
    const list = highlight('QA1AB, QA1AA ,QA1AAA', ['qa1aa'], true, true);
    expect(list.map(([t]) => t).join('')).toBe('QA1AB, QA1AA ,QA1AAA');
    expect(marked(list)).toEqual(['QA1AA']);
  });
  it('regular-expression characters are plain text', () => {
    expect(marked(highlight('A.B*C', ['.b*'], false))).toEqual(['.B*']);
  });
});
