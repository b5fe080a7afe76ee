import { describe, expect, it } from 'vitest';
import { Announcer, firstTab, isLive, liveEntry, liveTooltip, reloadForLive, rowLabel, summaryLine, sweepLine, windowTitle, workedLines } from './jum-rules';

describe('jum window rules', () => {
  it('lists the missing groups only for one to five of them', () => {
    const need = (n: number) => Array.from({ length: n }, (_, i) => `A${i}`);
    expect(sweepLine([{ label: 'US Sweep', worked: 4, total: 10, need: need(6) }])).toBe('US Sweep: 4 of 10');
    expect(sweepLine([{ label: 'US Sweep', worked: 5, total: 10, need: need(5) }])).toBe('US Sweep: 5 of 10 (need A0, A1, A2, A3, A4)');
    expect(sweepLine([
      { label: '6-Provinces Award', worked: 6, total: 6, need: [] },
      { label: 'Territory Sweep', worked: 1, total: 3, need: ['VY0', 'VY1'] },
    ])).toBe('6-Provinces Award: 6 of 6   |   Territory Sweep: 1 of 3 (need VY0, VY1)');
  });

  it('labels rows and summaries as the club does', () => {
    expect([rowLabel('q7x', '3'), rowLabel('q7x', 'KH6'), rowLabel('q7x', 'EU'), rowLabel('cjum', 'VE3')])
      .toEqual(['Q7X/3', 'Q7X/KH6', 'JUM-EU', 'VE3']);
    expect(summaryLine('q7x', { year: 2027, areasWorked: 7, slotsWorked: 21 })).toBe('JUM 2027: 7 of 13 Q7X areas worked, 21 slots');
    expect(summaryLine('cjum', { year: 2026, sectionsWorked: 3, slotsWorked: 1234 })).toBe('CJUM 2026: 3 of 16 sections worked, 1,234 slots');
    expect(workedLines('cjum', 'VE3AA', [{ call: 'VE3AA', date: '2026-09-03' }])).toEqual(['VE3AA worked on 2026-09-03']);
    expect(workedLines('q7x', 'Q7X/3', undefined)).toEqual(['Q7X/3 worked']);
  });

  it('expires an entry 880 s old at load 20 s later, so the next 30 s sweep drops it', () => {
    const t0 = 1_000_000;
    const e = liveEntry({ event: 'q7x', area: '3', band: '20m', call: 'Q7X/3', ageSec: 880, freqKHz: 14050 }, t0, 900);
    expect(isLive(e, t0 + 19_000)).toBe(true);
    expect(isLive(e, t0 + 30_000)).toBe(false);
    // An age beyond the time to live is never in the past: expired at once.
    expect(isLive(liveEntry({ ageSec: 2000 }, t0, 900), t0)).toBe(false);
    expect(liveTooltip(e, t0, ['QC3CC worked'])).toBe('Q7X/3: RBN, 14 min ago, 14.0500 MHz. Click to tune\nQC3CC worked');
  });

  it('chooses the first tab by season and worked slots', () => {
    const none = { slotsWorked: 0 }, some = { slotsWorked: 3 };
    const cases: [any, any, any, string][] = [
      [none, none, undefined, 'q7x'],                      // March, nothing worked
      [none, some, undefined, 'cjum'],                     // out of season, only CJUM worked
      [some, some, undefined, 'q7x'],
      [some, none, { cjumYear: 2026 }, 'cjum'],            // September
      [none, some, { q7xYear: 2027 }, 'q7x'],              // January
    ];
    for (const [q, c, live, want] of cases) expect(firstTab(q, c, live)).toBe(want);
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
