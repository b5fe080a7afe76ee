import { describe, expect, it } from 'vitest';
import {
  ageText, callList, chaseMarked, checkPollInterval, classicLine, formFromSettings, passesBandFilter,
  POLL_NUMBER_TEXT, POLL_RANGE_TEXT, RateMeter, settingsPatch, shouldNotify, spcNeeded, SpotStore, spottersTooltip,
} from './skimmer-model';
import { reply } from '../shared/reply-fixtures';
import { Settings } from '../shared/replies';

/** The program's settings: no goals, targets, exclusions or bands stored. */
const settings = (changes: Partial<Settings> = {}) => reply(Settings, 'settings', changes);

const MIN = 60 * 1000;
function clock(start = 1_700_000_000_000) {
  const c = { t: start, now: () => c.t };
  return c;
}
const spot = (call: string, extra = {}) => ({ callsign: call, freq: '14.0250', ...extra });

describe('skimmer spot lists', () => {
  it('keeps 500 table rows, 2000 classic lines and 5000 raw lines, dropping the oldest', () => {
    const c = clock();
    const s = new SpotStore(c.now);
    for (let i = 0; i < 2001; i++) s.add(spot(`K${i}`));
    expect(s.rows.length).toBe(500);
    expect(s.rows[0].spot.callsign).toBe('K2000');
    expect(s.rows[499].spot.callsign).toBe('K1501');
    expect(s.classic.length).toBe(2000);
    expect(s.classic[0].spot.callsign).toBe('K1');
    s.addRaw(Array.from({ length: 4999 }, (_, i) => `line ${i}`));
    s.addRaw('one more');
    s.addRaw(['last']);
    expect(s.raw.length).toBe(5000);
    expect(s.raw[0]).toBe('line 1');
    expect(s.raw.slice(-2)).toEqual(['one more', 'last']);
  });

  it('drops a row when it is 60 minutes old: a spot 61 minutes later finds the older one gone', () => {
    const c = clock();
    const s = new SpotStore(c.now);
    s.add(spot('OLD'));
    c.t += 59 * MIN;
    expect(s.ageOut()).toBe(0);
    c.t += 2 * MIN;
    s.add(spot('NEW'));
    s.ageOut();
    expect(s.rows.map((r) => r.spot.callsign)).toEqual(['NEW']);
  });

  it('after two hours of pause adds only the last hour, oldest first, and buffers at most 500', () => {
    const c = clock();
    const s = new SpotStore(c.now);
    s.add(spot('BEFORE'));
    s.pause();
    for (let m = 0; m < 120; m++) { s.add(spot(`M${m}`)); c.t += MIN; }
    expect(s.rows.map((r) => r.spot.callsign)).toEqual(['BEFORE']);
    expect(s.resume()).toBe(59);  // spots of minutes 61..119; the one at exactly an hour is gone
    expect(s.rows[0].spot.callsign).toBe('M119');
    expect(s.rows[58].spot.callsign).toBe('M61');
    expect(s.rows.length).toBe(59);  // BEFORE aged out too
    expect(s.classic.map((r) => r.spot.callsign).slice(-2)).toEqual(['M118', 'M119']);

    s.pause();
    for (let i = 0; i < 501; i++) s.add(spot(`P${i}`));
    expect(s.paused.length).toBe(500);
    expect(s.paused[0].spot.callsign).toBe('P1');
  });
});

describe('skimmer rules', () => {
  it('goals chase ignores sprint codes but marks a spot that also needs C', () => {
    const cases: [string, boolean][] = [
      ['ZAV 20m,JOR-BONUS', false], ['zav 20m, jor-bonus', false], ['MIV,JOR-A,JOR-E-BONUS 40m,JOR', false],
      ['ZAV 20m,JOR-BONUS,C', true], ['T', true], ['ZAVX', true], ['ZAV twenty', true], ['', false],
    ];
    for (const [goals, marked] of cases) expect(chaseMarked('goals', { goals }), goals).toBe(marked);
    expect(chaseMarked('off', { goals: 'C' })).toBe(false);
    expect(chaseMarked('spc', { goals: 'C', sprintSpcNeeded: true })).toBe(true);
  });

  it('recomputes the sprint SPC flag from the worked set', () => {
    const worked = new Set(['ON', 'WA']);
    expect(spcNeeded(true, ' tx ', worked)).toBe(true);
    expect(spcNeeded(true, 'wa', worked)).toBe(false);
    expect(spcNeeded(true, 'NONE', worked)).toBe(false);
    expect(spcNeeded(true, '', worked)).toBe(false);
    expect(spcNeeded(false, 'TX', worked)).toBe(false);
  });

  it('refuses a poll interval of 10 and accepts 0 and an empty field', () => {
    const cases: [string, number | string][] = [
      ['', 0], ['0', 0], ['  ', 0], ['15', 15], ['600', 600], ['10', POLL_RANGE_TEXT], ['601', POLL_RANGE_TEXT],
      ['20.5', POLL_RANGE_TEXT], ['-30', POLL_RANGE_TEXT], ['abc', POLL_NUMBER_TEXT],
    ];
    for (const [text, want] of cases) {
      const r = checkPollInterval(text);
      expect(r.ok ? r.value : r.error, text).toBe(want);
    }
    const form = formFromSettings(settings());
    expect(settingsPatch({ ...form, skedSeconds: '10' })).toEqual({ ok: false, error: POLL_RANGE_TEXT });
    const ok = settingsPatch({ ...form, skedSeconds: '0' });
    expect(ok.ok && ok.body.skimmerConfig.sked).toEqual({ enabled: true, checkSeconds: 0 });
  });

  it('notifies a "+" spot only by the chosen conditions', () => {
    const on = (condition?: string[]) => ({ enabled: true, condition });
    const g = spot('A', { notificationFlag: '+', goals: 'C' });
    const both = spot('A', { notificationFlag: '+', goals: 'C', targets: 'T' });
    expect(shouldNotify(g, on())).toBe(true);
    expect(shouldNotify(g, on(['targets']))).toBe(false);
    expect(shouldNotify(g, on(['both']))).toBe(false);
    expect(shouldNotify(both, on(['both']))).toBe(true);
    expect(shouldNotify(g, { enabled: false })).toBe(false);
    expect(shouldNotify({ ...g, notificationFlag: '' }, on())).toBe(false);
  });

  it('writes ages, classic lines and the spotter tooltip', () => {
    const ages: [number, string][] = [[0, 'now'], [10_000, 'now'], [42_000, '42s'], [192_000, '3m12s'], [3_900_000, '1h5m']];
    for (const [ms, text] of ages) expect(ageText(ms)).toBe(text);
    expect(classicLine({ callsign: 'K1A', goals: 'C,T', targets: '' })).toEqual({ before: 'K1A on ', freq: '?', after: '; YOU need them for C,T' });
    expect(classicLine({ callsign: 'K1A', freq: '7.0300', output: 'K1A at 7.0300 (C)' })).toEqual({ before: 'K1A at ', freq: '7.0300', after: ' (C)' });
    expect(classicLine({ callsign: 'K1A', freq: '14.0451', output: 'K1A on 14045.1 by W3LPL' })).toEqual({ before: 'K1A on ', freq: '14045.1', after: ' by W3LPL' });
    expect(spottersTooltip([{ call: 'W3LPL', db: 12, miles: 40, bearing: 90 }, { call: 'K1TTT', db: 7, miles: 100 }], 'km'))
      .toBe('K1TTT   7 dB   --  161 km\nW3LPL  12 dB  90°   64 km');
  });

  it('builds the settings save: sorted call lists, all bands as an empty list, standalone only with a path', () => {
    const f = formFromSettings(settings({ skimmerGoals: ['C'] }));
    expect(f.goals).toEqual(['C']);
    expect(f.targets).toEqual(['C', 'T', 'S']);
    expect(f.exclusions).toEqual(['W1AW']);
    expect(callList('k1abc, w1aw  k1abc;  vk2/g0x! ')).toEqual(['K1ABC', 'VK2/G0X', 'W1AW']);
    const r = settingsPatch({ ...f, mode: 'standalone', watchLogPath: '  ', bands: [20, 40] });
    expect(r.ok && r.body.skimmerConfig.mode).toBe('integrated');
    expect(r.ok && r.body.skimmerConfig.bands).toEqual([40, 20]);
    const all = settingsPatch(formFromSettings(settings()));
    expect(all.ok && all.body.skimmerConfig.bands).toEqual([]);
  });

  it('filters by band only with monitorCurrentBand: the radio band first, else the configured bands', () => {
    const s = spot('A', { band: '20m' });
    expect(passesBandFilter(s, { monitorCurrentBand: false, bands: [40] }, '')).toBe(true);
    expect(passesBandFilter(s, { monitorCurrentBand: true, bands: [40] }, '')).toBe(false);
    expect(passesBandFilter(s, { monitorCurrentBand: true, bands: [] }, '')).toBe(true);
    expect(passesBandFilter(s, { monitorCurrentBand: true, bands: [40] }, '20M')).toBe(true);
  });

  it('counts ticks and gives the rate over the oldest sample', () => {
    const c = clock();
    const m = new RateMeter(c.now);
    m.sample();
    m.addTick(30);
    c.t += 10_000;
    m.sample();
    expect(m.text()).toBe('30 @ Rate of 3/second');
    c.t += 290_000;
    m.sample();
    expect(m.text()).toBe('30 @ Rate of 0.1/second');
  });
});
