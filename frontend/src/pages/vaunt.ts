// Monthly Vaunt Counts: the current month and the 23 before it, replaced by
// every "vaunt-counts-changed" and asked again when another log is loaded;
// a button opens the club's monthly VAUNT page in the system browser.
import { $, el, api, initPage, clear, formatWithCommas, errorText } from '../shared';
import { ChildWindow } from '../child-window';

const page = initPage('vaunt');
const ws = page.ws;
new ChildWindow(ws, 'vaunt', { closeOnEscape: true });
const n = (v: unknown) => formatWithCommas(Number(v) || 0);
// The club site when the settings name none (the same placeholder the sprint submission pages use).
const DEFAULT_CLUB_SITE = 'https://velt.example.org';
const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];

document.body.append(el('main', { class: 'small vaunt' },
  el('h2', { text: 'Monthly Vaunt' }),
  // Above the table: the 24 rows fill the window.
  el('div', { class: 'buttons' },
    el('button', { id: 'btn-vaunt-page', type: 'button', text: 'Open VAUNT Page' })),
  el('div', { id: 'vaunt-body' }),
  el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' })));

function monthLabel(ym: string): string {
  const [y, m] = String(ym).split('-');
  const name = MONTHS[Number(m) - 1];
  return name ? `${name} ${y}` : String(ym);
}

function render(r: any): void {
  const body = $('vaunt-body');
  clear(body);
  const counts: any[] = Array.isArray(r?.counts) ? r.counts : [];
  if (counts.length === 0) {
    body.append(el('p', { class: 'muted', text: 'No log file loaded.' }));
    return;
  }
  body.append(el('table', { class: 'grid', id: 'vaunt-table' },
    el('thead', {}, el('tr', {}, ...['Month', 'Total QSOs', 'Member QSOs', 'Non-member QSOs', 'Vaunt Count']
      .map((h, i) => el('th', { scope: 'col', class: i ? 'num' : '', text: h })))),
    el('tbody', {}, ...counts.map((c) => el('tr', { class: c.isCurrent ? 'current-month' : '', 'aria-current': c.isCurrent ? 'date' : undefined },
      el('td', { text: monthLabel(c.yearMonth) + (c.isCurrent ? ' (current)' : '') }),
      el('td', { class: 'num', text: n(c.totalQsos) }),
      el('td', { class: 'num', text: n((Number(c.totalQsos) || 0) - (Number(c.nonMemberQsos) || 0)) }),
      el('td', { class: 'num', text: n(c.nonMemberQsos) }),
      el('td', { class: 'num', text: n(c.vauntCount) }))))));
}

async function load(): Promise<void> {
  try {
    render(await api('GET', '/tools/vaunt-report/counts'));
    $('status').textContent = '';
  } catch (e) {
    $('status').textContent = `Error: ${errorText(e)}`;
  }
}
/** The club's monthly VAUNT page under the club site of the settings. */
function vauntPageURL(clubSite: unknown): string {
  let site = typeof clubSite === 'string' && clubSite.trim() ? clubSite.trim() : DEFAULT_CLUB_SITE;
  while (site.endsWith('/')) site = site.slice(0, -1);
  return `${site}/vaunt/submit`;
}

$('btn-vaunt-page').addEventListener('click', async () => {
  try {
    const settings = await api('GET', '/settings');
    const r = await api('POST', '/window/open-url', { url: vauntPageURL(settings?.clubSiteURL), system: true });
    $('status').textContent = r?.success === false ? `Error: ${r.error ?? 'could not open the page'}` : '';
  } catch (e) {
    $('status').textContent = `Error: ${errorText(e)}`;
  }
});

ws.on('vaunt-counts-changed', (d: any) => render(d));
ws.on('log-loaded', () => void load());
ws.connect();
void load();
