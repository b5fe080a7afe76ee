// The texts of the event reminder lists, shared by the main window's popup and the year view.

/** "in 3 hours", "in 1 day", "(In progress)" while the occurrence runs. */
export function relativeStart(startMs: number, endMs: number, nowMs: number): string {
  if (startMs <= nowMs && nowMs < endMs) return '(In progress)';
  const min = Math.max(0, (startMs - nowMs) / 60000);
  const unit = (v: number, word: string) => { const k = Math.max(1, Math.round(v)); return `(in ${k} ${word}${k === 1 ? '' : 's'})`; };
  if (min < 60) return unit(min, 'minute');
  if (min < 24 * 60) return unit(min / 60, 'hour');
  if (min < 7 * 24 * 60) return unit(min / 1440, 'day');
  return unit(min / 10080, 'week');
}

/** "Midweek Dash Europe - JORE". */
export function eventTitle(e: { name: string; id: string }): string {
  return `${e.name} - ${e.id.replace(/-/g, '')}`;
}

/** The first occurrence of each id, in list order. */
export function firstOfEach<T extends { id: string }>(list: T[]): T[] {
  const seen = new Set<string>();
  return list.filter((e) => (seen.has(e.id) ? false : (seen.add(e.id), true)));
}

export function utcAndLocal(iso: string): string {
  const d = new Date(iso);
  return `${iso.replace('T', ' ').replace(':00Z', ' UTC')} (${d.toLocaleString()})`;
}
