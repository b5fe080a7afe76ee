// Which club events are tracked (tagging, joining, notices, reminders), the reminder
// flag, and the declined sprint notices and reminders with their restore buttons.
import { $, el, api, initPage, clear, messageBox } from '../shared';
import { ChildWindow, settleFocusHome } from '../child-window';

const page = initPage('event-preferences');
const ws = page.ws;
new ChildWindow(ws, 'event-preferences', { closeOnEscape: true });

const table = el('tbody', { id: 'event-rows' });
const reminders = el('input', { type: 'checkbox', id: 'reminders-enabled' });
const dismissed = el('div', { id: 'dismissed' });
document.body.append(el('main', { class: 'small event-preferences' },
  el('h3', { text: 'Manage Events' }),
  el('table', { class: 'grid' }, el('thead', {}, el('tr', {}, ...['', 'Event', 'Cadence', 'Description', 'Status'].map((t) => el('th', { text: t })))), table),
  el('div', { class: 'row' },
    el('button', { type: 'button', id: 'btn-all', text: 'Select All' }),
    el('button', { type: 'button', id: 'btn-none', text: 'Unselect All' })),
  el('label', { class: 'check' }, reminders, ' Show upcoming-event reminders at startup'),
  el('div', { class: 'row' },
    el('button', { type: 'button', id: 'btn-save', class: 'primary', text: 'Save' }),
    el('button', { type: 'button', id: 'btn-close', text: 'Close' })),
  el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' }),
  el('h4', { text: 'Declined Sprint Notices and Reminders' }), dismissed));

const boxes = (): HTMLInputElement[] => [...table.querySelectorAll<HTMLInputElement>('input[type=checkbox]')];

async function load(): Promise<void> {
  let p: any;
  try { p = await api('GET', '/events/preferences'); } catch { $('status').textContent = 'Failed to load event preferences.'; return; }
  const tracked = new Set<string>(p.preferences ?? []);
  clear(table);
  for (const e of p.events ?? []) {
    const box = el('input', { type: 'checkbox', 'data-id': e.id, 'aria-label': e.id });
    box.checked = tracked.has(e.id);
    const statusCell = el('td', { text: box.checked ? 'Tracked' : 'Not Tracked' });
    box.addEventListener('change', () => { statusCell.textContent = box.checked ? 'Tracked' : 'Not Tracked'; });
    table.append(el('tr', {}, el('td', {}, box), el('td', { text: e.id }), el('td', { text: e.cadence }), el('td', { class: 'description', text: e.description }), statusCell));
  }
  reminders.checked = !!p.remindersEnabled;
  settleFocusHome();  // the first event's box
  await loadDismissed();
}

async function loadDismissed(reply?: any): Promise<void> {
  let d = reply;
  if (!d) { try { d = await api('GET', '/sprint/dismissed-notices'); } catch { return; } }
  clear(dismissed);
  const rows = [...(d.restorable ?? []).map((x: any) => ({ ...x, past: false })), ...(d.past ?? []).map((x: any) => ({ ...x, past: true }))];
  if (!rows.length) dismissed.append(el('p', { class: 'muted', text: 'None.' }));
  for (const x of rows) {
    const restore = el('button', { type: 'button', class: 'small', text: 'Restore', disabled: x.past });
    restore.addEventListener('click', async () => { try { await loadDismissed(await api('POST', '/sprint/restore-notice', { key: x.key })); } catch { /* stays listed */ } });
    dismissed.append(el('div', { class: 'row', 'data-key': x.key }, el('span', { text: `${x.key} (${x.source}${x.past ? ', past' : ''})` }), restore));
  }
  if (Number(d.unresolvedCount ?? 0) > 0 || (d.past ?? []).length) {
    const forget = el('button', { type: 'button', class: 'small', text: 'Forget expired' });
    forget.addEventListener('click', async () => { try { await loadDismissed(await api('POST', '/sprint/forget-expired-notices', {})); } catch { /* kept */ } });
    dismissed.append(forget);
  }
}

$('btn-all').addEventListener('click', () => { for (const b of boxes()) { b.checked = true; b.dispatchEvent(new Event('change')); } });
$('btn-none').addEventListener('click', () => { for (const b of boxes()) { b.checked = false; b.dispatchEvent(new Event('change')); } });
$('btn-close').addEventListener('click', () => window.close());
$('btn-save').addEventListener('click', async () => {
  const ids = boxes().filter((b) => b.checked).map((b) => b.dataset.id as string);
  const answer = await messageBox('Save Event Preferences?', `Save event preferences? ${ids.length} ${ids.length === 1 ? 'event' : 'events'} will be enabled.`, ['Save', 'Cancel']);
  if (answer !== 'Save') return;
  try {
    await api('PUT', '/events/preferences', { preferences: ids, remindersEnabled: reminders.checked });
    $('status').textContent = 'Event preferences saved.';
  } catch {
    $('status').textContent = 'Failed to save preferences. Check the log for details.';
  }
});
ws.connect();
void load();
