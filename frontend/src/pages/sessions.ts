// The journal session table and its management controls, shared by the two
// recovery windows, and the sessions-folder line of the main window.
import { el, api, clear, errorText, messageBox } from '../shared';
import { SessionInfo, SessionsStats, counted, sessionsFigures, splitStamp, daysFrom, sessionQSOsText } from './session-rules';

export interface SessionTableOptions {
  /** Shows a line in the window's status line. */
  status: (text: string, kind?: '' | 'error') => void;
  /** A row's "Recover" button. */
  recover: (s: SessionInfo) => void;
  /** Reads the list again after a deletion. */
  reload: () => void;
  /** Offers "Clear All" (the recovery window's session picker only). */
  clearAll?: boolean;
}

/** The table of sessions with check boxes and "Recover" buttons, and the deletion controls under it. */
export function sessionTable(sessions: SessionInfo[], o: SessionTableOptions): HTMLElement {
  const rows = sessions.map((s) => {
    const [date, time] = splitStamp(s.timestamp);
    const box = el('input', { type: 'checkbox', class: 'pick', 'aria-label': `Select session ${s.dirName}` });
    const recover = el('button', { type: 'button', class: 'small', text: 'Recover', title: `Recover the session ${s.dirName}` });
    recover.addEventListener('click', () => o.recover(s));
    const tr = el('tr', { 'data-dir': s.dirName },
      el('td', {}, box), el('td', { text: date }), el('td', { text: time }), el('td', { text: s.logName }),
      el('td', { class: 'num', text: sessionQSOsText(s) }), el('td', {}, recover));
    return tr;
  });
  const table = el('table', { class: 'grid sessions', id: 'session-table' },
    el('thead', {}, el('tr', {}, ...['', 'Date (Z)', 'Time (Z)', 'Log Name', 'QSOs', ''].map((h, i) =>
      el('th', { scope: 'col', class: i === 4 ? 'num' : '', text: h })))),
    el('tbody', {}, ...rows));

  const days = el('input', { type: 'number', id: 'older-days', min: '1', value: '30', 'aria-label': 'Days' });
  const delSelected = el('button', { type: 'button', id: 'btn-delete-selected', text: 'Delete Selected' });
  const delOlder = el('button', { type: 'button', id: 'btn-delete-older', text: 'Delete Older Than' });
  const report = (r: any, fallback: string) => {
    if (r?.success) { o.status(`${counted(r.deleted ?? 0, 'session')} deleted`); o.reload(); }
    else o.status('Failed: ' + (r?.message ?? fallback), 'error');
  };
  delSelected.addEventListener('click', async () => {
    const dirNames = rows.filter((tr) => (tr.querySelector('input.pick') as HTMLInputElement).checked).map((tr) => tr.dataset.dir!);
    if (dirNames.length === 0) { await messageBox('Delete Selected Sessions', 'No sessions selected'); return; }
    const a = await messageBox('Delete Selected Sessions', `Delete ${dirNames.length} selected ${dirNames.length === 1 ? 'session' : 'sessions'}?`, ['Yes, Delete', 'No, Cancel']);
    if (a !== 'Yes, Delete') return;
    try { report(await api('POST', '/journal/sessions/delete-batch', { dirNames }), ''); } catch { o.status('Failed to delete sessions', 'error'); }
  });
  delOlder.addEventListener('click', async () => {
    const n = daysFrom(days.value);
    if (n === null) { o.status('Enter a valid number of days (1 or more)', 'error'); return; }
    const dayWord = n === 1 ? 'day' : 'days';
    try {
      const c = Number((await api('POST', '/journal/sessions/count-older', { days: n }))?.count ?? 0);
      if (c === 0) { await messageBox('No Matching Sessions', `No sessions are older than ${n} ${dayWord}.`); return; }
      const a = await messageBox('Delete Old Sessions', `Delete ${c} ${c === 1 ? 'session' : 'sessions'} older than ${n} ${dayWord}?`, ['Yes, Delete', 'No, Cancel']);
      if (a !== 'Yes, Delete') return;
      report(await api('POST', '/journal/sessions/delete-older', { days: n }), '');
    } catch { o.status('Failed to delete sessions', 'error'); }
  });
  const controls = el('div', { class: 'buttons session-controls' }, delSelected, delOlder, days, el('span', { text: 'days' }));
  if (o.clearAll) {
    const clearBtn = el('button', { type: 'button', id: 'btn-clear-all', text: 'Clear All' });
    clearBtn.addEventListener('click', async () => {
      const a = await messageBox('Clear All Sessions', `Delete all ${counted(rows.length, 'session')}? This cannot be undone.`, ['Yes, Delete All', 'No, Cancel']);
      if (a !== 'Yes, Delete All') return;
      try {
        const r = await api('DELETE', '/journal/sessions');
        if (r?.success) { o.status('All sessions deleted'); o.reload(); } else o.status('Failed: ' + (r?.message ?? ''), 'error');
      } catch { o.status('Failed to clear sessions', 'error'); }
    });
    controls.append(clearBtn);
  }
  return el('div', { class: 'session-picker' }, el('div', { class: 'table-box' }, table), controls);
}

/** The sessions-folder line: folder, copy button, figures and "manage". Refresh with the returned function. */
export function sessionsLine(openManager: () => void): { line: HTMLElement; refresh: () => Promise<void> } {
  const path = el('span', { id: 'sessions-path', class: 'data' });
  const copy = el('button', { type: 'button', id: 'btn-copy-sessions', class: 'small', text: 'Copy', title: 'Copy the sessions folder' });
  const figures = el('span', { id: 'sessions-figures' });
  const manage = el('button', { type: 'button', id: 'btn-manage-sessions', class: 'link', text: 'manage', title: 'Manage the journal sessions' });
  copy.addEventListener('click', () => { if (path.textContent && path.textContent !== 'unknown') void navigator.clipboard?.writeText(path.textContent).catch(() => {}); });
  manage.addEventListener('click', openManager);
  const line = el('div', { class: 'statusbar sessions-line', id: 'sessions-line' }, el('span', { text: 'Sessions: ' }), path, copy, figures, manage);
  const refresh = async () => {
    let s: SessionsStats = {};
    try { s = (await api<SessionsStats>('GET', '/journal/sessions/stats')) ?? {}; } catch (e) { s = { error: errorText(e) }; }
    path.textContent = s.path || 'unknown';
    copy.classList.toggle('hidden', !s.path);
    figures.textContent = sessionsFigures(s);
    manage.classList.toggle('hidden', !((s.count ?? 0) > 0));
  };
  return { line, refresh };
}

/** Empties a box and puts a line of text in it. */
export function say(box: HTMLElement, text: string): void {
  clear(box);
  box.append(el('p', { class: 'muted', text }));
}
