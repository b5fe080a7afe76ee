// The notes window: free text about one station, kept in the Notes folder by member number or call.
import { $, el, api, errorText, initPage, messageBox, appNow, pad2, utcTime, dateFormatOf } from '../shared';
import { ChildWindow } from '../child-window';

const page = initPage('notes');
const ws = page.ws;

let identifier = '';
let callsign = '';
let saved = '';
let dateFormat = dateFormatOf(undefined);

const text = el('textarea', { id: 'notes-text', class: 'notes-text', 'aria-label': 'Notes', spellcheck: 'true' });
const deleteBtn = el('button', { type: 'button', id: 'notes-delete', text: 'Delete', disabled: true });
document.body.append(el('main', { class: 'small notes' },
  el('h3', { id: 'notes-head', text: 'No station loaded' }),
  text,
  el('div', { class: 'buttons' },
    el('button', { type: 'button', id: 'notes-save-close', class: 'primary', text: 'Save & Close' }),
    el('button', { type: 'button', id: 'notes-save', text: 'Save' }),
    el('button', { type: 'button', id: 'notes-close', text: 'Close' }),
    deleteBtn),
  el('div', { class: 'buttons' },
    el('button', { type: 'button', id: 'notes-insert-date', text: 'Insert Date & Time' }),
    el('button', { type: 'button', id: 'notes-open-folder', text: 'Open Notes Folder' })),
  el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' })));

const status = (t: string, kind: '' | 'error' = '') => { $('status').textContent = t; $('status').className = 'status-line' + (kind ? ' ' + kind : ''); };
const changed = () => text.value !== saved;

/** The date and time stamp a note gets: the UTC date with a two-digit year in the chosen order, then the time. */
export function stampText(d: Date, fmt: string): string {
  const y = pad2(d.getUTCFullYear() % 100), m = pad2(d.getUTCMonth() + 1), day = pad2(d.getUTCDate());
  const date = fmt === 'ymd' ? `${y}-${m}-${day}` : fmt === 'dmy' ? `${day}-${m}-${y}` : `${m}-${day}-${y}`;
  return `${date} at ${utcTime(d)}Z`;
}

async function confirmClose(): Promise<boolean> {
  if (!changed()) return true;
  const a = await messageBox('Unsaved Changes', 'The notes have been changed. Do you want to close without saving?', ['Yes, Close Without Saving', 'No, Cancel']);
  return a === 'Yes, Close Without Saving';
}
const frame = new ChildWindow(ws, 'notes', { closeOnEscape: true, manualReady: false, beforeClose: confirmClose });
// Another log in the main window: the notes go with the old one, once unsaved text is let go.
ws.on('log-loaded', async () => {
  if (changed()) {
    const a = await messageBox('Unsaved Changes', 'You have unsaved changes. Discard changes?', ['Yes, Discard', 'No, Cancel']);
    if (a !== 'Yes, Discard') return;
  }
  frame.closeNow();
});

async function load(d: any): Promise<void> {
  if (changed()) {
    const a = await messageBox('Unsaved Changes', 'You have unsaved changes. Discard and load new notes?', ['Yes, Discard', 'No, Cancel']);
    if (a !== 'Yes, Discard') return;
  }
  const givenCall = String(d?.callsign ?? '');
  try {
    const r = await api('POST', '/notes/open', { callsign: givenCall, velt: String(d?.velt ?? '') });
    identifier = r?.identifier ?? '';
    callsign = r?.callsign || givenCall.toUpperCase();
    $('notes-head').textContent = `Notes for: ${callsign} - ${r?.velt ? `VELT #${r.velt}` : 'No VELT Number'}`;
    document.title = `Notes: ${callsign}`;
    saved = r?.content ?? '';
    text.value = saved;
    deleteBtn.disabled = false;
    text.focus();
    text.setSelectionRange(text.value.length, text.value.length);
    status(`Notes loaded for ${callsign}`);
  } catch (e) { status('Failed to open notes: ' + errorText(e), 'error'); }
}
ws.on('notes-load', (d) => void load(d));

async function save(): Promise<boolean> {
  if (!identifier) { status('Failed to save notes: no station loaded', 'error'); return false; }
  const content = text.value;
  try {
    await api('POST', `/notes/${encodeURIComponent(identifier)}`, { content });
    saved = content;
    status('Notes saved');
    return true;
  } catch (e) { status('Failed to save notes: ' + errorText(e), 'error'); return false; }
}

$('notes-save').addEventListener('click', () => void save());
$('notes-save-close').addEventListener('click', () => void save().then((ok) => { if (ok) frame.closeNow(); }));
$('notes-close').addEventListener('click', () => void frame.requestClose());
deleteBtn.addEventListener('click', async () => {
  if (!identifier) return;
  const a = await messageBox('Delete Notes', `Are you sure you want to delete the notes for ${callsign}?`, ['Yes, Delete', 'No, Cancel']);
  if (a !== 'Yes, Delete') return;
  try {
    await api('DELETE', `/notes/${encodeURIComponent(identifier)}`);
    text.value = ''; saved = '';
    status('Notes deleted');
  } catch (e) { status('Failed to delete notes: ' + errorText(e), 'error'); }
});
$('notes-insert-date').addEventListener('click', () => {
  const at = text.selectionStart ?? text.value.length;
  const end = text.selectionEnd ?? at;
  const stamp = ` ${stampText(appNow(), dateFormat)} `;
  text.setRangeText(stamp, at, end, 'end');
  text.focus();
});
$('notes-open-folder').addEventListener('click', async () => {
  try { await api('POST', '/notes/folder/open', {}); } catch { status('Could not open Notes folder', 'error'); }
});
window.addEventListener('beforeunload', (e) => { if (changed()) e.preventDefault(); });
ws.connect();

void (async () => {
  try { dateFormat = dateFormatOf((await api('GET', '/settings'))?.dateFormat); } catch { /* the default order */ }
})();
