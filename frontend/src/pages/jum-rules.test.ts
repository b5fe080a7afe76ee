import { describe, expect, it } from 'vitest';
import { Announcer, firstTab, isLive, liveEntry, liveTooltip, reloadForLive, rowLabel, summaryLine, sweepLine, windowTitle, workedLines } from './jum-rules';
import { reply } from '../shared/reply-fixtures';
import { JUMLiveSlot, JUMProgress } from '../shared/replies';

/** The program's progress of a log with Q7X/3 in January 2027 and VE3AA in September 2026, out of season. */
const progress = reply(JUMProgress, 'jumProgress');
/** The same in the Q7X season of 2027, with Q7X/3 heard on 20 m. */
const inSeason = reply(JUMProgress, 'jumProgressLive');
const live = inSeason.live!;
const slot = (changes: Partial<JUMLiveSlot> = {}) => JUMLiveSlot.parse({ ...live.slots[0], ...changes });

describe('jum window rules', () => {
  it('lists the missing groups only for one to five of them', () => {
    const [us] = progress.q7x.sweeps;
    expect(sweepLine([us])).toBe('US Sweep: 1 of 10');  // Q7X/3 worked, nine to go
    expect(sweepLine([{ ...us, worked: 5, need: us.need.slice(0, 5) }])).toBe('US Sweep: 5 of 10 (need 0, 1, 2, 4, 5)');
    const [sixProvinces, , territories] = progress.cjum.sweeps;
    expect(sweepLine([{ ...sixProvinces, worked: 6 }, { ...territories, worked: 1, need: ['VY0', 'VY1'] }]))
      .toBe('6-Provinces Award: 6 of 6   |   Territory Sweep: 1 of 3 (need VY0, VY1)');
  });

  it('labels rows and summaries as the club does', () => {
    expect([rowLabel('q7x', '3'), rowLabel('q7x', 'KH6'), rowLabel('q7x', 'EU'), rowLabel('cjum', 'VE3')])
      .toEqual(['Q7X/3', 'Q7X/KH6', 'JUM-EU', 'VE3']);
    expect(summaryLine('q7x', progress.q7x)).toBe('JUM 2027: 1 of 13 Q7X areas worked, 1 slots');
    expect(summaryLine('q7x', { ...progress.q7x, areasWorked: 7, slotsWorked: 21 })).toBe('JUM 2027: 7 of 13 Q7X areas worked, 21 slots');
    expect(summaryLine('cjum', { ...progress.cjum, sectionsWorked: 3, slotsWorked: 1234 })).toBe('CJUM 2026: 3 of 16 sections worked, 1,234 slots');
    expect(workedLines('cjum', 'VE3AA', progress.cjum.workedBySection.VE3['40m'])).toEqual(['VE3AA worked on 2026-09-07']);
    expect(workedLines('q7x', 'Q7X/3', undefined)).toEqual(['Q7X/3 worked']);
  });

  it('expires an entry 880 s old at load 20 s later, so the next 30 s sweep drops it', () => {
    const t0 = 1_000_000;
    const e = liveEntry(slot({ ageSec: 880 }), t0, live.ttlSec);
    expect(isLive(e, t0 + 19_000)).toBe(true);
    expect(isLive(e, t0 + 30_000)).toBe(false);
    // An age beyond the time to live is never in the past: expired at once.
    expect(isLive(liveEntry(slot({ ageSec: 2000 }), t0, live.ttlSec), t0)).toBe(false);
    expect(liveTooltip(e, t0, ['QC3CC worked'])).toBe('Q7X/3: RBN, 14 min ago, 14.0500 MHz. Click to tune\nQC3CC worked');
  });

  it('chooses the first tab by season and worked slots', () => {
    const q7x = (slotsWorked: number) => ({ ...progress.q7x, slotsWorked });
    const cjum = (slotsWorked: number) => ({ ...progress.cjum, slotsWorked });
    const september = { ...live, q7xYear: undefined, cjumYear: 2026 };
    const cases: [ReturnType<typeof q7x>, ReturnType<typeof cjum>, JUMProgress['live'], string][] = [
      [q7x(0), cjum(0), progress.live, 'q7x'],              // March, nothing worked
      [q7x(0), cjum(3), progress.live, 'cjum'],             // out of season, only CJUM worked
      [progress.q7x, progress.cjum, progress.live, 'q7x'],
      [q7x(3), cjum(0), september, 'cjum'],
      [q7x(0), cjum(3), live, 'q7x'],                       // January
    ];
    for (const [q, c, l, want] of cases) expect(firstTab(q, c, l)).toBe(want);
  });

  it('titles the window by season and feed', () => {
    expect(windowTitle(0, 0, true)).toBe('JUM Tracker');
    expect(windowTitle(2027, 0, true)).toBe('JUM Tracker - Live Spots: On');
    expect(windowTitle(0, 2026, false)).toBe('JUM Tracker - Live Spots: Off');
  });

  it('announces a slot at most once every 5 minutes', () => {
    const a = new Announcer();
    expect(a.allow('q7x|3|20m', 0)).toBe(true);
    expect(a.allow('q7x|3|20m', 299_000)).toBe(false);
    expect(a.allow('q7x|4|20m', 1_000)).toBe(true);
    expect(a.allow('q7x|3|20m', 300_000)).toBe(true);
  });

  it('reloads for a live slot without a cell only for the season year', () => {
    expect(reloadForLive(false, 2027, 0, false)).toBe(true);
    expect(reloadForLive(false, 2027, 2027, false)).toBe(true);
    expect(reloadForLive(false, 2027, 2025, false)).toBe(false);
    expect(reloadForLive(false, 2027, 0, true)).toBe(false);
    expect(reloadForLive(false, 0, 0, false)).toBe(false);
    expect(reloadForLive(true, 2027, 0, false)).toBe(false);
  });
});
