// The recovery window: QSOs the journal sessions of the open log hold and the
// log lacks, restored on demand; with no matching session, a session picker.
import { $, el, api, initPage, messageBox } from '../shared';
import { ChildWindow, settleFocusHome } from '../child-window';
import { SessionInfo, counted } from './session-rules';
import { sessionTable, say } from './sessions';

const page = initPage('recover');
const ws = page.ws;
const frame = new ChildWindow(ws, 'recover', { closeOnEscape: true, closeOnLogLoaded: true });
interface MissingQSO { id: string; date: string; timeOn: string; call: string; band: string; mode: string; velt: string }

const statusEl = el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' });
const body = el('div', { class: 'recover-body', id: 'recover-body' });
const restoreBtn = el('button', { type: 'button', id: 'btn-restore', class: 'primary hidden', text: 'Restore Selected' });
const closeBtn = el('button', { type: 'button', id: 'btn-close', text: 'Close' });
document.body.append(el('main', { class: 'small recover' }, el('h3', { id: 'recover-head', text: '' }), body,
  el('div', { class: 'buttons' }, restoreBtn, closeBtn), statusEl));
const status = (t: string, kind: '' | 'error' = '') => { statusEl.textContent = t; statusEl.className = 'status-line' + (kind ? ' ' + kind : ''); };
const head = (t: string) => { $('recover-head').textContent = t; };

let session = '';
let boxes: HTMLInputElement[] = [];

function showMissing(list: MissingQSO[], none: string): void {
  boxes = [];
  restoreBtn.classList.toggle('hidden', list.length === 0);
  if (list.length === 0) { head(''); say(body, none); return; }
  head(`${list.length} missing ${list.length === 1 ? 'QSO' : 'QSOs'} found in safety journal:`);
  const rows = list.map((q, i) => {
    // Each QSO is named by its id, so the restore brings back the QSO ticked even when the list
    // changed since (a merge, another window's restore).
    const box = el('input', { type: 'checkbox', checked: true, 'data-index': String(i), 'aria-label': `Restore ${q.call} ${q.date} ${q.timeOn}` });
    box.dataset.id = String(q.id ?? '');
    boxes.push(box);
    return el('tr', {}, el('td', {}, box), ...[q.date, q.timeOn, q.call, q.band, q.mode, q.velt].map((t) => el('td', { text: t ?? '' })));
  });
  body.replaceChildren(el('div', { class: 'table-box' }, el('table', { class: 'grid', id: 'missing-table' },
    el('thead', {}, el('tr', {}, ...['', 'Date (Z)', 'Time (Z)', 'Call', 'Band', 'Mode', 'VELT'].map((h) => el('th', { scope: 'col', text: h })))),
    el('tbody', {}, ...rows))));
}

async function scan(): Promise<void> {
  session = '';
  status('Scanning journal...');
  try {
    const r = await api('GET', '/journal/missing');
    if (!r?.success) { status('Error: ' + (r?.message ?? ''), 'error'); return; }
    status('');
    if ((r.count ?? 0) === 0 && !r.matched) { await picker(); return; }
    showMissing(r.missing ?? [], 'No missing QSOs found across all sessions for this log.');
  } catch (e) { status('Error: ' + (e as Error).message, 'error'); }
  settleFocusHome();
}

async function picker(): Promise<void> {
  restoreBtn.classList.add('hidden');
  head('');
  say(body, 'No sessions match your current log. Loading available sessions...');
  try {
    const r = await api('GET', '/journal/sessions');
    if (!r?.success) { status('Error: ' + (r?.message ?? ''), 'error'); return; }
    const list: SessionInfo[] = r.sessions ?? [];
    if (list.length === 0) { say(body, 'No sessions available. Sessions are created each time you open a log file.'); return; }
    head('No sessions match your current log. You can recover from a previous session:');
    body.replaceChildren(sessionTable(list, { status, recover: (s) => void fromSession(s), reload: () => void picker(), clearAll: true }));
  } catch (e) { status('Error: ' + (e as Error).message, 'error'); }
}

async function fromSession(s: SessionInfo): Promise<void> {
  status('Loading session...');
  try {
    const r = await api('GET', `/journal/missing?session=${encodeURIComponent(s.dirName)}`);
    if (!r?.success) { status('Error: ' + (r?.message ?? ''), 'error'); return; }
    session = s.dirName;
    status('');
    showMissing(r.missing ?? [], 'No QSOs found in that session.');
  } catch (e) { status('Error: ' + (e as Error).message, 'error'); }
}

restoreBtn.addEventListener('click', async () => {
  const ids = boxes.filter((b) => b.checked).map((b) => String(b.dataset.id ?? ''));
  if (ids.length === 0) { status('No QSOs selected'); return; }
  const what = counted(ids.length, 'QSO');
  const a = await messageBox('Confirm', `Restore ${what} to the current log?`, ['Yes, Restore', 'No, Cancel']);
  if (a !== 'Yes, Restore') return;
  status(`Restoring ${what}...`);
  try {
    const r = await api('POST', '/journal/restore', { ids, session });
    if (r?.restored > 0) ws.send('recover-done', { restored: r.restored });
    if (!r?.success) {
      // Some QSOs were no longer missing as listed: the list is read again, and the reason stays.
      const shown = session;
      if (shown) await fromSession({ dirName: shown } as SessionInfo); else await scan();
      status('Error: ' + (r?.message ?? ''), 'error');
      return;
    }
    if (r.warning) { status(`Restored ${counted(r.restored ?? 0, 'QSO')} but not kept on disk: ${r.warning}`, 'error'); return; }
    status(`Restored ${counted(r.restored ?? 0, 'QSO')}`);
    setTimeout(() => frame.closeNow(), 500);
  } catch { status('Failed to restore QSOs.', 'error'); }
});
closeBtn.addEventListener('click', () => frame.closeNow());

document.title = 'Recover Missing QSOs';
ws.connect();
void scan();
