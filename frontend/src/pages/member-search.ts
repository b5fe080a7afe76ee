// The member search window: the roster searched by words or exactly, a detail panel, and
// relays to the main window so a found member can be logged or searched in the log.
import { $, el, api, initPage, clear, showSignedOut, dateFormatOf, isoToDisplayDate, DateFormat } from '../shared';
import { ChildWindow } from '../child-window';
import { queryWords, exactFor, searchStatus, noExactMatch, qrzCall, highlight, logQSOPayload, acceptsUpdate, SearchReply } from './member-search-rules';
import type { Member } from '../shared/replies';

const page = initPage('member-search');
const ws = page.ws;
new ChildWindow(ws, 'member-search');

const TYPE_PAUSE_MS = 300;
const COLUMNS = ['VELT #', 'Call', 'First', 'Last', 'City', 'SPC', 'Level', 'Since', 'Prev Calls'];
const INITIAL = 'Type to search members.';

let dateFormat: DateFormat = dateFormatOf(undefined);
let members: Member[] = [];
let shownWords: string[] = [];
let shownExact = false;
let selectedIdx = -1;
let lastTyped = 0;
let typeTimer: ReturnType<typeof setTimeout> | null = null;
let inflight: AbortController | null = null;
let seq = 0;

const field = el('input', { type: 'text', id: 'ms-query', placeholder: 'Call, name, VELT #, city, state (e.g. WA Seattle)',
  autocomplete: 'off', spellcheck: 'false', 'aria-label': 'Search members' });
const statusEl = el('div', { class: 'status-line', id: 'ms-status', role: 'status', 'aria-live': 'polite', text: INITIAL });
const rows = el('tbody', { id: 'ms-rows' });
const table = el('table', { class: 'grid', id: 'ms-table', role: 'grid' },
  el('thead', {}, el('tr', {}, ...COLUMNS.map((c) => el('th', { text: c })))), rows);
const detailFields = el('dl', { class: 'summary', id: 'ms-detail-fields' });
const qrzBtn = el('button', { type: 'button', id: 'ms-qrz', text: 'QRZ.com' });
const logBtn = el('button', { type: 'button', id: 'ms-log', class: 'primary', text: 'Log QSO' });
const searchLogBtn = el('button', { type: 'button', id: 'ms-search-log', text: 'Search Log' });
const detailBtns = [qrzBtn, logBtn, searchLogBtn];
const detail = el('section', { class: 'ms-detail hidden', id: 'ms-detail', 'aria-label': 'Member details' },
  detailFields, el('div', { class: 'buttons' }, ...detailBtns));
const clearBtn = el('button', { type: 'button', id: 'ms-clear', text: 'Clear' });
const closeBtn = el('button', { type: 'button', id: 'ms-close', text: 'Close' });

document.body.append(el('main', { class: 'small member-search' },
  field, statusEl,
  el('div', { class: 'table-box', id: 'ms-table-box' }, table),
  detail,
  el('div', { class: 'buttons' }, clearBtn, closeBtn)));

// ---- searching ----

/** Runs a search now; a newer one cancels it. */
async function search(exact: boolean): Promise<void> {
  if (typeTimer) { clearTimeout(typeTimer); typeTimer = null; }
  const query = field.value.trim();
  inflight?.abort();
  if (!query) { resetResults(); return; }
  const ctl = new AbortController();
  inflight = ctl;
  const mine = ++seq;
  let reply: SearchReply;
  try {
    const res = await fetch(`/api/membership/search?q=${encodeURIComponent(query)}${exact ? '&exact=1' : ''}`, { signal: ctl.signal });
    if (res.status === 401) showSignedOut();
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    reply = await res.json();
  } catch (e) {
    if ((e as Error).name === 'AbortError' || mine !== seq) return;
    members = [];
    renderRows();
    statusEl.textContent = 'Error searching members.';
    return;
  } finally {
    if (inflight === ctl) inflight = null;
  }
  if (mine !== seq) return;
  members = reply.success === false ? [] : (reply.members ?? []);
  shownWords = exact ? queryWords(query).slice(0, 1) : queryWords(query);
  shownExact = exact;
  selectedIdx = members.length === 1 ? 0 : -1;
  renderRows();
  statusEl.textContent = searchStatus(reply, exact, query);
  if (exact && reply.success !== false && members.length === 0) {
    rows.append(el('tr', { class: 'no-match' }, el('td', { colspan: String(COLUMNS.length), text: noExactMatch(query) })));
  }
  renderDetail();
}

function resetResults(): void {
  seq++;
  members = [];
  selectedIdx = -1;
  renderRows();
  renderDetail();
  statusEl.textContent = INITIAL;
}

function cell(text: string, isCallList = false): HTMLTableCellElement {
  const td = el('td');
  for (const [part, marked] of highlight(text, shownWords, shownExact, isCallList)) {
    td.append(marked ? el('mark', { text: part }) : document.createTextNode(part));
  }
  return td;
}

function renderRows(): void {
  clear(rows);
  members.forEach((m, i) => {
    const cls = m.isSK ? 'silent-key' : m.isActive === false ? 'inactive' : '';
    const tr = el('tr', { class: cls, 'data-idx': String(i), 'data-call': m.call ?? '', tabindex: '-1', 'aria-selected': String(i === selectedIdx) },
      cell(m.velt ?? ''), cell(m.call ?? ''), cell(m.name ?? ''), cell(m.lastName ?? ''), cell(m.qth ?? ''), cell(m.spc ?? ''),
      cell(m.level ?? ''), el('td', { text: m.joinDate ? isoToDisplayDate(m.joinDate, dateFormat) : '' }), cell(m.otherCalls ?? '', true));
    tr.addEventListener('click', () => select(i, false));
    tr.addEventListener('dblclick', () => { select(i, false); logQSO(); });
    rows.append(tr);
  });
}

function select(i: number, focusRow: boolean): void {
  if (!members.length) return;
  selectedIdx = Math.max(0, Math.min(members.length - 1, i));
  rows.querySelectorAll('tr').forEach((tr) => tr.setAttribute('aria-selected', String(Number((tr as HTMLElement).dataset.idx) === selectedIdx)));
  const tr = rows.querySelector<HTMLElement>(`tr[data-idx="${selectedIdx}"]`);
  tr?.scrollIntoView({ block: 'nearest' });
  if (focusRow) tr?.focus();
  renderDetail();
}

function renderDetail(): void {
  const m = members[selectedIdx];
  clear(detailFields);
  detail.classList.toggle('hidden', !m);
  if (!m) return;
  const add = (label: string, value: string) => { if (value) detailFields.append(el('dt', { text: label }), el('dd', { text: value })); };
  add('VELT #', m.velt ?? '');
  add('Call', m.call ?? '');
  add('Name', [m.name, m.lastName].filter(Boolean).join(' '));
  add('QTH', [m.qth, m.spc].filter(Boolean).join(', '));
  add('Other Calls', m.otherCalls ?? '');
  add('DX Entity', m.dxEntity ?? '');
  const dates: [string, 'joinDate' | 'kestDate' | 'osprDate' | 'tx8Date' | 'falDate'][] = [
    ['Joined', 'joinDate'], ['Kestrel', 'kestDate'], ['Osprey', 'osprDate'], ['Tx8', 'tx8Date'], ['Falcon', 'falDate']];
  for (const [label, key] of dates) {
    if (m[key]) add(label, isoToDisplayDate(m[key], dateFormat));
  }
  if (m.isSK) add('Status', 'Silent Key');
  else if (m.isActive === false) add('Status', 'Inactive');
}

// ---- the member's actions ----
function logQSO(): void {
  const m = members[selectedIdx];
  if (m) ws.send('member-search-log-qso', logQSOPayload(m));
}
function searchLog(): void {
  const m = members[selectedIdx];
  if (m?.call) ws.send('member-search-search-log', { call: m.call });
}
function openQRZ(): void {
  const m = members[selectedIdx];
  if (!m?.call) return;
  api('POST', '/window/open-url', { url: `https://www.qrz.com/db/${encodeURIComponent(qrzCall(m.call))}`, system: true })
    .catch(() => { statusEl.textContent = 'Could not open the browser.'; });
}
logBtn.addEventListener('click', logQSO);
searchLogBtn.addEventListener('click', searchLog);
qrzBtn.addEventListener('click', openQRZ);
clearBtn.addEventListener('click', clearSearch);
closeBtn.addEventListener('click', () => window.close());

function clearSearch(): void {
  if (typeTimer) { clearTimeout(typeTimer); typeTimer = null; }
  inflight?.abort();
  field.value = '';
  resetResults();
  field.focus();
}

// ---- keys ----
field.addEventListener('input', () => {
  lastTyped = Date.now();
  if (typeTimer) clearTimeout(typeTimer);
  typeTimer = setTimeout(() => { typeTimer = null; void search(false); }, TYPE_PAUSE_MS);
});
field.addEventListener('keydown', (e) => {
  if (e.key === 'Enter' || (e.key === 'Tab' && !e.shiftKey && field.value.trim() !== '')) {
    e.preventDefault();
    void search(exactFor(field.value)).then(() => {
      if (selectedIdx >= 0) logBtn.focus();
      else if (members.length) select(0, true);
    });
  } else if (e.key === 'ArrowDown' && members.length) {
    e.preventDefault();
    select(selectedIdx < 0 ? 0 : selectedIdx + 1, true);
  }
});
document.addEventListener('keydown', (e) => {
  if (e.defaultPrevented || document.querySelector('.modal-backdrop')) return;
  if (e.key === 'Escape') { e.preventDefault(); clearSearch(); return; }
  const t = e.target as HTMLElement;
  const onRow = t instanceof HTMLTableRowElement && rows.contains(t);
  const btn = detailBtns.indexOf(t as HTMLButtonElement);
  if (!onRow && btn < 0) return;
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    select(selectedIdx + (e.key === 'ArrowDown' ? 1 : -1), onRow);
  } else if (btn >= 0 && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
    e.preventDefault();
    detailBtns[(btn + (e.key === 'ArrowRight' ? 1 : detailBtns.length - 1)) % detailBtns.length].focus();
  } else if (onRow && e.key === 'Enter') {
    e.preventDefault();
    select(Number(t.dataset.idx), false);
    logQSO();
  }
});

// Another window asks for a call: fill it in and search exactly, unless the user is typing.
ws.on('member-search-update', (d) => {
  const call = String(d?.call ?? '');
  if (!acceptsUpdate(call, field.value, lastTyped, Date.now())) return;
  field.value = call.trim().toUpperCase();
  void search(true);
});
ws.on('settings-changed', (d) => { if (d?.settings) dateFormat = dateFormatOf(d.settings.dateFormat); });

async function start(): Promise<void> {
  ws.connect();
  field.focus();
  try { dateFormat = dateFormatOf((await api('GET', '/settings'))?.dateFormat); } catch { /* the default order */ }
}
void start();
