// SPC details: the worked US, Canadian and other SPCs, live from "spcs-changed".
import { $, el, api, initPage, clear } from '../shared';
import { ChildWindow } from '../child-window';

export const US_SPCS = ('AK AL AR AZ CA CO CT DC DE FL GA GU HI IA ID IL IN KS KY LA MA MD ME MI MN MO MS MT NC ND NE NH NJ NM NV NY ' +
  'OH OK OR PA PR RI SC SD TN TX UT VA VI VT WA WI WV WY').split(' ');
export const CA_SPCS = 'AB BC MB NB NL NS NT NU ON PE QC SK YT'.split(' ');

const page = initPage('spcdetails');
const ws = page.ws;
new ChildWindow(ws, 'spcdetails', { closeOnEscape: true });
let cols = 5;

const colsInput = el('input', { type: 'number', id: 'spc-columns', min: '1', max: '10', value: '5', style: 'width:4em' });
document.body.append(el('main', { class: 'small spc' },
  el('h3', { id: 'spc-total', text: '' }),
  el('h3', { id: 'spc-us-title', text: 'US' }), el('div', { class: 'spc-grid', id: 'spc-us' }),
  el('h3', { id: 'spc-ca-title', text: 'Canada' }), el('div', { class: 'spc-grid', id: 'spc-ca' }),
  el('div', { class: 'row' }, el('h3', { id: 'spc-dx-title', text: 'Other' }), el('span', { class: 'spacer' }),
    el('label', { class: 'check', for: 'spc-columns' }, 'Columns ', colsInput)),
  el('div', { class: 'spc-other', id: 'spc-dx' }),
  el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' })));

let last: any = null;
export function clampColumns(v: number): number { return Math.min(10, Math.max(1, Math.round(Number.isFinite(v) ? v : 5))); }

function show(s: any): void {
  last = s;
  const us = new Set<string>((s.us ?? []).map((x: string) => x.toUpperCase()));
  const ca = new Set<string>((s.ca ?? []).map((x: string) => x.toUpperCase()));
  const dx: string[] = s.dx ?? [];
  const sum = us.size + ca.size + dx.length;
  $('spc-total').textContent = `${sum} ${sum === 1 ? 'SPC' : 'SPCs'} Worked`;
  const grid = (id: string, codes: string[], worked: Set<string>) => {
    clear($(id));
    for (const c of codes) $(id).append(el('span', { class: worked.has(c) ? 'worked' : '', text: c, title: worked.has(c) ? 'Worked' : 'Not worked' }));
  };
  grid('spc-us', US_SPCS, us);
  grid('spc-ca', CA_SPCS, ca);
  $('spc-us-title').textContent = `US: ${US_SPCS.filter((c) => us.has(c)).length} of ${US_SPCS.length}`;
  $('spc-ca-title').textContent = `Canada: ${CA_SPCS.filter((c) => ca.has(c)).length} of ${CA_SPCS.length}`;
  $('spc-dx-title').textContent = s.dxTotal ? `Other: ${dx.length} of ${s.dxTotal}` : `Other: ${dx.length}`;
  const box = $('spc-dx');
  // Equal columns that share the window's width: a long name is cut short and shown whole on hover.
  box.style.gridTemplateColumns = `repeat(${cols}, minmax(0, 1fr))`;
  clear(box);
  for (const c of dx) box.append(el('span', { text: c, title: c }));
  $('status').textContent = '';
}
async function load(): Promise<void> {
  try { show(await api('GET', '/stats/spcs')); } catch { $('status').textContent = 'Error loading data'; }
}
colsInput.addEventListener('change', () => {
  cols = clampColumns(parseInt(colsInput.value, 10));
  colsInput.value = String(cols);
  if (last) show(last);
  api('PATCH', '/settings', { spcDetailsColumns: cols }).catch(() => {});
});
ws.on('spcs-changed', (d) => { if (d && typeof d === 'object' && ('us' in d || 'dx' in d)) show(d); else void load(); });
for (const t of ['log-loaded', 'sprint-view-changed']) ws.on(t, () => void load());
ws.connect();
void (async () => {
  try { const s = await api('GET', '/settings'); cols = clampColumns(Number(s?.spcDetailsColumns ?? 5)); colsInput.value = String(cols); } catch { /* default */ }
  await load();
})();
