// Award progress: the award progress panel as tables, fetched on opening and
// replaced by every "award-progress-changed" whose "success" is true.
import { $, el, api, initPage, clear, formatWithCommas, errorText } from '../shared';
import type { FullProgress } from '../shared/replies';
import { ChildWindow } from '../child-window';
import { AwardRow, BandProgress, goalsOf, selectRows, rowLabel, levelText, missingStatesText, SECTION_GOALS } from './progress-view';

const page = initPage('progress');
const ws = page.ws;
new ChildWindow(ws, 'progress', { closeOnEscape: true });

const GOALS_HINT = 'Open the Skimmer window, click Settings, and use the Goals & Targets tab.';

document.body.append(el('main', { class: 'small progress' },
  el('h2', { text: 'Award Progress' }),
  // A window to read: the table takes the focus, so the keys scroll it.
  el('div', { id: 'progress-body', tabindex: '-1', 'data-focus-home': '' }),
  el('div', { class: 'status-line' }, el('span', { id: 'progress-roster' }),
    el('span', { class: 'muted', text: ' \u2014 the award rosters, not the member roster' })),
  el('div', { class: 'status-line sr-only', id: 'status', role: 'status', 'aria-live': 'polite' }),
  el('div', { class: 'buttons' }, el('button', { id: 'progress-close', type: 'button', text: 'Close' }))));
$('progress-close').addEventListener('click', () => window.close());

const UNKNOWN_WHY = '"?" under Current: the award rosters, the club\'s lists of the awards it has granted, are not loaded, '
  + 'so the levels already awarded are not known. The program downloads them from the club\'s site.';
const unknownCell = () => el('td', { class: 'num unknown', text: '?' });

const n = (v: unknown) => (v === undefined || v === null ? '-' : formatWithCommas(Number(v) || 0));

function th(...heads: string[]): HTMLElement {
  return el('thead', {}, el('tr', {}, ...heads.map((h, i) => el('th', { scope: 'col', class: i ? 'num' : '', text: h }))));
}

function levelRow(key: string, label: string, b: BandProgress, rosterLoaded: boolean): { row: HTMLElement; isNew: boolean } {
  const isNew = rosterLoaded && b.qualifiedLevel > 0 && b.qualifiedLevel > (b.awardedLevel || 0);
  const row = el('tr', {},
    el('td', { text: label }),
    el('td', { class: 'num', text: n(b.progress) }),
    rosterLoaded ? el('td', { class: 'num', text: levelText(key, b.awardedLevel) }) : unknownCell(),
    el('td', { class: 'num' + (isNew ? ' new-level' : ''), text: levelText(key, b.qualifiedLevel) }),
    el('td', { class: 'num', text: levelText(key, b.nextLevel || 1) }),
    el('td', { class: 'num', text: n(b.nextRequired) }),
    el('td', { class: 'num', text: n(b.remaining) }));
  return { row, isNew };
}

function render(p: FullProgress): void {
  const body = $('progress-body');
  clear(body);
  let anyNew = false;
  if (!p.success) {
    body.append(el('p', { text: p.message || 'No data available' }));
    return;
  }
  const rows: AwardRow[] = Array.isArray(p.awards) ? p.awards : [];
  if (rows.length === 0) {
    body.append(el('p', { id: 'progress-empty', text: 'No award data available. Load a log file first.' }));
    renderRoster(p);
    return;
  }
  const goals = goalsOf(p.goals);
  const selected = selectRows(rows, goals);
  const wants = (code: string) => goals.includes(code);
  const sections = SECTION_GOALS.filter((g) => wants(g) && p[g.toLowerCase() as 'qvr' | 'vaunt' | 'tamarack']);
  if (selected.length === 0 && sections.length === 0) {
    body.append(el('p', { id: 'progress-nomatch', text: `No matching award data for your configured goals. ${GOALS_HINT}` }));
    renderRoster(p);
    return;
  }
  const rosterLoaded = !!p.rosterLoaded;
  body.append(el('p', { class: 'muted', text: `This window lists only the awards you selected as Goals. To change them, ${GOALS_HINT.charAt(0).toLowerCase()}${GOALS_HINT.slice(1)}` }));

  if (wants('VAUNT') && p.vaunt) {
    const months = p.vaunt.months ?? [];
    body.append(el('section', { id: 'progress-vaunt' }, el('h3', { text: 'Monthly VAUNT' }),
      el('table', { class: 'grid' }, th('Month', 'Vaunt Count'),
        el('tbody', {}, ...months.map((m) => el('tr', {}, el('td', { text: `${m.name} ${m.year}` }), el('td', { class: 'num', text: n(m.count) }))))),
      el('p', { class: 'muted', text: 'Vaunt details available in Tools > Monthly Vaunt Counts' })));
  }

  if (selected.length > 0) {
    const tbody = el('tbody', {});
    for (const r of selected) {
      const { row, isNew } = levelRow(r.key, rowLabel(r.key), r.overall, rosterLoaded);
      anyNew ||= isNew;
      tbody.append(row);
      const missing = r.key.startsWith('WAS') ? missingStatesText(r.missingStates) : '';
      if (missing) tbody.append(el('tr', { class: 'sub-row' }, el('td', { colspan: 7, class: 'muted', text: missing })));
    }
    body.append(el('section', { id: 'progress-overall' }, el('h3', { text: 'Overall Awards' }),
      el('table', { class: 'grid' }, th('Award', 'Have', 'Current', 'Qualifies', 'Next', 'Need', 'To Go'), tbody)));
    const bandRows: HTMLElement[] = [];
    for (const r of selected) for (const b of r.bands ?? []) {
      const { row, isNew } = levelRow(r.key, `${rowLabel(r.key)} ${String(b.band).toUpperCase()}`, b, rosterLoaded);
      anyNew ||= isNew;
      bandRows.push(row);
    }
    if (bandRows.length > 0) body.append(el('section', { id: 'progress-bands' }, el('h3', { text: 'Individual Band Endorsements' }),
      el('table', { class: 'grid' }, th('Band Award', 'Have', 'Current', 'Qualifies', 'Next', 'Need', 'To Go'), el('tbody', {}, ...bandRows))));
  }

  if (wants('QVR') && p.qvr) {
    const q = p.qvr;
    const unclaimed = q.qualified && !q.awardedLevel;
    const label = el('td', { class: unclaimed ? 'new-level' : '' }, 'QVR');
    if (unclaimed) label.append(' ', el('em', { text: '(unclaimed)' }));
    anyNew ||= unclaimed;
    const frac = (a: unknown, b: unknown) => el('td', { class: 'num', text: `${n(a)}/${n(b)}` });
    body.append(el('section', { id: 'progress-qvr' }, el('h3', { text: 'Quiver Award' }),
      el('table', { class: 'grid' }, th('Award', 'SK', 'BUG', 'SS', 'Unique'),
        el('tbody', {}, el('tr', {}, label, frac(q.skCount, q.target), frac(q.bugCount, q.target), frac(q.ssCount, q.target),
          frac(q.uniqueCount, q.uniqueTarget))))));
  }

  if (wants('TAMARACK') && p.tamarack) {
    const t = p.tamarack;
    const tiers = t.tiers ?? [];
    const tbody = el('tbody', {});
    for (const tier of tiers) {
      const label = tier.band ? `${tier.tier} ${String(tier.band).toUpperCase()}` : tier.tier;
      const hl = rosterLoaded && tier.achieved && !tier.awarded;
      anyNew ||= hl;
      tbody.append(el('tr', { class: 'tamarack-tier' },
        el('td', { text: label }),
        el('td', { class: 'num', text: n(tier.progress) }),
        rosterLoaded ? el('td', { class: 'num', text: tier.awarded ? label : '-' }) : unknownCell(),
        el('td', { class: 'num' + (hl ? ' new-level' : ''), text: tier.achieved ? label : '-' }),
        el('td', { class: 'num', text: n(tier.target) }),
        el('td', { class: 'num', text: n(tier.toGo) })));
    }
    const sec = el('section', { id: 'progress-tamarack' }, el('h3', { text: 'Canadian Tamarack' }),
      el('table', { class: 'grid' }, th('Award', 'Have', 'Current', 'Qualifies', 'Need', 'To Go'), tbody));
    const missing = t.missingEntities ?? [];
    const total = Number(t.entityTotal) || 0;
    if (missing.length > 0 && total > 0) {
      sec.append(el('p', { text: `Canadian entities: ${total - missing.length} of ${total} worked.` }),
        el('p', { text: `Still available: ${missing.join(', ')}.` }));
    }
    body.append(sec);
  }
  if (anyNew) body.append(el('p', { id: 'progress-legend', class: 'new-level', text: 'Awards you qualify for but have yet to claim.' }));
  // One reason for every "?" of the tables.
  if (!rosterLoaded && body.querySelector('td.unknown')) body.append(el('p', { id: 'progress-unknown', class: 'muted', text: UNKNOWN_WHY }));
  renderRoster(p);
}

function renderRoster(p: FullProgress): void {
  const f = $('progress-roster');
  f.classList.remove('warn');
  if (p.rosterLoaded && !p.rosterStale) f.textContent = 'Roster: loaded';
  else {
    f.textContent = p.rosterLoaded ? 'Roster: loaded (stale, consider updating)' : 'Roster: not loaded (awarded levels unavailable)';
    f.classList.add('warn');
  }
}

let rendered = false;
function show(p: FullProgress): void {
  render(p);
  if (rendered) $('status').textContent = 'Award progress updated';
  rendered = true;
}

async function load(): Promise<void> {
  try {
    show(await api<FullProgress>('GET', '/awards/full-progress'));
  } catch (e) {
    const body = $('progress-body');
    clear(body);
    body.append(el('p', { class: 'error', text: `Error: ${errorText(e)}` }));
  }
}
ws.on('award-progress-changed', (d: FullProgress) => { if (d?.success) show(d); });
ws.connect();
void load();
