// QSO statistics: counts of the log and a per-band table, live from "stats-changed".
import { $, el, api, initPage, clear, formatWithCommas } from '../shared';
import { ChildWindow } from '../child-window';

const page = initPage('qsostats');
const ws = page.ws;
new ChildWindow(ws, 'qsostats', { closeOnEscape: true });
const n = (v: unknown) => formatWithCommas(Number(v) || 0);

document.body.append(el('main', { class: 'small stats' },
  el('div', { id: 'stats-scope', class: 'notice hidden' }),
  el('dl', { class: 'summary', id: 'stats-summary' }),
  el('h3', { text: 'Key types' }),
  el('dl', { class: 'summary', id: 'stats-keys' }),
  el('h3', { text: 'Bands' }),
  el('div', { id: 'stats-bands' }),
  el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' })));

function dl(target: HTMLElement, rows: [string, unknown][]): void {
  clear(target);
  for (const [k, v] of rows) target.append(el('dt', { text: k }), el('dd', { text: n(v) }));
}
async function load(): Promise<void> {
  try {
    const s = await api('GET', '/stats/qso');
    const scope = $('stats-scope');
    scope.classList.toggle('hidden', !s.sprintScope);
    scope.textContent = s.sprintScope ? `Showing Sprint QSOs only: ${s.sprintScope}` : '';
    dl($('stats-summary'), [['QSOs', s.qsoCount], ['Unique members', s.uniqueMembers], ['Non-member QSOs', s.nonMemberQSOs],
      ['DXCC entities', s.dxccCount], ['Kestrel numbers', s.csLogged], ['Osprey numbers', s.tsLogged], ['Falcon numbers', s.ssLogged], ['SPCs', s.spcCount]]);
    dl($('stats-keys'), [['SK', s.keyTypeSK], ['BUG', s.keyTypeBUG], ['SS', s.keyTypeSS], ['Blank', s.keyTypeBlank]]);
    const box = $('stats-bands');
    clear(box);
    const bands: any[] = s.perBand ?? [];
    if (bands.length === 0) box.append(el('p', { class: 'muted', text: 'No band data. Load a log with QSOs to see a breakdown.' }));
    else {
      const cell = (v: unknown) => el('td', { class: 'num' + (Number(v) ? '' : ' zero'), text: Number(v) ? n(v) : '\u2013' });
      box.append(el('table', { class: 'grid', id: 'stats-band-table' },
        el('thead', {}, el('tr', {}, ...['Band', 'QSOs', 'Kestrel', 'Osprey', 'Falcon', 'SPCs'].map((h, i) => el('th', { scope: 'col', class: i ? 'num' : '', text: h })))),
        el('tbody', {}, ...bands.map((b) => el('tr', {}, el('td', { text: String(b.band ?? '') }), cell(b.qsoCount), cell(b.csLogged), cell(b.tsLogged), cell(b.ssLogged), cell(b.spcCount))))));
    }
    const sprint = s.sprintScope ? `Sprint QSOs only, ${s.sprintScope}. ` : '';
    $('status').textContent = `QSO Stats refreshed. ${sprint}${n(s.qsoCount)} QSOs, ${n(s.csLogged)} Cs, ${n(s.tsLogged)} Ts, ${n(s.ssLogged)} Ss, ${n(s.spcCount)} SPCs.`;
  } catch {
    $('status').textContent = 'Error loading QSO stats.';
  }
}
for (const t of ['stats-changed', 'log-loaded', 'sprint-view-changed']) ws.on(t, () => void load());
ws.connect();
void load();
