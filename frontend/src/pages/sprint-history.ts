// Sprint history: every sprint of the log with its estimated score, newest first.
import { $, el, api, initPage, clear, formatWithCommas } from '../shared';
import { ChildWindow } from '../child-window';

const page = initPage('sprint-history');
const ws = page.ws;
new ChildWindow(ws, 'sprint-history', { closeOnEscape: true });

const COLUMNS = ['Event', 'Date', 'QSOs', 'SPCs', 'C/T/S', 'Bonus Pts', 'Est. Score'];

/** The level counts as "3C 1T" ("--" when all are zero). */
export function levelText(s: any): string {
  const parts: string[] = [];
  for (const [n, letter] of [[s?.cCount, 'C'], [s?.tCount, 'T'], [s?.sCount, 'S']] as [number, string][]) {
    if (n) parts.push(`${n}${letter}`);
  }
  return parts.length ? parts.join(' ') : '--';
}

/** The cells of one entry: MIV reports its QSO count only. */
export function historyCells(e: any): string[] {
  const s = e?.scoreboard ?? {};
  const qsos = Number(s.qsoCount ?? 0);
  if (e?.sprintType === 'MIV') return [e.sprintLabel ?? '', e.sprintMonth ?? '', formatWithCommas(qsos), '--', '--', '--', formatWithCommas(qsos)];
  const mults = Number(s.multiplierCount ?? 0);
  const bonus = Number(s.bonusPoints ?? 0);
  return [e.sprintLabel ?? '', e.sprintMonth ?? '', formatWithCommas(qsos), formatWithCommas(mults), levelText(s),
    formatWithCommas(bonus), formatWithCommas(qsos * mults + bonus)];
}

const body = el('tbody', { id: 'history-rows' });
document.body.append(el('main', { class: 'small sprint-history' },
  el('h3', { text: 'Sprint History' }),
  el('table', { class: 'grid', id: 'history-table' },
    el('thead', {}, el('tr', {}, ...COLUMNS.map((c) => el('th', { text: c })))), body),
  el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' }),
  el('p', { class: 'hint', id: 'history-footer', text: 'Est. Score is QSOs times SPCs plus bonus points (Kestrel, Osprey and Falcon points, bonus station and theme bonus). ' +
    'It is not the official score: the club adds the photo and soapbox bonus. MIV reports its QSO count only.' })));

async function load(): Promise<void> {
  let reply: any;
  try {
    reply = await api('GET', '/sprint/history');
  } catch {
    clear(body);
    $('status').textContent = 'Failed to load sprint history. Check the application log for details.';
    return;
  }
  clear(body);
  const entries: any[] = reply?.entries ?? [];
  $('status').textContent = entries.length ? '' : 'No sprint QSOs found in your log. Use Sprint > Add VELT Event Tags to Log to tag existing QSOs.';
  for (const e of entries) body.append(el('tr', { 'data-key': e.sprintKey ?? '' }, ...historyCells(e).map((c) => el('td', { text: c }))));
}

ws.connect();
void load();
