import { describe, it, expect } from 'vitest';
import { formatSize, sessionsFigures, splitStamp, daysFrom, sessionQSOsText, recoverPrompt } from './session-rules';
import { reply } from '../shared/reply-fixtures';
import { Session, Sessions, SessionsStats } from '../shared/replies';

describe('sessions-folder line', () => {
  it.each([[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048576, '1.0 MB'], [5 * 1073741824, '5.0 GB'], [3 * 1099511627776, '3072.0 GB']])(
    '%d bytes is %s', (n, t) => expect(formatSize(n)).toBe(t));
  it('figures: count with separators and size, or no sessions', () => {
    const stats = (changes: { count?: number; totalSize?: number }) => reply(SessionsStats, 'sessionsStats', changes);
    expect(sessionsFigures(stats({ totalSize: 2048 }))).toBe('1 session, 2.0 KB');
    expect(sessionsFigures(stats({ count: 1234, totalSize: 10 }))).toBe('1,234 sessions, 10 B');
    expect(sessionsFigures(stats({ count: 0, totalSize: 0 }))).toBe('No sessions');
    // The folder that cannot be read, as the program says so.
    expect(sessionsFigures(SessionsStats.parse({ error: 'journal directory not configured' }))).toBe('No sessions');
  });
  it('stamps and days', () => {
    expect(splitStamp('2026-03-01T14:05:09')).toEqual(['2026-03-01', '14:05:09']);
    expect(['30', ' 1 ', '0', '-3', '2.5', 'x', ''].map(daysFrom)).toEqual([30, 1, null, null, null, null, null]);
  });
});

describe('a session whose copy of the log is lost', () => {
  /** The program's session of the log "log", with the values the case needs changed. */
  const s = (changes: Partial<Session> = {}) => Session.parse({ ...reply(Sessions, 'sessions').sessions![0], ...changes });
  it('says so in its row and before it replaces the log', () => {
    expect(sessionQSOsText(s())).toBe('3');
    expect(sessionQSOsText(s({ snapshotQSOs: 200001 }))).toBe('200,001');
    expect(sessionQSOsText(s({ snapshotLost: true }))).toBe('log copy lost');
    expect(recoverPrompt(s())).toBe('This will replace the current log with the session "log". Any unsaved changes will be lost.\n\nRecover?');
    expect(recoverPrompt(s({ snapshotLost: true }))).toContain('only the QSOs it recorded can be recovered');
  });
});
