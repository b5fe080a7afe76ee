// The year view of the club's events: the next occurrence of each tracked event within a year.
import { $, el, api, initPage, clear, appNow } from '../shared';
import { ChildWindow } from '../child-window';
import { eventTitle, firstOfEach, relativeStart, utcAndLocal } from './event-rules';

const page = initPage('events');
const ws = page.ws;
new ChildWindow(ws, 'events', { closeOnEscape: true });

const list = el('div', { id: 'events-list' });
const fromPopup = new URLSearchParams(location.search).get('from') === 'popup';
document.body.append(el('main', { class: 'small events' },
  el('h3', { text: 'Upcoming VELT Events (Next 12 Months)' }),
  fromPopup ? el('p', { text: 'Showing the next upcoming occurrence of each event.' }) : null,
  list,
  el('div', { class: 'status-line', id: 'status', role: 'status', 'aria-live': 'polite' })));

async function load(): Promise<void> {
  let all: any[];
  try { all = await api('GET', '/events/upcoming/all'); } catch { $('status').textContent = 'Failed to load upcoming events.'; return; }
  clear(list);
  const shown = firstOfEach(all ?? []);
  if (!shown.length) { list.append(el('p', { text: 'No tracked monthly sprints are scheduled in the next 12 months.' })); return; }
  const now = appNow().getTime();
  for (const e of shown) {
    list.append(el('div', { class: 'event-row', 'data-key': e.occurrenceKey },
      el('b', { text: eventTitle(e) }), ` ${relativeStart(Date.parse(e.startUtc), Date.parse(e.endUtc), now)}`,
      el('div', { class: 'muted', text: `Start: ${utcAndLocal(e.startUtc)}  End: ${utcAndLocal(e.endUtc)}` }),
      el('div', { text: e.description })));
  }
}
ws.connect();
void load();
