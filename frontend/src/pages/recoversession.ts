// The session recovery window: replaces the open log by the log a journal session recorded.
import { $, el, api, initPage, messageBox } from '../shared';
import { ChildWindow, settleFocusHome } from '../child-window';
import { SessionInfo, recoverPrompt } from './session-rules';
import { sessionTable, say } from './sessions';

const page = initPage('recoversession');
const ws = page.ws;
const frame = new ChildWindow(ws, 'recoversession', { closeOnEscape: true });

const statusEl = el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' });
const body = el('div', { class: 'recover-body', id: 'recover-body' });
const closeBtn = el('button', { type: 'button', id: 'btn-close', text: 'Close' });
document.body.append(el('main', { class: 'small recover' }, el('h3', { id: 'recover-head', text: '' }), body,
  el('div', { class: 'buttons' }, closeBtn), statusEl));
const status = (t: string, kind: '' | 'error' = '') => { statusEl.textContent = t; statusEl.className = 'status-line' + (kind ? ' ' + kind : ''); };
const head = (t: string) => { $('recover-head').textContent = t; };

async function load(): Promise<void> {
  head('');
  say(body, 'Loading sessions...');
  try {
    const r = await api('GET', '/journal/sessions');
    if (!r?.success) { say(body, ''); status('Error: ' + (r?.message ?? ''), 'error'); return; }
    const list: SessionInfo[] = r.sessions ?? [];
    if (list.length === 0) { say(body, 'No sessions available. Sessions are created each time you open or create a log file.'); return; }
    head('Select a session to recover:');
    body.replaceChildren(sessionTable(list, { status, recover: (s) => void recover(s), reload: () => void load() }));
  } catch (e) { status('Error: ' + (e as Error).message, 'error'); }
  settleFocusHome();
}

async function recover(s: SessionInfo): Promise<void> {
  const a = await messageBox('Recover from Session',
    recoverPrompt(s), ['Yes, Recover', 'No, Cancel']);
  if (a !== 'Yes, Recover') return;
  status('Recovering...');
  try {
    const r = await api('POST', '/journal/recover', { session: s.dirName });
    if (!r?.success) { status('Error: ' + (r?.message ?? ''), 'error'); return; }
    ws.send('session-recovered', { qsoCount: r.qsoCount, filePath: r.filePath, logName: s.logName, logGen: r.logGen });
    status(`Recovered ${r.qsoCount} QSOs from session`);
    setTimeout(() => frame.closeNow(), 500);
  } catch { status('Failed to recover from session.', 'error'); }
}
closeBtn.addEventListener('click', () => frame.closeNow());

document.title = 'Recover from Session';
ws.connect();
void load();
